// Compression through the copy utility: temporary names, the command line,
// the real nccopy, failing utilities (which must never cost the data),
// hostile file names and what the child process inherits.
#include "TestSupport.h"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

std::string CommandLine(const std::string& utility, const std::string& path,
                        const std::string& tmp) {
    return utility + " -d9 \"" + path + "\" \"" + tmp + "\"";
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

TEST_F(Compression, TemporaryNameLiesBesideTheFile) {
    const std::string work = Path("w");
    fs::create_directories(work + "/sub");
    fs::create_directories(work + "/d.x");
    const std::string log = Path("bin/log");
    const std::string copy = Utility(
        "copy", "printf '%s|%s\\n' \"$2\" \"$3\" > " + ShellQuote(log) + "\nexec cp \"$2\" \"$3\"");
    const std::string complain = Utility("complain", "echo no >&2");
    const ScopedCwd cwd(work);

    struct Case {
        std::string file;
        std::string tmp;
        std::string operands;  // as the utility sees them, when they differ
    };
    const std::vector<Case> cases = {
        {"out.nc", "out_TMP.nc", ""},
        {"run.1.nc", "run.1_TMP.nc", ""},
        {"data", "data_TMP", ""},
        {"data.", "data_TMP", ""},
        {".nc", "_TMP.nc", ""},
        {"sub/out.nc", "sub/out_TMP.nc", ""},
        {"d.x/data", "d.x/data_TMP", ""},
        {"-lead.nc", "-lead_TMP.nc", "./-lead.nc|./-lead_TMP.nc"},
        {work + "/abs.nc", work + "/abs_TMP.nc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        NcWriteInts(c.file, "v", kValues);
        NcConverter nc = ClosedOn(c.file);
        nc.NcCopyPath = complain;
        EXPECT_EQ(Catch([&] { nc.Compress(); }).NcMessage(),
                  "execute error(0:no\n).[" + CommandLine(complain, c.file, c.tmp) + "]");

        WriteFile(c.tmp, "stale");
        nc.NcCopyPath = copy;
        EXPECT_NO_THROW(nc.Compress());
        EXPECT_EQ(ReadFile(log), (c.operands.empty() ? c.file + "|" + c.tmp : c.operands) + "\n");
        EXPECT_FALSE(Exists(c.tmp));
        EXPECT_THAT(NcReadInts(c.file, "v"), ElementsAreArray(kValues));
        fs::remove(c.file);
    }
    EXPECT_THAT(EntriesOf(work), ElementsAre("d.x", "sub"));
    EXPECT_TRUE(fs::is_empty(work + "/sub"));
    EXPECT_TRUE(fs::is_empty(work + "/d.x"));
}

TEST_F(Compression, CloseDeletesAStaleTemporaryFileFirst) {
    const std::string path = Sample();
    NcWriteInts(Path("out_TMP.nc"), "v", {0, 0});  // an unfinished copy
    NcConverter nc;
    nc.Open(path);
    nc.Close(true);
    EXPECT_THAT(Entries(), ElementsAre("bin", "out.nc"));
    EXPECT_THAT(NcReadInts(path, "v"), ElementsAreArray(kValues));
    EXPECT_EQ(NcDeflateLevel(path, "v"), 9);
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
    const std::string tmp = Path("out_TMP.nc");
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
        EXPECT_TRUE(c.check(e.NcMessage(), CommandLine(utility, path, tmp)))
            << e.NcMessage().substr(0, 300) << " ... (" << e.NcMessage().size() << " bytes)";
        ExpectUntouched(path);
        EXPECT_FALSE(Exists(tmp));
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

// The child gets descriptors 0 to 2 only, even while netCDF holds a file
// open and the caller has a descriptor without close-on-exec.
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
        EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2" || lsOwn) << fd << " -> " << target;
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
    WriteFile(Path("out_TMP.nc"), "stale");
    NcConverter nc = ClosedOn(path);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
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
// its path holds its data, and the next compression cleans up and succeeds.
TEST_F(Compression, ProcessKilledDuringCompressionKeepsTheData) {
    std::vector<int> big(6000000);
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<int>((static_cast<std::uint32_t>(i) * 2654435761u) >> 12);
    }
    const std::string path = Path("big.nc");
    const std::string tmp = Path("big_TMP.nc");
    NcWriteInts(path, "v", big);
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
        std::error_code ec;
        fs::remove(tmp, ec);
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
        struct stat st {};
        while (m.tmpBytes >= 0 && std::chrono::steady_clock::now() < deadline &&
               !(::stat(tmp.c_str(), &st) == 0 && st.st_size >= m.tmpBytes) &&
               ::waitpid(pid, nullptr, WNOHANG) == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(-pid, SIGKILL);
        while (::waitpid(-pid, nullptr, 0) > 0 || errno == EINTR) {
        }
        EXPECT_TRUE(NcReadInts(path, "v") == big);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);

    nc.Compress();
    EXPECT_TRUE(NcReadInts(path, "v") == big);
    EXPECT_EQ(NcDeflateLevel(path, "v"), 1);
    EXPECT_THAT(Entries(), ElementsAre("big.nc", "bin"));
}

}  // namespace
