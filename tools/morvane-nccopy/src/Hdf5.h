// HDF5 for the copy: one movable owner of any HDF5 id, and HDF5's own
// message for a failed call.
#pragma once

#include <hdf5.h>

#include <string>
#include <utility>

namespace mvcopy {

/// Owns one reference to an HDF5 id (file, group, dataset, type, space,
/// property list: H5Idec_ref closes every kind). A move leaves
/// H5I_INVALID_HID behind, so a moved-from handle closes nothing.
class H5Handle {
public:
    H5Handle() = default;
    explicit H5Handle(hid_t id) : id_(id) {}
    ~H5Handle() { Close(); }
    H5Handle(H5Handle&& other) noexcept : id_(std::exchange(other.id_, H5I_INVALID_HID)) {}
    H5Handle& operator=(H5Handle&& other) noexcept {
        if (this != &other) {
            Close();
            id_ = std::exchange(other.id_, H5I_INVALID_HID);
        }
        return *this;
    }
    H5Handle(const H5Handle&) = delete;
    H5Handle& operator=(const H5Handle&) = delete;

    hid_t Get() const { return id_; }
    bool Valid() const { return id_ >= 0; }
    /// Drops the reference now; false when HDF5 could not (the last
    /// reference to a file flushes it). HDF5's error stack tells why.
    bool Close() {
        if (id_ < 0) return true;
        const int left = H5Idec_ref(std::exchange(id_, H5I_INVALID_HID));
        return left >= 0;
    }

private:
    hid_t id_ = H5I_INVALID_HID;
};

/// The last (innermost) entry of this thread's HDF5 error stack, where HDF5
/// says what the system refused ("... errno = 27, error message = 'File too
/// large' ..."); "HDF5 error" when the stack is empty. Read it before the
/// next HDF5 call, which clears the stack.
std::string Hdf5Message();

/// Throws CopyError("<what>: <Hdf5Message()>") when `result` is negative.
void H5Check(long long result, const std::string& what);

/// An id that must be valid: owned, or CopyError as H5Check raises it.
H5Handle H5Open(hid_t id, const std::string& what);

}  // namespace mvcopy

namespace mvcopy {

/// The dataset of the netCDF variable `name` in the group at `groupPath`
/// (netCDF names the dataset of a variable that shares a dimension's name
/// without being its coordinate variable _nc4_non_coord_<name>); an invalid
/// handle when there is none.
H5Handle OpenVarDataset(hid_t file, const std::string& groupPath, const std::string& name);

}  // namespace mvcopy
