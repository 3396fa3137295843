/*
 * Turns negative HDF5 results into CopyError with the innermost message of the error stack, and
 * finds the dataset behind a netCDF variable. H5Open checks an id before owning it, while
 * OpenVarDataset reports absence through an invalid handle and throws no CopyError.
 */
#include "Hdf5.h"

#include "Copy.h"

namespace mvcopy {
namespace {

// Overwrites the string at each entry, so a downward walk ends with the innermost one. Returning 0
// keeps the walk going.
herr_t KeepLast(unsigned, const H5E_error2_t* entry, void* data) {
    auto* last = static_cast<std::string*>(data);
    *last = entry->desc != nullptr ? entry->desc : "";
    if (entry->func_name != nullptr && !last->empty()) {
        *last = std::string(entry->func_name) + "(): " + *last;
    }
    return 0;
}

}  // namespace

std::string Hdf5Message() {
    std::string last;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, KeepLast, &last);
    // HDF5's text of a failed system call holds ctime()'s newline.
    std::string line;
    for (char c : last) {
        if (c != '\n' && c != '\r') line += c;
    }
    return line.empty() ? "HDF5 error" : line;
}

void H5Check(long long result, const std::string& what) {
    if (result < 0) throw CopyError(what + ": " + Hdf5Message());
}

H5Handle H5Open(hid_t id, const std::string& what) {
    H5Check(id, what);
    return H5Handle(id);
}

}  // namespace mvcopy

namespace mvcopy {

H5Handle OpenVarDataset(hid_t file, const std::string& groupPath, const std::string& name) {
    const H5Handle group(H5Gopen2(file, groupPath.c_str(), H5P_DEFAULT));
    if (!group.Valid()) return H5Handle();
    const std::string hidden = "_nc4_non_coord_" + name;
    if (H5Lexists(group.Get(), hidden.c_str(), H5P_DEFAULT) > 0) {
        return H5Handle(H5Dopen2(group.Get(), hidden.c_str(), H5P_DEFAULT));
    }
    // H5Lexists is negative on failure, so a failed lookup also ends as an invalid handle.
    if (H5Lexists(group.Get(), name.c_str(), H5P_DEFAULT) <= 0) return H5Handle();
    return H5Handle(H5Dopen2(group.Get(), name.c_str(), H5P_DEFAULT));
}

}  // namespace mvcopy
