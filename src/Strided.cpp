#include "Strided.h"

namespace Morvane::strided {

// The outermost dimension k whose block (one index of k by the bounding
// extents of the later dimensions) fits the buffer and whose blocks read at
// most kMaxReadFactor times the values they select: fewest netCDF calls.
Plan PlanRead(std::span<const std::size_t> count, std::span<const std::size_t> stride,
              std::size_t elementSize) noexcept {
    Plan p;
    const std::size_t n = count.size();
    if (n == 0 || n > kMaxDims || elementSize == 0) return p;
    const std::uint64_t budget = kBufferBytes / elementSize;
    // From the last dimension out: the bounding values of one index of d
    // (`inner`) and the factor by which dimensions d.. read more than they
    // select.
    std::uint64_t inner = 1;
    double factor = 1;
    bool found = false;
    std::size_t best = 0;
    std::uint64_t bestInner = 1;
    for (std::size_t d = n; d-- > 0;) {
        if (count[d] == 0 || stride[d] == 0) return p;
        const std::uint64_t ext = (count[d] - 1) * static_cast<std::uint64_t>(stride[d]) + 1;
        // Blocks of d's indices read ext / count of them.
        const double f = factor * static_cast<double>(ext) / static_cast<double>(count[d]);
        if (inner > budget) break;
        if (f <= static_cast<double>(kMaxReadFactor)) {
            found = true;
            best = d;
            bestInner = inner;
        }
        factor = f;
        if (ext != 0 && inner > UINT64_MAX / ext) break;
        inner *= ext;
    }
    if (!found) return p;
    p.blocks = true;
    p.k = best;
    // As many selected indices of k as the buffer holds: (m - 1) * stride + 1
    // indices of bestInner values each.
    const std::uint64_t rows = budget / (bestInner != 0 ? bestInner : 1);
    const std::uint64_t step = stride[best] != 0 ? stride[best] : 1;
    const std::uint64_t m = (rows - 1) / step + 1;
    p.perBlock = m < count[best] ? m : count[best];
    p.bufferValues = ((p.perBlock - 1) * step + 1) * bestInner;
    return p;
}

}  // namespace Morvane::strided
