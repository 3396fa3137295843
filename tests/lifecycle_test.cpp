// Create, Open, Close and the object's ownership of its file, checked
// through netCDF's own C interface.
#include "TestSupport.h"

#include <netcdf.h>

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;
using ::testing::ElementsAre;

namespace {

class Lifecycle : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ::mkdir(Path("bin").c_str(), 0755);
        canary = Path("bin/canary");
        WriteScript(canary, "touch " + ShellQuote(Path("CANARY")));
    }

    // Defines x(3) and the int variable v over it; leaves define mode.
    static void DefineV(NcConverter& nc) {
        nc.DefDim("x", 3);
        nc.DefVar("v", NcConverter::NcType::INT, {"x"});
        nc.EndDef();
    }

    // A copy utility that runs leaves the canary behind.
    bool UtilityRan() const { return Exists(Path("CANARY")); }

    std::string canary;  // a copy utility that only leaves the canary
};

// Fill value of an int variable: what unwritten data reads back as.
constexpr int kFill = NC_FILL_INT;

TEST_F(Lifecycle, CreateReplacesAnExistingFile) {
    const std::string p = Path("f.nc");
    NcWriteInts(p, "old", {7, 8});
    NcConverter nc;
    nc.Create(p);
    DefineV(nc);
    nc.PutVaraInt("v", {0}, {3}, {1, 2, 3});
    nc.Close(false);

    const auto vars = NcVars(p);
    ASSERT_EQ(vars.size(), 1u);
    EXPECT_EQ(vars[0].name, "v");
    EXPECT_THAT(NcReadInts(p, "v"), ElementsAre(1, 2, 3));
    EXPECT_EQ(NcDeflateLevel(p, "v"), 0);  // Close(false) compresses nothing
}

TEST_F(Lifecycle, OpenIsReadOnly) {
    const std::string p = Path("f.nc");
    NcWriteInts(p, "v", {4, 5, 6});
    NcConverter nc;
    nc.Open(p);
    EXPECT_EQ(nc.InqVarCount(), 1);
    EXPECT_THAT(nc.GetVaraInt(0, {0}, {3}), ElementsAre(4, 5, 6));
    EXPECT_THAT(Catch([&] { nc.DefDim("y", 2); }),
                IsNcException(Code::NC_ERR, NC_EPERM, NcText(NC_EPERM), "DefDim"));
    nc.Close(false);
    EXPECT_EQ(NcDims(p).size(), 1u);
    EXPECT_THAT(NcReadInts(p, "v"), ElementsAre(4, 5, 6));
}

// A failed Create or Open replaces only the path: the file held before and
// its name tables stay usable, and a later Compress works on the new path.
TEST_F(Lifecycle, FailedCreateOrOpenChangesOnlyThePath) {
    const std::string missing = Path("missing.nc");
    int id = 0;
    const int openStatus = nc_open(missing.c_str(), NC_NETCDF4, &id);
    ASSERT_NE(openStatus, NC_NOERR);
    const std::string noDir = Path("no/such/dir.nc");
    const int createStatus = nc_create(noDir.c_str(), NC_NETCDF4, &id);
    ASSERT_NE(createStatus, NC_NOERR);

    struct Case {
        const char* op;
        std::string path;
        int status;
    };
    for (const Case& c : {Case{"Open", missing, openStatus}, Case{"Create", noDir, createStatus}}) {
        SCOPED_TRACE(c.op);
        const std::string p = Path(std::string(c.op) + ".nc");
        NcConverter nc;
        nc.Create(p);
        DefineV(nc);
        const NcException e = Catch([&] {
            if (std::string(c.op) == "Open") {
                nc.Open(c.path);
            } else {
                nc.Create(c.path);
            }
        });
        EXPECT_THAT(e, IsNcException(Code::NC_ERR, c.status, NcText(c.status), c.op));
        nc.PutVaraInt("v", {0}, {3}, {7, 8, 9});  // same file id, same tables
        nc.Close(false);
        EXPECT_THAT(NcReadInts(p, "v"), ElementsAre(7, 8, 9));
        try {
            nc.Compress();
            ADD_FAILURE() << "Compress found a file at " << c.path;
        } catch (const std::filesystem::filesystem_error& fe) {
            EXPECT_EQ(fe.path1(), c.path);
        }
        EXPECT_EQ(NcDeflateLevel(p, "v"), 0);
    }
}

TEST_F(Lifecycle, CloseWithoutAFileDoesNothing) {
    NcConverter nc;
    nc.NcCopyPath = canary;
    nc.Close(true);
    nc.Close(false);
    EXPECT_FALSE(UtilityRan());
    EXPECT_THAT(Entries(), ElementsAre("bin"));
}

// After Close the object holds no file: netCDF refuses its id, and a second
// Close touches neither netCDF nor the copy utility, even when netCDF has
// handed the freed number to another object's file.
TEST_F(Lifecycle, CloseLeavesNoFileId) {
    const std::string other = Path("other.nc");
    NcWriteInts(other, "w", {1});
    NcConverter a;
    a.Create(Path("a.nc"));
    DefineV(a);
    a.Close(false);

    NcConverter b;
    b.Open(other);
    // netCDF refuses the object's file id as it refuses 0.
    EXPECT_THAT(Catch([&] { a.InqDimCount(); }),
                IsNcException(Code::NC_ERR, NC_EBADID,
                              NcText(NC_EBADID, "can not inquire dim count."), "InqDimCount"));
    a.NcCopyPath = canary;
    a.Close(true);
    EXPECT_FALSE(UtilityRan());
    EXPECT_EQ(b.InqDimCount(), 1);  // b's file is still open
    b.Close(false);
}

// A netCDF-4 file that is never closed may read back as fill values; the
// destructor closes it, also while an exception unwinds.
TEST_F(Lifecycle, DestructorClosesAHeldFile) {
    const std::string written = Path("written.nc");
    {
        NcConverter nc;
        nc.Create(written);
        DefineV(nc);
        nc.PutVaraInt("v", {0}, {3}, {1, 2, 3});
    }
    EXPECT_THAT(NcReadInts(written, "v"), ElementsAre(1, 2, 3));

    const std::string unwound = Path("unwound.nc");
    try {
        NcConverter nc;
        nc.Create(unwound);
        DefineV(nc);
        nc.PutVaraInt("v", {0}, {3}, {4, 5, 6});
        nc.PutVaraInt("nosuch", {0}, {1}, {0});
        ADD_FAILURE() << "an unknown name did not raise";
    } catch (const NcException&) {
    }
    EXPECT_THAT(NcReadInts(unwound, "v"), ElementsAre(4, 5, 6));

    const std::string defining = Path("defining.nc");
    {
        NcConverter nc;
        nc.Create(defining);
        nc.DefDim("x", 2);
        nc.DefVar("v", NcConverter::NcType::INT, {"x"});
    }
    EXPECT_THAT(NcReadInts(defining, "v"), ElementsAre(kFill, kFill));
}

TEST_F(Lifecycle, MoveConstructionTakesTheFileAndTables) {
    const std::string p = Path("f.nc");
    NcConverter a;
    a.Create(p);
    DefineV(a);
    NcConverter b(std::move(a));
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move): on purpose
    EXPECT_THAT(Catch([&] { a.InqDimCount(); }),
                IsNcException(Code::NC_ERR, NC_EBADID,
                              NcText(NC_EBADID, "can not inquire dim count."), "InqDimCount"));
    a.NcCopyPath = canary;
    a.Close(true);
    EXPECT_FALSE(UtilityRan());
    // The moved-from object is as new: no path, no tables.
    EXPECT_THROW(a.Compress(), std::invalid_argument);
    EXPECT_THAT(Catch([&] { a.PutAttText(NcConverter::NcGlobal, "t", "x"); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing(NcConverter::NcGlobal), "GetId"));

    b.PutVaraInt("v", {0}, {3}, {1, 2, 3});
    b.Close(false);
    EXPECT_THAT(NcReadInts(p, "v"), ElementsAre(1, 2, 3));
}

TEST_F(Lifecycle, MoveAssignmentClosesTheTargetsFileFirst) {
    const std::string target = Path("target.nc");
    const std::string source = Path("source.nc");
    NcConverter t;
    t.Create(target);
    DefineV(t);
    t.PutVaraInt("v", {0}, {3}, {1, 2, 3});
    NcConverter s;
    s.Create(source);
    s.DefDim("y", 2);
    s.DefVar("w", NcConverter::NcType::INT, {"y"});
    s.EndDef();

    t = std::move(s);
    EXPECT_THAT(NcReadInts(target, "v"), ElementsAre(1, 2, 3));
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move): on purpose
    EXPECT_THAT(Catch([&] { s.InqDimCount(); }),
                IsNcException(Code::NC_ERR, NC_EBADID,
                              NcText(NC_EBADID, "can not inquire dim count."), "InqDimCount"));
    EXPECT_THAT(Catch([&] {
                    t.PutVaraInt("v", {0}, {3}, {0, 0, 0});
                }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("v"), "GetId"));
    t.PutVaraInt("w", {0}, {2}, {8, 9});
    t.Close(false);
    EXPECT_THAT(NcReadInts(source, "w"), ElementsAre(8, 9));
}

}  // namespace

namespace {

// A moved-from object holds nothing, so no file is ever closed twice: not
// by the moved-from objects when netCDF has handed the freed id to another
// file meanwhile, not by a move onto an object that held a file.
TEST_F(Lifecycle, MovesNeverCloseAFileTwice) {
    const std::string one = Path("one.nc");
    const std::string two = Path("two.nc");
    NcWriteInts(one, "v", {1});
    NcWriteInts(two, "w", {2, 3});
    int direct = 0;  // opened through netCDF itself, after the library's ids were freed
    {
        NcConverter a;
        a.Open(one);
        NcConverter b(std::move(a));
        NcConverter c;
        c.Open(two);
        c = std::move(b);  // closes c's file once, takes a's
        EXPECT_EQ(c.InqVarName(0), "v");
        c.Close(false);
        ASSERT_EQ(nc_open(two.c_str(), NC_NOWRITE, &direct), NC_NOERR);
        // Both were moved from: what they do then is the test.
        // NOLINTBEGIN(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
        a.Close(false);
        b.Close(false);
        // NOLINTEND(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
        NcConverter& alias = c;
        c = std::move(alias);  // a move onto itself keeps nothing and closes nothing twice
    }
    int nvars = 0;
    EXPECT_EQ(nc_inq_nvars(direct, &nvars), NC_NOERR);
    EXPECT_EQ(nvars, 1);
    EXPECT_EQ(nc_close(direct), NC_NOERR);
}

}  // namespace
