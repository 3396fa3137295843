#include "Codec.h"

#include <algorithm>
#include <cstring>
#include <sched.h>
#include <zlib.h>

namespace mvcopy {

void SwapBytes(unsigned char* data, std::size_t bytes, std::size_t size) {
    if (size < 2) return;
    for (std::size_t i = 0; i + size <= bytes; i += size) std::reverse(data + i, data + i + size);
}

void Shuffle(const unsigned char* in, unsigned char* out, std::size_t bytes, std::size_t size) {
    const std::size_t n = size == 0 ? 0 : bytes / size;
    // HDF5 leaves a chunk of one element, or of one-byte elements, as it is.
    if (size < 2 || n < 2) {
        std::memcpy(out, in, bytes);
        return;
    }
    for (std::size_t k = 0; k < size; ++k) {
        unsigned char* dst = out + k * n;
        const unsigned char* src = in + k;
        for (std::size_t i = 0; i < n; ++i) dst[i] = src[i * size];
    }
    const std::size_t tail = bytes - n * size;
    if (tail != 0) std::memcpy(out + n * size, in + n * size, tail);
}

void Unshuffle(const unsigned char* in, unsigned char* out, std::size_t bytes, std::size_t size) {
    const std::size_t n = size == 0 ? 0 : bytes / size;
    if (size < 2 || n < 2) {
        std::memcpy(out, in, bytes);
        return;
    }
    for (std::size_t k = 0; k < size; ++k) {
        const unsigned char* src = in + k * n;
        unsigned char* dst = out + k;
        for (std::size_t i = 0; i < n; ++i) dst[i * size] = src[i];
    }
    const std::size_t tail = bytes - n * size;
    if (tail != 0) std::memcpy(out + n * size, in + n * size, tail);
}

bool Deflate(const unsigned char* in, std::size_t bytes, int level,
             std::vector<unsigned char>& out) {
    uLongf outBytes = compressBound(static_cast<uLong>(bytes));
    out.resize(outBytes);
    if (compress2(out.data(), &outBytes, in, static_cast<uLong>(bytes), level) != Z_OK) {
        return false;
    }
    out.resize(outBytes);
    return true;
}

bool Inflate(const unsigned char* in, std::size_t inBytes, unsigned char* out, std::size_t bytes) {
    uLongf outBytes = static_cast<uLongf>(bytes);
    return uncompress(out, &outBytes, in, static_cast<uLong>(inBytes)) == Z_OK && outBytes == bytes;
}

Pool::Pool(unsigned threads) {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

Pool::~Pool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& w : workers_) w.join();
}

void Pool::Submit(std::function<void()> job) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
}

void Pool::Work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

unsigned UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 1U;
}

}  // namespace mvcopy
