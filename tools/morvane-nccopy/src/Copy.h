// The copy itself: netCDF defines the output as nccopy -d would and writes
// what HDF5 must deflate itself; HDF5 then takes the deflated variables
// chunk by chunk, compressed on a pool of threads.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace mvcopy {

struct CopyRequest {
    std::string input;
    std::string output;
    int level = 9;
    bool shuffle = false;
    unsigned threads = 1;
    /// Bytes the chunks in flight may hold; 0: 256 MiB or two buffers of the
    /// largest chunk per thread, whichever is larger.
    std::size_t budget = 0;
};

/// A failure of the copy, with the one line to report.
class CopyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Outcome {
    Copied,    ///< the output is complete and closed
    Delegate,  ///< the input needs what only nccopy does (CDF-5, other filters ...)
};

/// Copies `input` to `output`. Nothing of the output is created when the
/// input is delegated; a failure after the output was created removes it.
/// @throws CopyError, std::bad_alloc
Outcome Copy(const CopyRequest& request);

}  // namespace mvcopy
