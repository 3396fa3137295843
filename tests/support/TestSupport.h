// Shared test support: temporary directories, running tools, and small
// checks made through netCDF's C interface (never through the library).
#pragma once

#include <Morvane/NcConverter.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace mvtest {

/// A fresh directory removed with everything in it when the fixture ends.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /// `dir/name`
    std::string Path(const std::string& name) const;
    /// Names of the entries in the directory, sorted.
    std::vector<std::string> Entries() const;
    std::string dir;
};

struct CommandResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

/// Runs `command` through /bin/sh and returns its status and output.
CommandResult Run(const std::string& command);
/// Quotes a text for /bin/sh.
std::string ShellQuote(const std::string& text);
/// Compiles CDL text into a netCDF-4 file with ncgen; fails the test on error.
void NcgenText(const std::string& cdl, const std::string& outPath);
/// Compiles a CDL file with ncgen.
void NcgenFile(const std::string& cdlPath, const std::string& outPath);
/// Writes bytes to a file.
void WriteFile(const std::string& path, const std::string& bytes);
/// Reads a whole file.
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
/// Path of a file of the corpus (tests/data/corpus); a missing file fails the
/// test with its path.
std::string CorpusPath(const std::string& name);
/// The names of every file of the corpus (CDL texts and netCDF binaries), sorted.
std::vector<std::string> CorpusFiles();

/// Writes an executable shell script.
void WriteScript(const std::string& path, const std::string& body);

/// Reads a whole int variable through netCDF's C interface.
std::vector<int> NcReadInts(const std::string& path, const std::string& var);
/// The deflate level of a variable (0 when not deflated), through netCDF.
int NcDeflateLevel(const std::string& path, const std::string& var);

using Code = Morvane::NcException::NcCode;

/// Runs `f`, expects an NcException and returns it.
template <class F>
Morvane::NcException Catch(F&& f) {
    try {
        f();
    } catch (const Morvane::NcException& e) {
        return e;
    }
    ADD_FAILURE() << "no NcException was raised";
    return Morvane::NcException();
}

/// Eight values of T that probe its representation: its extremes, and for
/// floating point the values that compare oddly (NaN, -0.0, both
/// infinities, the smallest subnormal).
template <class T>
std::vector<T> ExtremeValues() {
    using L = std::numeric_limits<T>;
    if constexpr (std::is_floating_point_v<T>) {
        return {L::lowest(),   L::max(),       L::quiet_NaN(),  T(-0.0),
                L::infinity(), -L::infinity(), L::denorm_min(), T(0.1)};
    } else {
        return {L::lowest(), L::max(), T(0), T(1), T(L::max() / 7), T(L::lowest() + 1), T(2), T(3)};
    }
}

/// A dimension as netCDF reports it.
struct NcDimInfo {
    std::string name;
    std::size_t len = 0;
    bool unlimited = false;
};
/// Every dimension of a file, by id, through netCDF's C interface.
std::vector<NcDimInfo> NcDims(const std::string& path);

/// A variable as netCDF reports it.
struct NcVarInfo {
    std::string name;
    int type = 0;
    std::vector<std::string> dims;  // names, first slowest
    int natts = 0;
};
/// Every variable of a file, by id, through netCDF's C interface.
std::vector<NcVarInfo> NcVars(const std::string& path);

/// An attribute as netCDF stores it: `status` is netCDF's answer to the
/// lookup (non-zero: no such attribute); `bytes` are the raw stored values.
struct NcAttInfo {
    int status = 0;
    int type = 0;
    std::size_t len = 0;
    std::string bytes;
};
/// Attribute `att` of variable `var` ("" for the file's global attributes).
NcAttInfo NcInqAtt(const std::string& path, const std::string& var, const std::string& att);
/// The bytes of `values` as netCDF stores them (to compare with NcAttInfo::bytes).
template <class T>
std::string RawBytes(std::initializer_list<T> values) {
    std::string b(values.size() * sizeof(T), '\0');
    if (values.size() != 0) std::memcpy(b.data(), values.begin(), b.size());
    return b;
}

/// Expects `e` to have been raised by one raising statement of
/// src/Morvane.cpp (a check_err or Raise... call, which names its site with
/// MV_AT): `where` is "Function" for the one such statement in the function
/// of that name, or "Function: fragment" for the one whose text holds the
/// fragment ("GetId", "CheckSets: nc_inq_var"). `e.Line()` must be exactly
/// the line of its MV_AT.
void ExpectRaisingLine(const Morvane::NcException& e, const std::string& where);

/// Matches an NcException that the library raised: its origin, netCDF's
/// status (0 for the library's own errors), its message (a text or a
/// matcher of one) and the operation named in Func ("GetId" for
/// "Morvane::NcConverter::GetId", "NcGroup::Name" for
/// "Morvane::NcGroup::Name"); File must be "Morvane.cpp" and Line set.
template <class Message>
::testing::Matcher<const Morvane::NcException&> IsNcException(Code result, int status,
                                                              Message message,
                                                              const std::string& op);

/// netCDF's text for `status`, then "\r\n\t\t" and `sentence` when one is
/// given: the message of an NC_ERR.
std::string NcText(int status, const std::string& sentence = "");
/// The message of a name missing from a name table.
std::string Missing(const std::string& name);
/// The message of a failed allocation of `bytes`.
std::string CanNotMalloc(long long bytes);

/// Records the library's own allocations (its allocation seam) while it
/// lives and fails the chosen ones; one at a time.
class ScopedAllocHook {
public:
    enum class Fail {
        kNone,    // record only
        kOnly,    // the n-th allocation (from 1) alone
        kFromOn,  // the n-th and every later one
        kOfSize,  // every allocation of n bytes
    };
    explicit ScopedAllocHook(Fail fail = Fail::kNone, long long n = 0);
    ~ScopedAllocHook();
    ScopedAllocHook(const ScopedAllocHook&) = delete;
    ScopedAllocHook& operator=(const ScopedAllocHook&) = delete;
    /// Stops recording and failing before the scope ends.
    void Disarm() noexcept;
    /// How many allocations the library asked for so far.
    int Calls() const noexcept;
    /// Their sizes, in order (the first 64).
    std::vector<std::size_t> Sizes() const;
    /// The largest of them.
    std::size_t Largest() const noexcept;
};

/// Writes `values` through netCDF's C interface into a new netCDF-4 file as
/// the int variable `var` over one dimension "n" (not deflated).
void NcWriteInts(const std::string& path, const std::string& var, const std::vector<int>& values);

/// Number of file descriptors this process holds open.
int OpenFdCount();
/// Bytes the process's heap has handed out and not taken back (the
/// sanitizer's count under a sanitizer build, malloc's otherwise).
std::size_t HeapInUse();
/// Everything netCDF reads from a file (ncdump's text without its first
/// line, which names the file); empty with a failure when ncdump fails.
std::string NcDumpBody(const std::string& path);

/// A fresh directory in memory (/dev/shm) where there is one, for loops that
/// flush files to disk in every round; otherwise `fallback`. A directory it
/// made is removed with everything in it when it ends.
class MemoryDir {
public:
    explicit MemoryDir(const std::string& fallback);
    ~MemoryDir();
    MemoryDir(const MemoryDir&) = delete;
    MemoryDir& operator=(const MemoryDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    bool made_ = false;
};

/// Heap that one nc_open and nc_close of `path`, made directly, keeps until
/// the process ends (HDF5 holds some memory per open file), in bytes.
double NetcdfOpenHeapCost(const std::string& path);

/// Runs `body` in a forked child, as user `uid` and group `gid` (with no
/// supplementary groups) when `uid` is not negative, and returns what it
/// returned, or a text saying how the child failed. For tests that need a
/// process of their own or another user (which needs root).
std::string InChild(const std::function<std::string()>& body, int uid = -1, int gid = -1);

/// The private directories that compressions left in `dir` (".name.XXXXXX").
std::vector<std::string> PrivateDirsIn(const std::string& dir);

namespace detail {
class NcExceptionMatcher : public ::testing::MatcherInterface<const Morvane::NcException&> {
public:
    NcExceptionMatcher(Code result, int status, ::testing::Matcher<const std::string&> message,
                       std::string op)
        : result_(result), status_(status), message_(std::move(message)), op_(std::move(op)) {}
    bool MatchAndExplain(const Morvane::NcException& e,
                         ::testing::MatchResultListener* listener) const override;
    void DescribeTo(std::ostream* os) const override;

private:
    Code result_;
    int status_;
    ::testing::Matcher<const std::string&> message_;
    std::string op_;
};
}  // namespace detail

template <class Message>
::testing::Matcher<const Morvane::NcException&> IsNcException(Code result, int status,
                                                              Message message,
                                                              const std::string& op) {
    return ::testing::MakeMatcher(new detail::NcExceptionMatcher(
        result, status, ::testing::SafeMatcherCast<const std::string&>(message), op));
}

}  // namespace mvtest

namespace Morvane {
/// How GoogleTest shows an NcException in a failure: its text form.
void PrintTo(const NcException& e, std::ostream* os);
}  // namespace Morvane
