// Compression through the copy utility: temporary names, the command line,
// the real nccopy, failing utilities (which must never cost the data),
// hostile file names and what the child process inherits.
#include "TestSupport.h"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <iostream>
#include <linux/filter.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <locale.h>
#include <map>
#include <pthread.h>
#include <random>
#include <stddef.h>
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

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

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
        const std::string p = Path("bin/" + name);
        WriteScript(p, body);
        return p;
    }

    // The sample values in a file that is not deflated.
    std::string Sample(const std::string& name = "out.nc") const {
        const std::string p = Path(name);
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

// The command line that runs: the utility reads `path` and writes `copyName`
// in the private directory, its descriptor 3.
std::string CommandLine(const std::string& utility, const std::string& path,
                        const std::string& copyName) {
    return utility + " -d9 \"" + path + "\" \"/proc/self/fd/3/" + copyName + "\"";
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
// descriptor 3 (mode, owner, where it lies), then a plain copy.
std::string LoggingCopy(const std::string& log) {
    return "printf '%s|%s|%s|%s\\n' \"$2\" \"$3\" \"$(stat -Lc '%a %u' /proc/self/fd/3)\" "
           "\"$(readlink /proc/self/fd/3)\" > " +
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
        std::string dir;      // where the private directory lies
        std::string operand;  // the file as the utility gets it
    };
    const std::vector<Case> cases = {
        {"out.nc", "out_TMP.nc", work, "out.nc"},
        {"run.1.nc", "run.1_TMP.nc", work, "run.1.nc"},
        {"data", "data_TMP", work, "data"},
        {"data.", "data_TMP", work, "data."},
        {".nc", "_TMP.nc", work, ".nc"},
        {"sub/out.nc", "out_TMP.nc", work + "/sub", "sub/out.nc"},
        {"d.x/data", "data_TMP", work + "/d.x", "d.x/data"},
        {"-lead.nc", "-lead_TMP.nc", work, "./-lead.nc"},
        {work + "/abs.nc", "abs_TMP.nc", work, work + "/abs.nc"},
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
        EXPECT_EQ(Catch([&] { nc.Compress(); }).NcMessage(),
                  "execute error(0:no\n).[" + CommandLine(complain, c.file, c.copyName) + "]");

        nc.NcCopyPath = copy;
        EXPECT_NO_THROW(nc.Compress());
        const std::string seen = ReadFile(log);
        const std::string head =
            c.operand + "|/proc/self/fd/3/" + c.copyName + "|700 " + uid + "|" + c.dir + "/.";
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
    const std::string canary = Utility("canary", "touch " + ShellQuote(Path("CANARY")));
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
        EXPECT_FALSE(Exists(Path("CANARY")));
        EXPECT_EQ(Entries(), before);
    }
    EXPECT_THAT(NcReadInts(Path("d/a"), "v"), ElementsAreArray(kValues));
    EXPECT_EQ(ReadFile(Path("d/_TMP")), "stale");
    EXPECT_THAT(EntriesOf(Path("d")), ElementsAre("_TMP", "a"));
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
    EXPECT_EQ(Catch([&] { nc.Compress(); }).NcMessage(),
              "execute error(0:no\n).[" + CommandLine(nc.NcCopyPath, real, "data_TMP.nc") + "]");

    const std::string log = Path("bin/log");
    nc.NcCopyPath = Utility("copy", LoggingCopy(log));
    nc.Compress();
    EXPECT_THAT(ReadFile(log), ::testing::StartsWith(real + "|/proc/self/fd/3/data_TMP.nc|"));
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
        const NcException e = Catch([&] { nc.Compress(); });
        EXPECT_EQ(e.Result(), Code::MANAGE_ERR);
        EXPECT_EQ(e.NcStatus(), 0);
        EXPECT_EQ(e.File(), "Morvane.cpp");
        EXPECT_EQ(e.Func(), std::string("Morvane::NcConverter::") + c.site);
        EXPECT_GT(e.Line(), 0);
        EXPECT_TRUE(c.check(e.NcMessage(), CommandLine(utility, path, copyName)))
            << e.NcMessage().substr(0, 300) << " ... (" << e.NcMessage().size() << " bytes)";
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

// A name that the shell would read as code, quoting or an option stays a
// name: the file lands exactly there and no injected command runs.
TEST_F(Compression, HostileFileNamesStayFileNames) {
    const std::string work = Path("w");
    fs::create_directory(work);
    const ScopedCwd cwd(work);
    const std::vector<std::string> names = {
        "a$(touch CANARY)b.nc",
        "a`touch CANARY`b.nc",
        "q'q\"q.nc",
        "x\"; touch CANARY; echo \".nc",
        "x'; touch CANARY; echo '.nc",
        "new\nline.nc",
        "-lead.nc",
        " lead space.nc",
        "\tlead tab.nc",
        "\nlead newline.nc",
        "$HOME.nc",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        try {
            NcConverter nc;
            nc.Create(name);
            nc.DefDim("x", 3);
            nc.DefVar("v", NcConverter::NcType::INT, {"x"});
            nc.EndDef();
            nc.PutVaraInt("v", {0}, {3}, {7, 8, 9});
            nc.Close(true);
            nc.Open(name);
            EXPECT_THAT(nc.GetVaraInt(0, {0}, {3}), ElementsAre(7, 8, 9));
            nc.Close(false);
        } catch (const NcException& e) {
            ADD_FAILURE() << e.ToString();
        }
        EXPECT_THAT(EntriesOf(work), ElementsAre(name));
        // netCDF skips leading blanks and control bytes of a path.
        EXPECT_THAT(NcReadInts("./" + name, "v"), ElementsAre(7, 8, 9));
        EXPECT_EQ(NcDeflateLevel("./" + name, "v"), 9);
        fs::remove(name);
    }
    EXPECT_FALSE(Exists(work + "/CANARY"));
}

// The child gets descriptors 0 to 2 and the private directory as 3 only,
// even while netCDF holds a file open and the caller has a descriptor
// without close-on-exec.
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
        EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2" || privateDir || lsOwn)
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
            EXPECT_EQ(e.Result(), Code::MANAGE_ERR);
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
    // Room for the file's directory and the private one, none for the pipes.
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowestFree + 2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    bool raised = false;
    try {
        nc.Compress();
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
        bool lands;
    };
    const std::vector<Case> cases = {
        {"copy is a link to another file", "ln -s " + ShellQuote(Path("victim")) + " \"$3\"",
         false},
        {"copy is a directory", "mkdir \"$3\"", false},
        {"junk, then failure", "cp \"$2\" \"$3\"\n" + junk + "exit 1", false},
        {"junk, then success", "cp \"$2\" \"$3\"\n" + junk, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NcConverter nc = ClosedOn(path);
        nc.NcCopyPath = Utility("u", c.body);
        if (c.lands) {
            EXPECT_NO_THROW(nc.Compress());
        } else {
            const NcException e = Catch([&] { nc.Compress(); });
            EXPECT_EQ(e.Result(), Code::MANAGE_ERR);
            EXPECT_EQ(e.Func(), "Morvane::NcConverter::Compress");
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
        EXPECT_EQ(ErrorText(e.NcMessage()), "started\n");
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
    EXPECT_EQ(
        Catch([&] { nc.Compress(); }).NcMessage(),
        "execute error(0:no\n).[" + CommandLine(nc.NcCopyPath, utf8Name, "\xC3\x84_TMP.nc") + "]");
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
            EXPECT_EQ(e.Result(), Code::MANAGE_ERR);
            EXPECT_THAT(e.NcMessage(), ::testing::StartsWith("execute error(-1:"));
            ExpectUntouched(path);
        }
        EXPECT_THAT(NcReadInts(path, "v"), ElementsAreArray(kValues));
        EXPECT_THAT(Entries(), ElementsAre("bin", "out.nc"));
    }
    std::cout << "[figures] reaping caller: " << failed << " of 5 compressions failed safely\n";
}

}  // namespace
