/*
 * Writes a small INT variable, closes the file with Close(true), then checks that netCDF finds the
 * same values at deflate level 9 and that a new NcConverter can read row 1 alone.
 */
#include "TestSupport.h"

using namespace mvtest;

class Smoke : public TempDirTest {};

TEST_F(Smoke, WriteCloseCompressRead) {
    const std::string path = Path("s.nc");
    {
        Morvane::NcConverter nc;
        nc.Create(path);
        nc.DefDim("y", 2);
        nc.DefDim("x", 3);
        nc.DefVar("v", Morvane::NcConverter::NcType::INT, {"y", "x"});
        nc.EndDef();
        nc.PutVaraInt("v", {0, 0}, {2, 3}, {1, 2, 3, 4, 5, 6});
        nc.Close(true);
    }
    EXPECT_THAT(NcReadInts(path, "v"), ::testing::ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(NcDeflateLevel(path, "v"), 9);
    Morvane::NcConverter nc;
    nc.Open(path);
    EXPECT_THAT(nc.GetVaraInt(0, {1, 0}, {1, 3}), ::testing::ElementsAre(4, 5, 6));
}
