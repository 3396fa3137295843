// Valid files that only the library's own work could break, and a damaged
// file whose close fails: each reads, writes and closes as through netCDF
// alone. The HDF5 files come from tests/data/make-fault-files.c.
#include "TestSupport.h"

#include "ChunkCache.h"

#include <netcdf.h>
#include <valgrind/valgrind.h>

#include <string>
#include <utility>
#include <vector>

using namespace mvtest;
using Morvane::NcConverter;
using ::testing::ElementsAreArray;

namespace {

// x(r, c) beside dimension x: netCDF stores the variable as
// "_nc4_non_coord_x". Its row of chunks (32 MiB) is past netCDF's default
// cache, so a read of part of a chunk sizes the cache. y(y) is a coordinate
// variable, x0(x) a plain one.
constexpr const char* kNonCoordCdl = R"(netcdf noncoord {
dimensions:
    x = 3 ;
    y = 2 ;
    r = 2 ;
    c = 4194304 ;
variables:
    double x(r, c) ;
        x:_ChunkSizes = 1, 1048576 ;
        x:_DeflateLevel = 1 ;
    int y(y) ;
    int x0(x) ;
data:
    y = 10, 20 ;
    x0 = 1, 2, 3 ;
}
)";

constexpr int kRows = 2;
constexpr int kColumns = 4194304;

class FileFaults : public TempDirTest {
protected:
    // The committed file, and in the 64-bit build the same made afresh.
    std::vector<std::string> Files(const std::string& name) {
        std::vector<std::string> files = {std::string(MORVANE_SOURCE_DIR) + "/tests/data/" + name};
#ifdef MORVANE_FAULT_FILES_GENERATOR
        const std::string chunked = Path("long-chunked-name.nc");
        const std::string damaged = Path("close-fails.nc");
        const CommandResult r = mvtest::Run(ShellQuote(MORVANE_FAULT_FILES_GENERATOR) + " " +
                                            ShellQuote(chunked) + " " + ShellQuote(damaged));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        files.push_back(Path(name));
#endif
        return files;
    }
};

// A section read straight through netCDF.
std::vector<double> NcReadDoubles(const std::string& path, int varid, std::vector<size_t> start,
                                  std::vector<size_t> count) {
    int nc = 0;
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR);
    std::size_t n = 1;
    for (const std::size_t c : count) n *= c;
    std::vector<double> values(n);
    EXPECT_EQ(nc_get_vara_double(nc, varid, start.data(), count.data(), values.data()), NC_NOERR);
    EXPECT_EQ(nc_close(nc), NC_NOERR);
    return values;
}

TEST_F(FileFaults, VariableNamedLikeADimensionReadsAsThroughNetcdf) {
    const std::string path = Path("noncoord.nc");
    NcgenText(kNonCoordCdl, path);
    {
        // Some values in the first and the last chunk, written by netCDF.
        int nc = 0;
        ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &nc), NC_NOERR);
        std::vector<double> band(50);
        for (std::size_t i = 0; i < band.size(); ++i) band[i] = 0.5 * static_cast<double>(i);
        const std::size_t start0[] = {0, 0};
        const std::size_t start1[] = {1, kColumns - 50};
        const std::size_t count[] = {1, 50};
        EXPECT_EQ(nc_put_vara_double(nc, 0, start0, count, band.data()), NC_NOERR);
        EXPECT_EQ(nc_put_vara_double(nc, 0, start1, count, band.data()), NC_NOERR);
        ASSERT_EQ(nc_close(nc), NC_NOERR);
    }
    NcConverter nc;
    nc.Open(path);
    const std::int32_t x = nc.InqVarId("x");
    EXPECT_THAT(nc.GetVaraDouble(x, {0, 0}, {1, 50}),
                ElementsAreArray(NcReadDoubles(path, x, {0, 0}, {1, 50})));
    EXPECT_THAT(nc.GetVaraDouble(x, {1, kColumns - 60}, {1, 60}),
                ElementsAreArray(NcReadDoubles(path, x, {1, kColumns - 60}, {1, 60})));
    EXPECT_THAT(nc.GetVaraInt(nc.InqVarId("x0"), {0}, {3}), ElementsAreArray({1, 2, 3}));
    EXPECT_THAT(nc.GetVaraInt(nc.InqVarId("y"), {0}, {2}), ElementsAreArray({10, 20}));
    nc.Close(false);
}

TEST_F(FileFaults, VariableNamedLikeADimensionWritesAsThroughNetcdf) {
    const std::string path = Path("w.nc");
    std::vector<double> band(50);
    for (std::size_t i = 0; i < band.size(); ++i) band[i] = 1.0 + static_cast<double>(i);
    {
        NcConverter nc;
        nc.Create(path);
        nc.DefDim("x", 3);
        nc.DefDim("r", kRows);
        nc.DefDim("c", kColumns);
        nc.DefVar("x", NcConverter::NcType::DOUBLE, {"r", "c"});
        nc.DefVarChunking("x", {1, 1048576});
        nc.DefVarDeflate("x", 1, false);
        nc.EndDef();
        nc.PutVaraDouble("x", {0, 10}, {1, 50}, band);
        nc.PutVaraDouble("x", {1, kColumns - 50}, {1, 50}, band);
        nc.Close(false);
    }
    EXPECT_THAT(NcReadDoubles(path, 0, {0, 10}, {1, 50}), ElementsAreArray(band));
    EXPECT_THAT(NcReadDoubles(path, 0, {1, kColumns - 50}, {1, 50}), ElementsAreArray(band));
    const std::vector<NcDimInfo> dims = NcDims(path);
    ASSERT_EQ(dims.size(), 3U);
    EXPECT_EQ(dims[0].len, 3U);  // the dimension's own dataset is untouched
}

// netCDF keeps the 300-byte name cut at 256 bytes; a reopen by that name
// would find no dataset, and the file could then be neither read nor closed.
TEST_F(FileFaults, CutNameOfAChunkedVariableReadsAndCloses) {
    if (RUNNING_ON_VALGRIND) {
        GTEST_SKIP() << "netCDF's open of a cut name reads uninitialised stack bytes, which "
                        "memcheck reports; the sanitizer builds run this test";
    }
    std::vector<double> expected(60, 0.0);
    for (std::size_t i = 0; i < 50; ++i) expected[i] = 1.0 + static_cast<double>(i);
    for (const std::string& file : Files("long-chunked-name.nc")) {
        SCOPED_TRACE(file);
        const int fds = OpenFdCount();
        for (int round = 0; round < 20; ++round) {
            NcConverter nc;
            nc.Open(file);
            ASSERT_EQ(nc.InqVarName(0), std::string(256, 'w'));
            ASSERT_THAT(nc.GetVaraDouble(0, {0, 0}, {1, 60}), ElementsAreArray(expected));
            nc.Close(false);
        }
        EXPECT_EQ(OpenFdCount(), fds);
        EXPECT_THAT(NcReadDoubles(file, 0, {0, 0}, {1, 60}), ElementsAreArray(expected));
    }
}

// netCDF cannot read the global attribute (HDF5's time type); after that its
// nc_close fails halfway and a second one works on freed memory. The error
// raises once, and the object then holds no file, whichever way it lets go.
TEST_F(FileFaults, FailedCloseIsNeverRetried) {
    for (const std::string& file : Files("close-fails.nc")) {
        SCOPED_TRACE(file);
        const auto opened = [&] {
            NcConverter nc;
            nc.Open(file);
            EXPECT_THAT(Catch([&] { nc.InqGlobalAttCount(); }),
                        IsNcException(Code::NC_ERR, NC_EATTMETA,
                                      NcText(NC_EATTMETA, "can not inquire attribute count."),
                                      "InqGlobalAttCount"));
            return nc;
        };
        {
            NcConverter nc = opened();
            const Morvane::NcException e = Catch([&] { nc.Close(true); });
            EXPECT_THAT(e, IsNcException(Code::NC_ERR, NC_EINVAL, NcText(NC_EINVAL), "Close"));
            ExpectRaisingLine(e, "Close");
            EXPECT_NO_THROW(nc.Close(false));  // holds no file
            EXPECT_THAT(
                Catch([&] { nc.InqDimCount(); }),
                IsNcException(Code::NC_ERR, NC_EBADID,
                              NcText(NC_EBADID, "can not inquire dim count."), "InqDimCount"));
            EXPECT_THAT(PrivateDirsIn(dir), ::testing::IsEmpty());  // no compression began
        }
        // The destructor, a new file and a move onto the object each close
        // it once (errors swallowed), and the object goes on.
        { NcConverter nc = opened(); }
        {
            NcConverter nc = opened();
            NcWriteInts(Path("ok.nc"), "v", {4, 5});
            nc.Open(Path("ok.nc"));
            EXPECT_EQ(nc.InqVarCount(), 1);
            nc = opened();
            nc = NcConverter();
            EXPECT_NO_THROW(nc.Close(false));
        }
    }
}

// The rule of the sizing, on each kind of variable netCDF names.
TEST_F(FileFaults, ChunkCacheIsSizedOnlyWhereTheReopenFindsTheVariable) {
    if (RUNNING_ON_VALGRIND) {
        GTEST_SKIP() << "netCDF's open of a cut name reads uninitialised stack bytes, which "
                        "memcheck reports; the sanitizer builds run this test";
    }
    const std::string path = Path("noncoord.nc");
    NcgenText(kNonCoordCdl, path);
    std::vector<char> names(std::size_t{64} * 1024 + 1);
    int nc = 0;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR);
    const std::vector<std::pair<const char*, bool>> cases = {
        {"x", false}, {"y", true}, {"x0", true}};
    for (const auto& [name, reopens] : cases) {
        int varid = -1;
        ASSERT_EQ(nc_inq_varid(nc, name, &varid), NC_NOERR) << name;
        EXPECT_EQ(Morvane::chunkcache::ReopensOwnDataset(nc, varid, names.data()), reopens) << name;
    }
    EXPECT_FALSE(Morvane::chunkcache::ReopensOwnDataset(nc, 99, names.data()));
    ASSERT_EQ(nc_close(nc), NC_NOERR);
    for (const std::string& file : Files("long-chunked-name.nc")) {
        ASSERT_EQ(nc_open(file.c_str(), NC_NOWRITE, &nc), NC_NOERR);
        EXPECT_FALSE(Morvane::chunkcache::ReopensOwnDataset(nc, 0, names.data())) << file;
        ASSERT_EQ(nc_close(nc), NC_NOERR);
    }
}

}  // namespace
