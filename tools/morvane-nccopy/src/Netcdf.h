// netCDF for the copy: the status check, name inquiries through 64 KiB
// storage, the ids of a group, and what the copy keeps of each variable.
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <string>
#include <vector>

namespace mvcopy {

/// Throws CopyError("<what>: <netCDF's message>") for a failed call (and
/// HDF5's own message where netCDF reports an HDF5 error).
void Nc(int status, const std::string& what);

/// The storage name inquiries fill: netCDF copies an attribute name of an
/// HDF5 file whole (strcpy), up to HDF5's 16-bit length, and keeps other
/// names of more than NC_MAX_NAME bytes cut there without a terminator.
/// One per process; the main thread only.
char* NameStorage();
constexpr std::size_t kNameStorageBytes = 65536 + 1;

/// Names by inquiry into NameStorage(): attribute names whole, the others
/// at most NC_MAX_NAME bytes.
std::string AttName(int grp, int var, int index);
std::string VarName(int grp, int var);
std::string DimName(int grp, int dim);
std::string GroupName(int grp);
std::string TypeName(int grp, nc_type type);
/// A name as messages show it: cut to 64 bytes, with its length if longer.
std::string Shown(const std::string& name);

std::vector<int> VarIds(int grp);
std::vector<int> DimIds(int grp);
std::vector<int> GroupIds(int grp);
std::vector<int> TypeIds(int grp);
std::vector<int> UnlimitedIds(int grp);

/// The full path of a group ("/", "/a/b").
std::string GroupPath(int grp);

/// A variable of the input and its copy.
struct Var {
    int inGrp = 0;
    int inVar = 0;
    int outGrp = 0;
    int outVar = 0;
    std::string name;
    nc_type type = 0;
    std::size_t elemSize = 0;
    std::vector<std::size_t> lens;  // the input's dimension lengths
    /// What the input holds along each dimension (its HDF5 dataset's
    /// extent, never more than `lens`): past it netCDF's fill value.
    std::vector<std::size_t> held;
    std::vector<unsigned char> fill;  // netCDF's fill value, one value
    /// A NOFILL netCDF-4 variable: netCDF's reads leave the caller's bytes
    /// where a chunk was never written, so the fill goes there first.
    bool noFill = false;
    bool deflate = false;
    bool fletcher32 = false;
    bool varLength = false;  // strings or vlens somewhere in the type
    bool unlimited = false;  // an unlimited dimension among its own
};

}  // namespace mvcopy
