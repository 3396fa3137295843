// Compression through the copy utility: refusals, temporary names, the
// command line, the real nccopy, failing utilities (which must never cost
// the data), hostile file names and users, what the child process inherits,
// and (the Heavy tests) a 20 MB file compressed under real faults: a full
// disk, a file size limit, write errors injected into the utility, an
// unwritable directory, bad input, the utility or the whole caller killed at
// random moments. After each fault the file at its own path holds the
// original values, a handled failure leaves no temporary file, the error
// carries the utility's text, and the next compression of the same file
// succeeds.
#include "TestSupport.h"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iostream>
#include <linux/filter.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <locale.h>
#include <map>
#include <optional>
#include <pthread.h>
#include <random>
#include <stddef.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <valgrind/valgrind.h>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

namespace {

const std::vector<int> kValues = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8};

// Changes the working directory for one scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& to) : old_(fs::current_path()) { fs::current_path(to); }
    ~ScopedCwd() {
        std::error_code ec;
        fs::current_path(old_, ec);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    fs::path old_;
};

// Restores the signal dispositions and the thread's mask taken at construction.
class SignalState {
public:
    SignalState() {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], nullptr, &saved_[i]);
        ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_);
    }
    ~SignalState() {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &saved_[i], nullptr);
        ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }
    SignalState(const SignalState&) = delete;
    SignalState& operator=(const SignalState&) = delete;

private:
    static constexpr std::array<int, 5> kSignals = {SIGINT, SIGPIPE, SIGCHLD, SIGUSR1, SIGTERM};
    std::array<struct sigaction, kSignals.size()> saved_{};
    sigset_t mask_{};
};

class Compression : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directory(Path("bin"));
    }

    // A copy utility; the library runs it as `utility -d9 file temp`.
    std::string Utility(const std::string& name, const std::string& body) const {
        std::string p = Path("bin/" + name);
        WriteScript(p, body);
        return p;
    }

    // A copy utility that only leaves the file CANARY behind, and whether it ran.
    std::string Canary() const { return Utility("canary", "touch " + ShellQuote(Path("CANARY"))); }
    bool CanaryRan() const { return Exists(Path("CANARY")); }

    // The sample values in a file that is not deflated.
    std::string Sample(const std::string& name = "out.nc") const {
        std::string p = Path(name);
        NcWriteInts(p, "v", kValues);
        return p;
    }
};

// An object whose last file was `path`, closed again.
NcConverter ClosedOn(const std::string& path) {
    NcConverter nc;
    nc.Open(path);
    nc.Close(false);
    return nc;
}

// The command line that runs: the utility reads the checked file, its
// descriptor 4, and writes `copyName` in the private directory, its
// descriptor 3.
std::string CommandLine(const std::string& utility, const std::string& copyName) {
    return utility + " -d9 \"/proc/self/fd/4\" \"/proc/self/fd/3/" + copyName + "\"";
}

// The original file, exactly as written.
void ExpectUntouched(const std::string& path) {
    EXPECT_THAT(NcReadInts(path, "v"), ElementsAreArray(kValues));
    EXPECT_EQ(NcDeflateLevel(path, "v"), 0);
}

// The real utility compresses the file now.
void ExpectCompressesNow(NcConverter& nc, const std::string& path) {
    nc.NcCopyPath = "nccopy";
    nc.DeflationLevel = "d9";
    EXPECT_NO_THROW(nc.Compress());
    EXPECT_THAT(NcReadInts(path, "v"), ElementsAreArray(kValues));
    EXPECT_EQ(NcDeflateLevel(path, "v"), 9);
}

bool NcShuffled(const std::string& path, const std::string& var) {
    int nc = 0;
    int id = 0;
    int shuffle = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &nc) != NC_NOERR) return false;
    if (nc_inq_varid(nc, var.c_str(), &id) == NC_NOERR)
        nc_inq_var_deflate(nc, id, &shuffle, nullptr, nullptr);
    nc_close(nc);
    return shuffle != 0;
}

std::vector<std::string> EntriesOf(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The error text of an "execute error(...)" message.
std::string ErrorText(const std::string& message) {
    const std::size_t from = message.find(':');
    const std::size_t to = message.rfind(").[");
    if (from == std::string::npos || to == std::string::npos || to < from) return std::string();
    return message.substr(from + 1, to - from - 1);
}

// The error code of the file-system error that `f` raises; its path1() must
// be `path`.
std::error_code FsErrorOf(const std::function<void()>& f, const std::string& path) {
    try {
        f();
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.path1().string(), path);
        return e.code();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a filesystem_error: " << e.what();
        return {};
    }
    ADD_FAILURE() << "nothing was raised";
    return {};
}

// The utility's view: its operands, the private directory it got as
// descriptor 3 (mode, owner), the file it got as descriptor 4 and where the
// private directory lies, then a plain copy.
std::string LoggingCopy(const std::string& log) {
    return "printf '%s|%s|%s|%s|%s\\n' \"$2\" \"$3\" \"$(stat -Lc '%a %u' /proc/self/fd/3)\" "
           "\"$(readlink /proc/self/fd/4)\" \"$(readlink /proc/self/fd/3)\" > " +
           ShellQuote(log) + "\nexec cp \"$2\" \"$3\"";
}

TEST_F(Compression, CopyIsWrittenInAPrivateDirectoryBesideTheFile) {
    const std::string work = Path("w");
    fs::create_directories(work + "/sub");
    fs::create_directories(work + "/d.x");
    const std::string log = Path("bin/log");
    const std::string copy = Utility("copy", LoggingCopy(log));
    const std::string complain = Utility("complain", "echo no >&2");
    const ScopedCwd cwd(work);

    struct Case {
        std::string file;
        std::string copyName;
        std::string dir;  // where the file and the private directory lie
    };
    const std::vector<Case> cases = {
        {"out.nc", "out_TMP.nc", work},
        {"run.1.nc", "run.1_TMP.nc", work},
        {"data", "data_TMP", work},
        {"data.", "data_TMP", work},
        {".nc", "_TMP.nc", work},
        {"sub/out.nc", "out_TMP.nc", work + "/sub"},
        {"d.x/data", "data_TMP", work + "/d.x"},
        {"-lead.nc", "-lead_TMP.nc", work},
        {work + "/abs.nc", "abs_TMP.nc", work},
    };
    const std::string uid = std::to_string(::geteuid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        NcWriteInts(c.file, "v", kValues);
        // A file of the old temporary name beside the file is not the
        // compression's: it stays as it is.
        const std::string besides = (fs::path(c.file).parent_path() / c.copyName).string();
        WriteFile(besides, "not mine");
        NcConverter nc = ClosedOn(c.file);
        nc.NcCopyPath = complain;
        EXPECT_THAT(
            Catch([&] { nc.Compress(); }),
            IsNcException(Code::MANAGE_ERR, 0,
                          "execute error(0:no\n).[" + CommandLine(complain, c.copyName) + "]",
                          "Execute"));

        nc.NcCopyPath = copy;
        EXPECT_NO_THROW(nc.Compress());
        const std::string seen = ReadFile(log);
        const std::string head = "/proc/self/fd/4|/proc/self/fd/3/" + c.copyName + "|700 " + uid +
                                 "|" + c.dir + "/" + fs::path(c.file).filename().string() + "|" +
                                 c.dir + "/.";
        EXPECT_EQ(seen.substr(0, head.size()), head) << seen;
        EXPECT_THAT(seen, ::testing::MatchesRegex(".*/\\." + fs::path(c.file).filename().string() +
                                                  "\\.[A-Za-z0-9]{6}\n"));
        EXPECT_THAT(NcReadInts(c.file, "v"), ElementsAreArray(kValues));
        EXPECT_EQ(ReadFile(besides), "not mine");
        fs::remove(c.file);
        fs::remove(besides);
    }
    EXPECT_THAT(EntriesOf(work), ElementsAre("d.x", "sub"));
    EXPECT_TRUE(fs::is_empty(work + "/sub"));
    EXPECT_TRUE(fs::is_empty(work + "/d.x"));
}

// Every refusal comes before the utility runs and before anything is made
// on disk.
TEST_F(Compression, RefusalsComeBeforeAnythingIsTouched) {
    const std::string canary = Canary();
    fs::create_directory(Path("d"));
    NcWriteInts(Path("d/a"), "v", kValues);  // what a path cut at its NUL names
    WriteFile(Path("d/_TMP"), "stale");      // the old temporary name of "d/"
    const std::string longName(252, 'n');    // its copy's name passes NAME_MAX
    NcWriteInts(Path(longName), "v", kValues);
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    fs::create_symlink(Path("nowhere"), Path("dangling"));
    fs::create_symlink(Path("loop2"), Path("loop1"));
    fs::create_symlink(Path("loop1"), Path("loop2"));
    const std::vector<std::string> before = Entries();

    using Make = std::function<void(NcConverter&)>;
    const auto openOf = [](const std::string& path) -> Make {
        return [path](NcConverter& nc) {
            try {
                nc.Open(path);
                nc.Close(false);
            } catch (const NcException&) {
            } catch (const std::invalid_argument&) {
            }
        };
    };
    struct Case {
        const char* name;
        Make make;
        std::string path;  // path1() of the filesystem_error; "": invalid_argument
        std::errc code;
    };
    const std::string url = "file://" + Path("store.zarr") + "#mode=nczarr,file";
    const std::vector<Case> cases = {
        {"never a path", [](NcConverter&) {}, "", {}},
        {"still open", [&](NcConverter& nc) { nc.Open(Path("d/a")); }, "", {}},
        {"path holding a NUL", openOf(Path(std::string("d/a\0.nc", 7))), "", {}},
        {"directory path of a failed Open", openOf(Path("d/")), Path("d/"),
         std::errc::is_a_directory},
        {"missing", openOf(Path("missing.nc")), Path("missing.nc"),
         std::errc::no_such_file_or_directory},
        {"dangling link", openOf(Path("dangling")), Path("dangling"),
         std::errc::no_such_file_or_directory},
        {"link loop", openOf(Path("loop1")), Path("loop1"),
         std::errc::too_many_symbolic_link_levels},
        {"FIFO", openOf(Path("fifo")), Path("fifo"), std::errc::invalid_argument},
        {"device", openOf("/dev/null"), "/dev/null", std::errc::invalid_argument},
        {"URL", openOf(url), url, std::errc::not_supported},
        {"name too long", openOf(Path(longName)), Path(longName), std::errc::filename_too_long},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NcConverter nc;
        c.make(nc);
        nc.NcCopyPath = canary;
        if (c.path.empty()) {
            EXPECT_THROW(nc.Compress(), std::invalid_argument);
        } else {
            EXPECT_EQ(FsErrorOf([&] { nc.Compress(); }, c.path), c.code);
        }
        nc.Close(false);
        EXPECT_FALSE(CanaryRan());
        EXPECT_EQ(Entries(), before);
    }
    EXPECT_THAT(NcReadInts(Path("d/a"), "v"), ElementsAreArray(kValues));
    EXPECT_EQ(ReadFile(Path("d/_TMP")), "stale");
    EXPECT_THAT(EntriesOf(Path("d")), ElementsAre("_TMP", "a"));
}

TEST_F(Compression, CloseWithoutCompressionThenCompress) {
    const std::string p = Path("f.nc");
    NcConverter nc;
    nc.Create(p);
    nc.DefDim("x", 3);
    nc.DefVar("v", NcConverter::NcType::INT, {"x"});
    nc.EndDef();
    nc.PutVaraInt("v", {0}, {3}, {1, 2, 3});
    nc.Close(false);
    EXPECT_EQ(NcDeflateLevel(p, "v"), 0);
    nc.Compress();
    EXPECT_EQ(NcDeflateLevel(p, "v"), 9);
    EXPECT_THAT(NcReadInts(p, "v"), ElementsAre(1, 2, 3));
    EXPECT_THAT(Entries(), ElementsAre("bin", "f.nc"));
}

TEST_F(Compression, CompressWithoutAPathIsAnArgumentError) {
    NcConverter nc;
    nc.NcCopyPath = Canary();
    EXPECT_THROW(nc.Compress(), std::invalid_argument);
    EXPECT_FALSE(CanaryRan());
    EXPECT_THAT(Entries(), ElementsAre("bin"));
}

// With no file at the path, not even a stale temporary file is touched.
TEST_F(Compression, CompressWithoutTheFileTouchesNothing) {
    const std::string p = Path("f.nc");
    NcConverter nc;
    nc.Create(p);
    nc.Close(false);
    fs::remove(p);
    WriteFile(Path("f_TMP.nc"), "stale");
    nc.NcCopyPath = Canary();
    try {
        nc.Compress();
        ADD_FAILURE() << "Compress raised nothing";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.path1(), p);
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_FALSE(CanaryRan());
    EXPECT_EQ(ReadFile(Path("f_TMP.nc")), "stale");
    EXPECT_THAT(Entries(), ElementsAre("bin", "f_TMP.nc"));
}

// A symlinked path is compressed where it points; the links stay links.
TEST_F(Compression, SymlinkedPathIsCompressedWhereItPoints) {
    fs::create_directory(Path("real"));
    const std::string real = Path("real/data.nc");
    NcWriteInts(real, "v", kValues);
    fs::create_symlink("real/data.nc", Path("link.nc"));
    fs::create_symlink("link.nc", Path("link2.nc"));
    NcConverter nc = ClosedOn(Path("link2.nc"));
    nc.NcCopyPath = Utility("complain", "echo no >&2");
    EXPECT_THAT(
        Catch([&] { nc.Compress(); }),
        IsNcException(Code::MANAGE_ERR, 0,
                      "execute error(0:no\n).[" + CommandLine(nc.NcCopyPath, "data_TMP.nc") + "]",
                      "Execute"));

    const std::string log = Path("bin/log");
    nc.NcCopyPath = Utility("copy", LoggingCopy(log));
    nc.Compress();
    EXPECT_THAT(ReadFile(log),
                ::testing::StartsWith("/proc/self/fd/4|/proc/self/fd/3/data_TMP.nc|"));
    EXPECT_THAT(ReadFile(log), ::testing::HasSubstr("|" + real + "|"));
    EXPECT_THAT(ReadFile(log), ::testing::HasSubstr("|" + Path("real/.data.nc.")));
    ExpectCompressesNow(nc, Path("link2.nc"));
    EXPECT_TRUE(fs::is_symlink(Path("link.nc")));
    EXPECT_TRUE(fs::is_symlink(Path("link2.nc")));
    EXPECT_EQ(NcDeflateLevel(real, "v"), 9);
    EXPECT_THAT(EntriesOf(Path("real")), ElementsAre("data.nc"));
}

TEST_F(Compression, RealUtilityAppliesTheConfiguredOptions) {
    const CommandResult which = mvtest::Run("command -v nccopy");
    ASSERT_EQ(which.exitCode, 0);
    const std::string fullPath = which.output.substr(0, which.output.find('\n'));
    ASSERT_EQ(fullPath.front(), '/');

    struct Case {
        std::string copyPath;
        std::string level;
        int expectLevel;
        bool shuffle;
    };
    for (const Case& c : {Case{"nccopy", "d9", 9, false}, Case{"nccopy", "d5", 5, false},
                          Case{fullPath, "d9", 9, false}, Case{"nccopy", "d1 -s", 1, true}}) {
        SCOPED_TRACE(c.copyPath + " -" + c.level);
        const std::string path = Sample();
        NcConverter nc = ClosedOn(path);
        nc.NcCopyPath = c.copyPath;
        nc.DeflationLevel = c.level;
        nc.Compress();
        EXPECT_THAT(NcReadInts(path, "v"), ElementsAreArray(kValues));
        EXPECT_EQ(NcDeflateLevel(path, "v"), c.expectLevel);
        EXPECT_EQ(NcShuffled(path, "v"), c.shuffle);
        EXPECT_THAT(Entries(), ElementsAre("bin", "out.nc"));
    }
}

TEST_F(Compression, CompressedFileKeepsThePermissions) {
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}, mode_t{0755}}) {
        SCOPED_TRACE(mode);
        const std::string path = Sample();
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        NcConverter nc = ClosedOn(path);
        nc.Compress();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(NcDeflateLevel(path, "v"), 9);
        ::chmod(path.c_str(), 0600);
    }
}

// Whatever the utility does short of a complete, silent, successful copy,
// the file keeps its own data at its own path and no temporary file stays.
TEST_F(Compression, FailingUtilityNeverCostsTheData) {
    const std::string path = Path("out.nc");
    const std::string copyName = "out_TMP.nc";
    const std::string mega1(1000000, 'a');
    const std::string mega2(1000000, 'b');
    const std::string mega3(3000000, 'e');
    using Check = std::function<bool(const std::string& message, const std::string& cmd)>;
    auto is = [](const std::string& text) -> Check {
        return [text](const std::string& m, const std::string& cmd) {
            return m == "execute error(" + text + ").[" + cmd + "]";
        };
    };
    // A child ended by a signal: any exit code but 0, nothing on the stream.
    const Check killed = [](const std::string& m, const std::string& cmd) {
        const std::string tail = ":).[" + cmd + "]";
        return m.rfind("execute error(", 0) == 0 && m.rfind("execute error(0:", 0) != 0 &&
               m.size() > tail.size() && m.compare(m.size() - tail.size(), tail.size(), tail) == 0;
    };
    struct Case {
        const char* name;
        const char* body;  // nullptr: a utility that does not exist
        const char* site;
        Check check;
    };
    const std::vector<Case> cases = {
        {"silent_exit_1", "exit 1", "Compress", is("1:")},
        {"stderr_exit_0", "echo 'bad thing' >&2\nprintf second >&2", "Execute",
         is("0:bad thing\nsecond")},
        {"stderr_exit_3", "echo x >&2\nexit 3", "Execute", is("3:x\n")},
        {"complete_copy_with_stderr", "cp \"$2\" \"$3\"\necho warn >&2", "Execute", is("0:warn\n")},
        {"complete_copy_exit_3", "cp \"$2\" \"$3\"\nexit 3", "Compress", is("3:")},
        {"partial_copy_exit_1", "head -c 2000 \"$2\" > \"$3\"\nexit 1", "Compress", is("1:")},
        {"no_output", "exit 0", "Compress", is("0:")},
        {"killed", "kill -KILL $$", "Compress", killed},
        {"partial_copy_killed", "head -c 2000 \"$2\" > \"$3\"\nkill -KILL $$", "Compress", killed},
        {"megabytes_on_stderr", "head -c 3000000 /dev/zero | tr '\\0' e >&2", "Execute",
         is("0:" + mega3)},
        {"stderr_stdout_stderr",
         "head -c 1000000 /dev/zero | tr '\\0' a >&2\nhead -c 2000000 /dev/zero\n"
         "head -c 1000000 /dev/zero | tr '\\0' b >&2",
         "Execute", is("0:" + mega1 + mega2)},
        {"missing_utility", nullptr, "Execute",
         [](const std::string& m, const std::string& cmd) {
             return m.rfind("execute error(127:", 0) == 0 &&
                    m.find("not found") != std::string::npos &&
                    m.find(").[" + cmd + "]") == m.size() - cmd.size() - 4;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sample();
        const std::string utility = c.body != nullptr ? Utility(c.name, c.body) : Path("bin/none");
        NcConverter nc = ClosedOn(path);
        nc.NcCopyPath = utility;
        const std::string cmd = CommandLine(utility, copyName);
        EXPECT_THAT(Catch([&] { nc.Compress(); }),
                    IsNcException(Code::MANAGE_ERR, 0, ::testing::Truly([&](const std::string& m) {
                                      return c.check(m, cmd);
                                  }),
                                  c.site));
        ExpectUntouched(path);
        EXPECT_THAT(Entries(), ElementsAre("bin", "out.nc"));
        ExpectCompressesNow(nc, path);
        EXPECT_THAT(Entries(), ElementsAre("bin", "out.nc"));
    }
}

TEST_F(Compression, StandardOutputIsDiscarded) {
    const std::string path = Sample();
    NcConverter nc = ClosedOn(path);
    nc.NcCopyPath = Utility("chatty", "head -c 4000000 /dev/zero\nexec cp \"$2\" \"$3\"");
    EXPECT_NO_THROW(nc.Compress());
    ExpectUntouched(path);  // cp's copy, not deflated
    EXPECT_THAT(Entries(), ElementsAre("bin", "out.nc"));
}

// A name that the shell would read as code, quoting, an option or a pattern
// stays a name: the file lands exactly there and no injected command runs,
// whether the path is absolute or relative to the working directory (where a
// leading dash would read as an option).
TEST_F(Compression, HostileFileNamesRunNoCommandAndLandAtTheirPath) {
    const std::string work = Path("w");
    fs::create_directory(work);
    const ScopedCwd cwd(work);
    // Each name, were it pasted into the command line, would run `touch
    // CANARY` in the working directory, break the quoting or select other
    // files.
    const std::vector<std::string> names = {
        "a$(touch CANARY)b.nc",
        "$(touch CANARY).nc",
        "a`touch CANARY`b.nc",
        "`touch CANARY`.nc",
        "q'q\"q.nc",
        "x\"; touch CANARY; echo \".nc",
        "x'; touch CANARY; echo '.nc",
        "double\"quote\" ; touch CANARY ; \".nc",
        "single'quote' ; touch CANARY ; '.nc",
        "star*.nc",
        "pipe | touch CANARY.nc",
        "semi;touch CANARY;.nc",
        "amp & touch CANARY &.nc",
        "redirect > CANARY.nc",
        "new\nline.nc",
        "-lead.nc",
        "-leading-dash.nc",
        "-d1",
        " lead space.nc",
        " leading space.nc",
        "\tlead tab.nc",
        "tab\there.nc",
        "\nlead newline.nc",
        "not utf-8 \xff\xfe\x80.nc",
        "$HOME.nc",
        "$HOME and ${PATH}.nc",
    };
    int cases = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        for (const std::string& path : {work + "/" + name, name}) {
            ++cases;
            try {
                NcConverter nc;
                nc.Create(path);
                nc.DefDim("x", 3);
                nc.DefVar("v", NcConverter::NcType::INT, {"x"});
                nc.EndDef();
                nc.PutVaraInt("v", {0}, {3}, {7, 8, 9});
                nc.Close(true);
                nc.Open(path);
                EXPECT_THAT(nc.GetVaraInt(0, {0}, {3}), ElementsAre(7, 8, 9));
                nc.Close(false);
            } catch (const NcException& e) {
                ADD_FAILURE() << e.ToString();
            }
            EXPECT_FALSE(Exists(work + "/CANARY"));
            EXPECT_THAT(EntriesOf(work), ElementsAre(name));
            EXPECT_THAT(NcReadInts(work + "/" + name, "v"), ElementsAre(7, 8, 9));
            EXPECT_EQ(NcDeflateLevel(work + "/" + name, "v"), 9);
            fs::remove(work + "/" + name);
        }
    }
    EXPECT_THAT(Entries(), ElementsAre("bin", "w"));
    std::cout << "[figures] hostile file names: " << names.size() << " names, " << cases
              << " create-compress-open cases, 0 commands injected\n";
}

// The child gets descriptors 0 to 2, the private directory as 3 and the file
// as 4 only, even while netCDF holds a file open and the caller has a
// descriptor without close-on-exec.
TEST_F(Compression, ChildInheritsOnlyStandardDescriptors) {
    const std::string path = Sample();
    NcConverter holder;
    holder.Create(Path("held.nc"));
    holder.DefDim("x", 1);
    const int leak = ::open(Path("leak.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leak, 3);

    NcConverter nc = ClosedOn(path);
    nc.NcCopyPath = Utility("fds", "exec ls -l /proc/self/fd >&2");
    const std::string listing = ErrorText(Catch([&] { nc.Compress(); }).NcMessage());
    ::close(leak);
    holder.Close(false);

    ASSERT_THAT(listing, HasSubstr(" 0 -> "));
    std::size_t at = 0;
    int seen = 0;
    while ((at = listing.find(" -> ", at)) != std::string::npos) {
        const std::size_t lineStart = listing.rfind('\n', at) + 1;  // npos + 1 == 0
        const std::size_t lineEnd = listing.find('\n', at);
        const std::string left = listing.substr(lineStart, at - lineStart);
        const std::string fd = left.substr(left.rfind(' ') + 1);
        const std::string target = listing.substr(at + 4, lineEnd - at - 4);
        // ls itself reads the directory on one descriptor.
        const bool lsOwn = target.rfind("/proc/", 0) == 0 && target.size() > 3 &&
                           target.compare(target.size() - 3, 3, "/fd") == 0;
        const bool privateDir = fd == "3" && target.rfind(dir + "/.out.nc.", 0) == 0;
        const bool file = fd == "4" && target == path;
        EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2" || privateDir || file || lsOwn)
            << fd << " -> " << target;
        ++seen;
        at = lineEnd;
    }
    EXPECT_GE(seen, 3);
    EXPECT_THAT(listing, Not(HasSubstr("held.nc")));
    EXPECT_THAT(listing, Not(HasSubstr("leak.txt")));
    ExpectUntouched(path);
}

TEST_F(Compression, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
    const std::string path = Sample();
    NcConverter nc = ClosedOn(path);
    nc.NcCopyPath = Utility("signals", "exec grep -E 'SigBlk|SigIgn' /proc/self/status >&2");
    std::string text;
    {
        const SignalState restore;
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGPIPE, SIG_IGN);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        sigaddset(&block, SIGTERM);
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, nullptr), 0);
        text = ErrorText(Catch([&] { nc.Compress(); }).NcMessage());
    }
    EXPECT_THAT(text, HasSubstr("SigBlk:\t0000000000000000\n"));
    EXPECT_THAT(text, HasSubstr("SigIgn:\t0000000000000000\n"));
    ExpectUntouched(path);
}

// With SIGCHLD ignored the kernel reaps the child itself, so its status is
// unknown: the copy may not replace the file.
TEST_F(Compression, UncollectableStatusIsAFailure) {
    const std::string path = Sample();
    NcConverter nc = ClosedOn(path);
    {
        const SignalState restore;
        ::signal(SIGCHLD, SIG_IGN);
        bool failed = false;
        try {
            nc.Compress();
        } catch (const NcException& e) {
            EXPECT_THAT(
                e, IsNcException(Code::MANAGE_ERR, 0, StartsWith("execute error(-1:"), "Compress"));
            failed = true;
        } catch (const std::system_error&) {
            failed = true;
        }
        EXPECT_TRUE(failed);
    }
    ExpectUntouched(path);
    EXPECT_THAT(Entries(), ElementsAre("bin", "out.nc"));
    ExpectCompressesNow(nc, path);
}

// No descriptor left for the pipes: the interpreter cannot start.
TEST_F(Compression, InterpreterThatCannotStartRaisesTheSystemError) {
#if defined(__SANITIZE_ADDRESS__)
    // UBSan's type check of the thrown system_error probes memory through a
    // pipe of its own, which the exhausted descriptor limit refuses too.
    GTEST_SKIP() << "needs a descriptor limit that the sanitizer runtime can live with";
#endif
    const std::string path = Sample();
    NcConverter nc = ClosedOn(path);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 3);
    ::close(lowestFree);
    // Room for the file's directory, the file and the private directory, none
    // for the pipes.
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowestFree) + 3;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    bool raised = false;
    try {
        nc.Compress();
    } catch (const fs::filesystem_error&) {
    } catch (const std::system_error& e) {
        raised = e.code() == std::errc::too_many_files_open;
    } catch (...) {
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(raised);
    ExpectUntouched(path);
    EXPECT_THAT(Entries(), ElementsAre("bin", "out.nc"));
    ExpectCompressesNow(nc, path);
}

// The whole process dies during a compression by the real nccopy: the file at
// its path holds its data, at most the private directory is left, and the
// next compression succeeds.
TEST_F(Compression, ProcessKilledDuringCompressionKeepsTheData) {
    std::vector<int> big(6000000);
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<int>((static_cast<std::uint32_t>(i) * 2654435761u) >> 12);
    }
    const std::string path = Path("big.nc");
    NcWriteInts(path, "v", big);
    // The size of the copy in the newest private directory; -1 for none.
    const auto copySize = [&] {
        off_t size = -1;
        for (const std::string& d : PrivateDirsIn(dir)) {
            struct stat st {};
            if (::stat(Path(d + "/big_TMP.nc").c_str(), &st) == 0) size = st.st_size;
        }
        return size;
    };
    NcConverter nc = ClosedOn(path);
    nc.DeflationLevel = "d1";
    // Orphaned utilities come back to this process, so they can be reaped.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);

    struct Moment {
        const char* name;
        off_t tmpBytes;  // kill once the copy has this many bytes; -1: at once
    };
    for (const Moment m :
         {Moment{"at_once", -1}, Moment{"copy_started", 0}, Moment{"copy_growing", 2000000}}) {
        SCOPED_TRACE(m.name);
        for (const std::string& d : PrivateDirsIn(dir)) fs::remove_all(Path(d));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setpgid(0, 0);
            try {
                nc.Compress();
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        ::setpgid(pid, pid);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m.tmpBytes >= 0 && std::chrono::steady_clock::now() < deadline &&
               copySize() < m.tmpBytes && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(-pid, SIGKILL);
        while (::waitpid(-pid, nullptr, 0) > 0 || errno == EINTR) {
        }
        EXPECT_TRUE(NcReadInts(path, "v") == big);
        // At most the private directory stays, safe to delete.
        std::vector<std::string> expected = PrivateDirsIn(dir);
        EXPECT_LE(expected.size(), 1u);
        expected.insert(expected.end(), {"big.nc", "bin"});
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Entries(), expected);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);

    for (const std::string& d : PrivateDirsIn(dir)) fs::remove_all(Path(d));
    nc.Compress();
    EXPECT_TRUE(NcReadInts(path, "v") == big);
    EXPECT_EQ(NcDeflateLevel(path, "v"), 1);
    EXPECT_THAT(Entries(), ElementsAre("big.nc", "bin"));
}

TEST_F(Compression, WhatTheUtilityLeavesIsRemovedButNothingItLinksTo) {
    const std::string path = Sample();
    WriteFile(Path("victim"), "precious");
    ASSERT_EQ(::chmod(Path("victim").c_str(), 0600), 0);
    fs::create_directory(Path("outside"));
    WriteFile(Path("outside/keep"), "keep");
    const std::string junk = "d=$(dirname \"$3\")\nln -s " + ShellQuote(Path("outside")) +
                             " \"$d/escape\"\nln -s " + ShellQuote(Path("victim")) +
                             " \"$d/v\"\nmkdir -p \"$d/sub/deeper\"\ntouch \"$d/sub/deeper/f\"\n";
    struct Case {
        const char* name;
        std::string body;
        const char* exit;  // the utility's exit code; nullptr: the copy lands
    };
    const std::vector<Case> cases = {
        {"copy is a link to another file", "ln -s " + ShellQuote(Path("victim")) + " \"$3\"", "0"},
        {"copy is a directory", "mkdir \"$3\"", "0"},
        {"junk, then failure", "cp \"$2\" \"$3\"\n" + junk + "exit 1", "1"},
        {"junk, then success", "cp \"$2\" \"$3\"\n" + junk, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NcConverter nc = ClosedOn(path);
        nc.NcCopyPath = Utility("u", c.body);
        if (c.exit == nullptr) {
            EXPECT_NO_THROW(nc.Compress());
        } else {
            EXPECT_THAT(Catch([&] { nc.Compress(); }),
                        IsNcException(Code::MANAGE_ERR, 0,
                                      "execute error(" + std::string(c.exit) + ":).[" +
                                          CommandLine(nc.NcCopyPath, "out_TMP.nc") + "]",
                                      "Compress"));
            ExpectUntouched(path);
        }
        EXPECT_THAT(NcReadInts(path, "v"), ElementsAreArray(kValues));
        EXPECT_EQ(ReadFile(Path("victim")), "precious");
        struct stat st {};
        ASSERT_EQ(::lstat(Path("victim").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(ReadFile(Path("outside/keep")), "keep");
        EXPECT_THAT(Entries(), ElementsAre("bin", "out.nc", "outside", "victim"));
    }
}

// A directory on a disk file system (user extended attributes and ACLs).
class DiskDir {
public:
    explicit DiskDir(const std::string& preferred) {
        struct statfs sf {};
        if (::statfs(preferred.c_str(), &sf) == 0 && sf.f_type != TMPFS_MAGIC) {
            path_ = preferred + "/disk";
        } else {
            path_ = std::string(MORVANE_TEST_HELPERS_DIR) + "/disk-" + std::to_string(::getpid());
        }
        fs::create_directories(path_);
    }
    ~DiskDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    DiskDir(const DiskDir&) = delete;
    DiskDir& operator=(const DiskDir&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

std::map<std::string, std::string> Xattrs(const std::string& path) {
    std::map<std::string, std::string> found;
    std::string names(65536, '\0');
    const ssize_t n = ::llistxattr(path.c_str(), names.data(), names.size());
    for (std::size_t at = 0; n > 0 && at < static_cast<std::size_t>(n);) {
        const std::string name(names.data() + at);
        at += name.size() + 1;
        std::string value(65536, '\0');
        const ssize_t v = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (v >= 0) found[name] = value.substr(0, static_cast<std::size_t>(v));
    }
    return found;
}

TEST_F(Compression, CopyGetsTheFilesOwnerGroupModeAndExtendedAttributes) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
    ASSERT_EQ(mvtest::Run("command -v setfacl").exitCode, 0) << "setfacl (package acl) is missing";
    const DiskDir disk(dir);
    struct Case {
        const char* name;
        std::string setup;  // shell commands on "$f" (the file) and "$d" (its directory)
    };
    const std::vector<Case> cases = {
        {"owner, group, setuid, setgid, attributes and an ACL",
         "chown 1234:5678 \"$f\" && chmod 6750 \"$f\" && setfattr -n user.note -v hello \"$f\" && "
         "setfattr -n user.bin -v 0x00ff7f \"$f\" && setfacl -m u:65534:r,g:65534:rw \"$f\""},
        {"a default ACL of the directory that the file lacks",
         "chmod 0640 \"$f\" && setfacl -d -m u:65534:rwx,g::rwx,o::r \"$d\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string d = disk / "d";
        fs::create_directory(d);
        const std::string f = d + "/out.nc";
        NcWriteInts(f, "v", kValues);
        const CommandResult set =
            mvtest::Run("f=" + ShellQuote(f) + " d=" + ShellQuote(d) + "; " + c.setup);
        ASSERT_EQ(set.exitCode, 0) << set.output;
        struct stat before {};
        ASSERT_EQ(::stat(f.c_str(), &before), 0);
        const auto attributes = Xattrs(f);
        NcConverter nc = ClosedOn(f);
        EXPECT_NO_THROW(nc.Compress());
        struct stat after {};
        ASSERT_EQ(::stat(f.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        EXPECT_EQ(Xattrs(f), attributes);
        EXPECT_EQ(NcDeflateLevel(f, "v"), 9);
        EXPECT_THAT(EntriesOf(d), ElementsAre("out.nc"));
        fs::remove_all(d);
    }
}

TEST_F(Compression, CallerThatCannotGiveTheOwnerAndGroupIsRefusedBeforeTheUtility) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr int kNobody = 65534;
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const std::string shared = Path("shared");
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(Path("bin").c_str(), 0755), 0);
    const std::string canary = Utility("canary", "touch " + ShellQuote(shared + "/CANARY"));
    struct Case {
        const char* name;
        int uid;
        int gid;
        bool refused;
    };
    for (const Case& c : {Case{"another owner", 0, kNobody, true},
                          Case{"a group the caller is not in", kNobody, 0, true},
                          Case{"the caller's own", kNobody, kNobody, false}}) {
        SCOPED_TRACE(c.name);
        const std::string f = shared + "/f.nc";
        NcWriteInts(f, "v", kValues);
        ASSERT_EQ(::chown(f.c_str(), static_cast<uid_t>(c.uid), static_cast<gid_t>(c.gid)), 0);
        ASSERT_EQ(::chmod(f.c_str(), 0666), 0);
        const std::string report = InChild(
            [&] {
                NcConverter nc = ClosedOn(f);
                if (c.refused) nc.NcCopyPath = canary;
                try {
                    nc.Compress();
                    return std::string("compressed");
                } catch (const fs::filesystem_error& e) {
                    return "filesystem_error " + std::to_string(e.code().value()) + " " +
                           e.path1().string();
                }
            },
            kNobody, kNobody);
        if (c.refused) {
            EXPECT_EQ(report, "filesystem_error " + std::to_string(EPERM) + " " + f);
            EXPECT_FALSE(Exists(shared + "/CANARY"));
            ExpectUntouched(f);
        } else {
            EXPECT_EQ(report, "compressed");
            struct stat st {};
            ASSERT_EQ(::stat(f.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, static_cast<uid_t>(kNobody));
            EXPECT_EQ(st.st_gid, static_cast<gid_t>(kNobody));
            EXPECT_EQ(NcDeflateLevel(f, "v"), 9);
        }
        EXPECT_THAT(EntriesOf(shared), ElementsAre("f.nc"));
        fs::remove(f);
    }
}

// Another user who may write the file's directory (0777, not sticky, so no
// fs.protected_symlinks applies) plants links at the old temporary name and
// renames the private directories away, putting links to a directory of his
// own in their place, as fast as he can. The copy never lands anywhere but
// at the file, and no other file is written.
TEST_F(Compression, HostileUserInTheDirectoryCannotRedirectTheCopy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the attacker runs as another user";
    constexpr int kNobody = 65534;
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const std::string shared = Path("shared");
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const std::string victim = Path("victim");
    WriteFile(victim, "precious");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const std::string file = shared + "/out.nc";
    std::vector<int> big(2000000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<int>(i % 9973);
    NcWriteInts(file, "v", big);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);

    const std::string stop = Path("stop");
    const pid_t attacker = ::fork();
    ASSERT_GE(attacker, 0);
    if (attacker == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(2);
        }
        ::mkdir((shared + "/evil").c_str(), 0777);
        ::symlink(victim.c_str(), (shared + "/evil/out_TMP.nc").c_str());
        int renamed = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (::access(stop.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
            ::symlink(victim.c_str(), (shared + "/out_TMP.nc").c_str());
            for (const auto& e : fs::directory_iterator(shared, fs::directory_options::none)) {
                const std::string name = e.path().filename().string();
                if (name.rfind(".out.nc.", 0) != 0) continue;
                ::symlink(victim.c_str(), (e.path().string() + "/out_TMP.nc").c_str());
                const std::string moved = shared + "/moved" + name;
                if (::rename(e.path().c_str(), moved.c_str()) == 0) {
                    ++renamed;
                    ::symlink("evil", e.path().c_str());
                }
            }
        }
        ::_exit(renamed > 0 ? 0 : 1);
    }
    // The attacker may make a compression fail (as he may fill the disk);
    // never land a copy elsewhere.
    int landed = 0;
    int refused = 0;
    for (int round = 0; round < 15; ++round) {
        NcConverter nc = ClosedOn(file);
        nc.DeflationLevel = "d1";
        try {
            nc.Compress();
            ++landed;
        } catch (const fs::filesystem_error& e) {
            ++refused;
            EXPECT_THAT(e.what(), HasSubstr("private directory")) << e.what();
        }
    }
    WriteFile(stop, "");
    int status = 0;
    ::waitpid(attacker, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the attacker renamed no private directory: the test proves nothing";
    std::cout << "[figures] hostile user: " << landed << " of 15 compressions landed, " << refused
              << " refused\n";
    EXPECT_GT(landed, 0);
    EXPECT_EQ(ReadFile(victim), "precious");
    struct stat st {};
    ASSERT_EQ(::lstat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_TRUE(NcReadInts(file, "v") == big);
    EXPECT_EQ(NcDeflateLevel(file, "v"), 1);
}

// Compressions at once in several processes: of one file, and of "data" and
// "data." (which once shared a temporary name). Each lands or is refused
// because the file changed; each file keeps its own values. Then the same
// while compressions are killed at random moments.
TEST_F(Compression, ConcurrentCompressionsNeverInterfere) {
    struct File {
        std::string path;
        std::vector<int> values;
    };
    std::vector<File> files;
    for (const char* name : {"same.nc", "data", "data."}) {
        std::vector<int> v(1000000);
        const int base = static_cast<int>(files.size()) * 1000000;
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = base + static_cast<int>(i % 7919);
        files.push_back({Path(name), v});
    }
    std::mt19937 random(std::random_device{}());
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "with kills" : "undisturbed");
        for (const File& f : files) NcWriteInts(f.path, "v", f.values);
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        struct Worker {
            pid_t pid;
            int report;
        };
        std::vector<Worker> workers;
        for (int w = 0; w < 8; ++w) {
            const std::string path = files[w < 4 ? 0 : w < 6 ? 1 : 2].path;
            int report[2];
            ASSERT_EQ(::pipe(report), 0);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::setpgid(0, 0);
                ::close(start[1]);
                ::close(report[0]);
                char go = 0;
                [[maybe_unused]] const ssize_t r = ::read(start[0], &go, 1);
                std::string outcomes;
                for (int i = 0; i < 4; ++i) {
                    try {
                        NcConverter nc = ClosedOn(path);
                        nc.DeflationLevel = "d1";
                        nc.Compress();
                        outcomes += 'S';
                    } catch (const fs::filesystem_error& e) {
                        outcomes += e.code() == std::errc::operation_canceled ? 'C' : 'F';
                    } catch (const NcException& e) {
                        outcomes += "X" + e.NcMessage() + "\n";
                    } catch (...) {
                        outcomes += 'X';
                    }
                }
                [[maybe_unused]] const ssize_t wr =
                    ::write(report[1], outcomes.data(), outcomes.size());
                ::_exit(0);
            }
            ::setpgid(pid, pid);
            ::close(report[1]);
            workers.push_back({pid, report[0]});
        }
        ::close(start[0]);
        ::close(start[1]);  // all start now
        if (kill) {
            std::uniform_int_distribution<int> ms(0, 400);
            for (std::size_t w = 0; w < workers.size(); w += 2) {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms(random)));
                ::kill(-workers[w].pid, SIGKILL);
            }
        }
        std::string all;
        for (const Worker& w : workers) {
            char buf[64];
            ssize_t got;
            while ((got = ::read(w.report, buf, sizeof buf)) > 0)
                all.append(buf, static_cast<std::size_t>(got));
            ::close(w.report);
            ::waitpid(w.pid, nullptr, 0);
        }
        EXPECT_EQ(all.find_first_not_of("SC"), std::string::npos) << all;
        if (!kill) {
            EXPECT_NE(all.find('S'), std::string::npos);
        }
        for (const File& f : files) {
            SCOPED_TRACE(f.path);
            EXPECT_TRUE(NcReadInts(f.path, "v") == f.values);
        }
        // Only killed compressions leave something: their private directories.
        for (const std::string& d : PrivateDirsIn(dir)) fs::remove_all(Path(d));
        EXPECT_THAT(Entries(), ElementsAre("bin", "data", "data.", "same.nc"));
    }
}

// A process that holds the pipes' write ends (a daemon the utility starts,
// a fork without exec in another thread of the caller) does not hold up the
// compression: the wait ends with the utility.
TEST_F(Compression, WaitEndsWithTheUtilityNotWithItsPipes) {
    const std::string path = Sample();
    const std::string pidFile = Path("bin/holder.pid");
    {
        NcConverter nc = ClosedOn(path);
        nc.NcCopyPath = Utility("daemon", "sleep 30 &\necho $! > " + ShellQuote(pidFile) +
                                              "\necho started >&2\nexec true");
        const auto t0 = std::chrono::steady_clock::now();
        const NcException e = Catch([&] { nc.Compress(); });
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        EXPECT_THAT(e, IsNcException(Code::MANAGE_ERR, 0,
                                     ::testing::ResultOf(ErrorText, "started\n"), "Execute"));
        ::kill(std::stoi(ReadFile(pidFile)), SIGKILL);
    }
    std::atomic<bool> stop{false};
    std::vector<pid_t> kids;
    std::thread forker([&] {
        while (!stop) {
            const pid_t p = ::fork();
            if (p == 0) {
                const timespec t{3, 0};
                ::nanosleep(&t, nullptr);
                ::_exit(0);
            }
            if (p > 0) kids.push_back(p);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    NcConverter nc = ClosedOn(path);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(nc.Compress());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
    stop = true;
    forker.join();
    for (const pid_t k : kids) {
        ::kill(k, SIGKILL);
        ::waitpid(k, nullptr, 0);
    }
    EXPECT_EQ(NcDeflateLevel(path, "v"), 9);
}

// Where pidfd_open is refused (old kernels, valgrind: ENOSYS) the wait looks
// at the child on a short tick and still reads everything it wrote.
TEST_F(Compression, WaitWithoutAPidfdStillEndsWithTheUtility) {
    const std::string path = Sample();
    const std::string pidFile = Path("bin/holder.pid");
    const std::string daemon = Utility(
        "daemon", "sleep 30 &\necho $! > " + ShellQuote(pidFile) + "\nexec cp \"$2\" \"$3\"");
    const std::string loud = Utility("loud", "head -c 3000000 /dev/zero | tr '\\0' e >&2");
    const std::string report = InChild([&] {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
            return std::string("cannot install the filter");
        }
        if (::syscall(SYS_pidfd_open, ::getpid(), 0) != -1 || errno != ENOSYS)
            return std::string("pidfd_open still works");
        std::string out;
        NcConverter nc = ClosedOn(path);
        nc.NcCopyPath = loud;
        try {
            nc.Compress();
            out += "loud: no error; ";
        } catch (const NcException& e) {
            if (ErrorText(e.NcMessage()) != std::string(3000000, 'e')) out += "loud: text lost; ";
        }
        nc.NcCopyPath = daemon;
        const auto t0 = std::chrono::steady_clock::now();
        nc.Compress();
        if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(10)) out += "held up; ";
        ::kill(std::stoi(ReadFile(pidFile)), SIGKILL);
        nc.NcCopyPath = "nccopy";
        nc.Compress();
        return out.empty() ? std::string("ok") : out;
    });
    EXPECT_EQ(report, "ok");
    EXPECT_THAT(NcReadInts(path, "v"), ElementsAreArray(kValues));
    EXPECT_EQ(NcDeflateLevel(path, "v"), 9);
}

// With a Latin-1 thread locale the file's name on disk is Latin-1; the
// compression works on that name whatever the locale is by then, and shows
// the caller's text.
TEST_F(Compression, NonUtf8LocaleCompressesTheFileNetcdfWasGiven) {
    const locale_t latin1 =
        ::newlocale(LC_ALL_MASK, "de_DE.ISO-8859-1", static_cast<locale_t>(nullptr));
    if (latin1 == static_cast<locale_t>(nullptr))
        GTEST_SKIP() << "de_DE.ISO-8859-1 is not installed";
    const locale_t before = ::uselocale(latin1);
    const std::string utf8Name = Path("\xC3\x84.nc");  // Ä
    NcConverter nc;
    nc.Create(utf8Name);
    nc.DefDim("x", static_cast<std::int32_t>(kValues.size()));
    nc.DefVar("v", NcConverter::NcType::INT, {"x"});
    nc.EndDef();
    nc.PutVaraInt("v", {0}, {static_cast<std::int32_t>(kValues.size())}, kValues);
    nc.Close(false);
    const std::string onDisk = Path("\xC4.nc");
    ExpectUntouched(onDisk);
    nc.NcCopyPath = Utility("complain", "echo no >&2");
    EXPECT_THAT(Catch([&] { nc.Compress(); }),
                IsNcException(
                    Code::MANAGE_ERR, 0,
                    "execute error(0:no\n).[" + CommandLine(nc.NcCopyPath, "\xC3\x84_TMP.nc") + "]",
                    "Execute"));
    nc.NcCopyPath = "nccopy";
    EXPECT_NO_THROW(nc.Compress());
    EXPECT_EQ(NcDeflateLevel(onDisk, "v"), 9);
    ::uselocale(before);
    nc.DeflationLevel = "d5";
    EXPECT_NO_THROW(nc.Compress());
    EXPECT_EQ(NcDeflateLevel(onDisk, "v"), 5);
    EXPECT_THAT(NcReadInts(onDisk, "v"), ElementsAreArray(kValues));
    EXPECT_THAT(Entries(), ElementsAre("bin", "\xC4.nc"));
    ::freelocale(latin1);
}

// A SIGCHLD handler that reaps every child takes the utility's status: the
// compression then cannot know that the copy is complete and fails, safely.
TEST_F(Compression, CallerThatReapsEveryChildCanOnlyMakeItFail) {
    const SignalState restore;
    struct sigaction reap {};
    reap.sa_handler = [](int) {
        const int saved = errno;
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        errno = saved;
    };
    ::sigemptyset(&reap.sa_mask);
    ASSERT_EQ(::sigaction(SIGCHLD, &reap, nullptr), 0);
    int failed = 0;
    for (int round = 0; round < 5; ++round) {
        const std::string path = Sample();
        NcConverter nc = ClosedOn(path);
        try {
            nc.Compress();
            EXPECT_EQ(NcDeflateLevel(path, "v"), 9);
        } catch (const NcException& e) {
            ++failed;
            EXPECT_THAT(
                e, IsNcException(Code::MANAGE_ERR, 0, StartsWith("execute error(-1:"), "Compress"));
            ExpectUntouched(path);
        }
        EXPECT_THAT(NcReadInts(path, "v"), ElementsAreArray(kValues));
        EXPECT_THAT(Entries(), ElementsAre("bin", "out.nc"));
    }
    std::cout << "[figures] reaping caller: " << failed << " of 5 compressions failed safely\n";
}

// ---- The file checked is the file read -----------------------------------------

// A FIFO put in the file's place once the checks are done (here by the
// utility itself, before it starts the real nccopy) cannot hold the
// compression up: the utility reads the file through its descriptor, and
// the copy does not replace the FIFO.
TEST_F(Compression, FifoPutInTheFilesPlaceAfterTheChecksHoldsNothingUp) {
    const std::string path = Sample();
    const std::string moved = Path("moved.nc");
    NcConverter nc = ClosedOn(path);
    nc.NcCopyPath = Utility("swap", "mv " + ShellQuote(path) + " " + ShellQuote(moved) +
                                        " && mkfifo " + ShellQuote(path) + "\nexec nccopy \"$@\"");
    // Should a reader open the FIFO by name, a writer releases it after 20 s.
    std::atomic<bool> done{false};
    std::thread release([&] {
        for (int i = 0; i < 2000 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
    });
    const auto t0 = std::chrono::steady_clock::now();
    const std::error_code code = FsErrorOf([&] { nc.Compress(); }, path);
    const auto took = std::chrono::steady_clock::now() - t0;
    done = true;
    release.join();
    EXPECT_EQ(code, std::errc::operation_canceled);
    EXPECT_LT(took, std::chrono::seconds(1));
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ExpectUntouched(moved);
    EXPECT_THAT(Entries(), ElementsAre("bin", "moved.nc", "out.nc"));
}

// Root compresses home/run/data.nc while the owner of home, another account,
// swaps `run` between a link to his own directory and a link to a root-only
// one holding a file of the same name, as fast as he can. Whichever file is
// checked is the one read, replaced, and whose owner, mode and attributes
// the copy gets: root's data never reaches his directory (a read swap), his
// never replaces root's file (a write swap), and root's file never gets his
// extended attributes or ACL (a swap after the utility).
TEST_F(Compression, DirectoryAboveTheFileSwappedDuringTheCompressionChangesNothingRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the attacker runs as another user";
    constexpr int kNobody = 65534;
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const DiskDir disk(dir);  // extended attributes and ACLs
    ASSERT_EQ(::chmod(disk.Path().c_str(), 0755), 0);
    const std::string home = disk / "home";
    const std::string own = home + "/own";
    const std::string secret = disk / "secret";
    fs::create_directories(own);
    fs::create_directory(secret);
    ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
    std::vector<int> theirs(200000);
    std::vector<int> roots(200000);
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        theirs[i] = static_cast<int>(i % 1013);
        roots[i] = -static_cast<int>(i % 997) - 1;
    }
    const std::string theirFile = own + "/data.nc";
    const std::string rootFile = secret + "/data.nc";
    NcWriteInts(theirFile, "v", theirs);
    NcWriteInts(rootFile, "v", roots);
    ASSERT_EQ(::chmod(rootFile.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(theirFile.c_str(), 0644), 0);
    for (const std::string& p : {home, own, theirFile})
        ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::setxattr(theirFile.c_str(), "user.owner", "nobody", 6, 0), 0) << errno;
    const bool acl = mvtest::Run("command -v setfacl").exitCode == 0;
    if (acl) {
        ASSERT_EQ(
            mvtest::Run("setfacl -m u:" + std::to_string(kNobody) + ":rw " + ShellQuote(theirFile))
                .exitCode,
            0);
    }
    const auto rootAttributes = Xattrs(rootFile);
    const std::string run = home + "/run";
    ASSERT_EQ(::symlink("own", run.c_str()), 0);
    ASSERT_EQ(::lchown(run.c_str(), kNobody, kNobody), 0);

    const std::string stop = dir + "/stop";
    const pid_t attacker = ::fork();
    ASSERT_GE(attacker, 0);
    if (attacker == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(2);
        }
        const std::string next = home + "/next";
        long swaps = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (::access(stop.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
            ::unlink(next.c_str());
            if (::symlink(swaps % 2 == 0 ? secret.c_str() : "own", next.c_str()) == 0 &&
                ::rename(next.c_str(), run.c_str()) == 0) {
                ++swaps;
            }
        }
        ::_exit(swaps > 0 ? 0 : 1);
    }
    const auto expectIntact = [&] {
        EXPECT_TRUE(NcReadInts(theirFile, "v") == theirs) << "root's data in the other's file";
        EXPECT_TRUE(NcReadInts(rootFile, "v") == roots) << "the other's data in root's file";
        struct stat st {};
        ASSERT_EQ(::lstat(rootFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(Xattrs(rootFile), rootAttributes) << "the other's attributes on root's file";
        ASSERT_EQ(::lstat(theirFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, static_cast<uid_t>(kNobody));
    };
    int landed = 0;
    int failed = 0;
    int rounds = 0;
    for (; rounds < 40 && !HasFailure(); ++rounds) {
        NcConverter nc;
        nc.DeflationLevel = rounds % 2 == 0 ? "d1" : "d2";
        try {
            nc.Open(run + "/data.nc");
            nc.Close(false);
            nc.Compress();
            ++landed;
        } catch (const NcException&) {
            ++failed;  // netCDF or the utility met a file changing under it
        } catch (const fs::filesystem_error&) {
            ++failed;
        }
        expectIntact();
    }
    WriteFile(stop, "");
    int status = 0;
    ::waitpid(attacker, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the attacker swapped nothing";
    std::cout << "[figures] directory swaps: " << landed << " of " << rounds
              << " compressions landed, " << failed << " failed safely\n";
    EXPECT_GT(landed, 0);
    EXPECT_THAT(EntriesOf(own), ElementsAre("data.nc"));
    EXPECT_THAT(EntriesOf(secret), ElementsAre("data.nc"));
}

// One descriptor fewer at a time, down to none: every step that needs one
// (the file's directory, the file, the private directory, the copies of
// descriptors handed to the child, the pipes) fails in turn, and each
// failure leaves the file as it was and nothing beside it.
TEST_F(Compression, EveryDescriptorShortageLeavesNothingBehind) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs a descriptor limit that the sanitizer runtime can live with";
#endif
    const std::string path = Sample();
    NcConverter nc = ClosedOn(path);
    // The utility gets back the caller's limit: only the library's own
    // steps run short.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    nc.NcCopyPath =
        Utility("raise", "ulimit -n " + std::to_string(saved.rlim_cur) + "\nexec nccopy \"$@\"");
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 3);
    ::close(lowestFree);
    std::map<std::string, int> outcomes;
    for (int room = 12; room >= 0; --room) {
        SCOPED_TRACE(room);
        rlimit low = saved;
        low.rlim_cur = static_cast<rlim_t>(lowestFree) + static_cast<rlim_t>(room);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::string outcome;
        try {
            nc.Compress();
            outcome = "compressed";
        } catch (const fs::filesystem_error& e) {
            outcome = std::string("filesystem_error ") + e.what();
        } catch (const std::system_error& e) {
            outcome = std::string("system_error ") + e.what();
        } catch (const NcException& e) {
            outcome = e.NcMessage();
        }
        ::setrlimit(RLIMIT_NOFILE, &saved);
        ++outcomes[outcome];
        if (outcome != "compressed") {
            EXPECT_THAT(outcome, HasSubstr("Too many open files"));
        }
        EXPECT_THAT(NcReadInts(path, "v"), ElementsAreArray(kValues));
        EXPECT_THAT(Entries(), ElementsAre("bin", "out.nc"));
    }
    for (const auto& [what, times] : outcomes) std::cout << times << " x " << what << "\n";
    EXPECT_GE(outcomes["compressed"], 1);
    // The directory, the file, the private directory, a descriptor's copy,
    // a pipe.
    EXPECT_GE(outcomes.size(), 5u);
    ExpectCompressesNow(nc, path);
}

// Without /proc the utility cannot open its operands: the compression fails,
// safely.
TEST_F(Compression, WithoutProcTheCompressionFailsSafely) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    const std::string path = Sample();
    const std::string report = InChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0) {
            return std::string("skip");
        }
        NcConverter nc = ClosedOn(path);
        try {
            nc.Compress();
            return std::string("compressed");
        } catch (const NcException& e) {
            return e.NcMessage();
        }
    });
    if (report == "skip") GTEST_SKIP() << "cannot hide /proc in a mount namespace";
    EXPECT_THAT(report, StartsWith("execute error(1:"));
    EXPECT_THAT(report, HasSubstr("/proc/self/fd/4"));
    ExpectUntouched(path);
    EXPECT_THAT(Entries(), ElementsAre("bin", "out.nc"));
}

// ---- One path for netCDF and the library -----------------------------------------

// True when a netCDF file (made by the test's own nc_create) stands at the
// literal `path`.
bool NetcdfFileAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int nc = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &nc) != NC_NOERR) return false;
    nc_close(nc);
    return true;
}

// netCDF 4.9.0 turns a backslash into '/' and a leading drive letter with a
// separator into "/c/...": such a path is refused by Create and Open before
// netCDF is called, and every other path names the file netCDF writes. Each
// case is put to nc_create first: refused exactly when netCDF does not write
// at the literal path.
TEST_F(Compression, PathsThatNetcdfWouldRewriteAreRefusedBeforeNetcdf) {
    const std::string work = Path("w");
    fs::create_directory(work);
    const ScopedCwd cwd(work);
    // Where the literal path of each case can be written.
    for (const char* d : {"a", "d/proj\\run", "d/proj/run", "c:/u", "C:\\u", "cc:", "1:", "sub",
                          "\\morvane-none", "e", "./c:", "\xC3\xA9:"}) {
        fs::create_directories(d);
    }
    const std::string abs = work + "/abs.nc";
    struct Case {
        std::string path;
        bool refused;
        bool probe;  // put to nc_create (not where netCDF would write outside the test)
    };
    const std::vector<Case> cases = {
        {"a\\b.nc", true, true},
        {"d/proj\\run/x.nc", true, true},
        {"\\morvane-none\\x.nc", true, true},  // netCDF: /morvane-none/x.nc, no such directory
        {"x.nc\\", true, true},                // netCDF tries "x.nc/"
        {"e\\\\x.nc", true, true},             // two of them: e//x.nc
        {"c:/u/x.nc", true, true},             // netCDF: /c/u/x.nc, no such directory
        {"C:\\u\\x.nc", true, true},           // /C/u/x.nc
        {"c:", true, false},                   // netCDF writes /c (outside the test: not probed)
        {"C:x.nc", false, true},
        {"cc:/x.nc", false, true},
        {"1:/x.nc", false, true},
        {"./c:/x.nc", false, true},
        {"sub//x.nc", false, true},
        {"/" + abs, false, true},  // netCDF makes it "///...": the same file
        {"\xC3\xA9:/x.nc", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // netCDF 4.9.0's parse of some of these paths (ncuriparse, from
        // NCpathcvt) reads uninitialised heap bytes, which memcheck reports;
        // the library refuses those paths before netCDF, and the plain and
        // sanitizer builds probe netCDF.
        if (c.probe && !RUNNING_ON_VALGRIND) {
            int nc = 0;
            if (nc_create(c.path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc) == NC_NOERR) nc_close(nc);
            EXPECT_EQ(NetcdfFileAt(c.path), !c.refused) << "netCDF's own handling of the path";
            for (const char* made : {"a/b.nc", "d/proj/run/x.nc", "e/x.nc", "C:x.nc", "cc:/x.nc",
                                     "1:/x.nc", "c:/x.nc", "sub/x.nc", "\xC3\xA9:/x.nc"}) {
                fs::remove(made);
            }
            fs::remove(abs);
        }
    }
    const std::vector<std::string> before = EntriesOf(work);
    // An unrelated file at the literal path (netCDF itself could not write it).
    WriteFile("d/proj\\run/x.nc", "unrelated");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const bool refused = c.refused;
        for (const bool create : {true, false}) {
            NcConverter nc;
            nc.NcCopyPath = Canary();
            if (refused) {
                EXPECT_THROW(create ? nc.Create(c.path) : nc.Open(c.path), std::invalid_argument);
                EXPECT_THROW(create ? nc.Create(c.path, NcConverter::NcFormat::CLASSIC)
                                    : nc.OpenForWrite(c.path),
                             std::invalid_argument);
                // Nothing was made, and Compress has no path to work on.
                EXPECT_THROW(nc.Compress(), std::invalid_argument);
                EXPECT_FALSE(CanaryRan());
            } else if (create) {
                nc.Create(c.path);
                nc.DefDim("x", 3);
                nc.DefVar("v", NcConverter::NcType::INT, {"x"});
                nc.EndDef();
                nc.PutVaraInt("v", {0}, {3}, {7, 8, 9});
                nc.NcCopyPath = "nccopy";
                EXPECT_NO_THROW(nc.Close(true));
                EXPECT_THAT(NcReadInts(c.path, "v"), ElementsAre(7, 8, 9));
                EXPECT_EQ(NcDeflateLevel(c.path, "v"), 9);
            } else {
                EXPECT_NO_THROW(nc.Open(c.path));
                nc.Close(false);
                fs::remove(c.path);
            }
        }
    }
    EXPECT_EQ(ReadFile("d/proj\\run/x.nc"), "unrelated");
    EXPECT_TRUE(fs::is_empty("d/proj/run"));
    fs::remove("d/proj\\run/x.nc");
    EXPECT_EQ(EntriesOf(work), before);
}

// ---- Under real faults: a 20 MB file and the real nccopy ----------------------

constexpr std::size_t kRows = 5000;
constexpr std::size_t kCols = 1000;
constexpr std::size_t kBigValues = kRows * kCols;  // 20 MB of ints

// A ramp along each row that shifts from row to row: it deflates to about
// a sixth, quickly.
int Value(std::size_t i) { return static_cast<int>(i % 1000 + (i / kCols) % 5); }

// Writes the original file through netCDF itself.
void WriteOriginal(const std::string& path) {
    int nc = 0;
    int dims[2];
    int var = 0;
    ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR);
    ASSERT_EQ(nc_def_dim(nc, "y", kRows, &dims[0]), NC_NOERR);
    ASSERT_EQ(nc_def_dim(nc, "x", kCols, &dims[1]), NC_NOERR);
    ASSERT_EQ(nc_def_var(nc, "v", NC_INT, 2, dims, &var), NC_NOERR);
    ASSERT_EQ(nc_enddef(nc), NC_NOERR);
    std::vector<int> values(kBigValues);
    for (std::size_t i = 0; i < kBigValues; ++i) values[i] = Value(i);
    ASSERT_EQ(nc_put_var_int(nc, var, values.data()), NC_NOERR);
    ASSERT_EQ(nc_close(nc), NC_NOERR);
}

// Bytes of the original values that the file at `path` no longer holds
// (all of them when it cannot be read).
std::size_t BytesLost(const std::string& path) {
    constexpr std::size_t kAll = kBigValues * sizeof(int);
    int nc = 0;
    int var = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &nc) != NC_NOERR) return kAll;
    std::vector<int> values(kBigValues);
    std::size_t lost = kAll;
    std::size_t len[2] = {0, 0};
    int dims[2] = {0, 0};
    int ndims = 0;
    if (nc_inq_varid(nc, "v", &var) == NC_NOERR && nc_inq_varndims(nc, var, &ndims) == NC_NOERR &&
        ndims == 2 && nc_inq_vardimid(nc, var, dims) == NC_NOERR &&
        nc_inq_dimlen(nc, dims[0], &len[0]) == NC_NOERR &&
        nc_inq_dimlen(nc, dims[1], &len[1]) == NC_NOERR && len[0] == kRows && len[1] == kCols &&
        nc_get_var_int(nc, var, values.data()) == NC_NOERR) {
        lost = 0;
        for (std::size_t i = 0; i < kBigValues; ++i)
            lost += values[i] != Value(i) ? sizeof(int) : 0;
    }
    nc_close(nc);
    return lost;
}

// What a compression may leave beside the file: a copy of the old
// temporary name or a private directory.
std::vector<std::string> TempFilesIn(const std::string& dir) {
    std::vector<std::string> found = PrivateDirsIn(dir);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.find("_TMP") != std::string::npos) found.push_back(name);
    }
    return found;
}

// The error code of the file-system error of a compression of `path` that
// stopped before the utility ran.
std::string FsFailureOf(const std::string& path) {
    NcConverter nc;
    nc.DeflationLevel = "d1";
    nc.Open(path);
    try {
        nc.Close(true);
    } catch (const fs::filesystem_error& e) {
        return e.path1() == path ? std::to_string(e.code().value()) : "path1 " + e.path1().string();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "compressed";
}

// Counts of what the tests did, printed for the record.
struct Tally {
    int faults = 0;
    int handled = 0;
    int completed = 0;
    std::size_t lost = 0;
    void Print(const std::string& kind) const {
        std::cout << "[figures] " << kind << ": " << faults << " faults injected, " << handled
                  << " raised, " << completed << " completed anyway, " << lost << " bytes lost\n";
    }
};

class ReliabilityCompress : public TempDirTest {
protected:
    static void SetUpTestSuite() {
        std::string tmpl = (fs::temp_directory_path() / "morvane-original-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        masterDir = tmpl;
        master = masterDir + "/original.nc";
        WriteOriginal(master);
        // The size and duration of a normal compression, for the faults
        // that need them.
        const std::string copy = masterDir + "/copy.nc";
        const auto start = std::chrono::steady_clock::now();
        const CommandResult r =
            mvtest::Run("nccopy -d1 " + ShellQuote(master) + " " + ShellQuote(copy));
        compressSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(r.exitCode, 0) << r.output;
        compressedSize = fs::file_size(copy);
        fs::remove(copy);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(masterDir, ec);
    }

    // A fresh copy of the original at `path`.
    static void PlaceOriginal(const std::string& path) {
        fs::copy_file(master, path, fs::copy_options::overwrite_existing);
    }

    // Compresses `path` (opened, then closed with compression) with `tool`
    // (the fixture's utility when empty); returns the NcException it raised,
    // or none.
    std::optional<NcException> Compress(const std::string& path,
                                        const std::string& tool = "") const {
        NcConverter nc;
        nc.NcCopyPath = tool.empty() ? utility : tool;
        nc.DeflationLevel = "d1";
        nc.Open(path);
        try {
            nc.Close(true);
        } catch (const NcException& e) {
            return e;
        }
        return std::nullopt;
    }

    // What must hold after every fault: the original values at the path,
    // no temporary file after a handled failure, and a next compression that
    // succeeds and keeps the values.
    void ExpectRecovered(const std::string& path, bool handled, Tally& tally) {
        const std::size_t lost = BytesLost(path);
        tally.lost += lost;
        EXPECT_EQ(lost, 0U) << path;
        const std::string where = fs::path(path).parent_path().string();
        if (handled) {
            EXPECT_THAT(TempFilesIn(where), ::testing::IsEmpty());
        }
        const std::optional<NcException> next = Compress(path);
        EXPECT_FALSE(next.has_value()) << (next ? next->NcMessage() : "");
        EXPECT_EQ(BytesLost(path), 0U);
        EXPECT_EQ(NcDeflateLevel(path, "v"), 1);
        EXPECT_THAT(TempFilesIn(where), ::testing::IsEmpty());
    }

    // The MANAGE_ERR of a failed utility, raised by `op`; `text` is a part of
    // the message, which holds what the utility wrote to its error stream.
    static ::testing::Matcher<const NcException&> UtilityFailure(const std::string& text,
                                                                 const std::string& op) {
        return IsNcException(Code::MANAGE_ERR, 0,
                             ::testing::AllOf(StartsWith("execute error("), HasSubstr(text)), op);
    }

    static bool IsRoot() { return ::geteuid() == 0; }

    // The copy utility the faults are made to, and a part of what it writes
    // to its error stream when a write fails.
    std::string utility = "nccopy";
    std::string failureText = "NetCDF: ";

    static std::string masterDir;
    static std::string master;
    static double compressSeconds;
    static std::uintmax_t compressedSize;
};

std::string ReliabilityCompress::masterDir;
std::string ReliabilityCompress::master;
double ReliabilityCompress::compressSeconds = 0;
std::uintmax_t ReliabilityCompress::compressedSize = 0;

// Unmounts what a test mounted, also when it fails.
class MountGuard {
public:
    explicit MountGuard(std::string target) : target_(std::move(target)) {}
    ~MountGuard() { ::umount2(target_.c_str(), MNT_DETACH); }
    MountGuard(const MountGuard&) = delete;
    MountGuard& operator=(const MountGuard&) = delete;

private:
    std::string target_;
};

// A fresh seed, printed; MORVANE_RELIABILITY_SEED repeats a run.
unsigned Seed() {
    const char* given = std::getenv("MORVANE_RELIABILITY_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                           : std::random_device()();
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    std::cout << "seed " << seed << " (MORVANE_RELIABILITY_SEED repeats it)\n";
    return seed;
}

// The live processes (zombies left out: an orphan's is reaped by init in
// its own time) whose parent is `parent`, or whose process group is `group`.
std::vector<pid_t> Processes(pid_t parent, pid_t group) {
    std::vector<pid_t> found;
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return found;
    while (const dirent* e = ::readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        int pgrp = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
            state != 'Z' && (ppid == parent || pgrp == group)) {
            found.push_back(pid);
        }
    }
    ::closedir(d);
    return found;
}
std::vector<pid_t> ChildrenOf(pid_t parent) { return Processes(parent, -1); }
std::vector<pid_t> GroupMembers(pid_t group) { return Processes(-1, group); }

// The copy utilities the faults are made to: nccopy, and morvane-nccopy
// where it is built.
struct Utility {
    const char* label;
    std::string path;
    std::string failureText;
};

std::vector<Utility> Utilities() {
    std::vector<Utility> all = {{"nccopy", "nccopy", "NetCDF: "}};
#ifdef MORVANE_NCCOPY_PATH
    all.push_back({"morvane_nccopy", MORVANE_NCCOPY_PATH, "morvane-nccopy: "});
#endif
    return all;
}

// GoogleTest names a parameter by this, not by its bytes.
void PrintTo(const Utility& u, std::ostream* os) { *os << u.label; }

class UtilityFaults : public ReliabilityCompress, public ::testing::WithParamInterface<Utility> {
protected:
    void SetUp() override {
        ReliabilityCompress::SetUp();
        utility = GetParam().path;
        failureText = GetParam().failureText;
    }
    // How long this utility takes for the original, measured once.
    double Seconds() const {
        static std::map<std::string, double> measured;
        auto it = measured.find(utility);
        if (it == measured.end()) {
            const std::string copy = masterDir + "/timed.nc";
            const auto start = std::chrono::steady_clock::now();
            mvtest::Run(ShellQuote(utility) + " -d1 " + ShellQuote(master) + " " +
                        ShellQuote(copy));
            const double t =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            fs::remove(copy);
            it = measured.emplace(utility, t).first;
        }
        return it->second;
    }
};

INSTANTIATE_TEST_SUITE_P(Utilities, UtilityFaults, ::testing::ValuesIn(Utilities()),
                         [](const ::testing::TestParamInfo<Utility>& param) {
                             return std::string(param.param.label);
                         });

TEST_P(UtilityFaults, HeavyDiskFills) {
    if (!IsRoot()) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string mnt = Path("fs");
    fs::create_directory(mnt);
    // Room for the original and half of its compressed copy.
    const std::uintmax_t size = fs::file_size(master) + compressedSize / 2;
    const CommandResult m =
        mvtest::Run("mount -t tmpfs -o size=" + std::to_string(size) + " tmpfs " + ShellQuote(mnt));
    if (m.exitCode != 0) GTEST_SKIP() << "cannot mount tmpfs: " << m.output;
    const MountGuard guard(mnt);
    const std::string path = mnt + "/data.nc";
    PlaceOriginal(path);
    Tally tally;
    ++tally.faults;
    const std::optional<NcException> e = Compress(path);
    ASSERT_TRUE(e.has_value()) << "the compression reported success";
    EXPECT_THAT(*e, UtilityFailure(failureText, "Execute"));
    tally.handled += e ? 1 : 0;
    EXPECT_EQ(BytesLost(path), 0U);
    EXPECT_THAT(TempFilesIn(mnt), ::testing::IsEmpty());
    // With room again the same file compresses.
    ASSERT_EQ(
        mvtest::Run("mount -o remount,size=" + std::to_string(2 * size) + " " + ShellQuote(mnt))
            .exitCode,
        0);
    ExpectRecovered(path, true, tally);
    tally.Print("disk full");
}

TEST_P(UtilityFaults, HeavyFileSizeLimit) {
    if (mvtest::Run("command -v prlimit").exitCode != 0) GTEST_SKIP() << "prlimit is not installed";
    const std::string path = Path("data.nc");
    const std::string limit = std::to_string(compressedSize / 2);
    Tally tally;
    // Killed by SIGXFSZ at the limit, then with SIGXFSZ ignored (the write
    // fails with EFBIG and the utility reports it).
    const struct {
        const char* name;
        std::string script;
        std::string text;
        const char* op;
    } cases[] = {
        {"SIGXFSZ at its default",
         "exec prlimit --fsize=" + limit + " " + ShellQuote(utility) + " \"$@\"",
         "execute error(153:)", "Compress"},
        {"SIGXFSZ ignored",
         "trap '' XFSZ\nexec prlimit --fsize=" + limit + " " + ShellQuote(utility) + " \"$@\"",
         failureText, "Execute"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlaceOriginal(path);
        const std::string tool = Path("limited.sh");
        WriteScript(tool, c.script);
        ++tally.faults;
        const std::optional<NcException> e = Compress(path, tool);
        ASSERT_TRUE(e.has_value()) << "the compression reported success";
        EXPECT_THAT(*e, UtilityFailure(c.text, c.op));
        tally.handled += e ? 1 : 0;
        ExpectRecovered(path, true, tally);
    }
    tally.Print("file size limit");
}

TEST_F(ReliabilityCompress, HeavyInjectedWriteErrors) {
    if (mvtest::Run("command -v strace && strace -f -o /dev/null true").exitCode != 0)
        GTEST_SKIP() << "strace cannot trace here";
    // Every round flushes a copy to disk: in memory where possible.
    const MemoryDir memory(dir);
    const std::string& work = memory.Path();
    const std::string path = work + "/data.nc";
    Tally tally;
    // The utility writes its output in about a dozen pwrite64 calls; each
    // call in turn fails, with EIO and with ENOSPC.
    for (const char* err : {"EIO", "ENOSPC"}) {
        for (int when = 1; when <= 14; when += (when < 4 ? 1 : 3)) {
            SCOPED_TRACE(std::string(err) + " at write " + std::to_string(when));
            PlaceOriginal(path);
            const std::string tool = work + "/traced.sh";
            WriteScript(tool,
                        "exec strace -f --seccomp-bpf -o /dev/null -e trace=write,pwrite64,writev "
                        "-e inject=write,pwrite64,writev:error=" +
                            std::string(err) + ":when=" + std::to_string(when) + " nccopy \"$@\"");
            ++tally.faults;
            const std::optional<NcException> e = Compress(path, tool);
            if (e) {
                ++tally.handled;
                EXPECT_THAT(*e, UtilityFailure("", "Execute"));
            } else {
                // The fault fell past the utility's last write: a complete copy.
                ++tally.completed;
            }
            ExpectRecovered(path, true, tally);
        }
    }
    EXPECT_GT(tally.handled, 0);
    tally.Print("injected write errors");
}

TEST_F(ReliabilityCompress, HeavyUnwritableDirectory) {
    if (!IsRoot()) GTEST_SKIP() << "needs root";
    Tally tally;
    // A read-only bind mount of a directory that holds the file.
    {
        SCOPED_TRACE("read-only bind mount");
        const std::string rw = Path("rw");
        const std::string ro = Path("ro");
        fs::create_directory(rw);
        fs::create_directory(ro);
        PlaceOriginal(rw + "/data.nc");
        if (mvtest::Run("mount --bind " + ShellQuote(rw) + " " + ShellQuote(ro) +
                        " && mount -o remount,bind,ro " + ShellQuote(ro))
                .exitCode != 0) {
            GTEST_SKIP() << "cannot bind-mount";
        }
        const MountGuard guard(ro);
        ++tally.faults;
        EXPECT_EQ(FsFailureOf(ro + "/data.nc"), std::to_string(EROFS));
        ++tally.handled;
        EXPECT_EQ(BytesLost(ro + "/data.nc"), 0U);
        EXPECT_THAT(TempFilesIn(ro), ::testing::IsEmpty());
        ::umount2(ro.c_str(), MNT_DETACH);
        ExpectRecovered(rw + "/data.nc", true, tally);
    }
    // An immutable directory.
    {
        SCOPED_TRACE("chattr +i");
        const std::string d = Path("immutable");
        fs::create_directory(d);
        PlaceOriginal(d + "/data.nc");
        if (mvtest::Run("chattr +i " + ShellQuote(d)).exitCode == 0) {
            ++tally.faults;
            EXPECT_EQ(FsFailureOf(d + "/data.nc"), std::to_string(EPERM));
            ++tally.handled;
            EXPECT_EQ(BytesLost(d + "/data.nc"), 0U);
            EXPECT_THAT(TempFilesIn(d), ::testing::IsEmpty());
            ASSERT_EQ(mvtest::Run("chattr -i " + ShellQuote(d)).exitCode, 0);
            ExpectRecovered(d + "/data.nc", true, tally);
        }
    }
    // An unprivileged caller, owner of the file, in a directory it may read
    // but not write.
    {
        SCOPED_TRACE("unprivileged user");
        const std::string d = Path("owned");
        fs::create_directory(d);
        ::chmod(dir.c_str(), 0755);
        ::chmod(d.c_str(), 0755);
        const std::string path = d + "/data.nc";
        PlaceOriginal(path);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        ++tally.faults;
        EXPECT_EQ(InChild([&] { return FsFailureOf(path); }, 65534, 65534), std::to_string(EACCES));
        ++tally.handled;
        EXPECT_EQ(BytesLost(path), 0U);
        EXPECT_THAT(TempFilesIn(d), ::testing::IsEmpty());
        ExpectRecovered(path, true, tally);
    }
    tally.Print("unwritable directory");
}

TEST_F(ReliabilityCompress, HeavyTruncatedOrCorruptInput) {
    const std::string path = Path("data.nc");
    Tally tally;
    const std::uintmax_t size = fs::file_size(master);
    // What Compress raises on the closed damaged file: the utility's refusal.
    const auto refused = UtilityFailure("NetCDF: ", "Execute");
    const struct {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"truncated to half", [&] { fs::resize_file(path, size / 2); }},
        {"truncated to 100 bytes", [&] { fs::resize_file(path, 100); }},
        {"superblock overwritten",
         [&] {
             std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(0);
             f << std::string(512, 'X');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlaceOriginal(path);
        c.damage();
        const std::string before = ReadFile(path);
        // HDF5 refuses to open the damaged file; the compression never runs.
        NcConverter nc;
        nc.DeflationLevel = "d1";
        ++tally.faults;
        try {
            nc.Open(path);
            nc.Close(true);
            ADD_FAILURE() << "a damaged file compressed";
            ++tally.completed;
        } catch (const NcException& e) {
            ++tally.handled;
            EXPECT_THAT(e, IsNcException(Code::NC_ERR, NC_EHDFERR, NcText(NC_EHDFERR), "Open"));
        }
        // Not one byte of the input changed, and nothing was left beside it.
        EXPECT_TRUE(ReadFile(path) == before);
        EXPECT_THAT(TempFilesIn(dir), ::testing::IsEmpty());
        // Compress itself, on the closed damaged file, fails the same way.
        try {
            nc.Compress();
            ADD_FAILURE() << "a damaged file compressed";
        } catch (const NcException& e) {
            EXPECT_THAT(e, refused);
        }
        EXPECT_TRUE(ReadFile(path) == before);
        EXPECT_THAT(TempFilesIn(dir), ::testing::IsEmpty());
        PlaceOriginal(path);
        ExpectRecovered(path, true, tally);
    }
    tally.Print("truncated or corrupt input");
}

// Debian's nccopy cannot deflate NC_STRING variables: it exits 1 and leaves
// a valid-looking partial file.
TEST_F(ReliabilityCompress, HeavyStringVariableTheUtilityCannotCopy) {
    const std::string path = Path("data.nc");
    PlaceOriginal(path);
    {
        int nc = 0;
        int dim = 0;
        int var = 0;
        ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &nc), NC_NOERR);
        ASSERT_EQ(nc_redef(nc), NC_NOERR);
        ASSERT_EQ(nc_def_dim(nc, "n", 2, &dim), NC_NOERR);
        ASSERT_EQ(nc_def_var(nc, "names", NC_STRING, 1, &dim, &var), NC_NOERR);
        ASSERT_EQ(nc_enddef(nc), NC_NOERR);
        const char* names[] = {"alpha", "beta"};
        ASSERT_EQ(nc_put_var_string(nc, var, names), NC_NOERR);
        ASSERT_EQ(nc_close(nc), NC_NOERR);
    }
    const std::string before = ReadFile(path);
    Tally tally;
    ++tally.faults;
    const std::optional<NcException> e = Compress(path);
    ASSERT_TRUE(e.has_value()) << "the compression reported success";
    EXPECT_THAT(*e, UtilityFailure("NetCDF: ", "Execute"));
    tally.handled += e ? 1 : 0;
    EXPECT_TRUE(ReadFile(path) == before);
    EXPECT_EQ(BytesLost(path), 0U);
    EXPECT_THAT(TempFilesIn(dir), ::testing::IsEmpty());
    // Without deflation the utility copies strings: the same file compresses.
    NcConverter nc;
    nc.DeflationLevel = "d0";
    nc.Open(path);
    EXPECT_NO_THROW(nc.Close(true));
    EXPECT_EQ(BytesLost(path), 0U);
    EXPECT_THAT(TempFilesIn(dir), ::testing::IsEmpty());
    tally.Print("NC_STRING variable");
}

TEST_P(UtilityFaults, HeavyUtilityKilledAtRandomMoments) {
    std::mt19937 random(Seed());
    std::uniform_real_distribution<double> moment(0.0, 1.1 * Seconds());
    // Every round flushes a copy to disk: in memory where possible.
    const MemoryDir memory(dir);
    const std::string& work = memory.Path();
    const std::string path = work + "/data.nc";
    Tally tally;
    for (int round = 0; round < 20; ++round) {
        const double at = moment(random);
        SCOPED_TRACE("kill after " + std::to_string(at) + " s");
        PlaceOriginal(path);
        std::atomic<bool> done{false};
        std::atomic<int> kills{0};
        std::thread killer([&] {
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::duration<double>(at);
            std::this_thread::sleep_until(deadline);
            // The child is the interpreter, or the utility it became.
            while (!done) {
                const std::vector<pid_t> kids = ChildrenOf(::getpid());
                if (!kids.empty()) {
                    for (const pid_t k : kids) ::kill(k, SIGKILL);
                    ++kills;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const std::optional<NcException> e = Compress(path);
        done = true;
        killer.join();
        ++tally.faults;
        if (e) {
            ++tally.handled;
            // Killed with nothing on its error stream, or (a sanitizer build
            // of the utility, killed while its leak check runs) with a line.
            EXPECT_THAT(
                *e, ::testing::AnyOf(IsNcException(Code::MANAGE_ERR, 0,
                                                   StartsWith("execute error(137:"), "Compress"),
                                     IsNcException(Code::MANAGE_ERR, 0,
                                                   StartsWith("execute error(137:"), "Execute")));
        } else {
            ++tally.completed;
        }
        ExpectRecovered(path, e.has_value(), tally);
    }
    tally.Print("utility killed");
}

TEST_F(ReliabilityCompress, HeavyCallerKilledAtRandomMoments) {
    std::mt19937 random(Seed());
    // The caller's own work (flush, rename) follows the utility's.
    std::uniform_real_distribution<double> moment(0.0, 1.3 * compressSeconds);
    // Every round flushes a copy to disk: in memory where possible.
    const MemoryDir memory(dir);
    const std::string& work = memory.Path();
    const std::string path = work + "/data.nc";
    Tally tally;
    int tempsLeft = 0;
    for (int round = 0; round < 20; ++round) {
        const double at = moment(random);
        SCOPED_TRACE("kill after " + std::to_string(at) + " s");
        PlaceOriginal(path);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setpgid(0, 0);
            try {
                Compress(path);
            } catch (...) {
            }
            ::_exit(0);
        }
        ::setpgid(pid, pid);
        std::this_thread::sleep_for(std::chrono::duration<double>(at));
        // Even rounds kill the caller alone (its utility runs on as an
        // orphan); odd rounds its whole process group, the utility with it,
        // as a service manager stops a service.
        const bool group = round % 2 == 1;
        ::kill(group ? -pid : pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ++tally.faults;
        if (WIFSIGNALED(status)) {
            ++tally.handled;
        } else {
            ++tally.completed;
        }
        // The orphaned utility may still be writing the temporary file.
        for (int i = 0; i < 6000 && !GroupMembers(pid).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_THAT(GroupMembers(pid), ::testing::IsEmpty()) << "the utility did not finish";
        // A private directory may remain, and nothing else; it is safe to
        // delete.
        const std::vector<std::string> left = TempFilesIn(work);
        EXPECT_EQ(left, PrivateDirsIn(work));
        EXPECT_LE(left.size(), 1u);
        tempsLeft += left.empty() ? 0 : 1;
        for (const std::string& l : left) fs::remove_all(work + "/" + l);
        ExpectRecovered(path, false, tally);
    }
    std::cout << "[figures] caller killed: " << tally.faults << " kills, " << tally.handled
              << " in the middle of the compression, " << tally.completed << " after it, "
              << tally.lost << " bytes lost, " << tempsLeft << " private directories left behind\n";
}

}  // namespace
