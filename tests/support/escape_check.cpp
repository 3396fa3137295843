// A test that lets an NcException escape, run by CTest as
// testmain.escaped_exception: the suite's main must print its Report().
#include "TestSupport.h"

TEST(TestMain, NcExceptionEscapes) {
    Morvane::NcConverter nc;
    nc.InqDimName(0);  // no file held: netCDF refuses
}
