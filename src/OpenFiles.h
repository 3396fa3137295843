// The files that the library's objects hold, process-wide, by device and
// inode: the netCDF-4 files opened read-only, whose one netCDF handle every
// object that opens the same file read-only shares (netCDF 4.9.0 with HDF5
// 1.10 crashes when one of two handles of a file holding an NC_STRING
// variable closes and the other asks about a variable: netcdf-c issue 2496),
// and the files held open for writing, which Compress refuses to replace.
// Every function takes NetcdfLock(); nothing here raises.
#pragma once

#include <sys/stat.h>

namespace Morvane::files {

/// nc_open of `path` with `mode`. Without NC_WRITE, a netCDF-4 file that an
/// object holds read-only already (opened with the same mode) gives the same
/// id again, one more holder; with NC_WRITE the file is recorded as held for
/// writing. Returns netCDF's status.
int Open(const char* path, int mode, int* ncidp) noexcept;

/// nc_create of `path` with `cmode`; the file is recorded as held for
/// writing. Returns netCDF's status.
int Create(const char* path, int cmode, int* ncidp) noexcept;

/// Lets go of `ncid`: 0 while other holders remain, otherwise netCDF's
/// status of nc_close (after which the id is no longer recorded, whatever
/// the status).
int Close(int ncid) noexcept;

/// True while an object of this process holds the file that `st` describes
/// open for writing.
bool HeldForWriting(const struct stat& st) noexcept;

}  // namespace Morvane::files
