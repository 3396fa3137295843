// Every C++ allocation of every public operation fails in turn, through a
// replacement of the global operator new: each failure raises std::bad_alloc
// (or, where a returned array cannot be made, the library's own "can not
// malloc"), leaks nothing and leaves the object usable. The replacement
// holds for every allocation of the process, so these tests have a binary
// of their own.
#include "Operations.h"

#include <cstdlib>
#include <iostream>
#include <new>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;
using ::testing::StartsWith;

// The replacement below pairs malloc with free; GCC sees them through
// inlining and takes them for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

enum class FailMode { kOff, kCount, kOnly, kFromOn };

struct Arming {
    FailMode mode = FailMode::kOff;
    long seen = 0;
    long at = 0;
};
thread_local Arming newArming;

bool NewShouldFail() noexcept {
    Arming& a = newArming;
    if (a.mode == FailMode::kOff) return false;
    ++a.seen;
    return (a.mode == FailMode::kOnly && a.seen == a.at) ||
           (a.mode == FailMode::kFromOn && a.seen >= a.at);
}

}  // namespace

void* operator new(std::size_t bytes) {
    if (NewShouldFail()) throw std::bad_alloc();
    void* p = std::malloc(bytes != 0 ? bytes : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void DisarmNew() noexcept { newArming.mode = FailMode::kOff; }

// Arms the replacement for a scope; an operation's Done disarms it as soon
// as the library has returned, so that the test's own work is never failed.
class ArmNew {
public:
    ArmNew(FailMode mode, long at) { newArming = Arming{mode, 0, at}; }
    ~ArmNew() { DisarmNew(); }
    ArmNew(const ArmNew&) = delete;
    ArmNew& operator=(const ArmNew&) = delete;
};

// True when `f` raises std::bad_alloc with every C++ allocation failing.
template <class F>
bool RaisesBadAlloc(F&& f) {
    try {
        const ArmNew arm(FailMode::kFromOn, 1);
        f();
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
    }
    return false;
}

// Under valgrind, unless told to leave the replacement alone
// (nouserintercepts), operator new is valgrind's and cannot be failed.
bool NewCanFail() {
    return RaisesBadAlloc([] { ::operator delete(::operator new(1)); });
}

class ReliabilityAlloc : public OperationsTest {};

}  // namespace

TEST_F(ReliabilityAlloc, EveryCxxAllocationOfEveryOperationFailsInTurn) {
    if (!NewCanFail()) GTEST_SKIP() << "operator new is not replaceable here";
    const std::vector<OpCase> ops = Operations(dir);
    // Made before any arming, so that it is never among the counted allocations.
    const Done done = &DisarmNew;
    long failures = 0;
    int badAllocs = 0;
    int mallocErrors = 0;
    int intercepted = 0;
    const Leaks leaks = RunTwice(ops, [&](const OpCase& c, const Expected& ref, bool firstRound) {
        long total = 0;
        {
            NcConverter nc;
            Prepare(nc, c.setup);
            std::string out;
            {
                const ArmNew arm(FailMode::kCount, 0);
                c.op(nc, out, done);
                total = newArming.seen;
            }
            nc.Close(false);
        }
        if (firstRound && total > 0) ++intercepted;
        for (long n = 1; n <= total; ++n) {
            for (const FailMode mode : {FailMode::kOnly, FailMode::kFromOn}) {
                SCOPED_TRACE("allocation " + std::to_string(n) +
                             (mode == FailMode::kOnly ? " alone" : " onwards"));
                NcConverter nc;
                Prepare(nc, c.setup);
                opens += std::string(c.name) == "Open" ? 2 : 0;
                std::string out;
                bool failed = true;
                try {
                    const ArmNew arm(mode, n);
                    c.op(nc, out, done);
                    failed = false;
                } catch (const std::bad_alloc&) {
                    if (firstRound) ++badAllocs;
                } catch (const NcException& e) {
                    // A returned array that cannot be made is the library's
                    // own failed allocation.
                    EXPECT_THAT(e, IsNcException(Code::NATIVE_ERR, 0, StartsWith("can not malloc "),
                                                 "Malloc"));
                    if (firstRound) ++mallocErrors;
                }
                if (!failed) {
                    EXPECT_EQ(out, ref.result);
                    continue;
                }
                if (firstRound) ++failures;
                if (!c.writes) {
                    out.clear();
                    c.op(nc, out, done);
                    EXPECT_EQ(out, ref.result);
                }
                // A write may have reached netCDF before its bookkeeping
                // failed; the file must still close and read.
                EXPECT_NO_THROW(nc.Close(false));
                if (c.writes) {
                    EXPECT_FALSE(NcDumpBody(Path("w.nc")).empty());
                }
            }
        }
    });
    EXPECT_GT(intercepted, 0);
    std::cout << "[figures] C++ allocations: " << intercepted << " of " << ops.size()
              << " operations allocate, " << failures << " failures injected (" << badAllocs
              << " std::bad_alloc, " << mallocErrors << " can not malloc), heap "
              << leaks.heapBefore << " -> " << leaks.heapAfter << " bytes (" << opens
              << " opens of " << openCost << " bytes kept by HDF5)\n";
}

// The path and lookup conversions fail with std::bad_alloc before netCDF is
// called: no file appears and the file the object holds stays usable.
TEST_F(ReliabilityAlloc, ConversionsFailWithBadAllocBeforeNetcdf) {
    if (!NewCanFail()) GTEST_SKIP() << "operator new is not replaceable here";
    NcConverter nc;
    nc.Open(Path("r.nc"));
    const std::string longName(40, 'n');
    const std::string fresh = Path(longName + ".nc");
    EXPECT_TRUE(RaisesBadAlloc([&] { nc.Create(fresh); }));
    EXPECT_FALSE(Exists(fresh));
    EXPECT_TRUE(RaisesBadAlloc([&] { nc.Open(fresh); }));
    EXPECT_TRUE(RaisesBadAlloc([&] { nc.GetVarAttInt(-1, longName); }));
    EXPECT_TRUE(RaisesBadAlloc([&] { nc.InqVarAttType(-1, longName); }));
    EXPECT_EQ(nc.GetGlobalAttString("t"), "text");
    EXPECT_EQ(nc.GetVaraInt(0, {1, 0}, {1, 3}), (std::vector<int>{4, 5, 6}));
}
