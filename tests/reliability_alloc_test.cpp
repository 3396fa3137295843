// Every allocation of the library's own (through the allocation seam) of
// every public operation fails in turn: each failure raises the documented
// error, leaks nothing, leaves the object usable and, when it came before
// netCDF was called, leaves the file as it was. (Every C++ allocation fails
// in turn in tests/new_seam, a binary of its own.)
#include "Operations.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;

namespace {

class ReliabilityAlloc : public OperationsTest {};

}  // namespace

TEST_F(ReliabilityAlloc, EveryOwnAllocationOfEveryOperationFailsInTurn) {
    const std::vector<OpCase> ops = Operations(dir);
    int sites = 0;
    int failures = 0;
    const Leaks leaks = RunTwice(ops, [&](const OpCase& c, const Expected& ref, bool firstRound) {
        // The allocations the operation asks for, in order.
        {
            NcConverter nc;
            Prepare(nc, c.setup);
            std::string out;
            ScopedAllocHook hook;
            c.op(nc, out, [&hook] { hook.Disarm(); });
            ASSERT_EQ(hook.Calls(), static_cast<int>(c.seamAllocs.size()));
            const std::vector<std::size_t> sizes = hook.Sizes();
            for (std::size_t i = 0; i < c.seamAllocs.size(); ++i)
                EXPECT_EQ(sizes[i], c.seamAllocs[i].bytes);
            EXPECT_EQ(out, ref.result);
        }
        if (firstRound) sites += static_cast<int>(c.seamAllocs.size());
        // Allocation n fails (alone, then with every later one); n one
        // past the last lets the operation through.
        for (int n = 1; n <= static_cast<int>(c.seamAllocs.size()) + 1; ++n) {
            for (const auto mode : {ScopedAllocHook::Fail::kOnly, ScopedAllocHook::Fail::kFromOn}) {
                SCOPED_TRACE("allocation " + std::to_string(n) +
                             (mode == ScopedAllocHook::Fail::kOnly ? " alone" : " onwards"));
                NcConverter nc;
                Prepare(nc, c.setup);
                opens +=
                    std::string(c.name) == "Open" || std::string(c.name) == "OpenForWrite" ? 2 : 0;
                std::string out;
                const bool last = n > static_cast<int>(c.seamAllocs.size());
                {
                    ScopedAllocHook hook(mode, n);
                    const Done done = [&hook] { hook.Disarm(); };
                    if (last) {
                        c.op(nc, out, done);
                    } else {
                        // "can not malloc {bytes}." from the helper that asked.
                        const Alloc& a = c.seamAllocs[static_cast<std::size_t>(n - 1)];
                        const NcException e = Catch([&] { c.op(nc, out, done); });
                        EXPECT_THAT(e, IsNcException(Code::NATIVE_ERR, 0,
                                                     CanNotMalloc(static_cast<long long>(a.bytes)),
                                                     a.site));
                        ExpectRaisingLine(e, a.Raiser());
                        // The call as the caller made it, after the helper that raised.
                        const std::string op(c.name, std::strcspn(c.name, "( "));
                        EXPECT_THAT(e.Context(), ::testing::HasSubstr(op + "("));
                    }
                }
                if (last) {
                    EXPECT_EQ(out, ref.result);
                    nc.Close(false);
                    if (c.writes) {
                        EXPECT_EQ(NcDumpBody(Path("w.nc")), ref.fileWith);
                    }
                    continue;
                }
                if (firstRound) ++failures;
                if (c.writes && mode == ScopedAllocHook::Fail::kOnly) {
                    // Nothing reached netCDF: the closed file is as before.
                    nc.Close(false);
                    EXPECT_EQ(NcDumpBody(Path("w.nc")), ref.fileWithout);
                    continue;
                }
                // The object is still usable: the same call now succeeds.
                out.clear();
                c.op(nc, out, [] {});
                EXPECT_EQ(out, ref.result);
                nc.Close(false);
                if (c.writes) {
                    EXPECT_EQ(NcDumpBody(Path("w.nc")), ref.fileWith);
                }
            }
        }
    });
    std::cout << "[figures] own allocations: " << ops.size() << " operations, " << sites
              << " allocation sites, " << failures << " failures injected, heap "
              << leaks.heapBefore << " -> " << leaks.heapAfter << " bytes (" << opens
              << " opens of " << openCost << " bytes kept by HDF5), fds " << leaks.fdsBefore
              << " -> " << leaks.fdsAfter << "\n";
}

// The name storage is made once per object, on its first name inquiry,
// travels with moves (the object left behind makes its own when asked) and
// goes with the object: a thousand objects leave the heap as it was.
TEST_F(ReliabilityAlloc, NameStorageIsMadeOnceAndTravelsWithTheObject) {
    const std::size_t storage = 64 * 1024 + 1;
    const auto allocations = [](const std::function<void()>& f) {
        const ScopedAllocHook hook;
        f();
        return hook.Sizes();
    };
    NcConverter nc;
    nc.Open(Path("r.nc"));
    EXPECT_TRUE(allocations([&] { nc.InqDimCount(); }).empty());
    EXPECT_EQ(allocations([&] { EXPECT_EQ(nc.InqVarAttName(0, 1), "units"); }),
              std::vector<std::size_t>{storage});
    EXPECT_TRUE(allocations([&] {
                    EXPECT_EQ(nc.InqDimName(0), "y");
                    EXPECT_EQ(nc.InqVarName(1), "d");
                    EXPECT_EQ(nc.InqGlobalAttName(0), "ints");
                }).empty());
    NcConverter moved(std::move(nc));
    EXPECT_TRUE(allocations([&] { EXPECT_EQ(moved.InqDimName(1), "x"); }).empty());
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move): on purpose
    nc.Open(Path("r.nc"));
    EXPECT_EQ(allocations([&] { EXPECT_EQ(nc.InqDimName(2), "n"); }),
              std::vector<std::size_t>{storage});
    NcConverter assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(allocations([&] { EXPECT_EQ(assigned.InqVarName(0), "v"); }).empty());

    // A failed first inquiry leaves nothing made; the next one makes it.
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move): on purpose
    moved.Open(Path("r.nc"));
    {
        const ScopedAllocHook hook(ScopedAllocHook::Fail::kOnly, 1);
        const NcException e = Catch([&] { moved.InqDimName(0); });
        EXPECT_THAT(e, IsNcException(Code::NATIVE_ERR, 0, CanNotMalloc(65537), "Malloc"));
        ExpectRaisingLine(e, "NameStorage");
    }
    EXPECT_EQ(allocations([&] { EXPECT_EQ(moved.InqGlobalAttName(0), "ints"); }),
              std::vector<std::size_t>{storage});

    const auto inquireAndDrop = [&] {
        NcConverter one;
        one.Open(Path("r.nc"));
        (void)one.InqDimName(0);
    };
    for (int i = 0; i < 20; ++i) inquireAndDrop();
    opens = 0;
    const std::size_t before = HeapInUse();
    for (int i = 0; i < 1000; ++i) {
        inquireAndDrop();
        ++opens;
    }
    EXPECT_LT(HeapInUse(), before + HeapAllowance()) << "heap grew from " << before;
}
