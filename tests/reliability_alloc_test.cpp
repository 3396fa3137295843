// Every allocation of every public operation fails in turn, the library's own
// (through the allocation seam) and then every C++ allocation (through a
// replaced operator new): each failure raises the documented error, leaks
// nothing, leaves the object usable and, when it came before netCDF was
// called, leaves the file as it was.
#include "TestSupport.h"

#include "AllocHook.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <span>
#include <new>
#include <sstream>
#include <stdexcept>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;
using ::testing::StartsWith;
using Type = NcConverter::NcType;

// ---- Failing operator new --------------------------------------------------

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

// ---- The library's allocation seam -------------------------------------------

constexpr int kMaxSeen = 64;
struct SeamState {
    FailMode mode = FailMode::kOff;
    int seen = 0;
    int at = 0;
    std::size_t sizes[kMaxSeen] = {};
};
SeamState seam;

bool SeamHook(std::size_t bytes) noexcept {
    if (seam.mode == FailMode::kOff) return false;
    if (seam.seen < kMaxSeen) seam.sizes[seam.seen] = bytes;
    ++seam.seen;
    return (seam.mode == FailMode::kOnly && seam.seen == seam.at) ||
           (seam.mode == FailMode::kFromOn && seam.seen >= seam.at);
}

// Arms one of the two hooks for a scope; Done() inside an operation disarms
// both as soon as the library has returned, so that the test's own work is
// never failed.
void Disarm() noexcept {
    Morvane::detail::SetAllocFailHook(nullptr);
    newArming.mode = FailMode::kOff;
}

class ArmSeam {
public:
    ArmSeam(FailMode mode, int at) {
        seam = SeamState();
        seam.mode = mode;
        seam.at = at;
        Morvane::detail::SetAllocFailHook(SeamHook);
    }
    ~ArmSeam() { Disarm(); }
    ArmSeam(const ArmSeam&) = delete;
    ArmSeam& operator=(const ArmSeam&) = delete;
};

class ArmNew {
public:
    ArmNew(FailMode mode, long at) { newArming = Arming{mode, 0, at}; }
    ~ArmNew() { Disarm(); }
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

// Under valgrind operator new is valgrind's and cannot be failed.
bool NewCanFail() {
    return RaisesBadAlloc([] { ::operator delete(::operator new(1)); });
}

template <class T>
std::string Fmt(const std::vector<T>& values) {
    std::ostringstream s;
    for (const T& v : values) s << +v << ',';
    return s.str();
}
std::string Fmt(const std::vector<std::string>& values) {
    std::string s;
    for (const auto& v : values) s += "[" + v + "]";
    return s;
}
std::string Fmt(const std::string& value) { return "[" + value + "]"; }
template <class T>
std::string Fmt(T value) {
    std::ostringstream s;
    s << +value;
    return s.str();
}

#define DONE(expr)          \
    do {                    \
        auto&& r_ = (expr); \
        Disarm();           \
        out = Fmt(r_);      \
    } while (false)
#define DONE_VOID(expr) \
    do {                \
        expr;           \
        Disarm();       \
    } while (false)

constexpr std::size_t kSizeT = sizeof(std::size_t);
constexpr std::size_t kPtr = sizeof(char*);

// A file to read: int v(y, x) = 1..6 with attributes, double d(n), global
// attributes of several values, text and strings.
const char* kReadCdl = R"(netcdf r {
dimensions: y = 2 ; x = 3 ; n = 4 ;
variables:
  int v(y, x) ; v:one = 7s ; v:units = "m/s" ;
  double d(n) ;
:ints = 1, 2, 3 ;
:t = "text" ;
string :tags = "a", "bc" ;
data: v = 1, 2, 3, 4, 5, 6 ; d = 0.5, 1.5, 2.5, 3.5 ;
})";

enum class State { kOpen, kDefine, kData, kClosed };

struct Alloc {
    std::size_t bytes;
    const char* site;
    // The function that raises, where it is not `site` itself: the storage
    // that Malloc's checks hand out is made in NewArray unless named here.
    const char* where = nullptr;
};

struct OpCase {
    const char* name;
    State setup;
    std::function<void(NcConverter&, std::string&)> op;
    std::vector<Alloc> seamAllocs;  // the library's own, in order
    bool writes = false;            // compare the closed file
};

// Every public operation. Sections read {0, 1}/{2, 2} of v (2, 3, 5, 6).
std::vector<OpCase> Operations(const std::string& dir) {
    const Alloc s2{2 * kSizeT, "ToUnmanagedSizeArray"};
    // A fresh object makes its name storage on its first name inquiry.
    const Alloc nameStorage{64 * 1024 + 1, "Malloc", "NameStorage"};
    std::vector<OpCase> ops = {
        {"Create",
         State::kClosed,
         [p = dir + "/new.nc"](NcConverter& nc, std::string&) { DONE_VOID(nc.Create(p)); },
         {}},
        {"Open",
         State::kClosed,
         [p = dir + "/r.nc"](NcConverter& nc, std::string&) { DONE_VOID(nc.Open(p)); },
         {}},
        {"Close(false)",
         State::kData,
         [](NcConverter& nc, std::string&) { DONE_VOID(nc.Close(false)); },
         {}},
        {"Close(true)",
         State::kData,
         [](NcConverter& nc, std::string&) { DONE_VOID(nc.Close(true)); },
         {}},
        {"Compress",
         State::kClosed,
         [](NcConverter& nc, std::string&) { DONE_VOID(nc.Compress()); },
         {}},
        {"InqDimCount",
         State::kOpen,
         [](NcConverter& nc, std::string& out) { DONE(nc.InqDimCount()); },
         {}},
        {"InqDimName",
         State::kOpen,
         [](NcConverter& nc, std::string& out) { DONE(nc.InqDimName(1)); },
         {nameStorage}},
        {"InqDimLen",
         State::kOpen,
         [](NcConverter& nc, std::string& out) { DONE(nc.InqDimLen(2)); },
         {}},
        {"InqGlobalAttCount",
         State::kOpen,
         [](NcConverter& nc, std::string& out) { DONE(nc.InqGlobalAttCount()); },
         {}},
        {"InqGlobalAttName",
         State::kOpen,
         [](NcConverter& nc, std::string& out) { DONE(nc.InqGlobalAttName(1)); },
         {nameStorage}},
        {"InqGlobalAttType",
         State::kOpen,
         [](NcConverter& nc, std::string& out) { DONE(nc.InqGlobalAttType("tags")); },
         {}},
        {"InqVarCount",
         State::kOpen,
         [](NcConverter& nc, std::string& out) { DONE(nc.InqVarCount()); },
         {}},
        {"InqVarType",
         State::kOpen,
         [](NcConverter& nc, std::string& out) { DONE(nc.InqVarType(1)); },
         {}},
        {"InqVarName",
         State::kOpen,
         [](NcConverter& nc, std::string& out) { DONE(nc.InqVarName(1)); },
         {nameStorage}},
        {"InqVarDimCount",
         State::kOpen,
         [](NcConverter& nc, std::string& out) { DONE(nc.InqVarDimCount(0)); },
         {}},
        {"InqVarDimIds",
         State::kOpen,
         [](NcConverter& nc, std::string& out) { DONE(nc.InqVarDimIds(0, 1)); },
         {}},
        {"InqVarAttCount",
         State::kOpen,
         [](NcConverter& nc, std::string& out) { DONE(nc.InqVarAttCount(0)); },
         {}},
        {"InqVarAttName",
         State::kOpen,
         [](NcConverter& nc, std::string& out) { DONE(nc.InqVarAttName(0, 1)); },
         {nameStorage}},
        {"InqVarAttType",
         State::kOpen,
         [](NcConverter& nc, std::string& out) { DONE(nc.InqVarAttType(0, "one")); },
         {}},
        {"GetVarAttString",
         State::kOpen,
         [](NcConverter& nc, std::string& out) { DONE(nc.GetVarAttString(0, "units")); },
         {{3, "Malloc", "ReadAttText: RaiseMalloc"}}},
        {"GetGlobalAttString",
         State::kOpen,
         [](NcConverter& nc, std::string& out) { DONE(nc.GetGlobalAttString("t")); },
         {{4, "Malloc", "ReadAttText: RaiseMalloc"}}},
        {"GetVarAttStrings of strings",
         State::kOpen,
         [](NcConverter& nc, std::string& out) { DONE(nc.GetVarAttStrings(-1, "tags")); },
         {{2 * kPtr, "Malloc"}}},
        {"GetVarAttStrings of text",
         State::kOpen,
         [](NcConverter& nc, std::string& out) { DONE(nc.GetVarAttStrings(-1, "t")); },
         {{4, "Malloc", "ReadAttText: RaiseMalloc"}}},
        {"DefDim",
         State::kDefine,
         [](NcConverter& nc, std::string&) { DONE_VOID(nc.DefDim("lat", 5)); },
         {{4, "ToUnmanagedCharArray"}},
         true},
        {"DefVar",
         State::kDefine,
         [](NcConverter& nc, std::string&) {
             DONE_VOID(nc.DefVar("temp", Type::INT, {"y", "x"}));
         },
         {{5, "ToUnmanagedCharArray"}, {8, "NamesToIds"}},
         true},
        {"DefVar scalar",
         State::kDefine,
         [](NcConverter& nc, std::string&) { DONE_VOID(nc.DefVar("s", Type::SHORT, {})); },
         {{2, "ToUnmanagedCharArray"}, {0, "NamesToIds"}},
         true},
        {"EndDef",
         State::kDefine,
         [](NcConverter& nc, std::string&) { DONE_VOID(nc.EndDef()); },
         {},
         true},
        {"Sync",
         State::kData,
         [](NcConverter& nc, std::string&) { DONE_VOID(nc.Sync()); },
         {},
         true},
        {"PutAttShort",
         State::kDefine,
         [](NcConverter& nc, std::string&) {
             DONE_VOID(nc.PutAttShort("v", "units", {1, 2}));
         },
         {{6, "ToUnmanagedCharArray"}},
         true},
        {"PutAttInt",
         State::kDefine,
         [](NcConverter& nc, std::string&) {
             DONE_VOID(nc.PutAttInt("v", "units", {1, 2}));
         },
         {{6, "ToUnmanagedCharArray"}},
         true},
        {"PutAttFloat",
         State::kData,
         [](NcConverter& nc, std::string&) {
             DONE_VOID(nc.PutAttFloat(NcConverter::NcGlobal, "f", {0.5F}));
         },
         {{2, "ToUnmanagedCharArray"}},
         true},
        {"PutAttDouble",
         State::kDefine,
         [](NcConverter& nc, std::string&) {
             DONE_VOID(nc.PutAttDouble("v", "dd", {0.5, 2.0}));
         },
         {{3, "ToUnmanagedCharArray"}},
         true},
        {"PutAttText",
         State::kDefine,
         [](NcConverter& nc, std::string&) { DONE_VOID(nc.PutAttText("v", "title", "abcdefg")); },
         {{6, "ToUnmanagedCharArray"}, {7, "ToUnmanagedCharArray"}},
         true},
        {"PutVaraInt",
         State::kData,
         [](NcConverter& nc, std::string&) {
             DONE_VOID(nc.PutVaraInt("v", {0, 0}, {2, 3}, {1, 2, 3, 4, 5, 6}));
         },
         {s2, s2},
         true},
        {"PutVaraShort",
         State::kData,
         [](NcConverter& nc, std::string&) {
             DONE_VOID(nc.PutVaraShort("v", {1, 1}, {1, 2}, {8, 9}));
         },
         {s2, s2},
         true},
    };
#define MV_READS(T, Name)                                                                         \
    ops.push_back({"GetVarAtt" #Name,                                                             \
                   State::kOpen,                                                                  \
                   [](NcConverter& nc, std::string& out) { DONE(nc.GetVarAtt##Name(0, "one")); }, \
                   {}});                                                                          \
    ops.push_back(                                                                                \
        {"GetVarAtt" #Name " of several",                                                         \
         State::kOpen,                                                                            \
         [](NcConverter& nc, std::string& out) { DONE(nc.GetVarAtt##Name(-1, "ints")); },         \
         {{3 * sizeof(T), "Malloc"}}});                                                           \
    ops.push_back(                                                                                \
        {"GetVarAtt" #Name "Array",                                                               \
         State::kOpen,                                                                            \
         [](NcConverter& nc, std::string& out) { DONE(nc.GetVarAtt##Name##Array(-1, "ints")); },  \
         {{3 * sizeof(T), "Malloc"}}});                                                           \
    ops.push_back({"GetVara" #Name,                                                               \
                   State::kOpen,                                                                  \
                   [](NcConverter& nc, std::string& out) {                                        \
                       DONE(nc.GetVara##Name(0, {0, 1}, {2, 2}));                                 \
                   },                                                                             \
                   {s2, s2, {4 * sizeof(T), "Malloc"}}});                                         \
    ops.push_back({"GetVara" #Name " into a buffer",                                              \
                   State::kOpen,                                                                  \
                   [](NcConverter& nc, std::string& out) {                                        \
                       std::array<T, 5> buf{};                                                    \
                       DONE_VOID(nc.GetVara##Name(0, {0, 1}, {2, 2}, std::span<T>(buf)));         \
                       out = Fmt(std::vector<T>(buf.begin(), buf.end()));                         \
                   },                                                                             \
                   {s2, s2}});
    MV_READS(std::int8_t, Byte)
    MV_READS(std::uint8_t, UByte)
    MV_READS(std::int16_t, Short)
    MV_READS(std::uint16_t, UShort)
    MV_READS(std::int32_t, Int)
    MV_READS(std::uint32_t, UInt)
    MV_READS(std::int64_t, Int64)
    MV_READS(std::uint64_t, UInt64)
    MV_READS(float, Float)
    MV_READS(double, Double)
#undef MV_READS
    return ops;
}

class ReliabilityAlloc : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        NcgenText(kReadCdl, Path("r.nc"));
        openCost = NetcdfOpenHeapCost(Path("r.nc"));
    }

    // Brings a fresh object into the state the operation needs. Written
    // files are always w.nc, so that their dumps compare.
    void Prepare(NcConverter& nc, State setup) {
        switch (setup) {
            case State::kOpen:
                ++opens;
                nc.Open(Path("r.nc"));
                break;
            case State::kClosed:
                ++opens;
                nc.Open(Path("r.nc"));
                nc.Close(false);
                break;
            case State::kDefine:
            case State::kData:
                nc.Create(Path("w.nc"));
                nc.DefDim("y", 2);
                nc.DefDim("x", 3);
                nc.DefVar("v", Type::INT, {"y", "x"});
                if (setup == State::kData) nc.EndDef();
                break;
        }
    }

    // The heap that HDF5 keeps for the files opened since the count was
    // reset, with room for noise: anything beyond it leaked.
    std::size_t HeapAllowance() const {
        return static_cast<std::size_t>(1.25 * openCost * opens) + 64 * 1024;
    }
    int opens = 0;
    double openCost = 0;

    // The operation's result without any failure, and for writes the dumps
    // of the file without and with it.
    struct Expected {
        std::string result;
        std::string fileWithout;
        std::string fileWith;
    };
    Expected Reference(const OpCase& c) {
        Expected ref;
        if (c.writes) {
            NcConverter nc;
            Prepare(nc, c.setup);
            nc.Close(false);
            ref.fileWithout = NcDumpBody(Path("w.nc"));
        }
        NcConverter nc;
        Prepare(nc, c.setup);
        c.op(nc, ref.result);
        nc.Close(false);
        if (c.writes) ref.fileWith = NcDumpBody(Path("w.nc"));
        return ref;
    }
};

// A failure of the library's own allocation: "can not malloc {bytes}." from
// the helper that asked.
void ExpectMallocError(const NcException& e, const Alloc& a) {
    EXPECT_EQ(e.Result(), Code::NATIVE_ERR);
    EXPECT_EQ(e.NcStatus(), 0);
    EXPECT_EQ(e.NcMessage(), "can not malloc " + std::to_string(a.bytes) + ".");
    EXPECT_EQ(e.File(), "Morvane.cpp");
    EXPECT_EQ(e.Func(), std::string("Morvane::NcConverter::") + a.site);
    const std::string site = a.site;
    ExpectRaisingLine(e, a.where != nullptr ? a.where : site == "Malloc" ? "NewArray" : site);
}

}  // namespace

TEST_F(ReliabilityAlloc, EveryOwnAllocationOfEveryOperationFailsInTurn) {
    const std::vector<OpCase> ops = Operations(dir);
    const int fds = OpenFdCount();
    int sites = 0;
    int failures = 0;
    std::size_t heapBefore = 0;
    // The second round runs on a warm heap: whatever it leaves behind leaked.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            heapBefore = HeapInUse();
            opens = 0;
        }
        for (const OpCase& c : ops) {
            SCOPED_TRACE(c.name);
            const bool opensFile = std::string(c.name) == "Open";
            const Expected ref = Reference(c);
            // The allocations the operation asks for, in order.
            {
                NcConverter nc;
                Prepare(nc, c.setup);
                std::string out;
                {
                    const ArmSeam arm(FailMode::kCount, 0);
                    c.op(nc, out);
                }
                ASSERT_EQ(seam.seen, static_cast<int>(c.seamAllocs.size()));
                for (std::size_t i = 0; i < c.seamAllocs.size(); ++i)
                    EXPECT_EQ(seam.sizes[i], c.seamAllocs[i].bytes);
                EXPECT_EQ(out, ref.result);
            }
            if (round == 0) sites += static_cast<int>(c.seamAllocs.size());
            // Allocation n fails (alone, then with every later one); n one
            // past the last lets the operation through.
            for (int n = 1; n <= static_cast<int>(c.seamAllocs.size()) + 1; ++n) {
                for (const FailMode mode : {FailMode::kOnly, FailMode::kFromOn}) {
                    SCOPED_TRACE("allocation " + std::to_string(n) +
                                 (mode == FailMode::kOnly ? " alone" : " onwards"));
                    NcConverter nc;
                    Prepare(nc, c.setup);
                    opens += opensFile ? 2 : 0;
                    std::string out;
                    const bool last = n > static_cast<int>(c.seamAllocs.size());
                    {
                        const ArmSeam arm(mode, n);
                        if (last) {
                            c.op(nc, out);
                        } else {
                            ExpectMallocError(Catch([&] { c.op(nc, out); }),
                                              c.seamAllocs[static_cast<std::size_t>(n - 1)]);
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
                    if (round == 0) ++failures;
                    if (c.writes && mode == FailMode::kOnly) {
                        // Nothing reached netCDF: the closed file is as before.
                        nc.Close(false);
                        EXPECT_EQ(NcDumpBody(Path("w.nc")), ref.fileWithout);
                        continue;
                    }
                    // The object is still usable: the same call now succeeds.
                    out.clear();
                    c.op(nc, out);
                    EXPECT_EQ(out, ref.result);
                    nc.Close(false);
                    if (c.writes) {
                        EXPECT_EQ(NcDumpBody(Path("w.nc")), ref.fileWith);
                    }
                }
            }
        }
    }
    const std::size_t heapAfter = HeapInUse();
    EXPECT_EQ(OpenFdCount(), fds);
    EXPECT_LT(heapAfter, heapBefore + HeapAllowance())
        << "heap grew from " << heapBefore << " to " << heapAfter << " over " << opens
        << " opens of " << openCost << " bytes each";
    std::cout << "[figures] own allocations: " << ops.size() << " operations, " << sites
              << " allocation sites, " << failures << " failures injected, heap " << heapBefore
              << " -> " << heapAfter << " bytes (" << opens << " opens of " << openCost
              << " bytes kept by HDF5), fds " << fds << " -> " << OpenFdCount() << "\n";
}

TEST_F(ReliabilityAlloc, EveryCxxAllocationOfEveryOperationFailsInTurn) {
    if (!NewCanFail()) GTEST_SKIP() << "operator new is not replaceable here";
    const std::vector<OpCase> ops = Operations(dir);
    const int fds = OpenFdCount();
    long failures = 0;
    int badAllocs = 0;
    int mallocErrors = 0;
    int intercepted = 0;
    std::size_t heapBefore = 0;
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            heapBefore = HeapInUse();
            opens = 0;
        }
        for (const OpCase& c : ops) {
            SCOPED_TRACE(c.name);
            const bool opensFile = std::string(c.name) == "Open";
            const Expected ref = Reference(c);
            long total = 0;
            {
                NcConverter nc;
                Prepare(nc, c.setup);
                std::string out;
                {
                    const ArmNew arm(FailMode::kCount, 0);
                    c.op(nc, out);
                    total = newArming.seen;
                }
                nc.Close(false);
            }
            if (round == 0 && total > 0) ++intercepted;
            for (long n = 1; n <= total; ++n) {
                for (const FailMode mode : {FailMode::kOnly, FailMode::kFromOn}) {
                    SCOPED_TRACE("allocation " + std::to_string(n) +
                                 (mode == FailMode::kOnly ? " alone" : " onwards"));
                    NcConverter nc;
                    Prepare(nc, c.setup);
                    opens += opensFile ? 2 : 0;
                    std::string out;
                    bool failed = true;
                    try {
                        const ArmNew arm(mode, n);
                        c.op(nc, out);
                        failed = false;
                    } catch (const std::bad_alloc&) {
                        if (round == 0) ++badAllocs;
                    } catch (const NcException& e) {
                        // A returned array that cannot be made is the library's
                        // own failed allocation.
                        EXPECT_EQ(e.Result(), Code::NATIVE_ERR);
                        EXPECT_THAT(e.NcMessage(), StartsWith("can not malloc "));
                        EXPECT_EQ(e.Func(), "Morvane::NcConverter::Malloc");
                        if (round == 0) ++mallocErrors;
                    }
                    if (!failed) {
                        EXPECT_EQ(out, ref.result);
                        continue;
                    }
                    if (round == 0) ++failures;
                    if (!c.writes) {
                        out.clear();
                        c.op(nc, out);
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
        }
    }
    const std::size_t heapAfter = HeapInUse();
    EXPECT_EQ(OpenFdCount(), fds);
    EXPECT_LT(heapAfter, heapBefore + HeapAllowance())
        << "heap grew from " << heapBefore << " to " << heapAfter << " over " << opens
        << " opens of " << openCost << " bytes each";
    EXPECT_GT(intercepted, 0);
    std::cout << "[figures] C++ allocations: " << intercepted << " of " << ops.size()
              << " operations allocate, " << failures << " failures injected (" << badAllocs
              << " std::bad_alloc, " << mallocErrors << " can not malloc), heap " << heapBefore
              << " -> " << heapAfter << " bytes (" << opens << " opens of " << openCost
              << " bytes kept by HDF5)\n";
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

// The name storage is made once per object, on its first name inquiry,
// travels with moves (the object left behind makes its own when asked) and
// goes with the object: a thousand objects leave the heap as it was.
TEST_F(ReliabilityAlloc, NameStorageIsMadeOnceAndTravelsWithTheObject) {
    const std::size_t storage = 64 * 1024 + 1;
    const auto allocations = [](const std::function<void()>& f) {
        const ArmSeam arm(FailMode::kCount, 0);
        f();
        return std::vector<std::size_t>(seam.sizes, seam.sizes + std::min(seam.seen, kMaxSeen));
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
    nc.Open(Path("r.nc"));
    EXPECT_EQ(allocations([&] { EXPECT_EQ(nc.InqDimName(2), "n"); }),
              std::vector<std::size_t>{storage});
    NcConverter assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(allocations([&] { EXPECT_EQ(assigned.InqVarName(0), "v"); }).empty());

    // A failed first inquiry leaves nothing made; the next one makes it.
    moved.Open(Path("r.nc"));
    {
        const ArmSeam arm(FailMode::kOnly, 1);
        ExpectMallocError(Catch([&] { moved.InqDimName(0); }),
                          Alloc{storage, "Malloc", "NameStorage"});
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
