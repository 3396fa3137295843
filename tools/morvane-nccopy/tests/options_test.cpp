// morvane-nccopy's command line (getopt's forms of -d, -s and -j), what it
// hands to the real nccopy, and how it fails: one line on standard error, a
// non-zero status and no output file.
#include "CopySupport.h"

#include <netcdf.h>

#include <filesystem>

using namespace mvtest;
using namespace mvcopytest;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

class CopyOptions : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        input = Path("in.nc");
        // A record variable and a fixed one, both big enough for many chunks.
        int nc = 0;
        int dims[3];
        int rec = 0;
        int fixed = 0;
        ASSERT_EQ(nc_create(input.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR);
        ASSERT_EQ(nc_def_dim(nc, "time", NC_UNLIMITED, &dims[0]), NC_NOERR);
        ASSERT_EQ(nc_def_dim(nc, "y", 90, &dims[1]), NC_NOERR);
        ASSERT_EQ(nc_def_dim(nc, "x", 110, &dims[2]), NC_NOERR);
        ASSERT_EQ(nc_def_var(nc, "rec", NC_INT, 3, dims, &rec), NC_NOERR);
        ASSERT_EQ(nc_def_var(nc, "fixed", NC_DOUBLE, 2, dims + 1, &fixed), NC_NOERR);
        ASSERT_EQ(nc_enddef(nc), NC_NOERR);
        std::vector<double> values(std::size_t{20} * 90 * 110);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = Field(i, 110, 7);
        const std::size_t start[3] = {0, 0, 0};
        const std::size_t count[3] = {20, 90, 110};
        ASSERT_EQ(nc_put_vara_double(nc, rec, start, count, values.data()), NC_NOERR);
        ASSERT_EQ(nc_put_var_double(nc, fixed, values.data()), NC_NOERR);
        ASSERT_EQ(nc_close(nc), NC_NOERR);
    }

    // The copy by nccopy with `nccopyOptions`, to compare with.
    std::string Reference(const std::string& nccopyOptions) {
        std::string ref = Path("ref.nc");
        fs::remove(ref);
        const ToolRun r = RunTool("nccopy", nccopyOptions, input, ref);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return ref;
    }

    // Expects a failure: status 1, one line on standard error, no output.
    static void ExpectFailure(const ToolRun& r, const std::string& out, const std::string& text) {
        EXPECT_EQ(r.exitCode, 1);
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_THAT(r.err, HasSubstr(text));
        EXPECT_FALSE(Exists(out));
    }

    std::string input;
};

}  // namespace

TEST_F(CopyOptions, GetoptFormsGiveNccopysCopy) {
    const struct {
        const char* ours;
        const char* nccopy;
    } cases[] = {
        {"-d9", "-d9"},         {"-d 9", "-d9"},       {"-sd9", "-s -d9"},
        {"-d5 -s", "-s -d5"},   {"-s -d 1", "-s -d1"}, {"-j 3 -d9", "-d9"},
        {"-j1 -sd5", "-s -d5"}, {"-d9 -j 16", "-d9"},  {"-sj2 -d1", "-s -d1"},
        {"-d9 --", "-d9"},      {"-B 2m -d9", "-d9"},  {"-sB4M -d5", "-s -d5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ours);
        const std::string ref = Reference(c.nccopy);
        const std::string out = Path("out.nc");
        fs::remove(out);
        const ToolRun m = RunTool(Utility(), c.ours, input, out);
        ASSERT_EQ(m.exitCode, 0) << m.err;
        EXPECT_EQ(m.err, "");
        const Comparison cmp = CompareCopies(ref, out);
        EXPECT_TRUE(cmp.dumpsEqual) << cmp.dumpDiff;
        EXPECT_TRUE(cmp.chunksEqual) << cmp.chunkDiff;
        EXPECT_GT(cmp.chunks, 20U);
    }
    // Operands before the options, as getopt permutes them.
    const std::string out = Path("permuted.nc");
    const CommandResult r =
        mvtest::Run(Utility() + " " + ShellQuote(input) + " -s " + ShellQuote(out) + " -d5");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(CompareCopies(Reference("-s -d5"), out).chunksEqual);
}

// What only nccopy does goes to nccopy, with the same arguments less -j.
TEST_F(CopyOptions, OtherOptionsRunTheRealNccopy) {
    const struct {
        const char* ours;
        const char* nccopy;
        const char* kind;  // ncdump -k of the result
    } cases[] = {
        {"-j 4 -7 -d1", "-7 -d1", "netCDF-4 classic model"},
        {"-k classic", "-k classic", "classic"},
        {"-d1 -c rec:2,30,30", "-d1 -c rec:2,30,30", "netCDF-4"},
        {"-j2", "", "netCDF-4"},  // no -d: each variable keeps its compression
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ours);
        const std::string out = Path("out.nc");
        fs::remove(out);
        const ToolRun m = RunTool(Utility(), c.ours, input, out);
        ASSERT_EQ(m.exitCode, 0) << m.err;
        EXPECT_EQ(m.err, "");
        EXPECT_THAT(mvtest::Run("ncdump -k " + ShellQuote(out)).output,
                    ::testing::StartsWith(std::string(c.kind) + "\n"));
        const Comparison cmp = CompareCopies(Reference(c.nccopy), out);
        EXPECT_TRUE(cmp.dumpsEqual) << cmp.dumpDiff;
        EXPECT_TRUE(cmp.chunksEqual) << cmp.chunkDiff;
    }
    // A CDF-5 input, which only nccopy reads for copying.
    const std::string cdf5 = Path("cdf5.nc");
    ASSERT_EQ(mvtest::Run("nccopy -k cdf5 " + ShellQuote(input) + " " + ShellQuote(cdf5)).exitCode,
              0);
    const std::string out = Path("from-cdf5.nc");
    const ToolRun m = RunTool(Utility(), "-j 2 -d9", cdf5, out);
    ASSERT_EQ(m.exitCode, 0) << m.err;
    const std::string ref = Path("ref-cdf5.nc");
    ASSERT_EQ(RunTool("nccopy", "-d9", cdf5, ref).exitCode, 0);
    EXPECT_TRUE(CompareCopies(ref, out).dumpsEqual);
}

// A `nccopy` on PATH that is this utility (a link, as an installation might
// make) is passed over; with no other there is none to run.
TEST_F(CopyOptions, NeverRunsItselfAsNccopy) {
    const std::string bin = Path("bin");
    fs::create_directory(bin);
    fs::create_symlink(Utility(), bin + "/nccopy");
    const std::string out = Path("out.nc");
    const std::string path = "PATH=" + ShellQuote(bin + ":" + std::getenv("PATH"));
    const ToolRun m = RunTool(Utility(), "-7 -d1", input, out, path);
    ASSERT_EQ(m.exitCode, 0) << m.err;
    EXPECT_THAT(mvtest::Run("ncdump -k " + ShellQuote(out)).output,
                HasSubstr("netCDF-4 classic model"));
    fs::remove(out);
    // The link itself run as nccopy, with only itself to find.
    const ToolRun alone = RunTool(bin + "/nccopy", "-7 -d1", input, out, "PATH=" + ShellQuote(bin));
    ExpectFailure(alone, out, "nccopy is not on PATH");
}

TEST_F(CopyOptions, FailuresWriteOneLineAndNoOutput) {
    const std::string out = Path("out.nc");
    ExpectFailure(RunTool(Utility(), "-d9", Path("missing.nc"), out), out, "missing.nc");
    ExpectFailure(RunTool(Utility(), "-d9", input, Path("no/such/dir/out.nc")),
                  Path("no/such/dir/out.nc"), "out.nc");
    for (const char* bad : {"-j 0", "-j x", "-j -1", "-j 99999"}) {
        SCOPED_TRACE(bad);
        ExpectFailure(RunTool(Utility(), std::string(bad) + " -d9", input, out), out,
                      "invalid thread count");
    }
    for (const char* bad : {"-B 0", "-B x", "-B 1k", "-B 5q", "-B 9999999999999"}) {
        SCOPED_TRACE(bad);
        ExpectFailure(RunTool(Utility(), std::string(bad) + " -d9", input, out), out,
                      "invalid byte budget");
    }
    WriteFile(Path("text.nc"), "not a netCDF file\n");
    ExpectFailure(RunTool(Utility(), "-d9", Path("text.nc"), out), out, "text.nc");
    // A file already at the output path stays when the input cannot be read.
    WriteFile(out, "keep");
    EXPECT_EQ(RunTool(Utility(), "-d9", Path("missing.nc"), out).exitCode, 1);
    EXPECT_EQ(ReadFile(out), "keep");
}
