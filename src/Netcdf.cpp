// The process-wide netCDF lock and the library's netCDF calls, each under it
// (src/Netcdf.h). The only object of the library that refers to netCDF or
// HDF5 itself.
#include "Netcdf.h"

#include <hdf5.h>

#include <mutex>
#include <new>

namespace Morvane {

// HDF5's automatic error printing is a setting of each thread (Debian's HDF5
// is built thread-safe), and netCDF turns it off only on the thread that
// initialised it: every other thread would print HDF5-DIAG stacks for the
// errors netCDF expects (probing attributes that a file may lack). It is
// turned off on each thread that asks for the lock, so before the thread's
// first netCDF call, the library's and those of code that follows the rule
// of taking the lock (under the lock, should HDF5 be built without its own).
//
// The lock is never destroyed: a file closed by a static object's
// destructor, or a thread still running at exit, may take it after static
// destruction began.
std::recursive_mutex& NetcdfLock() {
    alignas(std::recursive_mutex) static unsigned char storage[sizeof(std::recursive_mutex)];
    static std::recursive_mutex* const lock = new (storage) std::recursive_mutex;
    thread_local bool quiet = false;
    if (!quiet) {
        const std::lock_guard<std::recursive_mutex> hold(*lock);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        quiet = true;
    }
    return *lock;
}

namespace {

// The span of one netCDF call.
using Call = std::lock_guard<std::recursive_mutex>;

}  // namespace

#define MORVANE_NETCDF_DEFINE(R, name, params, args) \
    R name params {                                  \
        const Call call(NetcdfLock());               \
        return ::name args;                          \
    }
MORVANE_NETCDF_CALLS(MORVANE_NETCDF_DEFINE)
#undef MORVANE_NETCDF_DEFINE

}  // namespace Morvane
