// A file written through the library reads back the same through netCDF,
// through the library and through ncdump, compressed or not.
#include "TestSupport.h"

#include <netcdf.h>

using namespace mvtest;
using Morvane::NcConverter;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Type = NcConverter::NcType;

namespace {

// Writes one sample file through the library and checks it from three sides: netCDF's own
// functions, the library's reads and the text of ncdump. SetUp calls WriteSample before each test,
// and the bool parameter decides whether Close compresses, so each test runs on a plain and on a
// compressed file. The expected values are written out again in the tests, so a change to
// WriteSample has to be repeated in all three.
const char* const kUmlauts = "\xC3\x84rger \xC3\xBC";  // "Ärger ü": 7 characters, 9 bytes

// Written in the order a caller writes a file: definitions, attributes,
// EndDef, sections; closed with or without compression.
void WriteSample(const std::string& path, bool compress) {
    NcConverter nc;
    nc.Create(path);
    nc.DefDim("time", 0);
    nc.DefDim("lat", 2);
    nc.DefDim("lon", 3);
    // The order of the definitions fixes the ids: time, lat and lon are dimensions 0 to 2, and
    // temp, count and flag are variables 0 to 2. The reads through the library use these numbers.
    nc.DefVar("temp", Type::SHORT, {"time", "lat", "lon"});
    nc.DefVar("count", Type::INT, {"lat", "lon"});
    nc.DefVar("flag", Type::INT, {});
    nc.PutAttText("temp", "units", "K");
    nc.PutAttDouble("temp", "scale_factor", {0.01});
    nc.PutAttShort("temp", "valid_range", {-100, 100});
    nc.PutAttInt("count", "weights", {1, 2, 3});
    nc.PutAttFloat("count", "ratio", {0.5F, -1.25F});
    nc.PutAttText(NcConverter::NcGlobal, "title", "run 1");
    nc.PutAttText(NcConverter::NcGlobal, "comment", kUmlauts);
    nc.PutAttInt(NcConverter::NcGlobal, "version", {2});
    nc.EndDef();
    // Two records of 2 × 3 values, the last dimension running fastest. The second record repeats
    // the first with the sign turned, so a mix-up of records shows at once. The write also brings
    // the unlimited time to length 2.
    nc.PutVaraShort("temp", {0, 0, 0}, {2, 2, 3}, {1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6});
    nc.PutVaraInt("count", {0, 0}, {2, 3}, {10, 20, 30, 40, 50, 60});
    // A scalar has no dimensions, so both sets are empty and exactly one value is given.
    nc.PutVaraInt("flag", {}, {}, {7});
    nc.Sync();
    nc.Close(compress);
}

class RoundTrip : public TempDirTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        path = Path("sample.nc");
        WriteSample(path, GetParam());
    }
    std::string path;
};

}  // namespace

TEST_P(RoundTrip, NetcdfReadsBackWhatWasWritten) {
    const auto dims = NcDims(path);
    // ASSERT ends the test on a wrong size, before the indexing below could run past the end.
    ASSERT_EQ(dims.size(), 3U);
    EXPECT_EQ(dims[0].name, "time");
    EXPECT_TRUE(dims[0].unlimited);
    EXPECT_EQ(dims[0].len, 2U);
    EXPECT_EQ(dims[1].name, "lat");
    EXPECT_EQ(dims[1].len, 2U);
    EXPECT_EQ(dims[2].name, "lon");
    EXPECT_EQ(dims[2].len, 3U);

    const auto vars = NcVars(path);
    ASSERT_EQ(vars.size(), 3U);
    EXPECT_EQ(vars[0].name, "temp");
    EXPECT_EQ(vars[0].type, NC_SHORT);
    EXPECT_THAT(vars[0].dims, ElementsAre("time", "lat", "lon"));
    EXPECT_EQ(vars[0].natts, 3);
    EXPECT_EQ(vars[1].name, "count");
    EXPECT_EQ(vars[1].type, NC_INT);
    EXPECT_THAT(vars[1].dims, ElementsAre("lat", "lon"));
    EXPECT_EQ(vars[2].name, "flag");
    EXPECT_TRUE(vars[2].dims.empty());

    // An empty var stands for a global attribute. The values are compared as raw bytes together
    // with type and length, so a value stored in another type or rounded on the way does not pass.
    struct Att {
        const char* var;
        const char* name;
        int type;
        std::size_t len;
        std::string bytes;
    };
    const Att atts[] = {
        {"temp", "units", NC_CHAR, 1, "K"},
        {"temp", "scale_factor", NC_DOUBLE, 1, RawBytes<double>({0.01})},
        {"temp", "valid_range", NC_SHORT, 2, RawBytes<std::int16_t>({-100, 100})},
        {"count", "weights", NC_INT, 3, RawBytes<std::int32_t>({1, 2, 3})},
        {"count", "ratio", NC_FLOAT, 2, RawBytes<float>({0.5F, -1.25F})},
        {"", "title", NC_CHAR, 5, "run 1"},
        {"", "comment", NC_CHAR, 9, kUmlauts},
        {"", "version", NC_INT, 1, RawBytes<std::int32_t>({2})},
    };
    for (const Att& a : atts) {
        SCOPED_TRACE(std::string(a.var) + ":" + a.name);
        const NcAttInfo got = NcInqAtt(path, a.var, a.name);
        ASSERT_EQ(got.status, NC_NOERR);
        EXPECT_EQ(got.type, a.type);
        EXPECT_EQ(got.len, a.len);
        EXPECT_EQ(got.bytes, a.bytes);
    }

    EXPECT_THAT(NcReadInts(path, "temp"), ElementsAre(1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6));
    EXPECT_THAT(NcReadInts(path, "count"), ElementsAre(10, 20, 30, 40, 50, 60));
    EXPECT_THAT(NcReadInts(path, "flag"), ElementsAre(7));
    // Closing with compression gives deflate level 9, closing without it gives 0.
    EXPECT_EQ(NcDeflateLevel(path, "count"), GetParam() ? 9 : 0);
    // The sample has to be the sole entry of the directory, so a temporary file left behind by the
    // compression would fail here.
    EXPECT_THAT(Entries(), ElementsAre("sample.nc"));
}

TEST_P(RoundTrip, LibraryReadsAgree) {
    NcConverter nc;
    nc.Open(path);
    ASSERT_EQ(nc.InqDimCount(), 3);
    EXPECT_EQ(nc.InqDimName(0), "time");
    EXPECT_EQ(nc.InqDimLen(0), 2);
    EXPECT_EQ(nc.InqDimLen(2), 3);
    ASSERT_EQ(nc.InqVarCount(), 3);
    EXPECT_EQ(nc.InqVarName(0), "temp");
    EXPECT_EQ(nc.InqVarType(0), NC_SHORT);
    EXPECT_EQ(nc.InqVarType(1), NC_INT);
    EXPECT_EQ(nc.InqVarDimCount(0), 3);
    // Position 1 among the dimensions of count (lat, lon) is lon, whose id is 2.
    EXPECT_EQ(nc.InqVarDimIds(1, 1), 2);
    EXPECT_EQ(nc.InqVarDimCount(2), 0);
    ASSERT_EQ(nc.InqVarAttCount(0), 3);
    EXPECT_EQ(nc.InqVarAttName(0, 1), "scale_factor");
    EXPECT_EQ(nc.InqVarAttType(0, "valid_range"), NC_SHORT);
    EXPECT_EQ(nc.InqGlobalAttCount(), 3);
    EXPECT_EQ(nc.InqGlobalAttName(0), "title");
    EXPECT_EQ(nc.InqGlobalAttType("version"), NC_INT);

    EXPECT_EQ(nc.GetVarAttString(0, "units"), "K");
    EXPECT_DOUBLE_EQ(nc.GetVarAttDouble(0, "scale_factor"), 0.01);
    EXPECT_THAT(nc.GetVarAttShortArray(0, "valid_range"), ElementsAre(-100, 100));
    EXPECT_THAT(nc.GetVarAttIntArray(1, "weights"), ElementsAre(1, 2, 3));
    EXPECT_THAT(nc.GetVarAttFloatArray(1, "ratio"), ElementsAre(0.5F, -1.25F));
    EXPECT_EQ(nc.GetGlobalAttString("title"), "run 1");
    EXPECT_EQ(nc.GetGlobalAttString("comment"), kUmlauts);
    // The id -1 addresses the global attributes through the calls meant for variables.
    EXPECT_EQ(nc.GetVarAttInt(-1, "version"), 2);

    EXPECT_THAT(nc.GetVaraShort(0, {1, 0, 0}, {1, 2, 3}), ElementsAre(-1, -2, -3, -4, -5, -6));
    // A section that is not contiguous: row 1, columns 1 and 2 of both records. Within a record
    // these are positions 1 × 3 + 1 = 4 and 5, so 5, 6 and then -5, -6.
    EXPECT_THAT(nc.GetVaraShort(0, {0, 1, 1}, {2, 1, 2}), ElementsAre(5, 6, -5, -6));
    EXPECT_THAT(nc.GetVaraInt(1, {0, 0}, {2, 3}), ElementsAre(10, 20, 30, 40, 50, 60));
    EXPECT_THAT(nc.GetVaraInt(2, {}, {}), ElementsAre(7));
    nc.Close(false);
}

TEST_P(RoundTrip, NcdumpShowsTheFile) {
    // The qualified name is needed, as a plain Run inside a test would find the member of
    // testing::Test first.
    const CommandResult r = mvtest::Run("ncdump " + ShellQuote(path));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The number suffixes show the stored types, s for short and f for float. The lines are looked
    // for one by one, so their order is not checked.
    for (const char* line : {
             "\ttime = UNLIMITED ; // (2 currently)\n",
             "\tlat = 2 ;\n",
             "\tshort temp(time, lat, lon) ;\n",
             "\t\ttemp:units = \"K\" ;\n",
             "\t\ttemp:scale_factor = 0.01 ;\n",
             "\t\ttemp:valid_range = -100s, 100s ;\n",
             "\tint count(lat, lon) ;\n",
             "\t\tcount:weights = 1, 2, 3 ;\n",
             "\t\tcount:ratio = 0.5f, -1.25f ;\n",
             "\tint flag ;\n",
             "\t\t:title = \"run 1\" ;\n",
             "\t\t:version = 2 ;\n",
             "\n count =\n  10, 20, 30,\n  40, 50, 60 ;\n",
             "\n flag = 7 ;\n",
         }) {
        EXPECT_THAT(r.output, HasSubstr(line));
    }
    EXPECT_THAT(r.output, HasSubstr(std::string("\t\t:comment = \"") + kUmlauts + "\" ;\n"));
}

INSTANTIATE_TEST_SUITE_P(Close, RoundTrip, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             // The names become part of the test names, so they have to differ and
                             // may hold only letters and digits.
                             return p.param ? "Compressed" : "Plain";
                         });
