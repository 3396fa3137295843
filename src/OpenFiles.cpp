#include "OpenFiles.h"

#include "Netcdf.h"

#include <cstddef>
#include <mutex>

namespace Morvane::files {
namespace {

// One open netCDF file. netCDF numbers the files it holds open 1 to 65535
// in the upper 16 bits of the id (the lower ones number the groups), so the
// number is the index into a table that needs no allocation.
struct Held {
    dev_t dev = 0;
    ino_t ino = 0;
    int mode = 0;     // NC_WRITE set for a file held for writing
    int holders = 0;  // 0: no file recorded here
};
constexpr int kIdShift = 16;
constexpr std::size_t kSlots = std::size_t{1} << 16;
Held table[kSlots];
std::size_t used = 1;  // one past the highest slot in use

Held* Slot(int ncid) noexcept {
    const auto slot = static_cast<std::size_t>(static_cast<unsigned>(ncid) >> kIdShift);
    return ncid > 0 && slot < kSlots ? &table[slot] : nullptr;
}

bool Same(const Held& h, const struct stat& st) noexcept {
    return h.dev == st.st_dev && h.ino == st.st_ino;
}

// A regular file at `path` (links followed, as netCDF follows them).
bool Identify(const char* path, struct stat& st) noexcept {
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

void Record(int ncid, const struct stat& st, int mode) noexcept {
    Held* h = Slot(ncid);
    if (h == nullptr) return;
    *h = Held{st.st_dev, st.st_ino, mode, 1};
    const auto slot = static_cast<std::size_t>(h - table);
    if (slot >= used) used = slot + 1;
}

// A second netCDF handle of an HDF5 file is what crashes; the handles of
// the other formats read the file's header at their open and stay
// separate, as they were.
bool Shareable(int ncid) noexcept {
    int format = 0;
    return nc_inq_format(ncid, &format) == NC_NOERR &&
           (format == NC_FORMAT_NETCDF4 || format == NC_FORMAT_NETCDF4_CLASSIC);
}

}  // namespace

int Open(const char* path, int mode, int* ncidp) noexcept {
    const std::lock_guard<std::recursive_mutex> hold(NetcdfLock());
    struct stat before {};
    const bool regular = Identify(path, before);
    const bool reading = (mode & NC_WRITE) == 0;
    if (regular && reading) {
        for (std::size_t i = 1; i < used; ++i) {
            Held& h = table[i];
            if (h.holders > 0 && h.mode == mode && Same(h, before)) {
                ++h.holders;
                *ncidp = static_cast<int>(i << kIdShift);
                return NC_NOERR;
            }
        }
    }
    int id = 0;
    const int status = nc_open(path, mode, &id);
    if (status != NC_NOERR) return status;
    *ncidp = id;
    // Recorded only when the path still names the file it named before the
    // open (a writer: the file netCDF opened, as far as the path tells).
    struct stat after {};
    if (regular && Identify(path, after) &&
        (!reading ||
         (before.st_dev == after.st_dev && before.st_ino == after.st_ino && Shareable(id)))) {
        Record(id, after, mode);
    }
    return NC_NOERR;
}

int Create(const char* path, int cmode, int* ncidp) noexcept {
    const std::lock_guard<std::recursive_mutex> hold(NetcdfLock());
    int id = 0;
    const int status = nc_create(path, cmode, &id);
    if (status != NC_NOERR) return status;
    *ncidp = id;
    struct stat st {};
    if (Identify(path, st)) Record(id, st, cmode | NC_WRITE);
    return NC_NOERR;
}

int Close(int ncid) noexcept {
    const std::lock_guard<std::recursive_mutex> hold(NetcdfLock());
    if (Held* h = Slot(ncid)) {
        if (h->holders > 1) {
            --h->holders;
            return NC_NOERR;
        }
        *h = Held{};
        while (used > 1 && table[used - 1].holders == 0) --used;
    }
    return nc_close(ncid);
}

bool HeldForWriting(const struct stat& st) noexcept {
    const std::lock_guard<std::recursive_mutex> hold(NetcdfLock());
    for (std::size_t i = 1; i < used; ++i) {
        const Held& h = table[i];
        if (h.holders > 0 && (h.mode & NC_WRITE) != 0 && Same(h, st)) return true;
    }
    return false;
}

}  // namespace Morvane::files
