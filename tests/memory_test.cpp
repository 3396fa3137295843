// Files in memory: made by CreateInMemory, returned by CloseToMemory,
// written to disk by the test and opened by netCDF and ncdump; images
// opened by OpenMemory; no compression of either.
#include "TestSupport.h"

#include <netcdf.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;
using Morvane::NcFormat;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Type = NcConverter::NcType;
namespace fs = std::filesystem;

namespace {

class Memory : public TempDirTest {
protected:
    // A file made in memory in `format`: int v(x = 4) = 1..4, v:units = "m".
    std::vector<std::byte> Made(NcFormat format) {
        NcConverter nc;
        nc.CreateInMemory("made.nc", format);
        nc.DefDim("x", 4);
        nc.DefVar("v", Type::INT, {"x"});
        nc.PutAttText("v", "units", "m");
        nc.EndDef();
        nc.PutVaraInt("v", {0}, {4}, {1, 2, 3, 4});
        return nc.CloseToMemory();
    }
    void WriteBytes(const std::string& path, const std::vector<std::byte>& bytes) {
        WriteFile(path, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
};

}  // namespace

TEST_F(Memory, AFileMadeInMemoryIsAWholeNetcdfFile) {
    const struct {
        NcFormat format;
        int netcdfFormat;
        int readOnly;  // netCDF's refusal of a definition
    } formats[] = {
        {NcFormat::NETCDF4, NC_FORMAT_NETCDF4, NC_EPERM},
        {NcFormat::NETCDF4_CLASSIC, NC_FORMAT_NETCDF4_CLASSIC, NC_EPERM},
        {NcFormat::CLASSIC, NC_FORMAT_CLASSIC, NC_ENOTINDEFINE},
        {NcFormat::OFFSET64, NC_FORMAT_64BIT_OFFSET, NC_ENOTINDEFINE},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.netcdfFormat);
        const std::vector<std::byte> bytes = Made(f.format);
        ASSERT_GT(bytes.size(), 0U);
        EXPECT_EQ(Entries().size(), 0U) << "nothing was written to disk";
        // On disk, netCDF and ncdump read it.
        const std::string path = Path("out.nc");
        WriteBytes(path, bytes);
        EXPECT_THAT(NcReadInts(path, "v"), ElementsAre(1, 2, 3, 4));
        int nc = 0;
        int format = 0;
        ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR);
        nc_inq_format(nc, &format);
        nc_close(nc);
        EXPECT_EQ(format, f.netcdfFormat);
        EXPECT_THAT(NcDumpBody(path), HasSubstr("v:units = \"m\" ;"));
        // In memory again, read in place.
        NcConverter r;
        r.OpenMemory("again", bytes);
        EXPECT_THAT(r.GetVaraInt(r.InqVarId("v"), {0}, {4}), ElementsAre(1, 2, 3, 4));
        EXPECT_EQ(r.GetVarAttString(0, "units"), "m");
        // Read-only.
        EXPECT_THAT(Catch([&] { r.DefDim("y", 1); }),
                    IsNcException(Code::NC_ERR, f.readOnly, NcText(f.readOnly), "DefDim"));
        // Closed to memory, an opened image comes back as it was.
        EXPECT_EQ(r.CloseToMemory(), bytes);
        fs::remove(path);
    }
}

TEST_F(Memory, AnImageFromDiskOpensInPlace) {
    NcWriteInts(Path("disk.nc"), "n", {5, 6, 7});
    const std::string raw = ReadFile(Path("disk.nc"));
    std::vector<std::byte> bytes(raw.size());
    std::memcpy(bytes.data(), raw.data(), raw.size());
    NcConverter nc;
    nc.OpenMemory("disk.nc", bytes);
    EXPECT_THAT(nc.GetVaraInt(0, {0}, {3}), ElementsAre(5, 6, 7));
    nc.Close(false);
    EXPECT_THAT(
        Catch([&] { nc.InqVarCount(); }),
        IsNcException(Code::NC_ERR, NC_EBADID, HasSubstr(NcText(NC_EBADID)), "InqVarCount"));
    // No netCDF image.
    const std::vector<std::byte> junk(100, std::byte{0x41});
    EXPECT_THAT(Catch([&] { nc.OpenMemory("junk", junk); }),
                IsNcException(Code::NC_ERR, NC_ENOTNC, NcText(NC_ENOTNC), "OpenMemory"));
    EXPECT_THAT(Catch([&] { nc.OpenMemory("empty", {}); }),
                IsNcException(Code::NC_ERR, NC_EINVAL, NcText(NC_EINVAL), "OpenMemory"));
}

// A file in memory has no local file to compress: Close(true) closes it and
// then refuses, as Compress refuses a URL; so does Compress afterwards.
TEST_F(Memory, NoCompressionOfAFileInMemory) {
    const auto expectNotLocal = [](auto&& f) {
        try {
            f();
            ADD_FAILURE() << "no filesystem_error";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::errc::not_supported);
            EXPECT_EQ(e.path1().string(), "m.nc");
            EXPECT_THAT(e.what(), HasSubstr("not a local file"));
        }
    };
    {
        NcConverter nc;
        nc.CreateInMemory("m.nc", NcFormat::NETCDF4);
        nc.DefDim("x", 1);
        expectNotLocal([&] { nc.Close(true); });
        EXPECT_THAT(
            Catch([&] { nc.InqDimCount(); }),
            IsNcException(Code::NC_ERR, NC_EBADID, HasSubstr(NcText(NC_EBADID)), "InqDimCount"));
        expectNotLocal([&] { nc.Compress(); });
    }
    {
        NcConverter nc;
        nc.CreateInMemory("m.nc", NcFormat::CLASSIC);
        const std::vector<std::byte> bytes = nc.CloseToMemory();
        expectNotLocal([&] { nc.Compress(); });
        nc.OpenMemory("m.nc", bytes);
        expectNotLocal([&] { nc.Close(true); });
    }
    // A file of that name on disk is never touched.
    WriteFile(Path("m.nc"), "not netCDF");
    EXPECT_EQ(ReadFile(Path("m.nc")), "not netCDF");
}

TEST_F(Memory, CloseToMemoryNeedsAFileInMemory) {
    NcConverter nc;
    EXPECT_THAT(Catch([&] { nc.CloseToMemory(); }),
                IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID), "CloseToMemory"));
    // A file on disk stays open: netCDF would close it and return nothing.
    nc.Create(Path("d.nc"));
    nc.DefDim("x", 2);
    const NcException e = Catch([&] { nc.CloseToMemory(); });
    EXPECT_THAT(e,
                IsNcException(Code::NC_ERR, NC_EINMEMORY, NcText(NC_EINMEMORY), "CloseToMemory"));
    ExpectRaisingLine(e, "CloseToMemory: NC_EINMEMORY");
    EXPECT_EQ(nc.InqDimCount(), 1);
    nc.Close(false);
    EXPECT_EQ(NcDims(Path("d.nc")).size(), 1U);
    EXPECT_THAT(Catch([&] { nc.CreateInMemory("x", static_cast<NcFormat>(9)); }),
                IsNcException(Code::NC_ERR, NC_EINVAL, NcText(NC_EINVAL), "CreateInMemory"));
}
