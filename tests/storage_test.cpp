// Storage people can choose and see: quantization, szip, filters checked
// after netCDF accepted them, the storage inquiries and the chunk cache,
// each written by the library and checked through netCDF's own inquiries
// and ncdump -s.
#include "TestSupport.h"

#include "FilterHook.h"

#include <netcdf.h>
#include <netcdf_filter.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Type = NcConverter::NcType;
using Morvane::NcQuantize;
using Morvane::NcStorage;

namespace {

class Storage : public TempDirTest {};

// A smooth field with noise in its last digits, as measured data has.
std::vector<float> Field(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i);
        // The values stay between about 265 and 295. They are positive and have three digits
        // before the decimal point, which the tolerance for the quantized data relies on when it
        // takes log10.
        v[i] = static_cast<float>(280.0 + 15.0 * std::sin(x / 50.0) + 0.001 * std::cos(x * 7.3));
    }
    return v;
}

// netCDF's own answers about variable `var` of the file at `path`.
struct NcStorageInfo {
    int shuffle = 0, deflate = 0, level = 0;
    // -1 is no storage kind of netCDF, whereas 0 is NC_CHUNKED, so a field that was never filled
    // cannot pass for a real answer. The same holds for endian below.
    int storage = -1;
    std::vector<std::size_t> chunks;
    std::vector<unsigned> filters;
    int quantize = 0, nsd = 0;
    int endian = -1;
};

// Opens the file through a handle of its own, so the writer must have closed it first. The checks
// are EXPECT and not ASSERT because the fatal form can be used only in functions returning void.
NcStorageInfo NcInqStorage(const std::string& path, const std::string& var) {
    NcStorageInfo s;
    int nc = 0;
    int v = 0;
    int ndims = 0;
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR);
    EXPECT_EQ(nc_inq_varid(nc, var.c_str(), &v), NC_NOERR);
    nc_inq_varndims(nc, v, &ndims);
    nc_inq_var_deflate(nc, v, &s.shuffle, &s.deflate, &s.level);
    // netCDF writes one chunk size for each dimension into the caller's array, so the vector must
    // have its full length before the call. For a scalar it stays empty.
    s.chunks.resize(static_cast<std::size_t>(ndims));
    nc_inq_var_chunking(nc, v, &s.storage, s.chunks.data());
    std::size_t n = 0;
    // Asked twice: with a null array netCDF gives only the number of filters, then the second call
    // fills a vector of that size. The second call is skipped when there are none.
    nc_inq_var_filter_ids(nc, v, &n, nullptr);
    s.filters.resize(n);
    if (n != 0) nc_inq_var_filter_ids(nc, v, &n, s.filters.data());
    nc_inq_var_quantize(nc, v, &s.quantize, &s.nsd);
    nc_inq_var_endian(nc, v, &s.endian);
    nc_close(nc);
    return s;
}

// -h leaves out the data and -s adds the special attributes, such as _ChunkSizes, that describe
// storage. The command's output is shown if it fails.
std::string NcDumpHs(const std::string& path) {
    const CommandResult r = Run("ncdump -hs " + ShellQuote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

}  // namespace

TEST_F(Storage, EveryChoiceIsWrittenAndReadBackAsNetcdfSeesIt) {
    const std::string path = Path("s.nc");
    const std::vector<float> field = Field(std::size_t{64} * 64);
    {
        NcConverter nc;
        nc.Create(path);
        nc.DefDim("y", 64);
        nc.DefDim("x", 64);
        nc.DefVar("plain", Type::FLOAT, {"y", "x"});
        nc.DefVar("deflated", Type::FLOAT, {"y", "x"});
        nc.DefVarDeflate("deflated", 5, true);
        nc.DefVarChunking("deflated", {16, 32});
        nc.DefVar("szip", Type::INT, {"y", "x"});
        nc.DefVarSzip("szip", NC_SZIP_NN, 8);
        nc.DefVar("checked", Type::DOUBLE, {"y", "x"});
        // The checksum is asked for before deflate, and the pipeline read back below has them in
        // that same order.
        nc.DefVarFilter("checked", H5Z_FILTER_FLETCHER32, {});
        nc.DefVarDeflate("checked", 1, false);
        nc.DefVar("groomed", Type::FLOAT, {"y", "x"});
        nc.DefVarQuantize("groomed", NcQuantize::BITGROOM, 3);
        nc.DefVar("rounded", Type::DOUBLE, {"y", "x"});
        // BITROUND counts significant bits, while BITGROOM above counts significant decimal
        // digits, so 12 and 3 are not on one scale.
        nc.DefVarQuantize("rounded", NcQuantize::BITROUND, 12);
        nc.DefVar("scalar", Type::INT, {});
        nc.EndDef();
        // The conversion cuts off the fraction, which gives szip an INT field of the same shape.
        std::vector<std::int32_t> ints(field.begin(), field.end());
        // Only four variables get values. The settings of "checked", "rounded" and "scalar" belong
        // to their definitions and can be inquired without data.
        nc.PutVaraFloat("plain", {0, 0}, {64, 64}, field);
        nc.PutVaraFloat("deflated", {0, 0}, {64, 64}, field);
        nc.PutVaraInt("szip", {0, 0}, {64, 64}, ints);
        nc.PutVaraFloat("groomed", {0, 0}, {64, 64}, field);
        // Close(true) is what brings a variable to deflate level 9 in the smoke test. With false
        // the choices made above must come through as they are.
        nc.Close(false);
    }
    // netCDF's own inquiries.
    const NcStorageInfo plain = NcInqStorage(path, "plain");
    // A variable of fixed size with neither a filter nor chunk sizes is stored contiguously.
    EXPECT_EQ(plain.storage, NC_CONTIGUOUS);
    EXPECT_THAT(plain.filters, IsEmpty());
    const NcStorageInfo deflated = NcInqStorage(path, "deflated");
    EXPECT_EQ(deflated.storage, NC_CHUNKED);
    EXPECT_THAT(deflated.chunks, ElementsAre(16U, 32U));
    EXPECT_EQ(deflated.level, 5);
    EXPECT_EQ(deflated.shuffle, 1);
    EXPECT_THAT(NcInqStorage(path, "szip").filters, ElementsAre(H5Z_FILTER_SZIP));
    EXPECT_THAT(NcInqStorage(path, "checked").filters,
                ElementsAre(H5Z_FILTER_FLETCHER32, H5Z_FILTER_DEFLATE));
    const NcStorageInfo groomed = NcInqStorage(path, "groomed");
    EXPECT_EQ(groomed.quantize, NC_QUANTIZE_BITGROOM);
    EXPECT_EQ(groomed.nsd, 3);
    EXPECT_EQ(NcInqStorage(path, "rounded").quantize, NC_QUANTIZE_BITROUND);
    // ncdump -s shows the same.
    const std::string dump = NcDumpHs(path);
    EXPECT_THAT(dump, HasSubstr("deflated:_ChunkSizes = 16, 32 ;"));
    EXPECT_THAT(dump, HasSubstr("deflated:_Shuffle = \"true\" ;"));
    EXPECT_THAT(dump, HasSubstr("deflated:_DeflateLevel = 5 ;"));
    // The attribute lists the filter id and then its parameters: 4 is szip, 32 is NC_SZIP_NN and 8
    // the pixels per block.
    EXPECT_THAT(dump, HasSubstr("szip:_Filter = \"4,32,8\" ;"));
    EXPECT_THAT(dump, HasSubstr("checked:_Fletcher32 = \"true\" ;"));
    // ncdump names the two attributes by their unit: digits for BitGroom, bits for BitRound.
    EXPECT_THAT(dump, HasSubstr("groomed:_QuantizeBitGroomNumberOfSignificantDigits = 3 ;"));
    EXPECT_THAT(dump, HasSubstr("rounded:_QuantizeBitRoundNumberOfSignificantBits = 12 ;"));
    EXPECT_THAT(dump, HasSubstr("plain:_Storage = \"contiguous\" ;"));

    // The library's inquiries say the same, on the file opened for reading.
    NcConverter nc;
    // A new object on the closed file, so the answers below come from what was stored and not from
    // what the writer remembers.
    nc.Open(path);
    const std::int32_t p = nc.InqVarId("plain");
    const std::int32_t d = nc.InqVarId("deflated");
    const std::int32_t sz = nc.InqVarId("szip");
    const std::int32_t c = nc.InqVarId("checked");
    const std::int32_t g = nc.InqVarId("groomed");
    const std::int32_t r = nc.InqVarId("rounded");
    const std::int32_t s = nc.InqVarId("scalar");
    const Morvane::NcDeflate dp = nc.InqVarDeflate(p);
    EXPECT_FALSE(dp.deflate || dp.shuffle || dp.level != 0);
    const Morvane::NcDeflate dd = nc.InqVarDeflate(d);
    EXPECT_TRUE(dd.deflate && dd.shuffle && dd.level == 5);
    EXPECT_EQ(nc.InqVarChunking(p).storage, NcStorage::CONTIGUOUS);
    // Contiguous storage has no chunks, so the library gives an empty list instead of one size per
    // dimension.
    EXPECT_THAT(nc.InqVarChunking(p).sizes, IsEmpty());
    EXPECT_EQ(nc.InqVarChunking(d).storage, NcStorage::CHUNKED);
    EXPECT_THAT(nc.InqVarChunking(d).sizes, ElementsAre(16, 32));
    EXPECT_EQ(nc.InqVarChunking(s).storage, NcStorage::CONTIGUOUS);
    const auto filters = nc.InqVarFilters(d);
    ASSERT_EQ(filters.size(), 2U);  // pipeline order: shuffle, then deflate
    EXPECT_EQ(filters[0].id, H5Z_FILTER_SHUFFLE);
    EXPECT_THAT(filters[0].params, ElementsAre(4U));  // HDF5 keeps the element size
    EXPECT_EQ(filters[1].id, H5Z_FILTER_DEFLATE);
    EXPECT_THAT(filters[1].params, ElementsAre(5U));
    const auto szip = nc.InqVarFilters(sz);
    ASSERT_EQ(szip.size(), 1U);
    EXPECT_EQ(szip[0].id, H5Z_FILTER_SZIP);
    // The same two numbers that ncdump shows after the filter id: the option mask 32 and 8 pixels
    // per block.
    EXPECT_THAT(szip[0].params, ElementsAre(32U, 8U));
    ASSERT_EQ(nc.InqVarFilters(c).size(), 2U);
    EXPECT_EQ(nc.InqVarFilters(c)[0].id, H5Z_FILTER_FLETCHER32);
    EXPECT_THAT(nc.InqVarFilters(p), IsEmpty());
    EXPECT_EQ(nc.InqVarQuantize(g).mode, NcQuantize::BITGROOM);
    EXPECT_EQ(nc.InqVarQuantize(g).digits, 3);
    EXPECT_EQ(nc.InqVarQuantize(r).mode, NcQuantize::BITROUND);
    // The field is called digits for every mode, but with BITROUND it holds the number of bits.
    EXPECT_EQ(nc.InqVarQuantize(r).digits, 12);
    EXPECT_EQ(nc.InqVarQuantize(p).mode, NcQuantize::NONE);
    EXPECT_EQ(nc.InqVarEndian(p), Morvane::NcEndian::LITTLE);
    // The data read back: exact where nothing is lossy, within 3 digits
    // where quantized.
    EXPECT_EQ(nc.GetVaraFloat(d, {0, 0}, {64, 64}), field);
    const std::vector<float> q = nc.GetVaraFloat(g, {0, 0}, {64, 64});
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Half a unit of the third significant digit. For 280, log10 is about 2.45, its floor 2,
        // and 10^(2 - 2) = 1, so the error may be at most 0.5. ASSERT stops at the first bad
        // value, since up to 4096 messages would help nobody.
        ASSERT_LE(std::fabs(q[i] - field[i]),
                  0.5 * std::pow(10.0, std::floor(std::log10(field[i])) - 2))
            << i;
    }
}

TEST_F(Storage, NetcdfJudgesTheChoicesItRefuses) {
    NcConverter nc;
    nc.Create(Path("r.nc"));
    // The variables get the ids 0 for "i" and 1 for "f"; the checks after the loop ask about id 1.
    nc.DefDim("x", 64);
    nc.DefVar("i", Type::INT, {"x"});
    nc.DefVar("f", Type::FLOAT, {"x"});
    // A float carries about 7 significant decimal digits, so 8 are refused. Szip needs an even
    // number of pixels per block, 32 at most, which rules out 7 and 64. The cast to mode 7 hands
    // netCDF a value outside the enumeration, so that netCDF is the one to judge it.
    const struct {
        const char* name;
        std::function<void()> op;
        int status;
        const char* func;
    } cases[] = {
        {"quantize an int", [&] { nc.DefVarQuantize("i", NcQuantize::BITGROOM, 3); }, NC_EINVAL,
         "DefVarQuantize"},
        {"8 digits of a float", [&] { nc.DefVarQuantize("f", NcQuantize::GRANULARBR, 8); },
         NC_EINVAL, "DefVarQuantize"},
        {"mode 7", [&] { nc.DefVarQuantize("f", static_cast<NcQuantize>(7), 3); }, NC_EINVAL,
         "DefVarQuantize"},
        {"szip with odd pixels", [&] { nc.DefVarSzip("i", NC_SZIP_NN, 7); }, NC_EINVAL,
         "DefVarSzip"},
        {"szip with 64 pixels", [&] { nc.DefVarSzip("i", NC_SZIP_EC, 64); }, NC_EINVAL,
         "DefVarSzip"},
        {"bzip2 without its plugin", [&] { nc.DefVarFilter("f", 307, {9}); }, NC_ENOFILTER,
         "DefVarFilter"},
        {"zstandard without its plugin", [&] { nc.DefVarFilter("f", 32015, {3}); }, NC_ENOFILTER,
         "DefVarFilter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(Catch(c.op), IsNcException(Code::NC_ERR, c.status, NcText(c.status), c.func));
    }
    // The name is resolved first, so an unknown variable gives the library's own error and no
    // netCDF status.
    EXPECT_THAT(Catch([&] { nc.DefVarSzip("nope", NC_SZIP_NN, 8); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("nope"), "GetId"));
    // Nothing of it was defined.
    EXPECT_THAT(nc.InqVarFilters(1), IsEmpty());
    EXPECT_EQ(nc.InqVarQuantize(1).mode, NcQuantize::NONE);
    nc.EndDef();
    // The same call would be valid in define mode. Once EndDef has created the variable, netCDF no
    // longer accepts a change to its storage.
    EXPECT_THAT(Catch([&] { nc.DefVarQuantize("f", NcQuantize::BITROUND, 5); }),
                IsNcException(Code::NC_ERR, NC_ELATEDEF, NcText(NC_ELATEDEF), "DefVarQuantize"));
}

TEST_F(Storage, FilterAvailableAsksTheOpenFile) {
    NcConverter nc;
    // No file has been created or opened on this object yet, so there is no valid file id to ask
    // with.
    EXPECT_THAT(
        Catch([&] { nc.FilterAvailable(1); }),
        IsNcException(Code::NC_ERR, NC_EBADID, HasSubstr(NcText(NC_EBADID)), "FilterAvailable"));
    nc.Create(Path("a.nc"));
    for (const unsigned id : {1U, 2U, 3U, 4U}) {  // deflate, shuffle, fletcher32, szip
        EXPECT_TRUE(nc.FilterAvailable(id)) << id;
    }
    // No plugin path is set for this process: bzip2, blosc, zstandard.
    for (const unsigned id : {307U, 32001U, 32015U}) EXPECT_FALSE(nc.FilterAvailable(id)) << id;
}

// netCDF 4.9.0's nc_def_var_zstandard without its plugin reports success and
// applies nothing: put in place of the definitions through the seam, it
// shows that the library reads the pipeline back and refuses.
TEST_F(Storage, AFilterReportedButNotAppliedIsRefused) {
    // Sets the hook for one scope. The destructor clears it even when an assertion or an exception
    // leaves the block early, so the definitions that follow, here and in later tests, run without
    // it.
    struct Hook {
        Hook() {
            Morvane::detail::SetFilterDefineHook(
                [](int ncid, int varid) noexcept { return nc_def_var_zstandard(ncid, varid, 3); });
        }
        ~Hook() { Morvane::detail::SetFilterDefineHook(nullptr); }
    };
    NcConverter nc;
    nc.Create(Path("z.nc"));
    nc.DefDim("x", 8);
    nc.DefVar("v", Type::FLOAT, {"x"});
    {
        // The object needs a name: an unnamed temporary would be destroyed at the end of the
        // statement, and the hook would be gone before the calls below.
        const Hook hook;
        // The hook tries zstandard whatever was asked for. The message still names filter 307, the
        // one the caller requested and the one missing when the pipeline is read back.
        const NcException filter = Catch([&] { nc.DefVarFilter("v", 307, {9}); });
        EXPECT_THAT(filter,
                    IsNcException(Code::NATIVE_ERR, 0,
                                  "variable \"v\": filter 307 was not applied.", "DefVarFilter"));
        ExpectRaisingLine(filter, "CheckFilterApplied: was not applied");
        // DefVarDeflate goes through the same seam and the same check; filter 1 is deflate.
        EXPECT_THAT(Catch([&] { nc.DefVarDeflate("v", 4, false); }),
                    IsNcException(Code::NATIVE_ERR, 0, "variable \"v\": filter 1 was not applied.",
                                  "DefVarDeflate"));
    }
    EXPECT_THAT(nc.InqVarFilters(0), IsEmpty());
    // Without the fault both are applied and pass the check.
    nc.DefVarDeflate("v", 4, true);
    nc.DefVarFilter("v", H5Z_FILTER_FLETCHER32, {});
    // Deflate with shuffle counts as two filters, and the checksum makes three.
    EXPECT_EQ(nc.InqVarFilters(0).size(), 3U);
    nc.Close(false);
    // netCDF puts fletcher32 first, wherever it was asked for.
    EXPECT_THAT(NcInqStorage(Path("z.nc"), "v").filters,
                ElementsAre(H5Z_FILTER_FLETCHER32, H5Z_FILTER_SHUFFLE, H5Z_FILTER_DEFLATE));
}

// The section reads size the chunk cache of a chunked variable whose row of
// chunks is larger than its cache; a caller's own setting wins over that for
// the variable until the file is closed.
TEST_F(Storage, TheCallersChunkCacheWinsUntilClose) {
    const std::string path = Path("c.nc");
    {
        NcConverter nc;
        nc.Create(path);
        nc.DefDim("y", 64);
        nc.DefDim("x", 1200000);
        nc.DefVar("v", Type::FLOAT, {"y", "x"});
        // One chunk spans 4 rows of 1200000 floats: 4 * 1200000 * 4 = 19,200,000 bytes, against
        // 16,777,216 for 16 MiB. No values are written, as only the chunk layout matters here.
        nc.DefVarChunking("v", {4, 1200000});  // a row of chunks: 19.2 MB, above netCDF's 16 MiB
        nc.EndDef();
        nc.Close(false);
    }
    NcConverter nc;
    nc.Open(path);
    // 64 KiB is far less than one chunk, so if the library resized the cache after all, the byte
    // count would change visibly. 0.25 has an exact binary form.
    nc.SetVarChunkCache(0, std::int64_t{64} * 1024, 7, 0.25F);
    const Morvane::NcChunkCache set = nc.InqVarChunkCache(0);
    EXPECT_EQ(set.bytes, 64 * 1024);
    EXPECT_EQ(set.slots, 7);
    EXPECT_FLOAT_EQ(set.preemption, 0.25F);
    // Nobody set it: the library sizes it. A copy, since objects that open
    // one file read-only share its netCDF handle and with it the caches.
    WriteFile(Path("c2.nc"), ReadFile(path));
    NcConverter other;
    other.Open(Path("c2.nc"));
    // Taken before any section read, this is the size a newly opened file starts with. The
    // comparisons below use it as their baseline.
    const std::int64_t before = other.InqVarChunkCache(0).bytes;
    // Both objects make the same read. Rows 3 and 4 lie in different rows of chunks, 0 to 3 and 4
    // to 7, so the section touches two chunks.
    for (NcConverter* c : {&nc, &other}) c->GetVaraFloat(0, {3, 5}, {2, 100});
    EXPECT_EQ(nc.InqVarChunkCache(0).bytes, 64 * 1024);
    EXPECT_EQ(nc.InqVarChunkCache(0).slots, 7);
    EXPECT_GT(other.InqVarChunkCache(0).bytes, before);
    // A new file: the setting is gone, the library sizes again.
    nc.Close(false);
    nc.Open(path);
    // Equal to the baseline and not to 64 KiB: the caller's setting did not outlive Close,
    // although the object and the file are the same.
    EXPECT_EQ(nc.InqVarChunkCache(0).bytes, before);
    nc.GetVaraFloat(0, {3, 5}, {2, 100});
    EXPECT_GT(nc.InqVarChunkCache(0).bytes, before);
    const struct {
        const char* name;
        std::int64_t bytes, slots;
        float preemption;
        // Tells whether both sizes can be held in size_t. It decides which raising line is
        // expected: the library's own range check if not, netCDF's refusal if so.
        bool fits;
    } bad[] = {
        {"negative bytes", -1, 7, 0.5F, false},
        {"negative slots", 1024, -1, 0.5F, false},
        {"preemption 1.5", 1024, 7, 1.5F, true},
        {"bytes past the 32-bit size type", std::int64_t{1} << 32, 7, 0.5F,
         sizeof(std::size_t) > 4},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        // With a 64-bit size_t, 2^32 bytes is a valid size and the last row must succeed; with a
        // 32-bit one it is refused like the others. The preemption test keeps the 1.5 row out of
        // this branch, since its sizes fit but its value exceeds 1.
        if (b.fits && b.preemption <= 1.0F) {
            EXPECT_NO_THROW(nc.SetVarChunkCache(0, b.bytes, b.slots, b.preemption));
            continue;
        }
        const NcException e =
            Catch([&] { nc.SetVarChunkCache(0, b.bytes, b.slots, b.preemption); });
        EXPECT_THAT(e, IsNcException(Code::NC_ERR, NC_EINVAL, HasSubstr(NcText(NC_EINVAL)),
                                     "SetVarChunkCache"));
        ExpectRaisingLine(
            e, b.fits ? "SetVarChunkCache: nc_set_var_chunk_cache" : "SetVarChunkCache: fits ?");
    }
}

// The same choices and inquiries on a group's variables.
TEST_F(Storage, OnAGroup) {
    const std::string path = Path("g.nc");
    {
        NcConverter nc;
        nc.Create(path);
        // Variable ids count within their group, so "f" is variable 0 of g here and again after
        // the file is reopened.
        Morvane::NcGroup g = nc.Root().DefGroup("g");
        g.DefDim("x", 64);
        g.DefVar("f", Type::FLOAT, {"x"});
        g.DefVarQuantize("f", NcQuantize::GRANULARBR, 4);
        g.DefVarFilter("f", H5Z_FILTER_FLETCHER32, {});
        g.DefVarSzip("f", NC_SZIP_NN, 8);
        // Tried after two filters were accepted. The count of exactly two after reopening shows
        // that the refused one added nothing. The raising site carries the NcGroup prefix, unlike
        // the same call on the converter.
        EXPECT_THAT(Catch([&] { g.DefVarFilter("f", 307, {}); }),
                    IsNcException(Code::NC_ERR, NC_ENOFILTER, NcText(NC_ENOFILTER),
                                  "NcGroup::DefVarFilter"));
        g.SetVarChunkCache(0, 4096, 3, 0.5F);
        EXPECT_EQ(g.InqVarChunkCache(0).slots, 3);
        nc.Close(false);
    }
    NcConverter nc;
    nc.Open(path);
    Morvane::NcGroup g = nc.Group("g");
    EXPECT_EQ(g.InqVarQuantize(0).mode, NcQuantize::GRANULARBR);
    EXPECT_EQ(g.InqVarQuantize(0).digits, 4);
    const auto filters = g.InqVarFilters(0);
    ASSERT_EQ(filters.size(), 2U);
    EXPECT_EQ(filters[0].id, H5Z_FILTER_FLETCHER32);
    EXPECT_EQ(filters[1].id, H5Z_FILTER_SZIP);
    // No chunk sizes were chosen for "f". It is chunked all the same, because HDF5 applies filters
    // to chunks and cannot filter contiguous data.
    EXPECT_EQ(g.InqVarChunking(0).storage, NcStorage::CHUNKED);
    EXPECT_FALSE(g.InqVarDeflate(0).deflate);
    EXPECT_EQ(g.InqVarEndian(0), Morvane::NcEndian::LITTLE);
    // The group has a single variable, so id 7 does not exist.
    EXPECT_THAT(Catch([&] { g.InqVarFilters(7); }),
                IsNcException(Code::NC_ERR, NC_ENOTVAR, HasSubstr(NcText(NC_ENOTVAR)),
                              "NcGroup::InqVarFilters"));
}
