// morvane-nccopy where a copy can fail: names longer than netCDF's limit, a
// file size limit, a pool thread out of memory, one chunk larger than the
// byte budget. Every failure is exit status 1, one line, no output left, no
// crash; what copies is what netCDF reads from the input. Also what goes to
// nccopy (-d0 of netCDF-3 inputs) and inputs named /proc/self/fd/N.
#include "CopySupport.h"

#include <netcdf.h>

#include <filesystem>
#include <fstream>
#include <sys/statvfs.h>

using namespace mvtest;
using namespace mvcopytest;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSide = 2048;

class CopyFaults : public TempDirTest {
protected:
    // A 2048 x 2048 int field (16 MiB, about 1.7 MiB deflated at -d9).
    std::string Field() {
        std::string path = Path("field.nc");
        int nc = 0;
        int dims[2];
        int v = 0;
        EXPECT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR);
        nc_def_dim(nc, "y", kSide, &dims[0]);
        nc_def_dim(nc, "x", kSide, &dims[1]);
        nc_def_var(nc, "v", NC_INT, 2, dims, &v);
        nc_enddef(nc);
        std::vector<int> values(kSide * kSide);
        std::uint32_t h = 1;
        for (std::size_t i = 0; i < values.size(); ++i) {
            h = h * 1103515245U + 12345U;
            values[i] = static_cast<int>((h >> 16) % 1000 + i % kSide);
        }
        EXPECT_EQ(nc_put_var_int(nc, v, values.data()), NC_NOERR);
        EXPECT_EQ(nc_close(nc), NC_NOERR);
        return path;
    }

    // Status 1, one line naming `text`, no output, no crash.
    static void ExpectFailure(const ToolRun& r, const std::string& out, const std::string& text) {
        EXPECT_EQ(r.exitCode, 1) << r.err;
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_THAT(r.err, ::testing::StartsWith("morvane-nccopy: "));
        EXPECT_THAT(r.err, HasSubstr(text));
        EXPECT_FALSE(Exists(out));
    }
};

}  // namespace

// netCDF lists attribute names of HDF5 files whole (here 300 and 5,000
// bytes) but cannot define one that long: the copy fails cleanly, as
// nccopy's does, without overrunning a name buffer (the sanitizer builds
// would see it).
TEST_F(CopyFaults, AttributeNamesPastNetcdfsLimit) {
    const std::string input = std::string(MORVANE_SOURCE_DIR) + "/tests/data/long-att-names.nc";
    const std::string out = Path("out.nc");
    const ToolRun m = RunTool(Utility(), "-d1", input, out);
    ExpectFailure(m, out, "(300 bytes): NetCDF: NC_MAX_NAME exceeded");
    EXPECT_NE(RunTool("nccopy", "-d1", input, Path("ref.nc")).exitCode, 0);
}

// A write refused with EFBIG (SIGXFSZ ignored): HDF5's own message, and the
// file HDF5 could not close does not crash the exit.
TEST_F(CopyFaults, FileSizeLimit) {
    if (mvtest::Run("command -v prlimit").exitCode != 0) GTEST_SKIP() << "prlimit is not installed";
    const std::string input = Field();
    const std::string out = Path("out.nc");
    for (const char* limit : {"200000", "1000000"}) {
        SCOPED_TRACE(limit);
        const ToolRun m = RunTool(Utility(), "-d1", input, out,
                                  std::string("trap '' XFSZ; exec prlimit --fsize=") + limit);
        ExpectFailure(m, out, "File too large");
    }
}

// A pool thread whose zlib cannot allocate (a preloaded allocator refuses
// 64 KiB or more off the main thread): one line naming the variable.
TEST_F(CopyFaults, WorkerOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers own malloc";
#endif
    const std::string input = Field();
    const std::string out = Path("out.nc");
    const ToolRun m = RunTool(Utility(), "-j 4 -d9", input, out,
                              "LD_PRELOAD=" + ShellQuote(MORVANE_FAILING_MALLOC));
    ExpectFailure(m, out, "v: out of memory");
}

// One chunk of 1 GiB under a 64 MiB budget runs alone; a variable never
// written makes it cheap (netCDF reads its fill).
TEST_F(CopyFaults, HeavyChunkOverTheBudget) {
#if defined(__SANITIZE_ADDRESS__)
    // The utility holds the chunk and HDF5's copy of it: with ASan's shadow
    // and redzones that does not fit a 32-bit address space.
    if (sizeof(void*) == 4) GTEST_SKIP() << "a 1 GiB chunk does not fit beside ASan in 32 bits";
#endif
    struct statvfs fsInfo {};
    if (::statvfs(dir.c_str(), &fsInfo) == 0 &&
        static_cast<unsigned long long>(fsInfo.f_bavail) * fsInfo.f_frsize < (64ULL << 20)) {
        GTEST_SKIP() << "less than 64 MiB free in " << dir;
    }
    std::ifstream meminfo("/proc/meminfo");
    for (std::string key; meminfo >> key;) {
        unsigned long long kib = 0;
        meminfo >> kib;
        if (key == "MemAvailable:" && kib < (3ULL << 20)) {
            GTEST_SKIP() << "less than 3 GiB of memory available";
        }
        meminfo.ignore(256, '\n');
    }
    const std::string input = Path("huge.nc");
    int nc = 0;
    int dims[2];
    int v = 0;
    ASSERT_EQ(nc_create(input.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR);
    nc_def_dim(nc, "y", 16384, &dims[0]);
    nc_def_dim(nc, "x", 16384, &dims[1]);
    nc_def_var(nc, "v", NC_INT, 2, dims, &v);
    const std::size_t chunk[2] = {16384, 16384};
    ASSERT_EQ(nc_def_var_chunking(nc, v, NC_CHUNKED, chunk), NC_NOERR);
    ASSERT_EQ(nc_close(nc), NC_NOERR);
    const std::string out = Path("out.nc");
    const ToolRun m = RunTool(Utility(), "-B 64m -j 2 -d1", input, out);
    ASSERT_EQ(m.exitCode, 0) << m.err;
    EXPECT_EQ(m.err, "");
    const std::vector<StoredChunk> chunks = StoredChunks(out);
    ASSERT_EQ(chunks.size(), 1U);
    ASSERT_EQ(nc_open(out.c_str(), NC_NOWRITE, &nc), NC_NOERR);
    // Rows at both ends and the middle read the fill.
    for (std::size_t row : {std::size_t{0}, std::size_t{8191}, std::size_t{16383}}) {
        std::vector<int> values(16384, 0);
        const std::size_t start[2] = {row, 0};
        const std::size_t count[2] = {1, 16384};
        ASSERT_EQ(nc_get_vara_int(nc, 0, start, count, values.data()), NC_NOERR);
        EXPECT_EQ(std::count(values.begin(), values.end(), NC_FILL_INT), 16384) << row;
    }
    nc_close(nc);
}

// -d0 of a netCDF-3 input keeps its format, as nccopy's does: it goes to
// nccopy, whose copy this is byte for byte.
TEST_F(CopyFaults, UndeflatedNetcdf3StaysNetcdf3) {
    const std::string cdl = Path("in.cdl");
    WriteFile(cdl,
              "netcdf in { dimensions: time = UNLIMITED ; x = 4 ; variables: int v(time, x) ; "
              "v:units = \"m\" ; double s ; data: v = 1, 2, 3, 4, 5, 6, 7, 8 ; s = 2.5 ; }\n");
    for (const auto& [kind, shown] : {std::pair<const char*, const char*>{"classic", "classic"},
                                      {"64-bit-offset", "64-bit offset"}}) {
        SCOPED_TRACE(kind);
        const std::string input = Path(std::string(kind) + ".nc");
        ASSERT_EQ(mvtest::Run("ncgen -k " + std::string(kind) + " -o " + ShellQuote(input) + " " +
                              ShellQuote(cdl))
                      .exitCode,
                  0);
        const std::string ours = Path(std::string(kind) + "-ours.nc");
        const std::string ref = Path(std::string(kind) + "-ref.nc");
        const ToolRun m = RunTool(Utility(), "-d0", input, ours);
        ASSERT_EQ(m.exitCode, 0) << m.err;
        EXPECT_EQ(m.err, "");
        ASSERT_EQ(RunTool("nccopy", "-d0", input, ref).exitCode, 0);
        EXPECT_EQ(mvtest::Run("ncdump -k " + ShellQuote(ours)).output, std::string(shown) + "\n");
        EXPECT_TRUE(ReadFile(ours) == ReadFile(ref));
        // With a level it is netCDF-4 classic model, as nccopy makes it.
        fs::remove(ours);
        ASSERT_EQ(RunTool(Utility(), "-d1", input, ours).exitCode, 0);
        EXPECT_EQ(mvtest::Run("ncdump -k " + ShellQuote(ours)).output, "netCDF-4 classic model\n");
    }
}

// Compress hands the utility descriptors: /proc/self/fd/N as the input and
// as the output's directory.
TEST_F(CopyFaults, DescriptorPaths) {
    const std::string input = Field();
    const std::string ref = Path("ref.nc");
    ASSERT_EQ(RunTool("nccopy", "-d1", input, ref).exitCode, 0);
    fs::create_directory(Path("private"));
    const CommandResult r =
        mvtest::Run(ShellQuote(Utility()) + " -d1 /proc/self/fd/5 /proc/self/fd/6/out.nc 5<" +
                    ShellQuote(input) + " 6<" + ShellQuote(Path("private")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Comparison c = CompareCopies(ref, Path("private/out.nc"));
    EXPECT_TRUE(c.dumpsEqual) << c.dumpDiff;
    EXPECT_TRUE(c.chunksEqual) << c.chunkDiff;
}
