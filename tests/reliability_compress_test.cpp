// Compression of a 20 MB file with the real nccopy under real faults: a full
// disk, a file size limit, write errors injected into the utility, an
// unwritable directory, bad input, the utility or the whole caller killed at
// random moments. After each: the file at its own path holds the original
// values, a handled failure leaves no temporary file, the error carries the
// utility's text, and the next compression of the same file succeeds.
#include "TestSupport.h"

#include <netcdf.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kRows = 5000;
constexpr std::size_t kCols = 1000;
constexpr std::size_t kValues = kRows * kCols;  // 20 MB of ints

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
    std::vector<int> values(kValues);
    for (std::size_t i = 0; i < kValues; ++i) values[i] = Value(i);
    ASSERT_EQ(nc_put_var_int(nc, var, values.data()), NC_NOERR);
    ASSERT_EQ(nc_close(nc), NC_NOERR);
}

// Bytes of the original values that the file at `path` no longer holds
// (all of them when it cannot be read).
std::size_t BytesLost(const std::string& path) {
    constexpr std::size_t kAll = kValues * sizeof(int);
    int nc = 0;
    int var = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &nc) != NC_NOERR) return kAll;
    std::vector<int> values(kValues);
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
        for (std::size_t i = 0; i < kValues; ++i) lost += values[i] != Value(i) ? sizeof(int) : 0;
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

    // Compresses `path` (opened, then closed with compression) with `tool`;
    // returns the NcException it raised, or none.
    static std::optional<NcException> Compress(const std::string& path,
                                               const std::string& tool = "nccopy") {
        NcConverter nc;
        nc.NcCopyPath = tool;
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

    // A MANAGE_ERR of a failed utility; `text` is a part of what the utility
    // wrote to its error stream.
    static void ExpectUtilityFailure(const std::optional<NcException>& e, const std::string& text) {
        ASSERT_TRUE(e.has_value()) << "the compression reported success";
        EXPECT_EQ(e->Result(), Code::MANAGE_ERR);
        EXPECT_EQ(e->NcStatus(), 0);
        EXPECT_THAT(e->NcMessage(), StartsWith("execute error("));
        EXPECT_THAT(e->NcMessage(), HasSubstr(text));
    }

    static bool IsRoot() { return ::geteuid() == 0; }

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

}  // namespace

TEST_F(ReliabilityCompress, HeavyDiskFills) {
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
    ExpectUtilityFailure(e, "NetCDF: ");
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

TEST_F(ReliabilityCompress, HeavyFileSizeLimit) {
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
    } cases[] = {
        {"SIGXFSZ at its default", "exec prlimit --fsize=" + limit + " nccopy \"$@\"",
         "execute error(153:)"},
        {"SIGXFSZ ignored", "trap '' XFSZ\nexec prlimit --fsize=" + limit + " nccopy \"$@\"",
         "NetCDF: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlaceOriginal(path);
        const std::string tool = Path("limited.sh");
        WriteScript(tool, c.script);
        ++tally.faults;
        const std::optional<NcException> e = Compress(path, tool);
        ExpectUtilityFailure(e, c.text);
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
                EXPECT_EQ(e->Result(), Code::MANAGE_ERR);
                EXPECT_THAT(e->NcMessage(), StartsWith("execute error("));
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
        // The damaged file may not even open; the compression then never runs.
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
            EXPECT_TRUE(e.Result() == Code::NC_ERR || e.Result() == Code::MANAGE_ERR)
                << e.ToString();
            if (e.Result() == Code::MANAGE_ERR) {
                EXPECT_THAT(e.NcMessage(), HasSubstr("NetCDF: "));
            }
        }
        // Not one byte of the input changed, and nothing was left beside it.
        EXPECT_TRUE(ReadFile(path) == before);
        EXPECT_THAT(TempFilesIn(dir), ::testing::IsEmpty());
        // Compress itself, on the closed damaged file, fails the same way.
        try {
            nc.Compress();
            ADD_FAILURE() << "a damaged file compressed";
        } catch (const NcException& e) {
            EXPECT_EQ(e.Result(), Code::MANAGE_ERR);
            EXPECT_THAT(e.NcMessage(), HasSubstr("NetCDF: "));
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
    ExpectUtilityFailure(e, "NetCDF: ");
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

TEST_F(ReliabilityCompress, HeavyUtilityKilledAtRandomMoments) {
    std::mt19937 random(Seed());
    std::uniform_real_distribution<double> moment(0.0, 1.1 * compressSeconds);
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
            EXPECT_EQ(e->Result(), Code::MANAGE_ERR);
            EXPECT_THAT(e->NcMessage(), StartsWith("execute error(137:"));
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
