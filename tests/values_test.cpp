// Fill values, strided sections (checked against netCDF's own nc_get_vars
// and nc_put_vars) and sections past 2 GiB.
#include "TestSupport.h"

#include "Strided.h"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <cstdint>
#include <fstream>
#include <limits>
#include <array>
#include <numeric>
#include <span>
#include <sys/mman.h>
#include <sys/statvfs.h>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;
using ::testing::ElementsAre;
using Type = NcConverter::NcType;

namespace {

// A failed status is reported with netCDF's text. ASSERT_EQ returns from this helper and not from
// its caller, so the calling test is marked failed but runs on.
void Nc(int status) { ASSERT_EQ(status, NC_NOERR) << nc_strerror(status); }

class Values : public TempDirTest {};

// ---- Fill ---------------------------------------------------------------------------

TEST_F(Values, FillOnOffWithDefaultsAndAttribute) {
    const std::string path = Path("f.nc");
    NcConverter nc;
    nc.Create(path);
    nc.DefDim("x", 4);
    // Definition order fixes the ids used further down: "plain" is 0, "nofill" 1, and so on up to
    // "s" with 6. A variable inserted in between shifts them.
    nc.DefVar("plain", Type::SHORT, {"x"});
    nc.DefVar("nofill", Type::INT, {"x"});
    nc.DefVar("own", Type::FLOAT, {"x"});
    nc.DefVar("own_nofill", Type::UBYTE, {"x"});
    nc.DefVar("u64", Type::UINT64, {"x"});
    nc.DefVar("c", Type::CHAR, {"x"});
    nc.DefVar("s", Type::STRING, {"x"});
    // The flag means no fill: true turns filling off, and false, as for "plain" below, leaves it
    // on.
    nc.DefVarFill("nofill", true);
    nc.PutAttFloat("own", "_FillValue", {-999.5F});
    // netCDF drops a _FillValue written before the fill is turned off.
    nc.DefVarFill("own_nofill", true);
    nc.PutAttUByte("own_nofill", "_FillValue", {200});
    nc.DefVarFill("plain", false);
    // An unknown name fails in the lookup of the id, before netCDF is asked, hence status 0 and
    // the function name "GetId".
    EXPECT_THAT(Catch([&] { nc.DefVarFill("nope", true); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("nope"), "GetId"));
    nc.EndDef();
    // netCDF-4 takes no fill change once the variable exists in the file.
    const NcException late = Catch([&] { nc.DefVarFill("plain", true); });
    EXPECT_THAT(late, IsNcException(Code::NC_ERR, NC_ELATEDEF, NcText(NC_ELATEDEF), "DefVarFill"));
    ExpectRaisingLine(late, "DefVarFill");
    // Writes index 1 alone. Index 0 keeps the fill value, and the read of {0}, {2} near the end
    // expects exactly that pair.
    nc.PutVaraShort("plain", {1}, {1}, {5});
    nc.Close(false);

    nc.Open(path);
    // The value is expected even where filling is off: the default of the type for "nofill", and
    // the attribute's 200 for "own_nofill". NC_FILL_UINT64 is 2^64 - 2, which a double can't hold,
    // so both sides round to 2^64 and still compare equal.
    const struct {
        const char* var;
        bool filled;
        double value;
    } expected[] = {
        {"plain", true, NC_FILL_SHORT},
        {"nofill", false, NC_FILL_INT},
        {"own", true, -999.5},
        {"own_nofill", false, 200},
        {"u64", true, static_cast<double>(NC_FILL_UINT64)},
        {"c", true, NC_FILL_CHAR},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.var);
        const Morvane::NcFill f = nc.InqVarFill(nc.InqVarId(e.var));
        EXPECT_EQ(f.filled, e.filled);
        EXPECT_EQ(f.value, e.value);
    }
    // A string has no numeric fill value, so NaN is returned. It is checked apart from the table
    // because NaN compares unequal to itself.
    EXPECT_TRUE(std::isnan(nc.InqVarFill(nc.InqVarId("s")).value));
    // What netCDF says itself.
    int ncid = 0;
    // Starts at a value netCDF does not return, so the 1 checked below must have come from the
    // call.
    int noFill = -1;
    Nc(nc_open(path.c_str(), NC_NOWRITE, &ncid));
    Nc(nc_inq_var_fill(ncid, 1, &noFill, nullptr));
    EXPECT_EQ(noFill, 1);
    Nc(nc_close(ncid));
    EXPECT_THAT(nc.GetVaraShort(0, {0}, {2}), ElementsAre(NC_FILL_SHORT, 5));
    // -1 is left out on purpose, being NC_GLOBAL and not just an unknown id. The message ends in a
    // blank after the full stop, which belongs to the expected text.
    for (const std::int32_t id : {-2, 99, INT32_MIN}) {
        const NcException e = Catch([&] { nc.InqVarFill(id); });
        EXPECT_THAT(e, IsNcException(Code::NC_ERR, NC_ENOTVAR,
                                     NcText(NC_ENOTVAR, "varid '" + std::to_string(id) +
                                                            "' can not inquire variable fill. "),
                                     "InqVarFill"));
        ExpectRaisingLine(e, "InqVarFill: nc_inq_var_fill");
    }
}

// ---- Strided sections ------------------------------------------------------------------

// A variable of T over (4, 9, 37) holding 0, 1, 2 ..., made by netCDF.
template <class T>
std::string MakeCube(const std::string& path, nc_type type, int storage) {
    // The checks here are EXPECT_EQ because ASSERT_EQ can't be used in a function that returns a
    // value.
    int nc = 0;
    int dims[3];
    int id = 0;
    EXPECT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR);
    EXPECT_EQ(nc_def_dim(nc, "z", 4, &dims[0]), NC_NOERR);
    EXPECT_EQ(nc_def_dim(nc, "y", 9, &dims[1]), NC_NOERR);
    EXPECT_EQ(nc_def_dim(nc, "x", 37, &dims[2]), NC_NOERR);
    EXPECT_EQ(nc_def_var(nc, "v", type, 3, dims, &id), NC_NOERR);
    if (storage == NC_CHUNKED) {
        // 4 and 16 do not divide the lengths 9 and 37, so the last chunks are partly filled and
        // sections cross chunk borders.
        const std::size_t chunks[] = {1, 4, 16};
        EXPECT_EQ(nc_def_var_chunking(nc, id, NC_CHUNKED, chunks), NC_NOERR);
    }
    EXPECT_EQ(nc_enddef(nc), NC_NOERR);
    std::vector<T> values(4 * 9 * 37);
    // The remainder keeps the 1332 values between 0 and 119. They fit in a signed byte, so the
    // GetVarsByte reads of the float cube meet no range error.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<T>(i % 120);
    EXPECT_EQ(nc_put_var(nc, id, values.data()), NC_NOERR);
    EXPECT_EQ(nc_close(nc), NC_NOERR);
    return path;
}

// The three sets have one entry per dimension, in the order of the dimensions, and use the 32-bit
// integers that the library takes.
struct StridedCase {
    std::vector<std::int32_t> start, count, stride;
};

// Sections that take every path: one block, blocks along every dimension,
// netCDF's own read where blocks would read too much, empty ones.
const std::vector<StridedCase>& StridedCases() {
    // In the non-empty cases the last index, start + (count - 1) * stride, stays inside the cube.
    // {1, 4, 36} with counts {4, 3, 2} ends at y = 8 and x = 36, the last of 9 and 37. With a
    // count of 1 the stride is not applied, so 40 is allowed on a dimension of 37. The row with a
    // count of 0 is the empty section.
    static const std::vector<StridedCase> cases = {
        {{0, 0, 0}, {4, 9, 37}, {1, 1, 1}}, {{0, 0, 0}, {2, 5, 19}, {2, 2, 2}},
        {{1, 2, 3}, {3, 2, 5}, {1, 3, 7}},  {{0, 0, 0}, {4, 3, 2}, {1, 4, 36}},
        {{3, 8, 36}, {1, 1, 1}, {5, 5, 5}}, {{0, 1, 0}, {2, 4, 37}, {3, 2, 1}},
        {{0, 0, 5}, {4, 9, 1}, {1, 1, 40}}, {{0, 0, 0}, {4, 9, 2}, {1, 1, 20}},
        {{0, 0, 0}, {0, 9, 2}, {1, 1, 20}}, {{1, 0, 0}, {2, 1, 37}, {2, 8, 1}},
    };
    return cases;
}

// Each branch is compiled just for its own T, so the pointer types of the others don't clash. A
// further element type needs a branch of its own. The variable id is fixed at 0, the single
// variable that MakeCube defines.
template <class T>
int NcGetVarsTyped(int nc, const std::size_t* s, const std::size_t* c, const std::ptrdiff_t* st,
                   T* out) {
    if constexpr (std::is_same_v<T, float>) return nc_get_vars_float(nc, 0, s, c, st, out);
    if constexpr (std::is_same_v<T, double>) return nc_get_vars_double(nc, 0, s, c, st, out);
    if constexpr (std::is_same_v<T, std::int16_t>) return nc_get_vars_short(nc, 0, s, c, st, out);
    if constexpr (std::is_same_v<T, std::int8_t>) {
        return nc_get_vars_schar(nc, 0, s, c, st, reinterpret_cast<signed char*>(out));
    }
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        // std::uint64_t may be unsigned long, a type distinct from unsigned long long even at the
        // same size, so the pointer needs the cast.
        return nc_get_vars_ulonglong(nc, 0, s, c, st, reinterpret_cast<unsigned long long*>(out));
    }
}

template <class T>
std::vector<T> NcGetVars(const std::string& path, const StridedCase& c) {
    int nc = 0;
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR);
    std::vector<std::size_t> start(c.start.begin(), c.start.end());
    std::vector<std::size_t> count(c.count.begin(), c.count.end());
    std::vector<std::ptrdiff_t> stride(c.stride.begin(), c.stride.end());
    const std::size_t n =
        std::accumulate(count.begin(), count.end(), std::size_t{1}, std::multiplies<>());
    // One value more than the section holds, so that data() points to real storage even when a
    // count is 0 and n is 0. The extra value is dropped after the read.
    std::vector<T> out(n + 1);
    EXPECT_EQ(NcGetVarsTyped(nc, start.data(), count.data(), stride.data(), out.data()), NC_NOERR);
    out.pop_back();
    EXPECT_EQ(nc_close(nc), NC_NOERR);
    return out;
}

// Takes both overloads of one GetVars method as member pointers. The parameter types pick the
// overload, so the callers can pass the same name twice. T is the type read, which may differ from
// the type stored in the file.
template <class T>
void CheckStridedReads(const std::string& path,
                       std::vector<T> (NcConverter::*vec)(std::int32_t,
                                                          Morvane::ArrayView<std::int32_t>,
                                                          Morvane::ArrayView<std::int32_t>,
                                                          Morvane::ArrayView<std::int32_t>),
                       void (NcConverter::*span)(std::int32_t, Morvane::ArrayView<std::int32_t>,
                                                 Morvane::ArrayView<std::int32_t>,
                                                 Morvane::ArrayView<std::int32_t>, std::span<T>)) {
    NcConverter nc;
    nc.Open(path);
    for (const StridedCase& c : StridedCases()) {
        SCOPED_TRACE(::testing::PrintToString(c.start) + ::testing::PrintToString(c.count) +
                     ::testing::PrintToString(c.stride));
        const std::vector<T> expected = NcGetVars<T>(path, c);
        EXPECT_EQ((nc.*vec)(0, c.start, c.count, c.stride), expected);
        // The buffer is one value longer than the section and filled with 99. This covers a span
        // larger than needed, and the last element shows whether the read stopped at the end of
        // the section.
        std::vector<T> into(expected.size() + 1, T(99));
        (nc.*span)(0, c.start, c.count, c.stride, std::span<T>(into));
        EXPECT_EQ(std::vector<T>(into.begin(), into.end() - 1), expected);
        EXPECT_EQ(into.back(), T(99)) << "wrote past the section";
    }
}

TEST_F(Values, StridedReadsEqualNcGetVars) {
    // The second round writes the same two names again, which the NC_CLOBBER in MakeCube permits.
    for (const int storage : {NC_CONTIGUOUS, NC_CHUNKED}) {
        SCOPED_TRACE(storage == NC_CHUNKED ? "chunked" : "contiguous");
        const std::string f = MakeCube<float>(Path("f.nc"), NC_FLOAT, storage);
        CheckStridedReads<float>(f, &NcConverter::GetVarsFloat, &NcConverter::GetVarsFloat);
        const std::string s = MakeCube<std::int16_t>(Path("s.nc"), NC_SHORT, storage);
        CheckStridedReads<std::int16_t>(s, &NcConverter::GetVarsShort, &NcConverter::GetVarsShort);
        // Converted by netCDF as the blocks are read.
        CheckStridedReads<double>(s, &NcConverter::GetVarsDouble, &NcConverter::GetVarsDouble);
        // The stored values are not negative, so they convert to an unsigned type without a range
        // error.
        CheckStridedReads<std::uint64_t>(s, &NcConverter::GetVarsUInt64,
                                         &NcConverter::GetVarsUInt64);
        CheckStridedReads<std::int8_t>(f, &NcConverter::GetVarsByte, &NcConverter::GetVarsByte);
    }
}

// Past the 16 MiB buffer the bounding section is read in several blocks.
TEST_F(Values, StridedReadsInSeveralBlocks) {
    const std::string path = Path("big.nc");
    int nc = 0;
    int dims[2];
    Nc(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc));
    // 2049 rows of 4096 floats are 16 KiB each, together 32 MiB and one row: just more than two
    // full buffers.
    Nc(nc_def_dim(nc, "y", 2049, &dims[0]));
    Nc(nc_def_dim(nc, "x", 4096, &dims[1]));
    int id = 0;
    Nc(nc_def_var(nc, "v", NC_FLOAT, 2, dims, &id));
    Nc(nc_enddef(nc));
    std::vector<float> values(std::size_t{2049} * 4096);
    // The largest value is 8392703, below 2^24, so each index is held exactly by a float and a
    // misplaced value can't pass for the right one.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
    Nc(nc_put_var_float(nc, id, values.data()));
    Nc(nc_close(nc));
    NcConverter cv;
    cv.Open(path);
    // The first section ends at row 2048 and column 4094, the second at row 2047 and column 4091.
    // The third has stride 1 but leaves out the last column, so its rows are not adjacent in the
    // file.
    for (const StridedCase& c : std::vector<StridedCase>{{{0, 0}, {1025, 2048}, {2, 2}},
                                                         {{1, 3}, {683, 512}, {3, 8}},
                                                         {{0, 0}, {2049, 4095}, {1, 1}}}) {
        SCOPED_TRACE(::testing::PrintToString(c.stride));
        const std::vector<float> got = cv.GetVarsFloat(0, c.start, c.count, c.stride);
        ASSERT_EQ(got.size(),
                  static_cast<std::size_t>(c.count[0]) * static_cast<std::size_t>(c.count[1]));
        // The loop ends at the first wrong value, so a shifted read reports one failure instead of
        // millions.
        bool same = true;
        for (std::size_t i = 0; i < got.size() && same; ++i) {
            // Turns the position in the result back into a position in the file. In the first case
            // i = 2049 with 2048 columns gives r = 1 and col = 1, so y = 2, x = 2 and the expected
            // value is values[8194].
            const std::size_t r = i / static_cast<std::size_t>(c.count[1]);
            const std::size_t col = i % static_cast<std::size_t>(c.count[1]);
            const std::size_t y =
                static_cast<std::size_t>(c.start[0]) + r * static_cast<std::size_t>(c.stride[0]);
            const std::size_t x =
                static_cast<std::size_t>(c.start[1]) + col * static_cast<std::size_t>(c.stride[1]);
            same = got[i] == values[y * 4096 + x];
            EXPECT_TRUE(same) << "value " << i;
        }
    }
}

// The plans: fewest netCDF calls, at most 16 times the result read, the
// buffer within 16 MiB.
TEST(StridedPlan, BlocksWithinTheBounds) {
    using Morvane::strided::PlanRead;
    // The ratios in the rows come from the extent of a dimension, (count - 1) * stride + 1,
    // against its count. For counts of 10 with strides {4, 2, 4} the extents are 37, 19 and 37.
    // Whole, that is 26011 values read for 1000; with the first dimension taken index by index it
    // is 10 * 19 * 37 = 7030.
    const struct {
        std::vector<std::size_t> count, stride;
        bool blocks;
        std::size_t k;
    } cases[] = {
        {{2048, 2048}, {2, 2}, true, 0},      // 4 times the result: whole rows
        {{512, 512}, {8, 8}, true, 1},        // 64 times: row by row (8 times)
        {{100, 100}, {1, 17}, false, 0},      // 17 times even row by row: nc_get_vars
        {{10, 10, 10}, {4, 2, 4}, true, 1},   // 26 times whole, 7 from the middle on
        {{10, 10, 10}, {1, 1, 16}, true, 0},  // 14.5 times: whole
        {{4096, 8192}, {1, 1}, true, 0},      // 128 MiB of floats: blocks of rows
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.count) + ::testing::PrintToString(c.stride));
        const Morvane::strided::Plan p = PlanRead(c.count, c.stride, sizeof(float));
        EXPECT_EQ(p.blocks, c.blocks);
        // Without blocks the read goes to nc_get_vars, and the remaining fields of the plan are
        // not looked at.
        if (!p.blocks) continue;
        EXPECT_EQ(p.k, c.k);
        // bufferValues counts elements, not bytes, hence the factor.
        EXPECT_LE(p.bufferValues * sizeof(float), Morvane::strided::kBufferBytes);
        // A block of zero steps would not advance the read, and one longer than the count would
        // run past the section.
        EXPECT_GE(p.perBlock, 1U);
        EXPECT_LE(p.perBlock, c.count[p.k]);
    }
}

TEST_F(Values, StridedWritesEqualNcPutVars) {
    const std::vector<StridedCase> cases = {
        {{0, 0, 0}, {2, 5, 19}, {2, 2, 2}},
        {{1, 2, 3}, {3, 2, 5}, {1, 3, 7}},
        {{0, 0, 0}, {4, 9, 37}, {1, 1, 1}},
    };
    for (const StridedCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.stride));
        const std::size_t n = static_cast<std::size_t>(c.count[0]) *
                              static_cast<std::size_t>(c.count[1]) *
                              static_cast<std::size_t>(c.count[2]);
        std::vector<std::int32_t> values(n);
        // Consecutive numbers from 1000 make each value distinct, so values written in the wrong
        // order show up in the comparison.
        std::iota(values.begin(), values.end(), 1000);
        std::string files[2];
        // Both files are defined through the same library calls. Side 0 writes through the library
        // and side 1 through nc_put_vars_int, so the write is the one step in which they differ.
        for (int side = 0; side < 2; ++side) {
            files[side] = Path(side == 0 ? "mine.nc" : "theirs.nc");
            NcConverter nc;
            nc.Create(files[side]);
            nc.DefDim("z", 4);
            nc.DefDim("y", 9);
            nc.DefDim("x", 37);
            nc.DefVar("v", Type::INT, {"z", "y", "x"});
            nc.EndDef();
            if (side == 0) {
                nc.PutVarsInt("v", c.start, c.count, c.stride, values);
                nc.Close(false);
                continue;
            }
            // Closed before netCDF opens the same file for writing two lines further down.
            nc.Close(false);
            int id = 0;
            Nc(nc_open(files[side].c_str(), NC_WRITE, &id));
            // The casts are needed because braces don't allow narrowing a signed 32-bit value to
            // std::size_t. The strides widen to std::ptrdiff_t and need none.
            const std::size_t start[] = {static_cast<std::size_t>(c.start[0]),
                                         static_cast<std::size_t>(c.start[1]),
                                         static_cast<std::size_t>(c.start[2])};
            const std::size_t count[] = {static_cast<std::size_t>(c.count[0]),
                                         static_cast<std::size_t>(c.count[1]),
                                         static_cast<std::size_t>(c.count[2])};
            const std::ptrdiff_t stride[] = {c.stride[0], c.stride[1], c.stride[2]};
            Nc(nc_put_vars_int(id, 0, start, count, stride, values.data()));
            Nc(nc_close(id));
        }
        EXPECT_EQ(NcDumpBody(files[0]), NcDumpBody(files[1]));
    }
    // Other types convert as netCDF converts.
    NcConverter nc;
    nc.Create(Path("t.nc"));
    nc.DefDim("x", 6);
    nc.DefVar("v", Type::SHORT, {"x"});
    nc.EndDef();
    // The doubles go to indexes 1, 3 and 5, the bytes below to 0 and 4. Index 2 is touched by
    // neither and keeps the fill value, which gives 7, 1, fill, 3, 8, 5.
    nc.PutVarsDouble("v", {1}, {3}, {2}, {1.0, 3.0, 5.0});
    nc.PutVarsUByte("v", {0}, {2}, {4}, {7, 8});
    nc.Close(false);
    nc.Open(Path("t.nc"));
    EXPECT_THAT(nc.GetVaraShort(0, {0}, {6}), ElementsAre(7, 1, NC_FILL_SHORT, 3, 8, 5));
}

TEST_F(Values, StrideAndSetErrors) {
    const std::string path = MakeCube<float>(Path("f.nc"), NC_FLOAT, NC_CONTIGUOUS);
    NcConverter nc;
    nc.Open(path);
    // The caller's buffer for the span cases. Its size of 3 appears in the message of the case
    // "span too small".
    std::array<float, 3> three{};
    // The caller passes the id as text for reads and the variable's name for writes, since the
    // messages differ in that way.
    const auto stride = [](const std::string& who, std::int32_t v) {
        return "variable '" + who + "' stride " + std::to_string(v) + " is not positive.";
    };
    // Each row gives one failing call with its expected code, netCDF status, message and function
    // name. Status 0 goes with the library's own refusals. The row for the closed file shows an
    // order: the stride is reported although no file is open.
    const struct {
        const char* name;
        std::function<void()> call;
        Code code;
        int status;
        std::string message;
        std::string func;
        // Passed to ExpectRaisingLine after the exception itself has been compared.
        const char* raiser;
    } cases[] = {
        {"zero stride",
         [&] {
             // The zero belongs to a dimension with a count of 1, where it would not move the
             // read, and is refused all the same.
             nc.GetVarsFloat(0, {0, 0, 0}, {1, 1, 1}, {1, 0, 1});
         },
         Code::NATIVE_ERR, 0, stride("0", 0), "GetVarsFloat", "StrideArray: RaiseNative"},
        {"negative stride, closed file first", [&] { NcConverter().GetVarsInt(7, {0}, {1}, {-3}); },
         Code::NATIVE_ERR, 0, stride("7", -3), "GetVarsInt", "StrideArray: RaiseNative"},
        {"negative stride into a span",
         [&] {
             // INT32_MIN has no positive counterpart in 32 bits. The message prints it as it was
             // passed.
             nc.GetVarsFloat(0, {0, 0, 0}, {1, 1, 1}, {1, 1, INT32_MIN}, three);
         },
         Code::NATIVE_ERR, 0, stride("0", INT32_MIN), "GetVarsFloat", "StrideArray: RaiseNative"},
        {"short stride set",
         [&] {
             nc.GetVarsFloat(0, {0, 0, 0}, {1, 1, 1}, {1, 1});
         },
         Code::NATIVE_ERR, 0,
         "variable '0' has 3 dimensions, not 3 start, 3 count and 2 stride entries.",
         "GetVarsFloat", "CheckSets: stride entries"},
        {"span too small",
         [&] {
             // The section holds 1 * 2 * 2 = 4 values, one more than the buffer.
             nc.GetVarsFloat(0, {0, 0, 0}, {1, 2, 2}, {1, 1, 1}, three);
         },
         Code::NATIVE_ERR, 0, "variable '0' section holds more values than the 3 of the buffer.",
         "GetVarsFloat", "PrepareSection: of the buffer"},
        {"negative count",
         [&] {
             // The counts multiply to -4, and at 4 bytes per float the size asked for is the -16
             // of the message.
             nc.GetVarsFloat(0, {0, 0, 0}, {1, -2, 2}, {1, 1, 1});
         },
         Code::NATIVE_ERR, 0, CanNotMalloc(-16), "Malloc", "Malloc"},
        {"bad id", [&] { nc.GetVarsDouble(99, {0}, {1}, {1}); }, Code::NC_ERR, NC_ENOTVAR,
         NcText(NC_ENOTVAR, "variable '99' can not get values."), "GetVarsDouble",
         "CheckSets: sentence::Values"},
        {"negative start",
         [&] {
             // A negative start is answered with NC_EINVALCOORDS, the status netCDF uses for a
             // start outside the variable.
             nc.GetVarsFloat(0, {0, -1, 0}, {1, 1, 1}, {1, 1, 1});
         },
         Code::NC_ERR, NC_EINVALCOORDS, NcText(NC_EINVALCOORDS, "variable '0' can not get values."),
         "GetVarsFloat", "PrepareSection: StartStatus(startset), MV_AT(func), ["},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NcException e = Catch(c.call);
        EXPECT_THAT(e, IsNcException(c.code, c.status, c.message, c.func));
        ExpectRaisingLine(e, c.raiser);
    }
    // Sections past a dimension: netCDF's own refusal, as nc_get_vars gives it.
    for (const StridedCase& c : std::vector<StridedCase>{{{0, 0, 0}, {3, 1, 1}, {2, 1, 1}},
                                                         {{0, 0, 30}, {1, 1, 2}, {1, 1, 7}},
                                                         {{5, 0, 0}, {1, 1, 1}, {1, 1, 1}},
                                                         {{0, 0, 0}, {1, 1, 38}, {1, 1, 1}}}) {
        // Strides reach past the end in the first two cases: 0 + 2 * 2 = 4 on a dimension of 4,
        // and 30 + 7 = 37 on one of 37. The third starts outside, and the fourth asks for 38 of 37
        // values.
        int id = 0;
        Nc(nc_open(path.c_str(), NC_NOWRITE, &id));
        std::vector<std::size_t> start(c.start.begin(), c.start.end());
        std::vector<std::size_t> count(c.count.begin(), c.count.end());
        std::vector<std::ptrdiff_t> st(c.stride.begin(), c.stride.end());
        // Larger than the biggest section tried, 38 values, so even an accepted read would stay
        // within the buffer.
        std::vector<float> out(64);
        const int status =
            nc_get_vars_float(id, 0, start.data(), count.data(), st.data(), out.data());
        // Closed before the ASSERT_NE, which would otherwise leave the test with the handle still
        // open.
        Nc(nc_close(id));
        ASSERT_NE(status, NC_NOERR);
        EXPECT_THAT(
            Catch([&] { nc.GetVarsFloat(0, c.start, c.count, c.stride); }),
            IsNcException(Code::NC_ERR, status, NcText(status, "variable '0' can not get values."),
                          "GetVarsFloat"));
    }
    // Writes name the variable by its name.
    NcConverter w;
    w.Create(Path("w.nc"));
    w.DefDim("x", 4);
    w.DefVar("v", Type::INT, {"x"});
    w.EndDef();
    const NcException e = Catch([&] { w.PutVarsInt("v", {0}, {2}, {0}, {1, 2}); });
    EXPECT_THAT(e, IsNcException(Code::NATIVE_ERR, 0, stride("v", 0), "PutVarsInt"));
    EXPECT_THAT(Catch([&] {
                    // The stride is 0 here too, yet the unknown name is what gets reported: the id
                    // is looked up before the strides are checked.
                    w.PutVarsInt("nope", {0}, {2}, {0}, {1, 2});
                }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("nope"), "GetId"));
    // An empty set of values ends in std::out_of_range and not in an NcException, unlike the set
    // below that is merely too short.
    EXPECT_THROW(w.PutVarsFloat("v", {0}, {2}, {1}, {}), std::out_of_range);
    EXPECT_THAT(
        Catch([&] {
            w.PutVarsInt("v", {0}, {3}, {1}, {1, 2});
        }),
        IsNcException(Code::NATIVE_ERR, 0,
                      "variable \"v\" section needs more values than the 2 given.", "PutVarsInt"));
    EXPECT_THAT(Catch([&] {
                    // There are enough values this time, but the indexes would be 0, 2 and 4 on a
                    // dimension of 4, so netCDF refuses with NC_EEDGE.
                    w.PutVarsInt("v", {0}, {3}, {2}, {1, 2, 3});
                }),
                IsNcException(Code::NC_ERR, NC_EEDGE, NcText(NC_EEDGE), "PutVarsInt"));
}

// The same members on a group below the root.
TEST_F(Values, OnAGroup) {
    const std::string path = Path("g.nc");
    NcConverter nc;
    nc.Create(path);
    Morvane::NcGroup g = nc.Root().DefGroup("sub");
    g.DefDim("x", 6);
    g.DefVar("v", Type::SHORT, {"x"});
    // false keeps filling on, so the -1 set next marks the positions that the strided write skips.
    g.DefVarFill("v", false);
    g.PutAttShort("v", "_FillValue", {-1});
    g.PutAttFloat("v", "scale_factor", {0.5F});
    nc.EndDef();
    // Fills the indexes 0, 2 and 4. The variable then holds 2, -1, 4, -1, 6, -1, from which the
    // expected values below follow.
    g.PutVarsShort("v", {0}, {3}, {2}, {2, 4, 6});
    // Errors raised through a group carry the prefix "NcGroup::" in the function name, while the
    // message is the same as at the root.
    EXPECT_THAT(Catch([&] {
                    g.PutVarsShort("v", {0}, {3}, {0}, {2, 4, 6});
                }),
                IsNcException(Code::NATIVE_ERR, 0, "variable 'v' stride 0 is not positive.",
                              "NcGroup::PutVarsShort"));
    nc.Close(false);
    nc.Open(path);
    Morvane::NcGroup r = nc.Root().Group("sub");
    const std::int32_t v = r.InqVarId("v");
    const Morvane::NcFill f = r.InqVarFill(v);
    EXPECT_TRUE(f.filled);
    EXPECT_EQ(f.value, -1.0);
    EXPECT_THAT(r.GetVarsShort(v, {0}, {3}, {2}), ElementsAre(2, 4, 6));
    std::array<std::int16_t, 2> two{};
    // Starting at 1 with stride 2 hits the indexes 1 and 3, both unwritten.
    r.GetVarsShort(v, {1}, {2}, {2}, two);
    EXPECT_THAT(two, ElementsAre(-1, -1));
    // The CF form multiplies by scale_factor and turns the fill value into NaN: 2, -1, 4 become
    // 1.0, NaN, 2.0. NaN needs isnan below, as no comparison with == can match it.
    const std::vector<float> cf = r.GetVaraFloatCF(v, {0}, {3});
    ASSERT_EQ(cf.size(), 3U);
    EXPECT_EQ(cf[0], 1.0F);
    EXPECT_TRUE(std::isnan(cf[1]));
    EXPECT_EQ(cf[2], 2.0F);
    std::array<double, 1> one{};
    // Index 4 holds 6, and 6 * 0.5 is 3.0.
    r.GetVaraDoubleCF(v, {4}, {1}, one);
    EXPECT_EQ(one[0], 3.0);
    EXPECT_THAT(Catch([&] { r.GetVarsShort(v, {0}, {1}, {-2}); }),
                IsNcException(Code::NATIVE_ERR, 0,
                              "variable '" + std::to_string(v) + "' stride -2 is not positive.",
                              "NcGroup::GetVarsShort"));
}

// ---- Sections past 2 GiB ---------------------------------------------------------

// A 3 GiB byte variable of a 64-bit-offset file written without fill: a
// hole on disk but for the values written at both ends. The span forms take
// it whole (the vector forms keep the interface's limit). About 15 s, most
// of it netCDF's own whole read (the strided read's 16 MiB blocks take 1 s).
TEST_F(Values, HeavySectionsPast2GiB) {
    // A 3 GiB buffer leaves no usable room in a 32-bit address space, and std::size_t is what
    // tells the builds apart.
    if (sizeof(std::size_t) == 4) GTEST_SKIP() << "the 32-bit build keeps every limit";
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(dir.c_str(), &fs), 0);
    // f_bavail counts blocks of f_frsize bytes open to ordinary users. The limit of 4 GiB covers
    // the 3 GiB file even on a file system that stores the hole in full.
    const std::uint64_t room = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (room < (std::uint64_t{4} << 30))
        GTEST_SKIP() << "the file system of " << dir << " has " << (room >> 20)
                     << " MiB free, less than the 4 GiB this test may need";
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    // Stays 0 when /proc/meminfo can't be read or lacks the line, in which case the test is
    // skipped.
    std::uint64_t available = 0;
    // Each line is a key, a number and often a unit. The first two are extracted and the rest of
    // the line is skipped. The number is in KiB, hence the shift by 10.
    while (meminfo >> key >> kb) {
        if (key == "MemAvailable:") available = kb << 10;
        meminfo.ignore(64, '\n');
    }
    if (available < (std::uint64_t{5} << 30))
        GTEST_SKIP() << "only " << (available >> 20) << " MiB of memory available, less than 5 GiB";

    constexpr std::size_t kRows = 3;
    // Each length fits in a signed 32-bit integer, as the library's sets require, while their
    // product of 3221225472 does not.
    constexpr std::size_t kCols = std::size_t{1} << 30;  // 3 GiB of ubytes
    const std::string path = Path("large.nc");
    int nc = 0;
    int dims[2];
    int id = 0;
    Nc(nc_create(path.c_str(), NC_64BIT_OFFSET | NC_CLOBBER, &nc));
    int old = 0;
    // Has to come before nc_enddef, so that netCDF does not write fill values over the whole 3
    // GiB.
    Nc(nc_set_fill(nc, NC_NOFILL, &old));
    Nc(nc_def_dim(nc, "r", kRows, &dims[0]));
    Nc(nc_def_dim(nc, "c", kCols, &dims[1]));
    // Classic formats have no ubyte: a byte viewed as unsigned.
    Nc(nc_def_var(nc, "v", NC_BYTE, 2, dims, &id));
    Nc(nc_put_att_text(nc, id, "_Unsigned", 4, "true"));
    const float sf = 0.5F;
    Nc(nc_put_att_float(nc, id, "scale_factor", NC_FLOAT, 1, &sf));
    Nc(nc_enddef(nc));
    const unsigned char head[] = {1, 2, 3};
    const unsigned char tail[] = {7, 8, 9};
    const std::size_t s0[] = {0, 0};
    // The last three bytes of the last row, so the write of tail sets the file's full length and
    // leaves the gap before it unwritten.
    const std::size_t s1[] = {kRows - 1, kCols - 3};
    const std::size_t c3[] = {1, 3};
    Nc(nc_put_vara_uchar(nc, id, s0, c3, head));
    Nc(nc_put_vara_uchar(nc, id, s1, c3, tail));
    Nc(nc_close(nc));

    const std::size_t bytes = kRows * kCols;
    // Anonymous pages take memory when first touched, and MAP_NORESERVE asks for no swap to be set
    // aside up front. The mapping is aligned to a page, so the same memory can serve as floats
    // later on.
    void* mem = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not a null pointer.
    ASSERT_NE(mem, MAP_FAILED);
    auto* all = static_cast<std::uint8_t*>(mem);
    NcConverter cv;
    cv.Open(path);
    const std::int32_t rows = static_cast<std::int32_t>(kRows);
    const std::int32_t cols = static_cast<std::int32_t>(kCols);
    // The vector form keeps the interface's limit, its wrapped byte count first.
    EXPECT_THAT(Catch([&] {
                    // 3 * 2^30 is 3221225472; taken as a signed 32-bit number it is that minus
                    // 2^32, or -1073741824.
                    cv.GetVaraUByte(0, {0, 0}, {rows, cols});
                }),
                IsNcException(Code::NATIVE_ERR, 0, CanNotMalloc(-1073741824), "Malloc"));
    const std::span<std::uint8_t> whole(all, bytes);
    // 0xEE occurs nowhere in the file, which holds 1, 2, 3, 7, 8, 9 and the zeros of the hole. The
    // count of 0xEE further down must therefore be 0, or part of the buffer was left unwritten.
    std::memset(all, 0xEE, bytes);  // every byte is written by the read
    cv.GetVaraUByte(0, {0, 0}, {rows, cols}, whole);
    EXPECT_THAT(std::vector<std::uint8_t>(all, all + 4), ElementsAre(1, 2, 3, 0));
    EXPECT_THAT(std::vector<std::uint8_t>(all + bytes - 4, all + bytes), ElementsAre(0, 7, 8, 9));
    EXPECT_EQ(all[bytes / 2], 0);
    EXPECT_EQ(std::count(all, all + bytes, 0xEE), 0);
    // The buffer is marked again just at both ends and in the middle, the places checked after the
    // strided read, which spares another pass over 3 GiB.
    std::memset(all, 0xEE, 8);
    std::memset(all + bytes - 8, 0xEE, 8);
    all[bytes / 2] = 0xEE;
    cv.GetVarsUByte(0, {0, 0}, {rows, cols}, {1, 1}, whole);
    EXPECT_EQ(all[bytes / 2], 0);
    EXPECT_THAT(std::vector<std::uint8_t>(all, all + 4), ElementsAre(1, 2, 3, 0));
    EXPECT_THAT(std::vector<std::uint8_t>(all + bytes - 4, all + bytes), ElementsAre(0, 7, 8, 9));
    // 640 Mi values as floats: 2.5 GiB.
    const std::int32_t n = 640 << 20;
    const std::span<float> floats(static_cast<float*>(mem), static_cast<std::size_t>(n));
    // Starts n columns before the end of the last row, so the section ends with the three tail
    // bytes. Scaled by 0.5, the 9 becomes 4.5 and the 7 becomes 3.5, and the hole before them
    // stays 0.
    cv.GetVaraFloatCF(0, {2, cols - n}, {1, n}, floats);
    EXPECT_EQ(floats[0], 0.0F);
    EXPECT_EQ(floats[static_cast<std::size_t>(n) - 1], 4.5F);
    EXPECT_EQ(floats[static_cast<std::size_t>(n) - 3], 3.5F);
    EXPECT_EQ(floats[static_cast<std::size_t>(n) / 2], 0.0F);
    ::munmap(mem, bytes);
}

}  // namespace
