// Shapes where a chunk copy can go wrong, and their mutants: a NOFILL
// variable with fewer records than its unlimited dimension whose last chunk
// straddles its last record, two unlimited dimensions, an unlimited
// dimension that is not the first, chunks never written. The copy must hold
// exactly what netCDF reads from the input one value at a time (the fill
// value where the input holds none); where nccopy's copy does too, the
// chunks are nccopy's byte for byte.
#include "CopySupport.h"

#include <netcdf.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

using namespace mvtest;
using namespace mvcopytest;
namespace fs = std::filesystem;

namespace {

void Check(int status, const char* what) {
    ASSERT_EQ(status, NC_NOERR) << what << ": " << nc_strerror(status);
}
#define NC(call)                                       \
    do {                                               \
        ASSERT_NO_FATAL_FAILURE(Check((call), #call)); \
    } while (0)

struct Block {
    std::vector<std::size_t> start;
    std::vector<std::size_t> count;
};

struct Shape {
    std::string name;
    std::vector<std::pair<std::string, std::size_t>> dims;  // 0: unlimited
    std::vector<std::size_t> chunks;                        // of v
    std::vector<Block> writes;                              // of v
    std::vector<std::size_t> other;  // lengths to which `a` is written (the dimensions' lengths)
    // The mutations.
    bool noFill = false;
    bool fillAttribute = false;
    int inputLevel = 0;  // with shuffle when > 0
    nc_type type = NC_INT;
};

constexpr int kCustomFill = -77;

std::vector<Shape> Bases() {
    return {
        {"straddling_record",
         {{"time", 0}, {"y", 16}, {"x", 32}},
         {4, 16, 32},
         {{{0, 0, 0}, {5, 16, 32}}},
         {10, 16, 32}},
        {"two_unlimited",
         {{"u1", 0}, {"u2", 0}, {"x", 8}},
         {2, 3, 8},
         {{{1, 2, 0}, {3, 4, 8}}},
         {7, 9, 8}},
        {"unlimited_last",
         {{"x", 12}, {"time", 0}},
         {5, 4},
         {{{0, 0}, {12, 3}}, {{2, 4}, {3, 1}}},
         {12, 7}},
        {"chunks_never_written", {{"y", 8}, {"x", 8}}, {4, 4}, {{{0, 0}, {4, 4}}}, {}},
    };
}

std::vector<Shape> Mutants() {
    std::vector<Shape> all;
    for (const Shape& base : Bases()) {
        for (int m = 0; m < 8; ++m) {
            Shape s = base;
            s.noFill = (m & 1) != 0;
            s.fillAttribute = (m & 2) != 0;
            s.inputLevel = (m & 4) != 0 ? 1 : 0;
            s.type = m % 3 == 1 ? NC_SHORT : NC_INT;
            s.name += std::string(s.noFill ? "_nofill" : "_fill") +
                      (s.fillAttribute ? "_attribute" : "") +
                      (s.inputLevel > 0 ? "_deflated" : "") + (s.type == NC_SHORT ? "_short" : "");
            all.push_back(s);
        }
    }
    return all;
}

void WriteInput(const std::string& path, const Shape& s) {
    int nc = 0;
    NC(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc));
    if (s.noFill) NC(nc_set_fill(nc, NC_NOFILL, nullptr));
    std::vector<int> dims;
    for (const auto& d : s.dims) {
        int id = 0;
        NC(nc_def_dim(nc, d.first.c_str(), d.second == 0 ? NC_UNLIMITED : d.second, &id));
        dims.push_back(id);
    }
    const int nd = static_cast<int>(dims.size());
    int v = 0;
    int a = 0;
    NC(nc_def_var(nc, "v", s.type, nd, dims.data(), &v));
    NC(nc_def_var_chunking(nc, v, NC_CHUNKED, s.chunks.data()));
    if (s.inputLevel > 0) NC(nc_def_var_deflate(nc, v, 1, 1, s.inputLevel));
    if (s.fillAttribute) {
        const int fill = kCustomFill;
        NC(nc_put_att_int(nc, v, _FillValue, s.type, 1, &fill));
    }
    if (!s.other.empty()) NC(nc_def_var(nc, "a", NC_INT, nd, dims.data(), &a));
    NC(nc_enddef(nc));
    int next = 1;
    for (const Block& b : s.writes) {
        std::size_t n = 1;
        for (std::size_t c : b.count) n *= c;
        std::vector<int> values(n);
        for (int& x : values) x = next++;
        NC(nc_put_vara_int(nc, v, b.start.data(), b.count.data(), values.data()));
    }
    if (!s.other.empty()) {
        std::size_t n = 1;
        for (std::size_t c : s.other) n *= c;
        const std::vector<int> values(n, 5);
        const std::vector<std::size_t> zero(s.other.size(), 0);
        NC(nc_put_vara_int(nc, a, zero.data(), s.other.data(), values.data()));
    }
    NC(nc_close(nc));
}

// Every value of v as netCDF reads it one at a time, into a value that holds
// the fill already (netCDF leaves it where a NOFILL chunk was never written).
// The copy, written with fill values, reads the same in every place.
std::vector<int> ValuesOneByOne(const std::string& path, int fill) {
    int nc = 0;
    int v = 0;
    int ndims = 0;
    int dims[NC_MAX_VAR_DIMS];
    std::vector<int> values;
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR) << path;
    EXPECT_EQ(nc_inq_varid(nc, "v", &v), NC_NOERR);
    nc_type type = 0;
    EXPECT_EQ(nc_inq_var(nc, v, nullptr, &type, &ndims, dims, nullptr), NC_NOERR);
    std::vector<std::size_t> lens(static_cast<std::size_t>(ndims));
    std::size_t n = 1;
    for (int d = 0; d < ndims; ++d) {
        nc_inq_dimlen(nc, dims[d], &lens[static_cast<std::size_t>(d)]);
        n *= lens[static_cast<std::size_t>(d)];
    }
    std::vector<std::size_t> at(lens.size(), 0);
    for (std::size_t i = 0; i < n; ++i) {
        // In the variable's own type: a conversion would go through a
        // buffer of netCDF's that it leaves unset there.
        if (type == NC_SHORT) {
            short x = static_cast<short>(fill);
            EXPECT_EQ(nc_get_var1(nc, v, at.data(), &x), NC_NOERR);
            values.push_back(x);
        } else {
            int x = fill;
            EXPECT_EQ(nc_get_var1(nc, v, at.data(), &x), NC_NOERR);
            values.push_back(x);
        }
        for (std::size_t d = at.size(); d > 0; --d) {
            if (++at[d - 1] < lens[d - 1]) break;
            at[d - 1] = 0;
        }
    }
    nc_close(nc);
    return values;
}

std::string Header(const std::string& path) {
    const CommandResult r = mvtest::Run("ncdump -hs " + ShellQuote(path) + " | tail -n +2");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

class CopyShapes : public TempDirTest, public testing::WithParamInterface<Shape> {};

}  // namespace

TEST_P(CopyShapes, HoldWhatNetcdfReadsOfTheInput) {
    const Shape& s = GetParam();
    const std::string input = Path("in.nc");
    ASSERT_NO_FATAL_FAILURE(WriteInput(input, s));
    // netCDF's reads of a NOFILL variable give the type's default fill
    // past what it holds, whatever its _FillValue.
    const int fill = s.fillAttribute && !s.noFill ? kCustomFill
                     : s.type == NC_SHORT         ? NC_FILL_SHORT
                                                  : NC_FILL_INT;
    const std::vector<int> truth = ValuesOneByOne(input, fill);
    for (const char* opt : {"-d1", "-sd5"}) {
        SCOPED_TRACE(opt);
        const std::string ours = Path("ours.nc");
        const std::string ref = Path("nccopy.nc");
        fs::remove(ours);
        fs::remove(ref);
        const ToolRun m = RunTool(Utility(), opt, input, ours);
        ASSERT_EQ(m.exitCode, 0) << m.err;
        EXPECT_EQ(m.err, "");
        const std::vector<int> got = ValuesOneByOne(ours, fill);
        ASSERT_EQ(got.size(), truth.size());
        const auto diff = std::mismatch(got.begin(), got.end(), truth.begin());
        EXPECT_TRUE(diff.first == got.end()) << "value " << (diff.first - got.begin()) << ": "
                                             << *diff.first << " against " << *diff.second;
        const ToolRun r = RunTool("nccopy", opt, input, ref);
        if (r.exitCode != 0) continue;
        EXPECT_EQ(Header(ours), Header(ref));
        if (ValuesOneByOne(ref, fill) == truth) {
            const Comparison c = CompareCopies(ref, ours);
            EXPECT_TRUE(c.dumpsEqual) << c.dumpDiff;
            EXPECT_TRUE(c.chunksEqual) << c.chunkDiff;
        } else {
            std::cout << "[figures] " << s.name << " " << opt
                      << ": nccopy's copy differs from the input, this one does not\n";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Mutants, CopyShapes, testing::ValuesIn(Mutants()),
                         [](const testing::TestParamInfo<Shape>& p) { return p.param.name; });
