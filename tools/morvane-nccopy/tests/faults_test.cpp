// Compress with morvane-nccopy as the copy utility, under real faults: the
// utility killed with SIGKILL at random moments, a full disk, a file size
// limit (killed by SIGXFSZ, and with SIGXFSZ ignored). After each, the file
// at its path holds every original value, a handled failure leaves nothing
// beside it, and the next compression succeeds.
#include "CopySupport.h"

#include <netcdf.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace mvtest;
using namespace mvcopytest;
using Morvane::NcConverter;
using Morvane::NcException;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

// Two variables, 24 MB of ints and shorts in all: a record variable and a
// fixed one, so that the utility is killed in either.
constexpr std::size_t kRecords = 40;
constexpr std::size_t kRows = 250;
constexpr std::size_t kCols = 400;
constexpr std::size_t kRecValues = kRecords * kRows * kCols;
constexpr std::size_t kFixedValues = 1000 * 4000;

int RecValue(std::size_t i) { return static_cast<int>(Field(i, kCols, 1) * 10.0); }
short FixedValue(std::size_t i) { return static_cast<short>(Field(i, 4000, 2)); }

void WriteOriginal(const std::string& path) {
    int nc = 0;
    int d[4];
    int rec = 0;
    int fixed = 0;
    ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR);
    ASSERT_EQ(nc_def_dim(nc, "time", NC_UNLIMITED, &d[0]), NC_NOERR);
    ASSERT_EQ(nc_def_dim(nc, "y", kRows, &d[1]), NC_NOERR);
    ASSERT_EQ(nc_def_dim(nc, "x", kCols, &d[2]), NC_NOERR);
    ASSERT_EQ(nc_def_dim(nc, "n", 4000, &d[3]), NC_NOERR);
    int fd[2] = {d[1], d[3]};
    ASSERT_EQ(nc_def_var(nc, "rec", NC_INT, 3, d, &rec), NC_NOERR);
    ASSERT_EQ(nc_def_dim(nc, "m", 1000, &fd[0]), NC_NOERR);
    ASSERT_EQ(nc_def_var(nc, "fixed", NC_SHORT, 2, fd, &fixed), NC_NOERR);
    ASSERT_EQ(nc_enddef(nc), NC_NOERR);
    std::vector<int> r(kRecValues);
    for (std::size_t i = 0; i < kRecValues; ++i) r[i] = RecValue(i);
    const std::size_t start[3] = {0, 0, 0};
    const std::size_t count[3] = {kRecords, kRows, kCols};
    ASSERT_EQ(nc_put_vara_int(nc, rec, start, count, r.data()), NC_NOERR);
    std::vector<short> f(kFixedValues);
    for (std::size_t i = 0; i < kFixedValues; ++i) f[i] = FixedValue(i);
    ASSERT_EQ(nc_put_var_short(nc, fixed, f.data()), NC_NOERR);
    ASSERT_EQ(nc_close(nc), NC_NOERR);
}

// Bytes of the original values that the file at `path` no longer holds.
std::size_t BytesLost(const std::string& path) {
    constexpr std::size_t kAll = kRecValues * sizeof(int) + kFixedValues * sizeof(short);
    int nc = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &nc) != NC_NOERR) return kAll;
    std::size_t lost = kAll;
    int rec = 0;
    int fixed = 0;
    int unlim = 0;
    std::size_t records = 0;
    std::vector<int> r(kRecValues);
    std::vector<short> f(kFixedValues);
    if (nc_inq_varid(nc, "rec", &rec) == NC_NOERR &&
        nc_inq_varid(nc, "fixed", &fixed) == NC_NOERR && nc_inq_unlimdim(nc, &unlim) == NC_NOERR &&
        nc_inq_dimlen(nc, unlim, &records) == NC_NOERR && records == kRecords &&
        nc_get_var_int(nc, rec, r.data()) == NC_NOERR &&
        nc_get_var_short(nc, fixed, f.data()) == NC_NOERR) {
        lost = 0;
        for (std::size_t i = 0; i < kRecValues; ++i) lost += r[i] != RecValue(i) ? sizeof(int) : 0;
        for (std::size_t i = 0; i < kFixedValues; ++i)
            lost += f[i] != FixedValue(i) ? sizeof(short) : 0;
    }
    nc_close(nc);
    return lost;
}

// What a directory holds besides the file itself (a temporary file, a
// private directory of the compression ...).
std::vector<std::string> Leftovers(const std::string& dir, const std::string& keep) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name != keep && name != "lost+found") found.push_back(name);
    }
    return found;
}

int DeflateLevel(const std::string& path, const char* var) {
    int nc = 0;
    int v = 0;
    int shuffle = 0;
    int deflate = 0;
    int level = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &nc) != NC_NOERR) return -1;
    const int s = nc_inq_varid(nc, var, &v) == NC_NOERR
                      ? nc_inq_var_deflate(nc, v, &shuffle, &deflate, &level)
                      : NC_ENOTVAR;
    nc_close(nc);
    return s == NC_NOERR && deflate != 0 ? level : 0;
}

struct Tally {
    int faults = 0;
    int handled = 0;
    int completed = 0;
    std::size_t lost = 0;
    void Print(const std::string& kind) const {
        std::cout << "[figures] morvane-nccopy, " << kind << ": " << faults << " faults, "
                  << handled << " raised, " << completed << " completed anyway, " << lost
                  << " bytes lost\n";
    }
};

class UtilityFaults : public TempDirTest {
protected:
    static void SetUpTestSuite() {
        std::string tmpl = (fs::temp_directory_path() / "morvane-nccopy-original-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        masterDir = tmpl;
        master = masterDir + "/original.nc";
        ASSERT_NO_FATAL_FAILURE(WriteOriginal(master));
        const std::string copy = masterDir + "/copy.nc";
        const auto start = std::chrono::steady_clock::now();
        const ToolRun r = RunTool(Utility(), "-d1", master, copy);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        compressedSize = fs::file_size(copy);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(masterDir, ec);
    }

    static std::optional<NcException> Compress(const std::string& path,
                                               const std::string& tool = Utility()) {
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

    // The original values at the path, nothing left beside it after a
    // handled failure, and a next compression that succeeds.
    static void ExpectRecovered(const std::string& path, bool handled, Tally& tally) {
        const std::size_t lost = BytesLost(path);
        tally.lost += lost;
        EXPECT_EQ(lost, 0U);
        const std::string where = fs::path(path).parent_path().string();
        const std::string name = fs::path(path).filename().string();
        if (handled) {
            EXPECT_THAT(Leftovers(where, name), ::testing::IsEmpty());
        }
        const std::optional<NcException> next = Compress(path);
        EXPECT_FALSE(next.has_value()) << (next ? next->NcMessage() : "");
        EXPECT_EQ(BytesLost(path), 0U);
        EXPECT_EQ(DeflateLevel(path, "rec"), 1);
        EXPECT_EQ(DeflateLevel(path, "fixed"), 1);
        EXPECT_THAT(Leftovers(where, name), ::testing::IsEmpty());
    }

    static void ExpectUtilityFailure(const std::optional<NcException>& e, const std::string& text) {
        ASSERT_TRUE(e.has_value()) << "the compression reported success";
        EXPECT_EQ(e->Result(), Code::MANAGE_ERR);
        EXPECT_THAT(e->NcMessage(), StartsWith("execute error("));
        EXPECT_THAT(e->NcMessage(), HasSubstr(text));
    }

    static std::string masterDir;
    static std::string master;
    static double seconds;
    static std::uintmax_t compressedSize;
};

std::string UtilityFaults::masterDir;
std::string UtilityFaults::master;
double UtilityFaults::seconds = 0;
std::uintmax_t UtilityFaults::compressedSize = 0;

// The live children of this process.
std::vector<pid_t> Children() {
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
        char state = 0;
        int ppid = 0;
        if (close != std::string::npos &&
            std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && state != 'Z' &&
            ppid == ::getpid()) {
            found.push_back(pid);
        }
    }
    ::closedir(d);
    return found;
}

class Unmount {
public:
    explicit Unmount(std::string target) : target_(std::move(target)) {}
    ~Unmount() { ::umount2(target_.c_str(), MNT_DETACH); }
    Unmount(const Unmount&) = delete;
    Unmount& operator=(const Unmount&) = delete;

private:
    std::string target_;
};

}  // namespace

TEST_F(UtilityFaults, HeavyKilledAtRandomMoments) {
    const char* given = std::getenv("MORVANE_RELIABILITY_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                           : std::random_device()();
    std::cout << "seed " << seed << " (MORVANE_RELIABILITY_SEED repeats it)\n";
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> moment(0.0, 1.1 * seconds);
    const MemoryDir memory(dir);
    const std::string path = memory.Path() + "/data.nc";
    Tally tally;
    for (int round = 0; round < 20; ++round) {
        const double at = moment(random);
        SCOPED_TRACE("kill after " + std::to_string(at) + " s");
        fs::copy_file(master, path, fs::copy_options::overwrite_existing);
        std::atomic<bool> done{false};
        std::thread killer([&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(at));
            while (!done) {
                const std::vector<pid_t> kids = Children();
                if (!kids.empty()) {
                    for (const pid_t k : kids) ::kill(k, SIGKILL);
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
    EXPECT_GT(tally.handled, 0);
    tally.Print("killed with SIGKILL");
}

TEST_F(UtilityFaults, HeavyDiskFull) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string mnt = Path("fs");
    fs::create_directory(mnt);
    const std::uintmax_t size = fs::file_size(master) + compressedSize / 2;
    const CommandResult m =
        mvtest::Run("mount -t tmpfs -o size=" + std::to_string(size) + " tmpfs " + ShellQuote(mnt));
    if (m.exitCode != 0) GTEST_SKIP() << "cannot mount tmpfs: " << m.output;
    const Unmount guard(mnt);
    const std::string path = mnt + "/data.nc";
    fs::copy_file(master, path);
    Tally tally;
    ++tally.faults;
    const std::optional<NcException> e = Compress(path);
    ExpectUtilityFailure(e, "morvane-nccopy: ");
    tally.handled += e ? 1 : 0;
    EXPECT_EQ(BytesLost(path), 0U);
    EXPECT_THAT(Leftovers(mnt, "data.nc"), ::testing::IsEmpty());
    ASSERT_EQ(
        mvtest::Run("mount -o remount,size=" + std::to_string(2 * size) + " " + ShellQuote(mnt))
            .exitCode,
        0);
    ExpectRecovered(path, true, tally);
    tally.Print("disk full");
}

TEST_F(UtilityFaults, HeavyFileSizeLimit) {
    if (mvtest::Run("command -v prlimit").exitCode != 0) GTEST_SKIP() << "prlimit is not installed";
    const std::string path = Path("data.nc");
    const std::string limit = std::to_string(compressedSize / 2);
    Tally tally;
    const struct {
        const char* name;
        std::string script;
        std::string text;
    } cases[] = {
        {"SIGXFSZ at its default",
         "exec prlimit --fsize=" + limit + " " + ShellQuote(Utility()) + " \"$@\"",
         "execute error(153:)"},
        {"SIGXFSZ ignored",
         "trap '' XFSZ\nexec prlimit --fsize=" + limit + " " + ShellQuote(Utility()) + " \"$@\"",
         "morvane-nccopy: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::copy_file(master, path, fs::copy_options::overwrite_existing);
        const std::string tool = Path("limited.sh");
        WriteScript(tool, c.script);
        ++tally.faults;
        const std::optional<NcException> e = Compress(path, tool);
        ExpectUtilityFailure(e, c.text);
        tally.handled += e ? 1 : 0;
        fs::remove(tool);
        ExpectRecovered(path, true, tally);
    }
    tally.Print("file size limit");
}
