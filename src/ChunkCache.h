// Which variables netCDF can give a chunk cache of their own.
#pragma once

namespace Morvane::chunkcache {

/// True when netCDF's nc_set_var_chunk_cache of variable `varid` of group
/// `ncid` reopens the variable's own HDF5 dataset. netCDF 4.9.0 reopens it by
/// the variable's netCDF name, which is not the dataset's name for a variable
/// named like a dimension of its group without being its coordinate variable
/// (stored as "_nc4_non_coord_<name>", so the reopen finds the dimension's
/// dataset), nor for a name of an HDF5 file that netCDF cut at NC_MAX_NAME
/// (the reopen finds nothing, and the file can no longer be read or closed).
/// `names` is room for a name as netCDF copies it (64 KiB + 1 bytes); false
/// when any inquiry fails.
bool ReopensOwnDataset(int ncid, int varid, char* names) noexcept;

}  // namespace Morvane::chunkcache
