// Support for the tests of morvane-nccopy: running it and nccopy, reading
// every stored chunk of a file through HDF5, and making input files through
// netCDF's C interface.
#pragma once

#include "TestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mvcopytest {

/// The built utility (its full path).
std::string Utility();

/// One stored chunk of a chunked dataset, as H5Dget_chunk_info and
/// H5Dread_chunk give it.
struct StoredChunk {
    std::string dataset;            // HDF5 path
    std::vector<std::uint64_t> at;  // logical offset, in elements
    unsigned filterMask = 0;
    std::string bytes;          // as stored (compressed)
    std::uint64_t address = 0;  // where in the file
    bool compound = false;      // of a compound type
};

/// Every chunk of every chunked dataset of a file, datasets in name order.
std::vector<StoredChunk> StoredChunks(const std::string& path);

/// What a comparison of two copies found.
struct Comparison {
    bool dumpsEqual = false;   // ncdump -s without the first line
    std::string dumpDiff;      // the first differing lines
    bool chunksEqual = false;  // offsets, masks and bytes of every chunk
    std::string chunkDiff;
    /// Compound chunks whose stored bytes differ while their values read
    /// back the same: the i386 netCDF converts compounds through its own
    /// native layout, so the bytes between fields are not the input's.
    std::string compoundDiff;
    std::size_t chunks = 0;          // chunks compared
    std::size_t addressesEqual = 0;  // of those, at the same file address
};

/// Compares `actual` with `expected` as "identical" defines it.
Comparison CompareCopies(const std::string& expected, const std::string& actual);

/// Runs `tool options in out` through /bin/sh; stdout and stderr apart.
struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};
ToolRun RunTool(const std::string& tool, const std::string& options, const std::string& in,
                const std::string& out, const std::string& env = "");

/// A smooth field with noise: value i of n as a double in about [-1000, 1000].
double Field(std::size_t i, std::size_t rowLength, unsigned seed);

}  // namespace mvcopytest
