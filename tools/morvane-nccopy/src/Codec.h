// The byte work of a chunk, done off the netCDF/HDF5 thread: byte order,
// HDF5's shuffle and zlib's deflate, exactly as HDF5's own filters produce
// them, and the buffers they work in.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace mvcopy {

/// Scratch bytes that keep their allocation from chunk to chunk. Growing
/// drops the contents and leaves new bytes unset (no page is touched before
/// it is written).
class Buffer {
public:
    Buffer() = default;
    Buffer(Buffer&& other) noexcept
        : data_(std::move(other.data_)), capacity_(std::exchange(other.capacity_, 0)) {}
    Buffer& operator=(Buffer&& other) noexcept {
        data_ = std::move(other.data_);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    unsigned char* Data() { return data_.get(); }
    const unsigned char* Data() const { return data_.get(); }
    std::size_t Capacity() const { return capacity_; }
    /// Room for `bytes`; contents are kept only when no growth is needed.
    /// @throws std::bad_alloc
    void Reserve(std::size_t bytes) {
        if (bytes <= capacity_) return;
        data_.reset();
        capacity_ = 0;
        data_.reset(new unsigned char[bytes]);
        capacity_ = bytes;
    }
    void Release() {
        data_.reset();
        capacity_ = 0;
    }

private:
    std::unique_ptr<unsigned char[]> data_;
    std::size_t capacity_ = 0;
};

/// Reverses the bytes of each `size`-byte element in place.
void SwapBytes(unsigned char* data, std::size_t bytes, std::size_t size);

/// HDF5's shuffle filter: byte k of every element, for k = 0 .. size-1, in
/// turn; bytes past the last whole element stay where they are.
void Shuffle(const unsigned char* in, unsigned char* out, std::size_t bytes, std::size_t size);

/// The inverse of Shuffle.
void Unshuffle(const unsigned char* in, unsigned char* out, std::size_t bytes, std::size_t size);

/// The room Deflate needs for `bytes` of input (zlib's compressBound).
std::size_t DeflateBound(std::size_t bytes);

/// HDF5's deflate filter: compress2() at `level` into `out`, which holds at
/// least DeflateBound(bytes).
/// @return the deflated size; 0 when `room` is too small.
/// @throws std::bad_alloc when zlib cannot allocate its state
std::size_t Deflate(const unsigned char* in, std::size_t bytes, int level, unsigned char* out,
                    std::size_t room);

/// zlib's inflate of a whole stream into exactly `bytes` bytes.
bool Inflate(const unsigned char* in, std::size_t inBytes, unsigned char* out, std::size_t bytes);

}  // namespace mvcopy
