// The deflated variables of atomic types, chunk by chunk: read on the main
// thread (as stored where the input's chunk can be taken whole, else through
// netCDF), byte work on the pool, written in order with H5Dwrite_chunk.
#pragma once

#include "Hdf5.h"
#include "Netcdf.h"

#include <cstddef>
#include <vector>

namespace mvcopy {

/// Reads the block `start` + `count` of `v` from the input into `dense`
/// (count's shape): what the input holds through netCDF, netCDF's fill value
/// past it. netCDF itself puts its fill at the end of the buffer, which is
/// right only where the block runs past the variable in its first varying
/// dimension alone; so netCDF reads only what is held, into `scratch` when
/// that is not the whole block (`scratch` holds as much as `dense`).
void ReadBlock(const Var& v, const std::size_t* start, const std::size_t* count,
               unsigned char* dense, unsigned char* scratch);

/// The part of the block that the input holds: `count` cut at `v.held`.
std::vector<std::size_t> HeldCount(const Var& v, const std::size_t* start,
                                   const std::size_t* count);

/// Copies a dense block of `count` into the front corner of a block of
/// shape `shape`, element size `size`.
void Scatter(const unsigned char* in, unsigned char* out, const std::vector<std::size_t>& count,
             const std::vector<std::size_t>& shape, std::size_t size);

struct ChunkPlan {
    unsigned threads = 1;
    /// Bytes the chunks' buffers may hold together; 0: the default,
    /// DefaultBudget().
    std::size_t budget = 0;
    bool netcdf4Input = false;  // the input has HDF5 chunks to take as stored
};

/// The default budget: 256 MiB or two buffers of the largest chunk per
/// thread, whichever is larger.
std::size_t DefaultBudget(unsigned threads, std::size_t largestChunkBytes);

/// Writes every chunk of `vars` into the closed `output`, reopened through
/// HDF5. `input`: the input's HDF5 file (invalid for a netCDF-3 input).
/// @throws CopyError
void WriteChunks(const std::string& output, const std::vector<const Var*>& vars, hid_t input,
                 const ChunkPlan& plan);

}  // namespace mvcopy
