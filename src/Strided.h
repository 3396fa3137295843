// Strided sections read as blocks of whole sections: which dimensions a
// block spans, how many selected indices of one of them it holds, and the
// subsampling of a block into the result. Pure arithmetic; nothing here
// calls netCDF or raises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace Morvane::strided {

/// At most this many bytes are read beyond the result, in one buffer.
constexpr std::uint64_t kBufferBytes = std::uint64_t{16} << 20;
/// Blocks may read at most this many times the result; beyond, netCDF's
/// own strided read serves.
constexpr std::uint64_t kMaxReadFactor = 16;
/// Blocks serve variables of up to this many dimensions (netCDF's limit).
constexpr std::size_t kMaxDims = 1024;

/// How a strided section is read.
struct Plan {
    bool blocks = false;  // false: nc_get_vars
    // Dimensions before `k` are walked index by index (selected ones only);
    // a block spans `perBlock` selected indices of dimension `k` and whole
    // bounding extents of the dimensions after it.
    std::size_t k = 0;
    std::uint64_t perBlock = 1;
    std::uint64_t bufferValues = 0;  // the buffer's size, in values
};

/// The plan for counts `count` (none 0) and strides `stride` (all >= 1) of
/// values of `elementSize` bytes.
Plan PlanRead(std::span<const std::size_t> count, std::span<const std::size_t> stride,
              std::size_t elementSize) noexcept;

/// Copies the selected values of a block into the result.
/// `block` holds `rows` indices of dimension k (every stride_k-th of them
/// selected, from the first) by the bounding extents `ext` of the later
/// dimensions; `out` is where the first selected value goes in the result,
/// whose later dimensions have counts `count`.
template <class T>
void Subsample(const T* block, std::span<const std::size_t> count,
               std::span<const std::size_t> stride, std::span<const std::size_t> ext, std::size_t k,
               std::uint64_t rows, T* out) {
    const std::size_t n = count.size();
    // Values per index of each dimension, in the block and in the result.
    std::size_t inStep[kMaxDims];
    std::size_t outStep[kMaxDims];
    std::size_t in = 1;
    std::size_t o = 1;
    for (std::size_t d = n; d-- > k;) {
        inStep[d] = in;
        outStep[d] = o;
        in *= d == k ? 1 : ext[d];
        o *= count[d];
    }
    std::size_t idx[kMaxDims] = {};
    const std::size_t last = n - 1;
    const std::size_t lastCount = k == last ? static_cast<std::size_t>(rows) : count[last];
    const std::size_t lastStride = stride[last];
    for (;;) {
        std::size_t from = 0;
        std::size_t to = 0;
        for (std::size_t d = k; d < last; ++d) {
            from += idx[d] * stride[d] * inStep[d];
            to += idx[d] * outStep[d];
        }
        const T* src = block + from;
        T* dst = out + to;
        if (lastStride == 1) {
            std::memcpy(dst, src, lastCount * sizeof(T));
        } else {
            for (std::size_t j = 0; j < lastCount; ++j) dst[j] = src[j * lastStride];
        }
        // The next index of the dimensions before the last.
        bool more = false;
        for (std::size_t d = last; d > k && !more;) {
            --d;
            const std::size_t limit = d == k ? static_cast<std::size_t>(rows) : count[d];
            if (++idx[d] < limit) {
                more = true;
            } else {
                idx[d] = 0;
            }
        }
        if (!more) break;
    }
}

}  // namespace Morvane::strided
