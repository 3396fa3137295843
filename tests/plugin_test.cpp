// Filters that are HDF5 plugins: Debian's bzip2 and blosc plugins, which
// scripts/install-deps.sh unpacks into a directory of their own (not HDF5's
// default plugin path), used through HDF5_PLUGIN_PATH by a process of its
// own (tests/plugins/plugin_roundtrip.cpp), then checked by ncdump with the
// same path and refused by this process, which has none.
#include "TestSupport.h"

#include <netcdf.h>

#include <cstdlib>

using namespace mvtest;
using Morvane::NcConverter;
using ::testing::HasSubstr;

namespace {

class Plugins : public TempDirTest {};

}  // namespace

TEST_F(Plugins, Bzip2AndBloscRoundTripWithHdf5PluginPath) {
    const std::string plugins = MORVANE_HDF5_PLUGIN_DIR;
    ASSERT_TRUE(Exists(plugins + "/libh5bz2.so"))
        << plugins << " has no plugins (scripts/install-deps.sh unpacks them)";
    const std::string path = Path("p.nc");
    const std::string env = "HDF5_PLUGIN_PATH=" + ShellQuote(plugins) + " ";
    const CommandResult r = mvtest::Run(
        env + ShellQuote(std::string(MORVANE_TEST_HELPERS_DIR) + "/morvane_plugin_roundtrip") +
        " " + ShellQuote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "ok\n");
    const CommandResult dump =
        mvtest::Run("HDF5_PLUGIN_PATH=" + ShellQuote(MORVANE_HDF5_PLUGIN_DIR_NCDUMP) +
                    " ncdump -s " + ShellQuote(path));
    EXPECT_EQ(dump.exitCode, 0) << dump.output;
    EXPECT_THAT(dump.output, HasSubstr("bzip2:_Filter = \"307,9\" ;"));
    EXPECT_THAT(dump.output, HasSubstr("blosc:_Filter = \"32001,"));
    EXPECT_THAT(dump.output, HasSubstr("bzip2 =\n  0, 1, 2, 3,"));
    if (std::getenv("HDF5_PLUGIN_PATH") != nullptr) GTEST_SKIP() << "HDF5_PLUGIN_PATH is set here";
    // Without the path the data is there but cannot be read.
    NcConverter nc;
    nc.Open(path);
    EXPECT_FALSE(nc.FilterAvailable(307));
    EXPECT_EQ(nc.InqVarFilters(0).front().id, 307U);
    EXPECT_EQ(Catch([&] { nc.GetVaraInt(0, {0, 0}, {1, 1}); }).Result(), Code::NC_ERR);
}
