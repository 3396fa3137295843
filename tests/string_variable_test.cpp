// Numeric section reads of NC_STRING variables: netCDF's own refusal,
// raised before netCDF reads (and would leak) the strings.
#include "TestSupport.h"

#include <netcdf.h>

#include <malloc.h>

#include <functional>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;

namespace {

constexpr const char* kCdl = R"(netcdf strings {
dimensions:
    n = 2 ;
variables:
    string s(n) ;
    string t ;
data:
    s = "alpha", "beta" ;
    t = "gamma" ;
}
)";

std::size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

class StringVariableReads : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        NcgenText(kCdl, Path("s.nc"));
        nc.Open(Path("s.nc"));
    }
    NcConverter nc;
};

TEST_F(StringVariableReads, EveryNumericFormRaisesNetcdfsTypeError) {
    std::vector<std::int8_t> bytes(2);
    std::vector<double> doubles(2);
    const struct {
        const char* op;
        std::int32_t varid;
        std::function<void()> read;
    } cases[] = {
        {"GetVaraInt", 0, [&] { nc.GetVaraInt(0, {0}, {2}); }},
        {"GetVaraDouble", 0, [&] { nc.GetVaraDouble(0, {1}, {1}); }},
        {"GetVaraUInt64", 0, [&] { nc.GetVaraUInt64(0, {0}, {0}); }},
        {"GetVaraByte", 0, [&] { nc.GetVaraByte(0, {0}, {2}, std::span<std::int8_t>(bytes)); }},
        {"GetVaraDouble", 0, [&] { nc.GetVaraDouble(0, {0}, {2}, std::span<double>(doubles)); }},
        {"GetVaraShort", 1, [&] { nc.GetVaraShort(1, {}, {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        const NcException e = Catch(c.read);
        EXPECT_THAT(e, IsNcException(Code::NC_ERR, NC_EBADTYPE,
                                     NcText(NC_EBADTYPE, "variable '" + std::to_string(c.varid) +
                                                             "' can not get values."),
                                     c.op));
    }
    // Sets that do not fit the variable are still the library's own error.
    EXPECT_THAT(Catch([&] {
                    nc.GetVaraInt(0, {0, 0}, {1, 1});
                }),
                IsNcException(Code::NATIVE_ERR, 0,
                              "variable '0' has 1 dimensions, not 2 start and 2 count entries.",
                              "GetVaraInt"));
}

// netCDF reads the strings, then refuses them and keeps them: repeated
// refusals must not grow the heap (the sanitizer and valgrind runs see the
// leak itself).
TEST_F(StringVariableReads, RepeatedRefusalsKeepNoMemory) {
    const auto refuse = [&] {
        try {
            nc.GetVaraInt(0, {0}, {2});
        } catch (const NcException&) {
        }
    };
    for (int i = 0; i < 50; ++i) refuse();
    const std::size_t before = HeapInUse();
    for (int i = 0; i < 2000; ++i) refuse();
    EXPECT_LT(HeapInUse(), before + 4096) << "heap grew from " << before;
}

}  // namespace
