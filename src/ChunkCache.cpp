// The chunk cache of a variable, sized to the reads it serves.
#include "ChunkCache.h"

#include "AllocHook.h"

#include <Morvane/NcConverter.h>

#include "Netcdf.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Morvane {

bool chunkcache::ReopensOwnDataset(int ncid, int varid, char* names) noexcept {
    // netCDF copies a name it cut whole, with whatever followed it, so a
    // name it keeps is never shorter than the cut.
    if (nc_inq_varname(ncid, varid, names) != NC_NOERR || std::strlen(names) >= NC_MAX_NAME)
        return false;
    int dimid = -1;
    if (nc_inq_dimid(ncid, names, &dimid) != NC_NOERR) return true;
    // A coordinate variable has the dimension first (a dimension of a parent
    // group counts too: refusing it only costs the sizing).
    int ndims = 0;
    int dimids[NC_MAX_VAR_DIMS];
    return nc_inq_varndims(ncid, varid, &ndims) == NC_NOERR && ndims >= 1 &&
           ndims <= NC_MAX_VAR_DIMS && nc_inq_vardimid(ncid, varid, dimids) == NC_NOERR &&
           dimids[0] == dimid;
}

namespace {

// Room for a variable's name as netCDF copies it (see Morvane.cpp).
constexpr std::size_t kNameRoom = std::size_t{64} * 1024 + 1;

struct Free {
    void operator()(char* p) const noexcept { std::free(p); }
};

// Largest chunk cache that a variable is given.
constexpr std::uint64_t kChunkCacheCap = std::uint64_t{64} << 20;

// netCDF's default chunk cache of a variable (16 MiB) holds less than one row
// of the chunks that nccopy gives a large variable (about 1366 x 1366), so a
// read in bands of rows decompresses every chunk once per band. A chunked
// variable whose row of chunks (all chunks at one position along the first
// dimension) is larger gets a cache that holds it, up to the cap, at its
// first read that takes part of a chunk: a read of whole chunks gains
// nothing from a cache, and a larger one costs it a little. The per-variable
// call leaves the process-wide default alone; a failure only leaves netCDF's
// default in place, and so does a variable whose dataset netCDF's reopen
// would not find (chunkcache::ReopensOwnDataset). Returns false while the
// variable still waits for such a read.
bool SizeChunkCache(int nc, int v, const std::size_t* start, const std::size_t* count) noexcept {
    int ndims = 0;
    if (nc_inq_varndims(nc, v, &ndims) != NC_NOERR || ndims < 1 || ndims > NC_MAX_VAR_DIMS)
        return true;
    int storage = NC_CONTIGUOUS;
    std::size_t chunks[NC_MAX_VAR_DIMS];
    if (nc_inq_var_chunking(nc, v, &storage, chunks) != NC_NOERR || storage != NC_CHUNKED)
        return true;
    int dimids[NC_MAX_VAR_DIMS];
    nc_type type = NC_NAT;
    std::size_t typeSize = 0;
    if (nc_inq_vardimid(nc, v, dimids) != NC_NOERR || nc_inq_vartype(nc, v, &type) != NC_NOERR ||
        nc_inq_type(nc, type, nullptr, &typeSize) != NC_NOERR) {
        return true;
    }
    std::uint64_t need = typeSize;
    std::uint64_t nchunks = 1;
    bool fits = need != 0;
    bool wholeChunks = true;
    for (int d = 0; d < ndims && fits; ++d) {
        const std::uint64_t chunk = chunks[d];
        std::size_t len = 0;
        if (chunk == 0 || nc_inq_dimlen(nc, dimids[d], &len) != NC_NOERR) return true;
        const std::uint64_t across =
            d == 0 ? 1 : std::max<std::uint64_t>(1, (len + chunk - 1) / chunk);
        fits = !__builtin_mul_overflow(need, chunk, &need) &&
               !__builtin_mul_overflow(need, across, &need) &&
               !__builtin_mul_overflow(nchunks, across, &nchunks) && need <= kChunkCacheCap;
        wholeChunks = wholeChunks && start[d] % chunk == 0 &&
                      (count[d] % chunk == 0 || start[d] + count[d] == len);
    }
    std::size_t size = 0;
    std::size_t nelems = 0;
    float preemption = 0;
    if (!fits || nc_get_var_chunk_cache(nc, v, &size, &nelems, &preemption) != NC_NOERR ||
        need <= size) {
        return true;
    }
    if (wholeChunks) return false;
    // HDF5 evicts a chunk whose hash slot another one takes: keep slots
    // plentiful. Chunks that one read used whole go first (preemption 1): a
    // whole read then needs no more cache than before, and bands keep the
    // chunks they have only partly read.
    const std::size_t slots =
        std::max<std::size_t>(nelems, static_cast<std::size_t>(nchunks) * 10 + 1);
    // Asked only here, where a cache is set: most variables never get this far.
    const std::unique_ptr<char, Free> names(static_cast<char*>(detail::SysMalloc(kNameRoom)));
    if (!names || !chunkcache::ReopensOwnDataset(nc, v, names.get())) return true;
    nc_set_var_chunk_cache(nc, v, static_cast<std::size_t>(need), slots, 1.0f);
    return true;
}

}  // namespace

void NcConverter::ChunkCacheRecord::Reset(std::int32_t file) noexcept {
    ncid_ = file;
    sized_.reset();
}

// Done at the sections of a variable, not at Open: any inquiry of a variable
// makes netCDF load its metadata, which Open alone does not.
void NcConverter::ChunkCacheRecord::SizeOnce(std::int32_t file, std::int32_t varid,
                                             const std::size_t* start,
                                             const std::size_t* count) noexcept {
    if (file != ncid_ || varid < 0 || static_cast<std::size_t>(varid) >= sized_.size()) return;
    const auto v = static_cast<std::size_t>(varid);
    if (!sized_[v] && SizeChunkCache(file, varid, start, count)) sized_[v] = true;
}

}  // namespace Morvane
