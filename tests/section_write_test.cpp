// Section writes by variable name, checked through netCDF's C interface.
#include "TestSupport.h"

#include <netcdf.h>

#include <array>
#include <functional>
#include <span>
#include <stdexcept>

using namespace mvtest;
using Morvane::ArrayView;
using Morvane::NcConverter;
using ::testing::ElementsAre;
using Type = NcConverter::NcType;

namespace {

// Values reach netCDF in place: the view keeps the caller's address.
static_assert(std::is_constructible_v<ArrayView<std::int32_t>, std::span<const std::int32_t>>);
// A mutable array serves where a view of read-only values is wanted. The next assertion pins the
// other side: elements of another width are refused at compile time, since a view that keeps the
// caller's address has no place to convert them.
static_assert(std::is_constructible_v<ArrayView<std::int16_t>, std::array<std::int16_t, 2>&>);
static_assert(!std::is_constructible_v<ArrayView<std::int16_t>, std::vector<std::int32_t>&>);

// A created file in data mode with "v" (INT over y=2, x=3), "s" (SHORT over
// x) and "r" (INT over the unlimited time and x).
class SectionWrites : public TempDirTest {
protected:
    // The order of definitions fixes the ids the tests rely on: time, y and x become dimensions 0,
    // 1 and 2, and v, s and r become variables 0, 1 and 2. The length 0 makes time unlimited.
    // EndDef comes last because the tests write values straight away.
    void SetUp() override {
        TempDirTest::SetUp();
        path = Path("w.nc");
        nc.Create(path);
        nc.DefDim("time", 0);
        nc.DefDim("y", 2);
        nc.DefDim("x", 3);
        nc.DefVar("v", Type::INT, {"y", "x"});
        nc.DefVar("s", Type::SHORT, {"x"});
        nc.DefVar("r", Type::INT, {"time", "x"});
        nc.EndDef();
    }
    // Open from SetUp until a test closes it. The tests call Close(false) before they read path
    // back through netCDF, so that the written values have reached the file.
    NcConverter nc;
    std::string path;
};

}  // namespace

TEST_F(SectionWrites, ValuesFillRowsLastDimensionFastest) {
    nc.PutVaraInt("v", {0, 0}, {2, 3}, {1, 2, 3, 4, 5, 6});
    EXPECT_THAT(nc.GetVaraInt(0, {0, 0}, {2, 3}), ElementsAre(1, 2, 3, 4, 5, 6));
    // Reading back through the library alone could hide an ordering mistake made the same way in
    // both directions, so the file is closed and read again through the C interface.
    nc.Close(false);
    int ncid = 0;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    int varid = 0;
    ASSERT_EQ(nc_inq_varid(ncid, "v", &varid), NC_NOERR);
    // One row at a time makes the layout visible: for row 1, first is 1 * 3 + 1 = 4, so that row
    // must hold 4, 5, 6. A column-first write would put other values there.
    for (std::size_t row = 0; row < 2; ++row) {
        std::array<int, 3> got{};
        const std::size_t start[] = {row, 0};
        const std::size_t count[] = {1, 3};
        EXPECT_EQ(nc_get_vara_int(ncid, varid, start, count, got.data()), NC_NOERR);
        const int first = static_cast<int>(row) * 3 + 1;
        EXPECT_THAT(got, ElementsAre(first, first + 1, first + 2)) << "row " << row;
    }
    nc_close(ncid);
}

TEST_F(SectionWrites, InnerSectionAndShortValues) {
    // Start {1, 1} with count {1, 2} covers the cells at flat positions 1 * 3 + 1 = 4 and 5. The
    // four cells before them are never written and must still hold the fill value.
    nc.PutVaraInt("v", {1, 1}, {1, 2}, {50, 60});
    nc.PutVaraShort("s", {1}, {2}, {-7, 32767});
    // A view of part of a buffer: only the counted values are read.
    const std::vector<std::int16_t> more = {11, 99, 99};
    // Fills s[0], the one cell the write above left out. The final 11, -7, 32767 shows that
    // neither section touches the other's cells and that no 99 got in.
    nc.PutVaraShort("s", {0}, {1}, ArrayView<std::int16_t>(more.data(), 1));
    nc.Close(false);
    const int fill = NC_FILL_INT;
    EXPECT_THAT(NcReadInts(path, "v"), ElementsAre(fill, fill, fill, fill, 50, 60));
    EXPECT_THAT(NcReadInts(path, "s"), ElementsAre(11, -7, 32767));
}

TEST_F(SectionWrites, EveryContiguousBufferIsAccepted) {
    const std::vector<std::int32_t> vec = {1, 2, 3};
    const std::array<std::int32_t, 3> arr = {4, 5, 6};
    const std::int32_t raw[] = {7, 8, 9};
    const std::span<const std::int32_t> span(raw);
    const std::array<std::int16_t, 3> shorts = {-1, -2, -3};
    const std::vector<std::int32_t> start = {0, 0};
    const std::array<std::int32_t, 2> count = {1, 3};
    // The views keep the callers' addresses: nothing is copied on the way.
    EXPECT_EQ(ArrayView<std::int32_t>(vec).data(), vec.data());
    EXPECT_EQ(ArrayView<std::int32_t>(arr).data(), arr.data());
    EXPECT_EQ(ArrayView<std::int32_t>(span).data(), raw);
    // Each of the three writes fills one record of r from another kind of buffer. The nine values
    // differ, so a record in the wrong place or a buffer read wrongly shows in the final
    // comparison.
    nc.PutVaraInt("r", start, count, vec);
    nc.PutVaraInt("r", {1, 0}, count, arr);
    // The start set is a view of a temporary array, which lives until the end of this full
    // expression. That is long enough for the call, but the span must not be kept beyond it.
    nc.PutVaraInt("r", std::span<const std::int32_t>(std::array<std::int32_t, 2>{2, 0}), {1, 3},
                  span);
    nc.PutVaraShort("s", {0}, {3}, shorts);
    nc.Close(false);
    EXPECT_THAT(NcReadInts(path, "r"), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9));
    EXPECT_THAT(NcReadInts(path, "s"), ElementsAre(-1, -2, -3));
}

TEST_F(SectionWrites, RecordsGrowTheUnlimitedDimension) {
    EXPECT_EQ(nc.InqDimLen(0), 0);
    // The new length is the record start plus the record count: 0 + 2 = 2 here, and 4 + 1 = 5 for
    // the write below that skips two records.
    nc.PutVaraInt("r", {0, 0}, {2, 3}, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(nc.InqDimLen(0), 2);
    nc.PutVaraInt("r", {4, 0}, {1, 3}, {7, 8, 9});  // leaves records 2 and 3 unwritten
    EXPECT_EQ(nc.InqDimLen(0), 5);
    nc.Close(false);
    const auto dims = NcDims(path);
    ASSERT_EQ(dims.size(), 3U);
    EXPECT_TRUE(dims[0].unlimited);
    EXPECT_EQ(dims[0].len, 5U);
    // 5 records of 3 values make 15. Records 0 and 1 are the first six and record 4 the last
    // three; the six between belong to the skipped records and are left out of the comparison.
    const std::vector<int> r = NcReadInts(path, "r");
    ASSERT_EQ(r.size(), 15U);
    EXPECT_THAT(std::vector<int>(r.begin(), r.begin() + 6), ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_THAT(std::vector<int>(r.end() - 3, r.end()), ElementsAre(7, 8, 9));
}

// The name is looked up before the values are looked at; no failure writes.
TEST_F(SectionWrites, UnknownNameThenEmptyValues) {
    // The empty value list would be refused too, so getting the missing name as the error proves
    // the order of the two checks.
    EXPECT_THAT(Catch([&] { nc.PutVaraShort("nope", {0}, {1}, {}); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("nope"), "GetId"));
    // Names are case-sensitive: "V" is not the defined "v".
    EXPECT_THAT(Catch([&] {
                    nc.PutVaraInt("V", {0, 0}, {1, 1}, {1});
                }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("V"), "GetId"));
    EXPECT_THROW(nc.PutVaraInt("v", {0, 0}, {1, 1}, {}), std::out_of_range);
    // A count of 0 needs no values, yet an empty array is still refused: emptiness is an error of
    // its own and does not depend on the section's size.
    EXPECT_THROW(nc.PutVaraShort("s", {0}, {0}, std::vector<std::int16_t>{}), std::out_of_range);
    nc.Close(false);
    EXPECT_THAT(NcReadInts(path, "v"), ::testing::Each(NC_FILL_INT));
    EXPECT_THAT(NcReadInts(path, "s"), ::testing::Each(NC_FILL_SHORT));
}

// Sets of the wrong size and too few values would make netCDF read past the
// caller's arrays: refused before netCDF is called.
TEST_F(SectionWrites, MismatchedSetsAndShortValuesWriteNothing) {
    struct Case {
        const char* what;
        // Held as a callable so that the exception is raised inside Catch, not while the table is
        // being built.
        std::function<void()> write;
    };
    // Six values are enough for a full write of v, so the cases that use them can fail only
    // because of their start and count sets.
    const std::vector<std::int32_t> six = {1, 2, 3, 4, 5, 6};
    const Case cases[] = {
        {"start set too short",
         [&] {
             nc.PutVaraInt("v", {0}, {2, 3}, six);
         }},
        {"count set too short",
         [&] {
             nc.PutVaraInt("v", {0, 0}, {2}, six);
         }},
        {"sets too long",
         [&] {
             nc.PutVaraInt("v", {0, 0, 0}, {1, 1, 1}, six);
         }},
        {"no sets", [&] { nc.PutVaraInt("v", {}, {}, six); }},
        {"too few values",
         [&] {
             // The section needs 2 * 3 = 6 values and gets 5.
             nc.PutVaraInt("v", {0, 0}, {2, 3}, {1, 2, 3, 4, 5});
         }},
        {"negative count",
         [&] {
             nc.PutVaraInt("v", {0, 0}, {1, -1}, six);
         }},
        {"two negative counts",
         [&] {
             // The product of the counts is -1 * -1 = 1, which six values would satisfy. Each
             // count has to be checked by itself, as the product alone would let this case
             // through.
             nc.PutVaraInt("v", {0, 0}, {-1, -1}, six);
         }},
        {"negative record count",
         [&] {
             // Aimed at the unlimited dimension, where a bad count could also change the number of
             // records; the length check after the loop covers that.
             nc.PutVaraInt("r", {0, 0}, {-2, 3}, six);
         }},
        {"short: sets too long",
         [&] {
             nc.PutVaraShort("s", {0, 0}, {1, 1}, {1});
         }},
        {"short: too few values",
         [&] {
             nc.PutVaraShort("s", {0}, {3}, {1, 2});
         }},
        {"short: negative count",
         [&] {
             nc.PutVaraShort("s", {0}, {-1}, {1, 2, 3});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // rfind with position 0 matches only at the start of the label. "short: too few values"
        // therefore expects PutVaraShort, while "start set too short" expects PutVaraInt.
        const bool shorts = std::string(c.what).rfind("short:", 0) == 0;
        EXPECT_THAT(Catch(c.write),
                    IsNcException(Code::NATIVE_ERR, 0, ::testing::Not(::testing::HasSubstr("\r\n")),
                                  shorts ? "PutVaraShort" : "PutVaraInt"));
    }
    // Only r uses the unlimited dimension, so a length of 0 shows that its refused write added no
    // record.
    EXPECT_EQ(nc.InqDimLen(0), 0);
    nc.Close(false);
    EXPECT_THAT(NcReadInts(path, "v"), ::testing::Each(NC_FILL_INT));
    EXPECT_THAT(NcReadInts(path, "s"), ::testing::Each(NC_FILL_SHORT));
    EXPECT_EQ(NcDims(path)[0].len, 0U);
}

// netCDF's own refusals carry its text alone and the operation as raising
// site.
TEST_F(SectionWrites, NetcdfRefusalsCarryItsTextAlone) {
    // y has length 2, so its valid indices are 0 and 1 and a start of 2 lies past the dimension.
    EXPECT_THAT(
        Catch([&] {
            nc.PutVaraInt("v", {2, 0}, {1, 3}, {1, 2, 3});
        }),
        IsNcException(Code::NC_ERR, NC_EINVALCOORDS, NcText(NC_EINVALCOORDS), "PutVaraInt"));
    // The start 1 is valid here, but 1 + 3 = 4 runs past x, whose length is 3. netCDF reports that
    // with a status different from the one for a bad start.
    EXPECT_THAT(Catch([&] {
                    nc.PutVaraShort("s", {1}, {3}, {1, 2, 3});
                }),
                IsNcException(Code::NC_ERR, NC_EEDGE, NcText(NC_EEDGE), "PutVaraShort"));
    // No variable stands behind the global name.
    EXPECT_THAT(Catch([&] { nc.PutVaraShort(NcConverter::NcGlobal, {0}, {1}, {1}); }),
                IsNcException(Code::NC_ERR, NC_ENOTVAR, NcText(NC_ENOTVAR), "PutVaraShort"));
    nc.Close(false);
    // On a closed object even a name that was defined gives NC_EBADID under the operation's own
    // name, not a missing-name error from GetId.
    EXPECT_THAT(Catch([&] {
                    nc.PutVaraInt("v", {0, 0}, {1, 1}, {1});
                }),
                IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID), "PutVaraInt"));
    EXPECT_THAT(Catch([&] { nc.PutVaraShort("s", {0}, {1}, {1}); }),
                IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID), "PutVaraShort"));
    EXPECT_THAT(NcReadInts(path, "v"), ::testing::Each(NC_FILL_INT));
    EXPECT_THAT(NcReadInts(path, "s"), ::testing::Each(NC_FILL_SHORT));
}

// netCDF converts the values to the stored type and refuses a value that
// does not fit.
TEST_F(SectionWrites, ValuesAreConvertedToTheStoredType) {
    nc.PutVaraShort("v", {0, 0}, {1, 3}, {-1, 0, 1});
    // The largest SHORT is 32767, so 70000 cannot be stored in s. The write above goes the other
    // way, from short values to INT, where every value fits.
    EXPECT_THAT(Catch([&] { nc.PutVaraInt("s", {0}, {1}, {70000}); }),
                IsNcException(Code::NC_ERR, NC_ERANGE, NcText(NC_ERANGE), "PutVaraInt"));
    nc.Close(false);
    const std::vector<int> v = NcReadInts(path, "v");
    EXPECT_THAT(std::vector<int>(v.begin(), v.begin() + 3), ElementsAre(-1, 0, 1));
}

// netCDF-4 sets the unlimited dimension to start + count before it refuses a
// negative start entry (a huge index), so -1 left no record; refused, with
// netCDF's status for a start past the dimension, after every earlier check
// and before netCDF sees it.
TEST_F(SectionWrites, NegativeStartEntriesAreRefusedBeforeNetcdf) {
    // Existing records are needed to notice the damage: as an unsigned index, -1 plus a count of 1
    // wraps to 0, which would show as a length of 0 in place of 3.
    nc.PutVaraInt("r", {0, 0}, {3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    nc.PutVaraInt("v", {0, 0}, {2, 3}, {1, 2, 3, 4, 5, 6});
    const std::vector<std::int32_t> three = {-7, -8, -9};
    const struct {
        const char* what;
        std::function<void()> write;
        const char* op;
    } cases[] = {
        {"record -1",
         [&] {
             nc.PutVaraInt("r", {-1, 0}, {1, 3}, three);
         },
         "PutVaraInt"},
        {"record INT32_MIN",
         [&] {
             nc.PutVaraInt("r", {INT32_MIN, 0}, {1, 3}, three);
         },
         "PutVaraInt"},
        {"column -1",
         [&] {
             nc.PutVaraInt("r", {0, -1}, {1, 1}, three);
         },
         "PutVaraInt"},
        {"short record -3",
         [&] {
             // Short values go to the INT variable r, so the refusal is checked on the other
             // method against the same unlimited dimension.
             nc.PutVaraShort("r", {-3, 0}, {1, 3}, {-7, -8, -9});
         },
         "PutVaraShort"},
        {"fixed dimension -1",
         [&] {
             nc.PutVaraInt("v", {-1, 0}, {1, 3}, three);
         },
         "PutVaraInt"},
        {"zero count", [&] { nc.PutVaraShort("s", {-1}, {0}, {1}); }, "PutVaraShort"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Morvane::NcException e = Catch(c.write);
        EXPECT_THAT(e, IsNcException(Code::NC_ERR, NC_EINVALCOORDS, NcText(NC_EINVALCOORDS), c.op));
        // netCDF would answer some of these starts with the same status, so the status alone does
        // not tell who refused. The raising line pins it to the check in PrepareSection.
        ExpectRaisingLine(e, "PrepareSection: StartStatus(startset), MV_AT(func));");
        // Checked inside the loop, so that the trace names the case that changed the number of
        // records.
        EXPECT_EQ(nc.InqDimLen(0), 3);
    }
    // The earlier checks still come first.
    EXPECT_THAT(Catch([&] {
                    nc.PutVaraInt("nope", {-1, 0}, {1, 3}, three);
                }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("nope"), "GetId"));
    EXPECT_THROW(nc.PutVaraInt("r", {-1, 0}, {1, 3}, {}), std::out_of_range);
    // One start entry against two count entries. This message names the variable by its id, 2 for
    // r, while the one below uses its name.
    EXPECT_THAT(Catch([&] {
                    nc.PutVaraInt("r", {-1}, {1, 3}, three);
                }),
                IsNcException(Code::NATIVE_ERR, 0,
                              "variable '2' has 2 dimensions, not 1 start and 2 count entries.",
                              "PutVaraInt"));
    // Count {2, 3} needs 6 values and only 3 are given, so the value count is judged before the
    // negative start.
    EXPECT_THAT(
        Catch([&] {
            nc.PutVaraInt("r", {-1, 0}, {2, 3}, three);
        }),
        IsNcException(Code::NATIVE_ERR, 0,
                      "variable \"r\" section needs more values than the 3 given.", "PutVaraInt"));
    nc.Close(false);
    EXPECT_THAT(NcReadInts(path, "r"), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9));
    EXPECT_THAT(NcReadInts(path, "v"), ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(NcDims(path)[0].len, 3U);
}
