// The sizes of a section, measured from its count set. Pure arithmetic:
// nothing here touches netCDF or raises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Morvane {

/// A count set measured three ways.
struct SectionMeasure {
    /// The element count as the interface counts it: the product of the
    /// entries wrapped to 32 bits signed (an empty set gives 1).
    std::int32_t count = 1;
    /// The byte count in the same 32-bit signed arithmetic: element size x
    /// `count`, wrapped (negative: an allocation that must fail).
    std::int32_t bytes = 0;
    /// The true byte count; where it passes 64 bits, INT64_MIN or INT64_MAX
    /// (so that it never equals `bytes` then).
    std::int64_t exactBytes = 0;
    /// How many values netCDF transfers: the product of the entries as its
    /// size type sees them (a negative entry is huge); 0 as soon as an entry
    /// is 0. Meaningful only when `transferFits`.
    std::uint64_t transfer = 1;
    bool transferFits = true;
};

/// Measures the count set `counts` of a section of `elementSize`-byte values.
SectionMeasure MeasureSection(std::span<const std::int32_t> counts,
                              std::int32_t elementSize) noexcept;

}  // namespace Morvane
