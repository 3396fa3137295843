/*
 * Applies the storage rules as pure functions of their arguments.
 */
#include "Storage.h"

#include <netcdf.h>

namespace mvcopy {

OutputStorage StorageFor(const InputStorage& in, int level, bool shuffle) {
    OutputStorage out;
    if (in.ndims == 0) return out;
    if (level > 0 && !in.varLength) {
        out.level = level;
        out.shuffle = shuffle;
    }
    // With 8-byte values a 32 x 32 chunk is 8192 bytes and is kept; with 4-byte values it is 4096
    // and is kept just for a variable with an unlimited dimension.
    std::size_t chunkBytes = in.elemSize;
    for (std::size_t c : in.chunks) chunkBytes *= c;
    const bool keep = in.netcdf4 && in.chunked && in.chunks.size() == in.ndims &&
                      (in.unlimited || chunkBytes >= kKeptChunkBytes);
    if (keep) {
        out.layout = OutputStorage::Layout::Chunked;
        out.chunks = in.chunks;
    } else if (!in.unlimited && out.level == 0) {
        out.layout = OutputStorage::Layout::Contiguous;
    }
    out.fletcher32 = in.netcdf4 && in.fletcher32;
    return out;
}

int OutputMode(int inputFormat) {
    return inputFormat == NC_FORMAT_NETCDF4 ? NC_NETCDF4 : NC_NETCDF4 | NC_CLASSIC_MODEL;
}

}  // namespace mvcopy
