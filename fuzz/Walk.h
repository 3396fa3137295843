// The read walk that the fuzz target, the replay driver and the netCDF-only
// reference harness share in shape: open a file, then reach everything the
// read interface offers, with every section read bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mvfuzz {

// Bounds of one walk, the same in the reference harness.
inline constexpr std::int32_t kMaxDims = 512;
inline constexpr std::int32_t kMaxVars = 512;
inline constexpr std::int32_t kMaxAtts = 128;
// Values of one section read (the first corner of the variable).
inline constexpr std::uint64_t kMaxValues = 4096;
// Attributes holding more values are inquired, not read (netCDF hands out
// whatever length a damaged header claims).
inline constexpr std::size_t kMaxAttValues = 65536;

/// Counts of one walk.
struct WalkStats {
    bool opened = false;
    std::size_t calls = 0;   // library calls made
    std::size_t raised = 0;  // of which raised NcException (or a documented error)
};

/// Opens `path` through NcConverter and walks it. Only NcException and the
/// errors the read interface documents are caught; anything else escapes.
WalkStats Walk(const std::string& path);

/// Writes `size` bytes to a file of this process's own (created on first
/// use in $TMPDIR, or /tmp) and returns its path.
const std::string& InputFile(const std::uint8_t* data, std::size_t size);

/// The start and count sets of the bounded first corner of a variable whose
/// dimension lengths are `lens` (as InqDimLen reports them, low 32 bits).
void Corner(const std::int32_t* lens, std::size_t ndims, std::int32_t* counts);

}  // namespace mvfuzz
