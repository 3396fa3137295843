/*
 * Wraps netCDF's C inquiries so that they return strings and vectors and throw on failure. Nc is
 * the single place where a status becomes a CopyError. Name inquiries share the one buffer of
 * NameStorage and copy out of it before returning, so a result stays valid when the next call
 * overwrites the buffer.
 */
#include "Netcdf.h"

#include "Copy.h"
#include "Hdf5.h"

#include <cstring>
#include <memory>

namespace mvcopy {
namespace {

// The ids netCDF lists for a group: asked once for the count, once for them.
template <class F>
std::vector<int> Ids(F inquire, const char* what) {
    int n = 0;
    Nc(inquire(&n, nullptr), what);
    std::vector<int> ids(static_cast<std::size_t>(n));
    if (n > 0) Nc(inquire(&n, ids.data()), what);
    // The second call writes n again, so the vector is fitted to the count that came with the ids.
    ids.resize(static_cast<std::size_t>(n));
    return ids;
}

// A name of at most NC_MAX_NAME bytes from an inquiry into NameStorage().
template <class F>
std::string ShortName(F inquire, const std::string& what) {
    char* s = NameStorage();
    s[0] = '\0';
    Nc(inquire(s), what);
    // Ends a name that filled the buffer up to the limit; without it the string would run on into
    // bytes left by an earlier, longer name.
    s[NC_MAX_NAME] = '\0';
    return s;
}

}  // namespace

void Nc(int status, const std::string& what) {
    if (status == NC_NOERR) return;
    std::string message = what + ": " + nc_strerror(status);
    if (status == NC_EHDFERR) {
        // Read before anything else calls HDF5. The placeholder for an empty stack is left out, as
        // it would add nothing to netCDF's text.
        const std::string hdf5 = Hdf5Message();
        if (hdf5 != "HDF5 error") message += " (" + hdf5 + ")";
    }
    throw CopyError(message);
}

char* NameStorage() {
    // Allocated and zeroed on first use, then kept until the process exits.
    static const std::unique_ptr<char[]> storage(new char[kNameStorageBytes]());
    return storage.get();
}

std::string AttName(int grp, int var, int index) {
    char* s = NameStorage();
    s[0] = '\0';
    Nc(nc_inq_attname(grp, var, index, s), "nc_inq_attname");
    s[kNameStorageBytes - 1] = '\0';
    return s;
}

std::string VarName(int grp, int var) {
    return ShortName([&](char* s) { return nc_inq_varname(grp, var, s); }, "nc_inq_varname");
}
std::string DimName(int grp, int dim) {
    return ShortName([&](char* s) { return nc_inq_dimname(grp, dim, s); }, "nc_inq_dimname");
}
std::string GroupName(int grp) {
    return ShortName([&](char* s) { return nc_inq_grpname(grp, s); }, "nc_inq_grpname");
}
std::string TypeName(int grp, nc_type type) {
    return ShortName(
        [&](char* s) { return nc_inq_user_type(grp, type, s, nullptr, nullptr, nullptr, nullptr); },
        "nc_inq_user_type");
}

std::string Shown(const std::string& name) {
    if (name.size() <= 64) return name;
    // A 70-byte name becomes its first 64 bytes followed by "... (70 bytes)".
    return name.substr(0, 64) + "... (" + std::to_string(name.size()) + " bytes)";
}

std::vector<int> VarIds(int grp) {
    return Ids([grp](int* n, int* ids) { return nc_inq_varids(grp, n, ids); }, "nc_inq_varids");
}
std::vector<int> DimIds(int grp) {
    // The final 0 leaves out the dimensions of parent groups, so a walk over the groups meets each
    // dimension once, where it is defined.
    return Ids([grp](int* n, int* ids) { return nc_inq_dimids(grp, n, ids, 0); }, "nc_inq_dimids");
}
std::vector<int> GroupIds(int grp) {
    return Ids([grp](int* n, int* ids) { return nc_inq_grps(grp, n, ids); }, "nc_inq_grps");
}
std::vector<int> TypeIds(int grp) {
    return Ids([grp](int* n, int* ids) { return nc_inq_typeids(grp, n, ids); }, "nc_inq_typeids");
}
std::vector<int> UnlimitedIds(int grp) {
    return Ids([grp](int* n, int* ids) { return nc_inq_unlimdims(grp, n, ids); },
               "nc_inq_unlimdims");
}

std::string GroupPath(int grp) {
    std::size_t len = 0;
    Nc(nc_inq_grpname_full(grp, &len, nullptr), "nc_inq_grpname_full");
    // The reported length excludes the terminator, hence the extra byte, which the resize below
    // drops again.
    std::string path(len + 1, '\0');
    Nc(nc_inq_grpname_full(grp, &len, path.data()), "nc_inq_grpname_full");
    path.resize(std::strlen(path.c_str()));
    return path;
}

}  // namespace mvcopy
