// The byte work of a chunk, done off the netCDF/HDF5 thread: byte order,
// HDF5's shuffle and zlib's deflate, exactly as HDF5's own filters produce
// them, and a small pool that runs it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mvcopy {

/// Reverses the bytes of each `size`-byte element in place.
void SwapBytes(unsigned char* data, std::size_t bytes, std::size_t size);

/// HDF5's shuffle filter: byte k of every element, for k = 0 .. size-1, in
/// turn; bytes past the last whole element stay where they are.
void Shuffle(const unsigned char* in, unsigned char* out, std::size_t bytes, std::size_t size);

/// The inverse of Shuffle.
void Unshuffle(const unsigned char* in, unsigned char* out, std::size_t bytes, std::size_t size);

/// HDF5's deflate filter: compress2() at `level` into `out`.
/// @return false when zlib fails (out of memory).
bool Deflate(const unsigned char* in, std::size_t bytes, int level,
             std::vector<unsigned char>& out);

/// zlib's inflate of a whole stream into exactly `bytes` bytes.
bool Inflate(const unsigned char* in, std::size_t inBytes, unsigned char* out, std::size_t bytes);

/// A fixed set of threads running queued jobs in any order.
class Pool {
public:
    explicit Pool(unsigned threads);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    void Submit(std::function<void()> job);
    unsigned Threads() const { return static_cast<unsigned>(workers_.size()); }

private:
    void Work();
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

/// The cores this process may run on (its affinity mask), at least 1.
unsigned UsableCores();

}  // namespace mvcopy
