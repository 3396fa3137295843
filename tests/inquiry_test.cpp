// Inquiry by id on files written by ncgen, checked against what netCDF
// itself reports.
#include "TestSupport.h"

#include <netcdf.h>

#include <functional>

#include <valgrind/valgrind.h>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;

namespace {

// Ids as netCDF gives them out, by name.
int IdOf(const std::string& path, const char* name, bool dimension) {
    // The id comes from a separate read-only handle, so expected values never pass through the
    // NcConverter under test. The EXPECT checks record a failure and carry on, and id stays -1 if
    // the name is not found.
    int nc = 0;
    int id = -1;
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR);
    const int status = dimension ? nc_inq_dimid(nc, name, &id) : nc_inq_varid(nc, name, &id);
    EXPECT_EQ(status, NC_NOERR) << name;
    nc_close(nc);
    return id;
}
int DimId(const std::string& path, const char* name) { return IdOf(path, name, true); }
int VarId(const std::string& path, const char* name) { return IdOf(path, name, false); }

// temp spans (time, y, x) with three records; five spans five dimensions;
// idle spans an unlimited dimension that holds no record.
constexpr const char* kCdl = R"(netcdf inq {
dimensions:
    time = UNLIMITED ;
    y = 2 ;
    x = 3 ;
    a = 1 ;
    b = 2 ;
    c = 3 ;
    d = 4 ;
    e = 5 ;
    none = UNLIMITED ;
    big = 3000000000 ;
variables:
    int temp(time, y, x) ;
        temp:units = "K" ;
        temp:scale = 1.5 ;
    short five(e, c, a, d, b) ;
    double scalar ;
    float idle(none) ;
    ubyte température ;
        température:größe = 1 ;

// global attributes:
    :title = "inquiry" ;
    :version = 2 ;
data:
    temp = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18 ;
    scalar = 0.5 ;
}
)";

// Each test gets its own file written from kCdl and a converter already open on it. The path is
// kept so that DimId and VarId can open the same file by themselves.
class Inquiry : public TempDirTest {
protected:
    // The order matters: ncgen has to have written the file before Open can find it.
    void SetUp() override {
        TempDirTest::SetUp();
        path = Path("inq.nc");
        NcgenText(kCdl, path);
        nc.Open(path);
    }
    NcConverter nc;
    std::string path;
};

}  // namespace

// Ids are looked up by name through netCDF and then fed to InqDimName and InqDimLen, so the test
// does not depend on the order in which netCDF numbers the dimensions.
TEST_F(Inquiry, DimensionsByIdWithCurrentAndLow32BitLengths) {
    ASSERT_EQ(nc.InqDimCount(), 10);
    struct Case {
        const char* name;
        std::int32_t len;
    };
    // The current length of time follows from the data: temp has 18 values and a record holds 2 *
    // 3 = 6, which gives 3 records. For none it is 0, because idle has no data.
    const Case cases[] = {{"time", 3}, {"y", 2},
                          {"x", 3},    {"a", 1},
                          {"b", 2},    {"c", 3},
                          {"d", 4},    {"e", 5},
                          {"none", 0}, {"big", static_cast<std::int32_t>(3000000000U)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = DimId(path, c.name);
        EXPECT_EQ(nc.InqDimName(id), c.name);
        EXPECT_EQ(nc.InqDimLen(id), c.len);
    }
    // The wrapped length written out: 3,000,000,000 - 4,294,967,296 = -1,294,967,296. The table
    // above gets the same value through a cast.
    EXPECT_EQ(nc.InqDimLen(DimId(path, "big")), -1294967296);
}

TEST_F(Inquiry, VariablesByIdWithTypesAndDimensionsInOrder) {
    ASSERT_EQ(nc.InqVarCount(), 5);
    const int temp = VarId(path, "temp");
    EXPECT_EQ(nc.InqVarName(temp), "temp");
    EXPECT_EQ(nc.InqVarType(temp), NC_INT);
    // This is an ASSERT because the positions asked for below exist only if the count is right.
    ASSERT_EQ(nc.InqVarDimCount(temp), 3);
    EXPECT_EQ(nc.InqVarDimIds(temp, 0), DimId(path, "time"));
    EXPECT_EQ(nc.InqVarDimIds(temp, 1), DimId(path, "y"));
    EXPECT_EQ(nc.InqVarDimIds(temp, 2), DimId(path, "x"));

    const int five = VarId(path, "five");
    EXPECT_EQ(nc.InqVarType(five), NC_SHORT);
    ASSERT_EQ(nc.InqVarDimCount(five), 5);
    // The order differs from the a, b, c, d, e order of the dimension section, so an answer sorted
    // by id, or one that just echoed the position, would not pass.
    const char* order[] = {"e", "c", "a", "d", "b"};
    for (int pos = 0; pos < 5; ++pos) {
        EXPECT_EQ(nc.InqVarDimIds(five, pos), DimId(path, order[pos])) << "position " << pos;
    }

    const int scalar = VarId(path, "scalar");
    EXPECT_EQ(nc.InqVarType(scalar), NC_DOUBLE);
    // A scalar has an empty dimension list, so no position is valid for it;
    // DimensionPositionOutsideTheVariableIsRefused relies on the same variable.
    EXPECT_EQ(nc.InqVarDimCount(scalar), 0);

    const int idle = VarId(path, "idle");
    EXPECT_EQ(nc.InqVarType(idle), NC_FLOAT);
    // The id from InqVarDimIds goes straight into InqDimLen, which is how a caller finds the shape
    // of a variable.
    EXPECT_EQ(nc.InqDimLen(nc.InqVarDimIds(idle, 0)), 0);

    // Non-ASCII names come back as the UTF-8 bytes netCDF stored.
    const int accented = VarId(path, "température");
    EXPECT_EQ(nc.InqVarName(accented), "température");
    EXPECT_EQ(nc.InqVarType(accented), NC_UBYTE);
    EXPECT_EQ(nc.InqVarAttName(accented, 0), "größe");
}

// Global attributes can be reached in two ways, through the InqGlobalAtt methods or through the
// InqVarAtt methods with varid -1, which is netCDF's NC_GLOBAL. Both must give the same answers.
TEST_F(Inquiry, AttributesByNumberAndName) {
    ASSERT_EQ(nc.InqGlobalAttCount(), 2);
    EXPECT_EQ(nc.InqVarAttCount(-1), 2);
    EXPECT_EQ(nc.InqGlobalAttName(0), "title");
    EXPECT_EQ(nc.InqVarAttName(-1, 0), "title");
    EXPECT_EQ(nc.InqGlobalAttName(1), "version");
    EXPECT_EQ(nc.InqGlobalAttType("title"), NC_CHAR);
    EXPECT_EQ(nc.InqGlobalAttType("version"), nc.InqVarAttType(-1, "version"));
    // In CDL a bare 2 is an int and a bare 1.5, as in temp:scale, is a double; quoted text becomes
    // char.
    EXPECT_EQ(nc.InqGlobalAttType("version"), NC_INT);

    const int temp = VarId(path, "temp");
    ASSERT_EQ(nc.InqVarAttCount(temp), 2);
    EXPECT_EQ(nc.InqVarAttName(temp, 0), "units");
    EXPECT_EQ(nc.InqVarAttName(temp, 1), "scale");
    EXPECT_EQ(nc.InqVarAttType(temp, "units"), NC_CHAR);
    EXPECT_EQ(nc.InqVarAttType(temp, "scale"), NC_DOUBLE);
    EXPECT_EQ(nc.InqVarAttCount(VarId(path, "five")), 0);
    EXPECT_EQ(nc.InqVarAttType(VarId(path, "température"), "größe"), NC_INT);
}

// Each row names the call, the netCDF status, the method that raises and the sentence. The raising
// method is not always the one called: InqGlobalAttType fails inside InqVarAttType with varid -1,
// and InqVarDimIds with a bad varid fails inside InqVarDimCount.
TEST_F(Inquiry, EachFailureCarriesItsSentenceAndRaisingSite) {
    const int temp = VarId(path, "temp");
    // The table below has variable '0' written into its sentences and passes 0 as the varid, so
    // the test stops here if temp has another id.
    ASSERT_EQ(temp, 0);
    struct Case {
        const char* what;
        std::function<void()> call;
        int status;
        const char* op;
        const char* sentence;
    };
    // The sentences are exact, down to the space that some of them have after the full stop.
    // Attribute number 2 is the first one past the two global attributes, and 'Units' fails
    // because netCDF attribute names are case-sensitive.
    const Case cases[] = {
        {"InqDimName", [&] { nc.InqDimName(99); }, NC_EBADDIM, "InqDimName",
         "dimid '99' can not inquire dim name. "},
        {"InqDimLen", [&] { nc.InqDimLen(-5); }, NC_EBADDIM, "InqDimLen",
         "dimid '-5' can not inquire dim len. "},
        {"InqGlobalAttName", [&] { nc.InqGlobalAttName(2); }, NC_ENOTATT, "InqGlobalAttName",
         "attribute '2' can not inquire attribute name."},
        {"InqGlobalAttType", [&] { nc.InqGlobalAttType("nope"); }, NC_ENOTATT, "InqVarAttType",
         "variable '-1' attribute 'nope' can not inquire attribute type."},
        {"InqVarType", [&] { nc.InqVarType(42); }, NC_ENOTVAR, "InqVarType",
         "varid '42' can not inquire variable type. "},
        {"InqVarName", [&] { nc.InqVarName(42); }, NC_ENOTVAR, "InqVarName",
         "varid '42' can not inquire variable name. "},
        {"InqVarDimCount", [&] { nc.InqVarDimCount(42); }, NC_ENOTVAR, "InqVarDimCount",
         "varid '42' can not inquire variable dimension count. "},
        {"InqVarDimIds", [&] { nc.InqVarDimIds(42, 0); }, NC_ENOTVAR, "InqVarDimCount",
         "varid '42' can not inquire variable dimension count. "},
        {"InqVarAttCount", [&] { nc.InqVarAttCount(42); }, NC_ENOTVAR, "InqVarAttCount",
         "varid '42' can not inquire variable attribute count. "},
        {"InqVarAttName", [&] { nc.InqVarAttName(0, 7); }, NC_ENOTATT, "InqVarAttName",
         "variable '0' attribute '7' can not inquire attribute name."},
        {"InqVarAttName of a bad variable", [&] { nc.InqVarAttName(42, 0); }, NC_ENOTVAR,
         "InqVarAttName", "variable '42' attribute '0' can not inquire attribute name."},
        {"InqVarAttType", [&] { nc.InqVarAttType(0, "Units"); }, NC_ENOTATT, "InqVarAttType",
         "variable '0' attribute 'Units' can not inquire attribute type."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT(Catch(c.call),
                    IsNcException(Code::NC_ERR, c.status, NcText(c.status, c.sentence), c.op));
    }
    // The object stays usable.
    EXPECT_EQ(nc.InqVarName(temp), "temp");
}

TEST_F(Inquiry, DimensionPositionOutsideTheVariableIsRefused) {
    const int temp = VarId(path, "temp");
    const int scalar = VarId(path, "scalar");
    // temp has three dimensions, so its valid positions are 0 to 2; -1 and 3 lie just outside and
    // 1024 far beyond. scalar has none, so even position 0 is refused.
    const std::pair<int, int> cases[] = {{temp, -1}, {temp, 3}, {temp, 1024}, {scalar, 0}};
    for (const auto& c : cases) {
        const int varid = c.first;
        const int pos = c.second;
        SCOPED_TRACE(testing::Message() << "varid " << varid << " position " << pos);
        // The variable exists, so no netCDF call has failed: the error is NATIVE_ERR with status 0
        // and is raised by InqVarDimIds itself. Here the text need only be non-empty; DimIdsKept
        // checks its wording.
        EXPECT_THAT(
            Catch([&] { nc.InqVarDimIds(varid, pos); }),
            IsNcException(Code::NATIVE_ERR, 0, testing::Not(testing::IsEmpty()), "InqVarDimIds"));
    }
}

class NewFileInquiry : public TempDirTest {};

// Inquiries must work before EndDef as well as after it, and must follow each definition and write
// at once.
TEST_F(NewFileInquiry, CountsOnANewFileAndInDefineMode) {
    NcConverter nc;
    nc.Create(Path("new.nc"));
    EXPECT_EQ(nc.InqVarCount(), 0);  // NcGlobal is no netCDF variable
    EXPECT_EQ(nc.InqDimCount(), 0);
    EXPECT_EQ(nc.InqGlobalAttCount(), 0);
    // Length 0 defines an unlimited dimension, so rec reports 0 until records are written.
    nc.DefDim("rec", 0);
    nc.DefDim("x", 4);
    nc.DefVar("v", NcConverter::NcType::SHORT, {"rec", "x"});
    EXPECT_EQ(nc.InqVarCount(), 1);
    EXPECT_EQ(nc.InqVarName(0), "v");
    EXPECT_EQ(nc.InqVarType(0), NC_SHORT);
    // Position 1 of v is x, which has id 1 because it was defined second.
    EXPECT_EQ(nc.InqVarDimIds(0, 1), 1);
    EXPECT_EQ(nc.InqDimLen(0), 0);
    EXPECT_EQ(nc.InqDimLen(1), 4);
    nc.EndDef();
    // The counts {2, 4} take 2 * 4 = 8 values and write records 0 and 1, which is what raises the
    // length of rec from 0 to 2 below.
    nc.PutVaraShort("v", {0, 0}, {2, 4}, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(nc.InqDimLen(0), 2);
    nc.Close(false);
}

// A converter that has opened nothing has no valid netCDF id, so netCDF answers NC_EBADID. Each
// count method still has to add its own sentence and name itself as the raising site.
TEST(InquiryWithoutFile, CountsRaiseWithTheirSentences) {
    NcConverter nc;
    EXPECT_THAT(Catch([&] { nc.InqDimCount(); }),
                IsNcException(Code::NC_ERR, NC_EBADID,
                              NcText(NC_EBADID, "can not inquire dim count."), "InqDimCount"));
    EXPECT_THAT(
        Catch([&] { nc.InqGlobalAttCount(); }),
        IsNcException(Code::NC_ERR, NC_EBADID,
                      NcText(NC_EBADID, "can not inquire attribute count."), "InqGlobalAttCount"));
    EXPECT_THAT(
        Catch([&] { nc.InqVarCount(); }),
        IsNcException(Code::NC_ERR, NC_EBADID,
                      NcText(NC_EBADID, "can not inquire variables count."), "InqVarCount"));
}

TEST(InquiryCorpus, DimensionLongerThan32BitsGivesItsLowBits) {
    NcConverter nc;
    nc.Open(CorpusPath("ref_tst_dims.nc"));
    ASSERT_EQ(nc.InqDimCount(), 1);
    EXPECT_EQ(nc.InqDimName(0), "lat");
    // netCDF reports lengths as size_t, so the outcome depends on the width of that type in the
    // build. Outside a template both branches are still compiled, so both must stay valid code.
    if constexpr (sizeof(std::size_t) == 8) {
        EXPECT_EQ(nc.InqDimLen(0), 205032704);  // 4,500,000,000 mod 2^32
    } else {
        // The 32-bit netCDF cannot hold the length and refuses it.
        EXPECT_THAT(
            Catch([&] { nc.InqDimLen(0); }),
            IsNcException(Code::NC_ERR, NC_EDIMSIZE,
                          NcText(NC_EDIMSIZE, "dimid '0' can not inquire dim len. "), "InqDimLen"));
    }
    nc.Close(false);
}

// HDF5 files whose names pass netCDF's limit (made by tests/data/
// make-long-names.c). netCDF hands attribute names back whole, up to
// HDF5's 16-bit length, so a 257-byte buffer would overflow.
class LongNames : public TempDirTest {
protected:
    // The committed files, and in the 64-bit build the same made afresh.
    std::vector<std::string> Files(const char* which) {
        // which is "att" or "var" and picks long-att-names.nc or long-var-names.nc.
        std::vector<std::string> files = {std::string(MORVANE_SOURCE_DIR) + "/tests/data/long-" +
                                          which + "-names.nc"};
#ifdef MORVANE_LONG_NAMES_GENERATOR
        // The generator takes both output paths, attribute file first, and writes both files on
        // each call; just the one that was asked for joins the list.
        const std::string atts = Path("long-att-names.nc");
        const std::string vars = Path("long-var-names.nc");
        const CommandResult r = mvtest::Run(ShellQuote(MORVANE_LONG_NAMES_GENERATOR) + " " +
                                            ShellQuote(atts) + " " + ShellQuote(vars));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // Wrapping which in a std::string compares the characters; a bare == would compare
        // pointers.
        files.push_back(std::string(which) == "att" ? atts : vars);
#endif
        return files;
    }
};

// Every file from Files("att") goes through the same steps: names by number, lookups by name that
// netCDF refuses, then a move out of the converter and back.
TEST_F(LongNames, AttributeNamesComeBackWhole) {
    const std::string g300(300, 'g');
    const std::string g5000(5000, 'G');
    const std::string a300(300, 'a');
    const std::string a5000(5000, 'A');
    for (const std::string& file : Files("att")) {
        SCOPED_TRACE(file);
        NcConverter nc;
        nc.Open(file);
        ASSERT_EQ(nc.InqGlobalAttCount(), 2);
        // The 5000-character name is read before the 300-character one, so any tail left in reused
        // storage would show up in the shorter result. The variable's attributes below are read in
        // the same order.
        EXPECT_EQ(nc.InqGlobalAttName(1), g5000);
        EXPECT_EQ(nc.InqGlobalAttName(0), g300);
        const std::int32_t v = VarId(file, "v");
        ASSERT_EQ(nc.InqVarAttCount(v), 2);
        EXPECT_EQ(nc.InqVarAttName(v, 1), a5000);
        EXPECT_EQ(nc.InqVarName(v), "v");  // a short name after a long one
        EXPECT_EQ(nc.InqVarAttName(v, 0), a300);
        EXPECT_EQ(nc.InqDimName(0), "d");
        // netCDF finds no attribute by a name past its limit.
        EXPECT_THAT(
            Catch([&] { nc.GetVarAttInt(v, a300); }),
            IsNcException(Code::NC_ERR, NC_EMAXNAME,
                          NcText(NC_EMAXNAME, "variable '" + std::to_string(v) + "' attribute '" +
                                                  a300 + "' can not inquire attribute."),
                          "GetVarAttInt"));
        // A name that InqGlobalAttName has just returned cannot be used to look the attribute up
        // again: 5000 characters exceed NC_MAX_NAME, which is 256.
        EXPECT_THAT(Catch([&] { nc.InqVarAttType(-1, g5000); }),
                    IsNcException(Code::NC_ERR, NC_EMAXNAME,
                                  NcText(NC_EMAXNAME, "variable '-1' attribute '" + g5000 +
                                                          "' can not inquire attribute type."),
                                  "InqVarAttType"));
        // The storage moves with the file; the object left behind makes its own.
        NcConverter moved(std::move(nc));
        EXPECT_EQ(moved.InqGlobalAttName(1), g5000);
        EXPECT_THAT(
            // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move): on purpose
            Catch([&] { nc.InqGlobalAttName(0); }),
            IsNcException(Code::NC_ERR, NC_EBADID,
                          NcText(NC_EBADID, "attribute '0' can not inquire attribute name."),
                          "InqGlobalAttName"));
        // Assigning back into the moved-from converter must make it fully usable again, long names
        // included.
        nc = std::move(moved);
        EXPECT_EQ(nc.InqVarAttName(v, 1), a5000);
        nc.Close(false);
    }
}

// netCDF-4 keeps a dimension or variable name of an HDF5 file cut at 256
// bytes, unterminated; it comes back cut, terminated, even when the storage
// held a longer name before.
TEST_F(LongNames, DimensionAndVariableNamesAreCutAtNetcdfsLimit) {
    if (RUNNING_ON_VALGRIND) {
        GTEST_SKIP() << "netCDF's open of these names reads uninitialised stack bytes, which "
                        "memcheck reports; the sanitizer builds run this test";
    }
    for (const std::string& file : Files("var")) {
        SCOPED_TRACE(file);
        NcConverter nc;
        nc.Open(file);
        ASSERT_EQ(nc.InqVarCount(), 2);
        // This read leaves 5000 'A's in the name storage. The 256 'w's that follow must end in a
        // terminator of their own, or leftover 'A's would appear behind them. The second read of
        // the attribute sets up the same check for the dimension name.
        EXPECT_EQ(nc.InqVarAttName(1, 0), std::string(5000, 'A'));
        EXPECT_EQ(nc.InqVarName(1), std::string(NC_MAX_NAME, 'w'));
        EXPECT_EQ(nc.InqVarAttName(1, 0), std::string(5000, 'A'));
        EXPECT_EQ(nc.InqDimName(0), std::string(NC_MAX_NAME, 'd'));
        // Variable 0 and dimension 0 both come back as 256 'd's, cut in the same way.
        EXPECT_EQ(nc.InqVarName(0), std::string(NC_MAX_NAME, 'd'));
        // A variable whose name was cut can still be read by id.
        EXPECT_EQ(nc.GetVaraInt(1, {0}, {3}), (std::vector<std::int32_t>{1, 2, 3}));
    }
}

namespace {

class DimIdsKept : public TempDirTest {};

// InqVarDimIds keeps the ids of the variable it was asked about last; the
// results, refusals and raising sites are those of netCDF's answers, across
// variables, files and moves.
TEST_F(DimIdsKept, ResultsAndRefusalsAreNetcdfsAcrossVariablesFilesAndMoves) {
    const std::string a = Path("a.nc");
    const std::string b = Path("b.nc");
    // Builds a file with twenty dimensions, d0 to d19, which v lists in reverse, so position k
    // holds id 19 - k.
    const std::string many =
        std::string("netcdf m { dimensions: ") +
        [] {
            std::string dims;
            for (int i = 0; i < 20; ++i) dims += "d" + std::to_string(i) + " = 1 ; ";
            return dims;
        }() +
        "variables: int v(d19, d18, d17, d16, d15, d14, d13, d12, d11, d10, d9, d8, d7, " +
        "d6, d5, d4, d3, d2, d1, d0) ; }";
    // With x, y, z as ids 0, 1, 2, v(x, y) gives 0, 1 and w(z, y, x) gives 2, 1, 0. In b.nc, v(q,
    // p) gives 1, 0.
    NcgenText(
        "netcdf a { dimensions: x = 2 ; y = 3 ; z = 4 ; variables: int v(x, y) ; "
        "int w(z, y, x) ; }",
        a);
    NcgenText("netcdf b { dimensions: p = 5 ; q = 6 ; variables: int v(q, p) ; }", b);
    NcgenText(many, Path("m.nc"));
    NcConverter nc;
    nc.Open(a);
    EXPECT_EQ(nc.InqVarDimIds(0, 0), 0);
    EXPECT_EQ(nc.InqVarDimIds(0, 1), 1);
    // Moving to w must replace the ids kept for v: stale ones would give 0 here instead of 2, and
    // would refuse position 2 on the next line, since v has just two dimensions.
    EXPECT_EQ(nc.InqVarDimIds(1, 0), 2);
    EXPECT_EQ(nc.InqVarDimIds(1, 2), 0);
    EXPECT_EQ(nc.InqVarDimIds(0, 1), 1);
    // A bad id, then a position outside a kept variable.
    const NcException bad = Catch([&] { nc.InqVarDimIds(7, 0); });
    EXPECT_THAT(bad, IsNcException(Code::NC_ERR, NC_ENOTVAR,
                                   NcText(NC_ENOTVAR,
                                          "varid '7' can not inquire variable "
                                          "dimension count. "),
                                   "InqVarDimCount"));
    ExpectRaisingLine(bad, "InqVarDimCount");
    // v has positions 0 and 1, so 2 and -1 are the nearest ones outside. The failed inquiry about
    // variable 7 must not change how variable 0 is answered.
    for (const int position : {2, -1}) {
        const NcException e = Catch([&] { nc.InqVarDimIds(0, position); });
        EXPECT_THAT(e, IsNcException(Code::NATIVE_ERR, 0,
                                     "varid '0' has no dimension at position '" +
                                         std::to_string(position) + "'.",
                                     "InqVarDimIds"));
        ExpectRaisingLine(e, "InqVarDimIds: RaiseNative");
    }
    // Another file, where netCDF may give out the same id again.
    nc.Close(false);
    // The ids of variable 0 were kept before Close, yet they must not answer for a closed file.
    EXPECT_EQ(Catch([&] { nc.InqVarDimIds(0, 0); }).NcStatus(), NC_EBADID);
    nc.Open(b);
    // Variable 0 exists in both files. In a.nc its position 0 was dimension 0, here it is q with
    // id 1, so ids kept from the first file would be noticed.
    EXPECT_EQ(nc.InqVarDimIds(0, 0), 1);
    NcConverter moved(std::move(nc));
    // The moved-to converter answers for b.nc, where position 1 is p with id 0, while the one left
    // behind must report that it has no file.
    EXPECT_EQ(moved.InqVarDimIds(0, 1), 0);
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move): on purpose
    EXPECT_EQ(Catch([&] { nc.InqVarDimIds(0, 1); }).NcStatus(), NC_EBADID);
    // More dimensions than are kept.
    moved.Open(Path("m.nc"));
    // Position 0 is d19 with id 19 and position 19 is d0 with id 0. The variable again has id 0,
    // as in b.nc, so opening the new file must also drop what was kept.
    for (int k = 0; k < 20; ++k) EXPECT_EQ(moved.InqVarDimIds(0, k), 19 - k) << k;
}

}  // namespace
