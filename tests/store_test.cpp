// Stores beyond one local netCDF-4 file: an NCZarr file store goes to netCDF
// unchanged, and a compression of it is refused as not a local file; and
// the copy utility's own limit with NC_STRING variables.
#include "TestSupport.h"

#include <netcdf.h>

#include <filesystem>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;
using ::testing::ElementsAre;
using Type = NcConverter::NcType;
namespace fs = std::filesystem;

namespace {

class Stores : public TempDirTest {};

// netCDF 4.9.0's NCZarr leaks what it reads of a store's metadata at every
// open (168 bytes in 7 lists made by nclistnew in ncz_read_file; nc_open
// alone shows it), so the store is used in a process of its own: the leak
// checkers of the suite judge this library, not netCDF's NCZarr.
TEST_F(Stores, NczarrFileStoreIsWrittenAndReadBack) {
    const std::string url = "file://" + Path("run.zarr") + "#mode=nczarr,file";
    const std::string report = InChild([&] {
        std::string wrong;
        const auto expect = [&](bool ok, const char* what) {
            if (!ok) wrong += std::string(what) + "; ";
        };
        const std::vector<float> values = {1.5F, 2.5F, 3.5F, -1.0F, 0.0F, 1e30F};
        {
            NcConverter nc;
            nc.Create(url);
            nc.DefDim("y", 2);
            nc.DefDim("x", 3);
            nc.DefVar("t", Type::FLOAT, {"y", "x"});
            nc.PutAttText("t", "units", "K");
            nc.EndDef();
            nc.PutVaraFloat("t", {0, 0}, {2, 3}, values);
            nc.Close(false);
        }
        expect(fs::is_directory(Path("run.zarr")), "no store directory");
        // netCDF itself reads the store.
        int raw = 0;
        int var = 0;
        float read[6] = {};
        expect(nc_open(url.c_str(), NC_NOWRITE, &raw) == NC_NOERR &&
                   nc_inq_varid(raw, "t", &var) == NC_NOERR &&
                   nc_get_var_float(raw, var, read) == NC_NOERR && read[5] == 1e30F,
               "netCDF reads other values");
        nc_close(raw);
        NcConverter nc;
        nc.Open(url);
        expect(nc.GetVaraFloat(nc.InqVarId("t"), {0, 0}, {2, 3}) == values,
               "the library reads other values");
        expect(nc.GetVarAttString(nc.InqVarId("t"), "units") == "K", "units");
        // Closed first, then refused: no copy of a store replaces it.
        try {
            nc.Close(true);
            wrong += "a store was compressed; ";
        } catch (const fs::filesystem_error& e) {
            expect(e.code() == std::errc::not_supported, "not ENOTSUP");
            expect(e.path1().string() == url, "path1 is not the URL");
        }
        NcConverter again;
        again.Open(url);
        expect(again.GetVaraFloat(0, {1, 2}, {1, 1}).front() == 1e30F, "the store changed");
        return wrong.empty() ? std::string("ok") : wrong;
    });
    EXPECT_EQ(report, "ok");
    EXPECT_THAT(Entries(), ElementsAre("run.zarr"));
}

// nccopy 4.9.0 cannot deflate a file that holds an NC_STRING variable: the
// compression fails with its text and the file keeps its data.
TEST_F(Stores, StringVariableMakesNccopyFailAndTheDataStays) {
    const std::string path = Path("labels.nc");
    NcConverter nc;
    nc.Create(path);
    nc.DefDim("n", 2);
    nc.DefVar("label", Type::STRING, {"n"});
    nc.EndDef();
    nc.PutVaraStrings("label", {0}, {2}, {"north", "south"});
    const NcException e = Catch([&] { nc.Close(true); });
    EXPECT_EQ(e.Result(), Code::MANAGE_ERR);
    EXPECT_THAT(e.NcMessage(), ::testing::StartsWith("execute error(1:"));
    EXPECT_THAT(e.NcMessage(), ::testing::HasSubstr("NetCDF: "));
    NcConverter r;
    r.Open(path);
    EXPECT_THAT(r.GetVaraStrings(0, {0}, {2}), ElementsAre("north", "south"));
    EXPECT_THAT(Entries(), ElementsAre("labels.nc"));
}

}  // namespace
