// nccopy -dN's storage rules (4.9.0, found from its outputs): how the copy
// of a variable is stored, from how the input stores it. No netCDF call:
// the table test checks each rule.
#pragma once

#include <cstddef>
#include <vector>

namespace mvcopy {

/// What the rules look at in the input.
struct InputStorage {
    bool netcdf4 = true;              // a netCDF-4 input (netCDF-3 has no chunks)
    bool chunked = false;             // the input's layout
    std::vector<std::size_t> chunks;  // its chunk shape, when chunked
    std::size_t elemSize = 1;         // bytes per value
    std::size_t ndims = 0;            // 0: a scalar
    bool unlimited = false;           // any of its dimensions is unlimited
    bool varLength = false;           // strings or vlens somewhere in its type
    bool fletcher32 = false;          // the input's checksum
};

/// How the copy is defined.
struct OutputStorage {
    enum class Layout {
        NetcdfDefault,  ///< no chunking call: netCDF's default chunks (or contiguous for scalars)
        Contiguous,
        Chunked,  ///< `chunks`
    };
    Layout layout = Layout::NetcdfDefault;
    std::vector<std::size_t> chunks;
    int level = 0;  // deflate level; 0: none
    bool shuffle = false;
    bool fletcher32 = false;
};

/// The smallest input chunk that nccopy keeps for a fixed-size variable.
constexpr std::size_t kKeptChunkBytes = 8192;

/// The copy's storage at `-d level` (with `-s`: shuffle): a variable with an
/// unlimited dimension keeps the input's chunk shape (netCDF's default
/// without one); a fixed-size one keeps input chunks of kKeptChunkBytes or
/// more, otherwise it gets netCDF's default chunks when deflated and is
/// contiguous when not; a scalar stays as netCDF makes it, undeflated;
/// variable-length data is never deflated; Fletcher-32 is kept.
OutputStorage StorageFor(const InputStorage& in, int level, bool shuffle);

/// The netCDF format flags of the output for an input of netCDF's
/// `NC_FORMAT_...` code: netCDF-4 stays netCDF-4, the rest (classic,
/// 64-bit offset, netCDF-4 classic) become netCDF-4 classic model.
int OutputMode(int inputFormat);

}  // namespace mvcopy
