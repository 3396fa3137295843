/*
 * Multiplies the counts twice, first for the wrapped 32-bit and exact 64-bit sizes, then as
 * unsigned 64-bit values for the number transferred.
 */
#include "Sizes.h"

#include <climits>

namespace Morvane {

SectionMeasure MeasureSection(std::span<const std::int32_t> counts,
                              std::int32_t elementSize) noexcept {
    SectionMeasure m;
    std::uint32_t wrapped = 1;
    // The true element count, and where it first passes 64 bits the value
    // that multiplication wrapped to (its sign picks the saturated bound).
    std::int64_t exact = 1;
    bool exactOverflow = false;
    for (const std::int32_t c : counts) {
        // Unsigned, because signed overflow is undefined: counts 65536 and 65536 wrap to 0 here
        // while `exact` holds 4294967296.
        wrapped *= static_cast<std::uint32_t>(c);
        if (!exactOverflow && __builtin_mul_overflow(exact, static_cast<std::int64_t>(c), &exact))
            exactOverflow = true;
    }
    m.count = static_cast<std::int32_t>(wrapped);
    m.bytes = static_cast<std::int32_t>(static_cast<std::uint32_t>(elementSize) * wrapped);
    if (exactOverflow ||
        __builtin_mul_overflow(exact, static_cast<std::int64_t>(elementSize), &m.exactBytes)) {
        m.exactBytes = exact < 0 ? INT64_MIN : INT64_MAX;
    }
    for (const std::int32_t c : counts) {
        // A zero wins even after an overflow: for {-1, 2, 0} the 2 clears `transferFits`, then the
        // 0 sets it again with `transfer` 0.
        if (c == 0) {
            m.transfer = 0;
            m.transferFits = true;
            break;
        }
        const auto n = static_cast<std::uint64_t>(static_cast<std::size_t>(c));
        if (m.transferFits && __builtin_mul_overflow(m.transfer, n, &m.transfer))
            m.transferFits = false;
    }
    return m;
}

}  // namespace Morvane
