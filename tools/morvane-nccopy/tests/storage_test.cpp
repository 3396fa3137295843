// nccopy's storage rules as the utility applies them, case by case, without
// running anything (compare_test.cpp checks the same against nccopy's files).
#include "Storage.h"

#include <gtest/gtest.h>
#include <netcdf.h>

using mvcopy::InputStorage;
using mvcopy::OutputStorage;
using Layout = mvcopy::OutputStorage::Layout;

namespace {

// Leaves the netcdf4, varLength and fletcher32 fields at the struct's own defaults; a case that
// needs another value sets it on the returned object.
InputStorage Chunked(std::vector<std::size_t> chunks, std::size_t elem, bool unlimited = false) {
    InputStorage in;
    in.chunked = true;
    // The rank is read before the move below, which leaves `chunks` with no size to rely on.
    in.ndims = chunks.size();
    in.chunks = std::move(chunks);
    in.elemSize = elem;
    in.unlimited = unlimited;
    return in;
}

// An input with no chunk sizes to carry over. Rank 0 stands for a scalar.
InputStorage Plain(std::size_t ndims, std::size_t elem, bool netcdf4 = true) {
    InputStorage in;
    in.netcdf4 = netcdf4;
    in.ndims = ndims;
    in.elemSize = elem;
    return in;
}

}  // namespace

// Two rows bracket the size rule for fixed dimensions: 64 x 64 x 2 = 8192 bytes keeps its chunks,
// 64 x 63 x 2 = 8064 loses them. With an unlimited dimension 1 x 40 x 30 x 4 = 4800 bytes is still
// kept.
TEST(StorageRules, AsNccopyDefinesTheCopy) {
    InputStorage string2d = Plain(2, 8);
    string2d.varLength = true;
    // 100 x 100 x 4 = 40000 bytes, large enough that the chunks stay and the row turns on the
    // checksum alone.
    InputStorage checksummed = Chunked({100, 100}, 4);
    checksummed.fletcher32 = true;
    // Unlimited but without chunks, so there is nothing to keep and the layout falls to netCDF's
    // default.
    InputStorage classicRecords = Plain(3, 2, false);
    classicRecords.unlimited = true;
    // Rows fill the fields by position: `in`, `level` and `shuffle` are the arguments, the rest
    // the expected result. The two can differ: the scalar asks for level 9 with shuffle and gets 0
    // without.
    const struct {  // NOLINT(clang-analyzer-optin.performance.Padding): a table
        const char* name;
        InputStorage in;
        int level;
        bool shuffle;
        Layout layout;
        std::vector<std::size_t> chunks;
        int outLevel;
        bool outShuffle;
        bool fletcher32;
    } cases[] = {
        {"scalar", Plain(0, 8), 9, true, Layout::NetcdfDefault, {}, 0, false, false},
        {"contiguous, deflated", Plain(2, 4), 9, false, Layout::NetcdfDefault, {}, 9, false, false},
        {"contiguous, -d0", Plain(2, 4), 0, false, Layout::Contiguous, {}, 0, false, false},
        {"chunks of 8192 bytes kept",
         Chunked({64, 64}, 2),
         5,
         true,
         Layout::Chunked,
         {64, 64},
         5,
         true,
         false},
        {"chunks of 8064 bytes dropped",
         Chunked({64, 63}, 2),
         5,
         false,
         Layout::NetcdfDefault,
         {},
         5,
         false,
         false},
        {"small chunks at -d0: contiguous",
         Chunked({10, 10}, 2),
         0,
         false,
         Layout::Contiguous,
         {},
         0,
         false,
         false},
        {"kept chunks at -d0",
         Chunked({64, 64}, 2),
         0,
         false,
         Layout::Chunked,
         {64, 64},
         0,
         false,
         false},
        {"unlimited keeps any chunk",
         Chunked({1, 40, 30}, 4, true),
         9,
         false,
         Layout::Chunked,
         {1, 40, 30},
         9,
         false,
         false},
        {"classic record variable",
         classicRecords,
         9,
         false,
         Layout::NetcdfDefault,
         {},
         9,
         false,
         false},
        {"variable-length data undeflated",
         string2d,
         9,
         true,
         Layout::Contiguous,
         {},
         0,
         false,
         false},
        {"Fletcher-32 kept", checksummed, 1, false, Layout::Chunked, {100, 100}, 1, false, true},
    };
    for (const auto& c : cases) {
        // The expectations below share their lines between rows, so a failure needs the row's
        // name.
        SCOPED_TRACE(c.name);
        const OutputStorage out = mvcopy::StorageFor(c.in, c.level, c.shuffle);
        EXPECT_EQ(out.layout, c.layout);
        EXPECT_EQ(out.chunks, c.chunks);
        EXPECT_EQ(out.level, c.outLevel);
        EXPECT_EQ(out.shuffle, c.outShuffle);
        EXPECT_EQ(out.fletcher32, c.fletcher32);
    }
    EXPECT_EQ(mvcopy::OutputMode(NC_FORMAT_NETCDF4), NC_NETCDF4);
    // Classic inputs also become netCDF-4 files, but held to the classic model.
    for (int f : {NC_FORMAT_CLASSIC, NC_FORMAT_64BIT_OFFSET, NC_FORMAT_NETCDF4_CLASSIC}) {
        EXPECT_EQ(mvcopy::OutputMode(f), NC_NETCDF4 | NC_CLASSIC_MODEL) << f;
    }
}
