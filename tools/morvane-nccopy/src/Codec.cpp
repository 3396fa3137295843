/*
 * Transforms a chunk's bytes between buffers the caller owns and keeps nothing between calls, so
 * threads may work at once on separate buffers.
 */
#include "Codec.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <zlib.h>

namespace mvcopy {

void SwapBytes(unsigned char* data, std::size_t bytes, std::size_t size) {
    if (size < 2) return;
    // A partial element at the end stays as it is: of 10 bytes at size 4, only bytes 0-3 and 4-7
    // are reversed.
    for (std::size_t i = 0; i + size <= bytes; i += size) std::reverse(data + i, data + i + size);
}

void Shuffle(const unsigned char* in, unsigned char* out, std::size_t bytes, std::size_t size) {
    const std::size_t n = size == 0 ? 0 : bytes / size;
    // HDF5 leaves a chunk of one element, or of one-byte elements, as it is.
    if (size < 2 || n < 2) {
        std::memcpy(out, in, bytes);
        return;
    }
    // Pass k gathers byte k of every element into its own run of n bytes: with size 2, a0 a1 b0 b1
    // becomes a0 b0 a1 b1.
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
    // Must match the test in Shuffle, or a block left plain there would be rearranged here.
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

std::size_t DeflateBound(std::size_t bytes) {
    return static_cast<std::size_t>(compressBound(static_cast<uLong>(bytes)));
}

std::size_t Deflate(const unsigned char* in, std::size_t bytes, int level, unsigned char* out,
                    std::size_t room) {
    uLongf outBytes = static_cast<uLongf>(room);
    const int status = compress2(out, &outBytes, in, static_cast<uLong>(bytes), level);
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    // Too little room ends here; 0 cannot pass for a real size, since a zlib stream is never
    // empty.
    if (status != Z_OK) return 0;
    return static_cast<std::size_t>(outBytes);
}

bool Inflate(const unsigned char* in, std::size_t inBytes, unsigned char* out, std::size_t bytes) {
    uLongf outBytes = static_cast<uLongf>(bytes);
    // A valid stream that ends short of `bytes` fails too.
    return uncompress(out, &outBytes, in, static_cast<uLong>(inBytes)) == Z_OK && outBytes == bytes;
}

}  // namespace mvcopy
