// The converter object, its name tables and the allocation checks of its
// helpers (failed through the allocation seam).
#include "TestSupport.h"

#include <netcdf.h>

#include <cstdint>
#include <functional>
#include <stdexcept>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Type = NcConverter::NcType;

namespace {

// How an operation under test finds its converter.
enum class Holder { kOpen, kDefine, kData };

// Start and count sets are size_t arrays, so their expected byte counts follow the platform: two
// entries take 16 bytes where size_t has 8.
constexpr long long kSizeT = static_cast<long long>(sizeof(std::size_t));

// A file with int v(y=2, x=3) = 1..6 and a global int attribute n = 1, 2.
const char* kReadCdl = R"(netcdf r {
dimensions: y = 2 ; x = 3 ;
variables: int v(y, x) ;
:n = 1, 2 ;
:t = "text" ;
data: v = 1, 2, 3, 4, 5, 6 ;
})";

// Brings a converter to a known stage for each test: Define stops in define mode, Written goes on
// to data mode, and ReadFile only supplies a path that the test opens itself.
class CoreTest : public TempDirTest {
protected:
    // A converter holding a new file in define mode with y = 2 and x = 3.
    void Define(NcConverter& nc, const std::string& name) {
        nc.Create(Path(name));
        nc.DefDim("y", 2);
        nc.DefDim("x", 3);
    }
    // A converter holding a new file in data mode with int v(y, x).
    void Written(NcConverter& nc, const std::string& name) {
        Define(nc, name);
        nc.DefVar("v", Type::INT, {"y", "x"});
        nc.EndDef();
    }
    std::string ReadFile() {
        // Generated on first use and then shared by later calls in the same test, so a test must
        // not change its contents.
        std::string path = Path("r.nc");
        if (!Exists(path)) NcgenText(kReadCdl, path);
        return path;
    }
};

}  // namespace

// ---- Object ------------------------------------------------------------------

TEST(CoreObject, FreshObjectDefaultsAndPerObjectFields) {
    EXPECT_EQ(NcConverter::NcGlobal, "GlobalAttribute");
    NcConverter a;
    NcConverter b;
    EXPECT_EQ(a.NcCopyPath, "nccopy");
    EXPECT_EQ(a.DeflationLevel, "d9");
    // The change must show neither in b, made before it, nor in c, made after it: the settings
    // belong to one object.
    a.NcCopyPath = "/opt/bin/nccopy";
    a.DeflationLevel = "d1";
    EXPECT_EQ(b.NcCopyPath, "nccopy");
    EXPECT_EQ(b.DeflationLevel, "d9");
    const NcConverter c;
    EXPECT_EQ(c.NcCopyPath, "nccopy");
    EXPECT_EQ(c.DeflationLevel, "d9");
}

// ---- Name tables ---------------------------------------------------------------

TEST_F(CoreTest, GlobalNameAddressesGlobalAttributesAfterCreate) {
    {
        // The inner scope closes the file and destroys the converter before the file is inspected
        // through netCDF directly.
        NcConverter nc;
        nc.Create(Path("g.nc"));
        nc.PutAttText(NcConverter::NcGlobal, "title", "hi");
        nc.PutAttInt(NcConverter::NcGlobal, "n", {7});
        nc.Close(false);
    }
    // The attributes must land on the file itself, without a variable being created to carry them.
    EXPECT_TRUE(NcVars(Path("g.nc")).empty());
    const NcAttInfo title = NcInqAtt(Path("g.nc"), "", "title");
    EXPECT_EQ(title.status, NC_NOERR);
    EXPECT_EQ(title.bytes, "hi");
    EXPECT_EQ(NcInqAtt(Path("g.nc"), "", "n").type, NC_INT);
}

// Each refused name differs from a known one in case only, and the exact spelling is accepted
// afterwards.
TEST_F(CoreTest, LookupIsCaseSensitive) {
    NcConverter nc;
    Define(nc, "c.nc");
    nc.DefDim("time", 4);
    EXPECT_THAT(Catch([&] { nc.DefVar("v", Type::INT, {"Time"}); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("Time"), "GetId"));
    EXPECT_THAT(Catch([&] { nc.PutAttInt("globalattribute", "a", {1}); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("globalattribute"), "GetId"));
    nc.DefVar("v", Type::INT, {"time"});
    EXPECT_THAT(Catch([&] { nc.PutAttInt("V", "a", {1}); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("V"), "GetId"));
    nc.PutAttInt("v", "a", {1});
    nc.Close(false);
    // Exactly one variable: the DefVar refused over "Time" left nothing behind in the file.
    ASSERT_EQ(NcVars(Path("c.nc")).size(), 1u);
    EXPECT_EQ(NcVars(Path("c.nc"))[0].dims, std::vector<std::string>{"time"});
}

// Dimension names are resolved in the order given and the first unknown one is reported: y is
// found, lat raises, and lon is not mentioned.
TEST_F(CoreTest, FirstMissingNameStopsTheLookupBeforeNetcdf) {
    NcConverter nc;
    Define(nc, "m.nc");
    EXPECT_THAT(Catch([&] {
                    nc.DefVar("v", Type::INT, {"y", "lat", "lon"});
                }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("lat"), "GetId"));
    EXPECT_THAT(Catch([&] {
                    nc.DefVar("v", Type::INT, {"a", "b"});
                }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("a"), "GetId"));
    // netCDF never saw "v", so the name is still free.
    nc.DefVar("v", Type::INT, {"y", "x"});
    nc.EndDef();
    nc.PutVaraInt("v", {0, 0}, {2, 3}, {1, 2, 3, 4, 5, 6});
    nc.Close(false);
    EXPECT_THAT(NcReadInts(Path("m.nc"), "v"), ElementsAre(1, 2, 3, 4, 5, 6));
}

// The file has a variable v, yet its name is unknown even after Open. The tables are filled by
// Create and the Def calls, not from an opened file, which is why the reading tests address
// variables by id.
TEST_F(CoreTest, NameAddressedOperationsWithoutTablesReportTheMissingName) {
    const std::string path = ReadFile();
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "after Open" : "fresh object");
        NcConverter nc;
        if (opened) nc.Open(path);
        EXPECT_THAT(Catch([&] { nc.DefVar("w", Type::INT, {"lat"}); }),
                    IsNcException(Code::NATIVE_ERR, 0, Missing("lat"), "GetId"));
        EXPECT_THAT(Catch([&] { nc.PutAttInt("v", "a", {1}); }),
                    IsNcException(Code::NATIVE_ERR, 0, Missing("v"), "GetId"));
        EXPECT_THAT(Catch([&] { nc.PutAttText(NcConverter::NcGlobal, "a", "t"); }),
                    IsNcException(Code::NATIVE_ERR, 0, Missing(NcConverter::NcGlobal), "GetId"));
        // One index for the two-dimensional v does no harm here, since the name lookup fails
        // before the sets matter.
        EXPECT_THAT(Catch([&] { nc.PutVaraInt("v", {0}, {1}, {1}); }),
                    IsNcException(Code::NATIVE_ERR, 0, Missing("v"), "GetId"));
        EXPECT_THAT(Catch([&] { nc.PutVaraShort("v", {0}, {1}, {1}); }),
                    IsNcException(Code::NATIVE_ERR, 0, Missing("v"), "GetId"));
    }
}

TEST_F(CoreTest, CreateStartsFreshTablesAndOpenKeepsThem) {
    NcConverter nc;
    Written(nc, "a.nc");
    nc.Close(false);
    // Open keeps the names of the file created last: "v" is found and
    // netCDF refuses the write to a read-only file.
    nc.Open(ReadFile());
    EXPECT_THAT(Catch([&] { nc.PutAttInt("v", "a", {1}); }),
                IsNcException(Code::NC_ERR, NC_EPERM, NcText(NC_EPERM), "PutAttInt"));
    nc.Close(false);

    // Create drops the names of a.nc, both the dimension x and the variable v, and enters NcGlobal
    // again, as the last attribute write shows.
    nc.Create(Path("b.nc"));
    EXPECT_THAT(Catch([&] { nc.DefVar("w", Type::INT, {"x"}); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("x"), "GetId"));
    EXPECT_THAT(Catch([&] { nc.PutAttInt("v", "a", {1}); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("v"), "GetId"));
    nc.PutAttInt(NcConverter::NcGlobal, "a", {1});
    nc.Close(false);
}

TEST_F(CoreTest, DuplicateNameKeepsTheEarlierEntry) {
    NcConverter nc;
    nc.Create(Path("dup.nc"));
    // The clash shows up as std::invalid_argument, not NcException, because it arises when the
    // name enters the table, after netCDF has accepted the variable.
    EXPECT_THROW(nc.DefVar(NcConverter::NcGlobal, Type::INT, {}), std::invalid_argument);
    // NcGlobal still addresses the file, not the variable netCDF defined.
    nc.PutAttText(NcConverter::NcGlobal, "where", "file");
    nc.Close(false);
    EXPECT_EQ(NcInqAtt(Path("dup.nc"), "", "where").bytes, "file");
    // The variable of that name must not have received the attribute, which proves that the table
    // entry was not replaced.
    EXPECT_NE(NcInqAtt(Path("dup.nc"), NcConverter::NcGlobal, "where").status, NC_NOERR);
}

// ---- Allocation checks ---------------------------------------------------------

TEST_F(CoreTest, FailedAllocationOfEachHelperRaisesAndLeavesTheObjectUsable) {
    // The field bytes is both the request size the hook fails and the size the message must
    // report. Names count their NUL, so "lat" needs 4, while attribute text does not, so "abcdefg"
    // needs 7. A scalar variable asks for 0 bytes of dimension ids, and a failure of that request
    // must raise too.
    const struct {
        const char* name;
        bool dataMode;
        std::function<void(NcConverter&)> op;
        long long bytes;
        const char* func;
    } cases[] = {
        {"dimension name and NUL", false, [](NcConverter& nc) { nc.DefDim("lat", 5); }, 4,
         "ToUnmanagedCharArray"},
        {"variable name and NUL", false,
         [](NcConverter& nc) { nc.DefVar("temp", Type::INT, {"y"}); }, 5, "ToUnmanagedCharArray"},
        {"attribute name and NUL", false,
         [](NcConverter& nc) { nc.PutAttInt(NcConverter::NcGlobal, "units", {1}); }, 6,
         "ToUnmanagedCharArray"},
        {"attribute text without NUL", false,
         [](NcConverter& nc) { nc.PutAttText(NcConverter::NcGlobal, "t", "abcdefg"); }, 7,
         "ToUnmanagedCharArray"},
        {"dimension ids", false,
         [](NcConverter& nc) {
             // Two ids of 4 bytes each make the 8 expected below.
             nc.DefVar("w", Type::SHORT, {"y", "x"});
         },
         8, "NamesToIds"},
        {"no dimension ids", false, [](NcConverter& nc) { nc.DefVar("s", Type::INT, {}); }, 0,
         "NamesToIds"},
        {"read start set", true,
         [](NcConverter& nc) {
             // Reading a single int keeps the result at 4 bytes, so the size given below matches
             // the index sets and not the returned array.
             nc.GetVaraInt(0, {0, 0}, {1, 1});
         },
         2 * kSizeT, "ToUnmanagedSizeArray"},
        {"write start set", true,
         [](NcConverter& nc) {
             nc.PutVaraInt("v", {0, 0}, {1, 1}, {9});
         },
         2 * kSizeT, "ToUnmanagedSizeArray"},
        {"returned section", true,
         [](NcConverter& nc) {
             // 2 * 3 ints of 4 bytes give 24, a size that neither index set has.
             nc.GetVaraInt(0, {0, 0}, {2, 3});
         },
         24, "Malloc"},
        {"returned 64-bit section", true,
         [](NcConverter& nc) {
             // 2 * 2 values of 8 bytes give 32.
             nc.GetVaraInt64(0, {0, 0}, {2, 2});
         },
         32, "Malloc"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NcConverter nc;
        // A separate file for each case, f0.nc, f1.nc and so on, keeps one case from meeting
        // another's definitions.
        const std::string name = "f" + std::to_string(n++) + ".nc";
        if (c.dataMode) {
            Written(nc, name);
        } else {
            Define(nc, name);
        }
        {
            // The hook covers only the operation under test. Setup came before it, and the retry
            // follows after it has gone out of scope, so both allocate normally.
            const ScopedAllocHook hook(ScopedAllocHook::Fail::kOfSize, c.bytes);
            const NcException e = Catch([&] { c.op(nc); });
            EXPECT_THAT(e, IsNcException(Code::NATIVE_ERR, 0, CanNotMalloc(c.bytes), c.func));
            // A returned array is made in NewArray, under Malloc's name.
            ExpectRaisingLine(e, c.func == std::string("Malloc") ? "NewArray" : c.func);
        }
        // Nothing reached netCDF: the same call now succeeds.
        EXPECT_NO_THROW(c.op(nc));
        EXPECT_NO_THROW(nc.Close(false));
    }
}

// Fails allocations by position instead of size, so that helpers whose sizes are not listed in the
// test above are reached as well.
TEST_F(CoreTest, EveryAllocationOfAnOperationMayFail) {
    const std::string path = ReadFile();
    const struct {
        const char* name;
        Holder holder;
        std::function<void(NcConverter&)> op;
    } cases[] = {
        {"DefVar", Holder::kDefine,
         [](NcConverter& nc) {
             nc.DefVar("w", Type::INT, {"y", "x"});
         }},
        {"PutAttText", Holder::kDefine,
         [](NcConverter& nc) { nc.PutAttText(NcConverter::NcGlobal, "title", "T"); }},
        {"PutVaraShort", Holder::kData,
         [](NcConverter& nc) {
             // The variable s comes from the setup in the loop below, which defines it for the
             // kDefine and kData cases.
             nc.PutVaraShort("s", {0}, {3}, {1, 2, 3});
         }},
        {"GetVaraInt", Holder::kOpen,
         [](NcConverter& nc) {
             // Row 1, columns 1 and 2: the flat index starts at 1 * 3 + 1 = 4, which holds 5,
             // followed by 6.
             EXPECT_THAT(nc.GetVaraInt(0, {1, 1}, {1, 2}), ElementsAre(5, 6));
         }},
        {"GetVarAttIntArray", Holder::kOpen,
         [](NcConverter& nc) { EXPECT_THAT(nc.GetVarAttIntArray(-1, "n"), ElementsAre(1, 2)); }},
        {"GetGlobalAttString", Holder::kOpen,
         [](NcConverter& nc) { EXPECT_EQ(nc.GetGlobalAttString("t"), "text"); }},
    };
    // Whichever helper asked for the allocation raises.
    const auto canNotMalloc = [](const char* op) {
        // Only the prefix is compared, because the byte count differs from one allocation to the
        // next.
        return IsNcException(Code::NATIVE_ERR, 0, StartsWith("can not malloc "), op);
    };
    const ::testing::Matcher<const NcException&> failedAllocation =
        AnyOf(canNotMalloc("ToUnmanagedCharArray"), canNotMalloc("ToUnmanagedSizeArray"),
              canNotMalloc("NamesToIds"), canNotMalloc("Malloc"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int failures = 0;
        // Fails the first allocation, then the second, and so on until the operation completes.
        // One that makes three allocations fails for nth 1 to 3 and passes at 4, leaving failures
        // at 3. The bound of 20 keeps the loop finite.
        for (int nth = 1; nth < 20; ++nth) {
            SCOPED_TRACE("allocation " + std::to_string(nth));
            // Each round needs a new converter and a newly created file, because the retry at its
            // end really defines or writes something.
            NcConverter nc;
            if (c.holder == Holder::kOpen) {
                nc.Open(path);
            } else {
                Define(nc, "e.nc");
                nc.DefVar("s", Type::SHORT, {"x"});
                if (c.holder == Holder::kData) nc.EndDef();
            }
            bool failed = false;
            {
                const ScopedAllocHook hook(ScopedAllocHook::Fail::kOnly, nth);
                try {
                    c.op(nc);
                } catch (const NcException& e) {
                    failed = true;
                    EXPECT_THAT(e, failedAllocation);
                }
            }
            // No exception means the operation makes fewer than nth allocations, so all of them
            // have been tried.
            if (!failed) break;
            ++failures;
            // The retry also shows that the failed attempt had no effect: a second DefVar of "w"
            // would be refused if the first had reached netCDF.
            EXPECT_NO_THROW(c.op(nc));
            EXPECT_NO_THROW(nc.Close(false));
        }
        // Guards against an empty pass, where the hook never fired and the loop ended in its first
        // round.
        EXPECT_GT(failures, 0);
    }
}

// Byte counts are 32-bit signed: a negative one, or one that wraps, is a
// failed allocation and reaches neither the allocator nor netCDF.
TEST_F(CoreTest, ByteCountsOutsideThirtyTwoBitsRaiseBeforeNetcdf) {
    // The expected sizes are signed products: 2 * -3 * 4 is -24, and 268435456 * 8 is 2^31, which
    // becomes -2147483648 in 32 bits.
    const struct {
        const char* name;
        std::function<void(NcConverter&)> op;
        long long bytes;
    } cases[] = {
        {"negative count",
         [](NcConverter& nc) {
             nc.GetVaraInt(0, {0, 0}, {2, -3});
         },
         -24},
        {"count -1 of shorts", [](NcConverter& nc) { nc.GetVaraShort(0, {0}, {-1}); }, -2},
        {"2^31 bytes", [](NcConverter& nc) { nc.GetVaraDouble(0, {0}, {268435456}); },
         -2147483648LL},
        {"2^31 bytes of bytes",
         [](NcConverter& nc) {
             // 32768 * 65536 is 2^31 with elements of one byte, so the limit is reached without
             // help from the element size.
             nc.GetVaraUByte(0, {0, 0}, {32768, 65536});
         },
         -2147483648LL},
    };
    const std::string path = ReadFile();
    // A fresh object gives the same error as one with an open file, because the count is rejected
    // before netCDF would notice that no file is held.
    for (const bool opened : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (opened ? ", open file" : ", fresh object"));
            NcConverter nc;
            if (opened) nc.Open(path);
            const NcException e = Catch([&] { c.op(nc); });
            EXPECT_THAT(e, IsNcException(Code::NATIVE_ERR, 0, CanNotMalloc(c.bytes), "Malloc"));
            // The line is in Malloc, not in NewArray as for a refused allocation: the count is
            // turned down before memory is requested.
            ExpectRaisingLine(e, "Malloc");
            if (opened) {
                // The open file must remain readable after the error; row 0 holds 1, 2, 3.
                EXPECT_THAT(nc.GetVaraInt(0, {0, 0}, {1, 3}), ElementsAre(1, 2, 3));
            }
        }
    }
}

// A count cut to 32 bits could look small and valid, giving a buffer far shorter than the section.
// The message must carry the full product, not the wrapped one.
TEST_F(CoreTest, ByteCountsThatWrapToSmallValuesNeverAllocateLess) {
    // 2^32 and 2^32 + 2^18 bytes wrap to 0 and 2^18 in 32 bits.
    const struct {
        std::function<void(NcConverter&)> op;
        long long bytes;
    } cases[] = {
        {[](NcConverter& nc) {
             nc.GetVaraInt(0, {0, 0}, {65536, 16384});
         },
         4294967296LL},
        {[](NcConverter& nc) {
             nc.GetVaraInt(0, {0, 0}, {65536, 16385});
         },
         4295229440LL},
        {[](NcConverter& nc) {
             // The element count alone, 2^33, exceeds 32 bits; with 8 bytes each it makes 2^36,
             // which would wrap to 0. The third index does not fit v, but the size is refused
             // first.
             nc.GetVaraInt64(0, {0, 0, 0}, {65536, 65536, 2});
         },
         68719476736LL},
    };
    // One converter serves all the cases, so each error must leave it fit for the next, and the
    // final read of row 1 confirms that.
    NcConverter nc;
    nc.Open(ReadFile());
    for (const auto& c : cases) {
        EXPECT_THAT(Catch([&] { c.op(nc); }),
                    IsNcException(Code::NATIVE_ERR, 0, CanNotMalloc(c.bytes), "Malloc"));
    }
    EXPECT_THAT(nc.GetVaraInt(0, {1, 0}, {1, 3}), ElementsAre(4, 5, 6));
}
