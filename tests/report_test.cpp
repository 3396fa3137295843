// Errors people can act on: the call as the caller made it (Context), the
// sizes of a failed size check (Sizes) and the whole story (Report), beside
// the pinned texts, which stay as they are.
#include "TestSupport.h"

#include <netcdf.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Type = NcConverter::NcType;

namespace {

// Checks the error texts from two sides. Exceptions filled in by hand show how Report lays out the
// properties it is given, and real calls that fail on a small file show what the library puts into
// them. The fixture writes that file and leaves it open, Catch turns a failing call into the
// exception it threw, and the tests compare Context, Sizes and Report with exact strings. Those
// strings carry variable ids, dimension lengths and value counts, so a change to the fixture's
// file changes the expected texts too.
TEST(ReportTest, ReportPutsEachPropertyOnItsLine) {
    NcException read;
    read.Result(Code::NC_ERR);
    read.NcStatus(NC_EEDGE);
    // The message holds netCDF's text, a line break with two tabs, then the library's sentence
    // with a trailing space. Report turns the two round: the sentence leads without that space,
    // and netCDF's text follows on its own line with the status, here -57 for NC_EEDGE.
    read.NcMessage(
        "NetCDF: Start+count exceeds dimension bound\r\n\t\tvariable '3' can not get "
        "values. ");
    read.File("Morvane.cpp");
    read.Func("Morvane::NcConverter::GetVaraInt");
    read.Line(509);
    read.Context("GetVaraInt(varid 3 \"temperature\", start {0, 0}, count {5, 4096})");
    read.Sizes("count 5 \u00d7 4096 past dimension 'y' of length 180");
    EXPECT_EQ(read.Report(),
              "variable '3' can not get values.\n"
              "  netCDF: NetCDF: Start+count exceeds dimension bound (status -57)\n"
              "  call: GetVaraInt(varid 3 \"temperature\", start {0, 0}, count {5, 4096})\n"
              "  sizes: count 5 \u00d7 4096 past dimension 'y' of length 180\n"
              "  raised at: Morvane.cpp:509, Morvane::NcConverter::GetVaraInt");

    // Without a sentence of the library's own, netCDF's text takes the first line and the status
    // follows it in brackets. Sizes, File, Func and Line are unset, so their lines are left out
    // instead of being printed empty. The status is a positive errno value here, not one of
    // netCDF's negative codes.
    NcException create;
    create.Result(Code::NC_ERR);
    create.NcStatus(ENOENT);
    create.NcMessage("No such file or directory");
    create.Context("Create(\"out/run.nc\")");
    EXPECT_EQ(create.Report(),
              "No such file or directory (netCDF status 2)\n  call: Create(\"out/run.nc\")");

    // An error of the library's own has no netCDF status, so the name of its result code stands in
    // the brackets.
    const NcException native(Code::NATIVE_ERR, "\"lat\" does not exist.", "Morvane.cpp",
                             "Morvane::NcConverter::GetId", 314);
    EXPECT_EQ(native.Report(),
              "\"lat\" does not exist. (NATIVE_ERR)\n"
              "  raised at: Morvane.cpp:314, Morvane::NcConverter::GetId");
    EXPECT_EQ(NcException().Report(), "Morvane::NcException");
    // Neither new property reaches the pinned texts.
    EXPECT_EQ(read.ToString().find("call"), std::string::npos);
    EXPECT_STREQ(read.what(), "Morvane::NcException");
}

// Variable ids follow the order of definition, so temperature is 0 and lat is 1; the calls by id
// below depend on that order.
class Reports : public TempDirTest {
protected:
    // temperature(time = 2, y = 18, x = 36) floats, lat(y); time unlimited.
    void SetUp() override {
        TempDirTest::SetUp();
        path = Path("t.nc");
        nc.Create(path);
        nc.DefDim("time", 0);
        nc.DefDim("y", 18);
        nc.DefDim("x", 36);
        nc.DefVar("temperature", Type::FLOAT, {"time", "y", "x"});
        nc.DefVar("lat", Type::FLOAT, {"y"});
        nc.EndDef();
        // The write makes the unlimited dimension grow from 0 to 2 records. The texts that give
        // 'time' a length of 2 need it, and so do the starts at record 1.
        nc.PutVaraFloat("temperature", {0, 0, 0}, {2, 18, 36},
                        std::vector<float>(std::size_t{2} * 18 * 36));
    }
    std::string path;
    NcConverter nc;
};

struct ReportCase {
    const char* name;
    std::function<void(NcConverter&)> op;
    std::string context;
    std::string sizes;  // "" for none
};

// The cases share one open file. They can run in a row because each one fails, which leaves the
// ids and lengths as SetUp made them for the next case.
TEST_F(Reports, ContextNamesTheCallAndSizesTheSection) {
    std::vector<float> ten(10);
    const std::vector<ReportCase> cases = {
        {"a count past a dimension",
         [](NcConverter& c) {
             // Sizes gives the whole count but names just the dimension that is exceeded, 4096
             // against 18. The start is all zeros, so it is not mentioned.
             c.GetVaraInt(0, {0, 0, 0}, {1, 4096, 5});
         },
         "GetVaraInt(varid 0 \"temperature\", start {0, 0, 0}, count {1, 4096, 5})",
         "count 1 \u00d7 4096 \u00d7 5 past dimension 'y' of length 18"},
        {"a count past a dimension, from a start",
         [](NcConverter& c) {
             // A count of 10 would fit into 18 by itself; it is 10 + 10 = 20 that goes past the
             // end. That is why the text has to give the start as well.
             c.GetVaraDouble(0, {1, 10, 0}, {1, 10, 5});
         },
         "GetVaraDouble(varid 0 \"temperature\", start {1, 10, 0}, count {1, 10, 5})",
         "count 1 \u00d7 10 \u00d7 5 from start {1, 10, 0} past dimension 'y' of length 18"},
        {"a start past a dimension",
         [](NcConverter& c) {
             c.GetVaraFloat(0, {3, 0, 0}, {1, 1, 1});
         },
         "GetVaraFloat(varid 0 \"temperature\", start {3, 0, 0}, count {1, 1, 1})",
         "start {3, 0, 0} past dimension 'time' of length 2"},
        {"a negative count",
         [](NcConverter& c) {
             // 1 × 5 × -3 values of 4 bytes make -60 bytes. The error is raised in Malloc, so the
             // context names the inner call first and then the call the user made.
             c.GetVaraInt(0, {0, 0, 0}, {1, 5, -3});
         },
         "Malloc(-60 bytes) in GetVaraInt(varid 0 \"temperature\", start {0, 0, 0}, count {1, 5, "
         "-3})",
         "count 1 \u00d7 5 \u00d7 -3: entry -3 for dimension 'x' of length 36 is negative"},
        {"a negative start",
         [](NcConverter& c) {
             c.GetVaraShort(0, {-1, 0, 0}, {1, 1, 1});
         },
         "GetVaraShort(varid 0 \"temperature\", start {-1, 0, 0}, count {1, 1, 1})",
         "start {-1, 0, 0}: entry -1 for dimension 'time' of length 2 is negative"},
        {"sets of the wrong length",
         [](NcConverter& c) {
             c.GetVaraInt(0, {0, 0}, {1, 5});
         },
         "GetVaraInt(varid 0 \"temperature\", start {0, 0}, count {1, 5})",
         "start {0, 0} and count {1, 5} for the 3 dimensions of 'temperature' (time 2, y 18, x "
         "36)"},
        {"a buffer too small",
         [&](NcConverter& c) {
             // The section needs 1 × 5 × 5 = 25 values, and ten holds 10. The lambda refers to
             // that vector, which therefore has to outlive the table.
             c.GetVaraFloat(0, {0, 0, 0}, {1, 5, 5}, std::span<float>(ten));
         },
         "GetVaraFloat(varid 0 \"temperature\", start {0, 0, 0}, count {1, 5, 5}, buffer of 10)",
         "count 1 \u00d7 5 \u00d7 5: 25 values, the buffer holds 10"},
        {"too few values to write",
         [](NcConverter& c) {
             c.PutVaraFloat("lat", {0}, {5}, {1.0F, 2.0F, 3.0F});
         },
         "PutVaraFloat(\"lat\", start {0}, count {5}, 3 values)", "count 5: 5 values, 3 given"},
        {"a write past a fixed dimension",
         [](NcConverter& c) { c.PutVaraFloat("lat", {10}, {10}, std::vector<float>(10)); },
         "PutVaraFloat(\"lat\", start {10}, count {10}, 10 values)",
         "count 10 from start {10} past dimension 'y' of length 18"},
        {"a name never defined",
         [](NcConverter& c) {
             c.PutVaraFloat("lon", {0}, {3}, {1.0F, 2.0F, 3.0F});
         },
         "GetId(\"lon\") in PutVaraFloat(\"lon\", start {0}, count {3}, 3 values)", ""},
        {"a bad variable id", [](NcConverter& c) { c.GetVaraText(7, {0}, {1}); },
         "GetVaraText(varid 7, start {0}, count {1})", ""},
        {"an attribute", [](NcConverter& c) { c.GetVarAttInt(0, "units"); },
         "GetVarAttInt(varid 0 \"temperature\", \"units\")", ""},
        {"a forwarded call", [](NcConverter& c) { c.GetGlobalAttString("title"); },
         "GetVarAttString(varid -1 (global), \"title\") in GetGlobalAttString(\"title\")", ""},
        {"a dimension id", [](NcConverter& c) { c.InqDimLen(99); }, "InqDimLen(dimid 99)", ""},
        {"a position", [](NcConverter& c) { c.InqVarDimIds(1, 2); },
         "InqVarDimIds(varid 1 \"lat\", 2)", ""},
        {"a definition",
         [](NcConverter& c) {
             // "y" exists and "z" does not, so the context shows which of the names could not be
             // resolved.
             c.DefVar("v", Type::INT, {"y", "z"});
         },
         "GetId(\"z\") in DefVar(\"v\", NcType::INT, {\"y\", \"z\"})", ""},
        {"a negative length", [](NcConverter& c) { c.DefDim("n", -5); }, "DefDim(\"n\", -5)", ""},
        {"an attribute write",
         [](NcConverter& c) {
             // The explicit length 3 keeps the zero byte inside the name; a plain literal would
             // end at "a". In the context the byte appears as \x00.
             c.PutAttDouble("lat", std::string("a\0b", 3), {-90.0, 90.5});
         },
         "PutAttDouble(\"lat\", \"a\\x00b\", {-90, 90.5})", ""},
        {"a text with quotes", [](NcConverter& c) { c.PutAttText("none", "a\"b", "x\ty"); },
         "GetId(\"none\") in PutAttText(\"none\", \"a\\\"b\", \"x\\x09y\")", ""},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        const NcException e = Catch([&] { c.op(nc); });
        EXPECT_EQ(e.Context(), c.context);
        EXPECT_EQ(e.Sizes(), c.sizes);
        const std::string report = e.Report();
        EXPECT_THAT(report, HasSubstr("\n  call: " + c.context + "\n"));
        // The line number is taken from the exception itself, so edits that move code in
        // Morvane.cpp do not break this check.
        EXPECT_THAT(report, HasSubstr("  raised at: Morvane.cpp:" + std::to_string(e.Line()) +
                                      ", " + e.Func()));
        if (!c.sizes.empty()) {
            EXPECT_THAT(report, HasSubstr("\n  sizes: " + c.sizes + "\n"));
        }
    }
}

TEST_F(Reports, PathsAndLongTextsAreShownAsGiven) {
    NcConverter other;
    const std::string missing = Path("no/such/dir/run.nc");
    EXPECT_EQ(Catch([&] { other.Create(missing); }).Context(), "Create(\"" + missing + "\")");
    EXPECT_EQ(Catch([&] { other.Open(missing); }).Context(), "Open(\"" + missing + "\")");
    // A name of 100 bytes is cut to its first 64, followed by the full length. The paths above are
    // expected whole.
    const std::string name(100, 'n');
    EXPECT_EQ(Catch([&] { nc.InqVarId(name); }).Context(),
              "InqVarId(\"" + std::string(64, 'n') + "\"... (100 bytes))");
    // Of 20 entries the first 8 are shown, then the total.
    std::vector<std::int32_t> many(20, 1);
    EXPECT_EQ(Catch([&] { nc.GetVaraInt(0, many, many); }).Context(),
              "GetVaraInt(varid 0 \"temperature\", start {1, 1, 1, 1, 1, 1, 1, 1, ... (20 "
              "entries)}, count {1, 1, 1, 1, 1, 1, 1, 1, ... (20 entries)})");
    nc.Close(false);
    // No file: no name to give an id.
    EXPECT_EQ(Catch([&] { nc.InqVarType(0); }).Context(), "InqVarType(varid 0)");
}

// A group's members name their class; ids and names are those of the group.
TEST_F(Reports, GroupMembersNameTheirClassAndTheGroupsNames) {
    // The group numbers its variables from 0 again. Id 0 is "w" here but temperature in the root,
    // so the name in the context shows that the lookup was made in the group.
    Morvane::NcGroup g = nc.Root().DefGroup("g");
    g.DefDim("n", 4);
    g.DefVar("w", Type::INT, {"n"});
    EXPECT_EQ(Catch([&] { g.InqVarType(5); }).Context(), "NcGroup::InqVarType(varid 5)");
    const NcException e = Catch([&] { g.GetVaraInt(0, {2}, {5}); });
    EXPECT_EQ(e.Context(), "NcGroup::GetVaraInt(varid 0 \"w\", start {2}, count {5})");
    EXPECT_EQ(e.Sizes(), "count 5 from start {2} past dimension 'n' of length 4");
    EXPECT_EQ(Catch([&] { g.PutVaraInt("none", {0}, {1}, {1}); }).Context(),
              "GetId(\"none\") in NcGroup::PutVaraInt(\"none\", start {0}, count {1}, 1 value)");
    EXPECT_EQ(Catch([&] { nc.Group("nowhere"); }).Context(), "Group(\"nowhere\")");
}

TEST_F(Reports, TheCopyUtilitysFailureNamesTheClose) {
    // The standard command "false" does nothing and exits with status 1, which stands for a copy
    // utility that fails. The 1 comes back in the report's first words.
    nc.NcCopyPath = "false";
    const NcException e = Catch([&] { nc.Close(true); });
    EXPECT_EQ(e.Context(), "Compress() in Close(true)");
    EXPECT_THAT(e.Report(), StartsWith("execute error(1:).["));
}

}  // namespace
