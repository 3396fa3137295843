// Objects on many threads at once, with no lock of the caller's: each thread
// on a file of its own through the whole lifecycle (compression included),
// and many objects reading one file. Every value read is checked, and
// nothing may reach the standard error stream (HDF5 prints its error stacks
// there on any thread whose automatic printing is on).
// MORVANE_THREAD_ROUNDS sets the rounds (default: a few seconds' worth).
#include "TestSupport.h"

#include <netcdf.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace mvtest;
using Morvane::NcConverter;
using NcType = NcConverter::NcType;

namespace {

int Rounds(int fallback) {
    const char* s = std::getenv("MORVANE_THREAD_ROUNDS");
    return s != nullptr && std::atoi(s) > 0 ? std::atoi(s) : fallback;
}

// Standard error, sent to a file while it lives.
class StderrToFile {
public:
    explicit StderrToFile(const std::string& path) : path_(path) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrToFile() { Restore(); }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;
    // Expects nothing to have been written meanwhile; standard error is
    // itself again.
    void ExpectEmpty() {
        Restore();
        const std::string text = ReadFile(path_);
        EXPECT_TRUE(text.empty()) << text.size() << " bytes on standard error, beginning:\n"
                                  << text.substr(0, 1200);
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

// Runs body(t) on `n` threads at once; the first failure of each thread is
// kept (an exception ends that thread's work).
class Crowd {
public:
    template <class Body>
    void Run(int n, Body body) {
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(n));
        for (int t = 0; t < n; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < n) std::this_thread::yield();
                try {
                    body(t);
                } catch (const Morvane::NcException& e) {
                    Fail(t, e.ToString());
                } catch (const std::exception& e) {
                    Fail(t, e.what());
                }
            });
        }
        for (auto& th : threads) th.join();
    }
    void Fail(int t, const std::string& what) {
        const std::lock_guard<std::mutex> g(m_);
        failures_.push_back("thread " + std::to_string(t) + ": " + what);
    }
    const std::vector<std::string>& Failures() const { return failures_; }

private:
    std::mutex m_;
    std::vector<std::string> failures_;
};

constexpr int kValues = 512;

int Value(int thread, int round, int i) { return thread * 1000003 + round * 1009 + i; }

class Threads : public TempDirTest {};

// 16 threads, each with a file of its own: create, write, close, open, read,
// compress (nccopy), and read the compressed file, round after round. While
// one thread starts the copy utility, others open and close their files: a
// child that inherited their descriptors while it starts would keep HDF5's
// lock of a closed file, and the next open of it would fail.
TEST_F(Threads, SixteenObjectsOnTheirOwnFilesThroughTheWholeLifecycle) {
    const MemoryDir mem(dir);
    const int rounds = Rounds(12);
    StderrToFile err(Path("stderr.txt"));
    Crowd crowd;
    crowd.Run(16, [&](int t) {
        const std::string path = mem.Path() + "/t" + std::to_string(t) + ".nc";
        NcConverter nc;
        std::vector<int> values(kValues);
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < kValues; ++i) values[static_cast<std::size_t>(i)] = Value(t, r, i);
            nc.Create(path);
            nc.DefDim("y", 8);
            nc.DefDim("x", kValues / 8);
            nc.DefVar("v", NcType::INT, {"y", "x"});
            nc.PutAttText("v", "round", std::to_string(r));
            nc.EndDef();
            nc.PutVaraInt("v", {0, 0}, {8, kValues / 8}, values);
            nc.Close(false);

            nc.Open(path);
            if (nc.InqVarName(0) != "v" || nc.GetVarAttString(0, "round") != std::to_string(r) ||
                nc.GetVaraInt(0, {0, 0}, {8, kValues / 8}) != values) {
                crowd.Fail(t, "round " + std::to_string(r) + ": the file reads back wrong");
                return;
            }
            nc.Close(true);

            nc.Open(path);
            std::vector<int> rows(kValues / 2);
            nc.GetVaraInt(0, {4, 0}, {4, kValues / 8}, std::span<int>(rows));
            if (!std::equal(rows.begin(), rows.end(), values.begin() + kValues / 2)) {
                crowd.Fail(t, "round " + std::to_string(r) + ": the compressed file reads wrong");
                return;
            }
            nc.Close(false);
        }
    });
    EXPECT_THAT(crowd.Failures(), ::testing::IsEmpty());
    err.ExpectEmpty();
    const std::lock_guard<std::recursive_mutex> netcdf(Morvane::NetcdfLock());
    for (int t = 0; t < 16; ++t)
        EXPECT_EQ(NcDeflateLevel(mem.Path() + "/t" + std::to_string(t) + ".nc", "v"), 9);
}

// 8 threads, each with an object of its own, open one netCDF-4 file (with
// an NC_STRING variable and attributes), read all of it and close it, round
// after round.
TEST_F(Threads, EightObjectsReadingOneFile) {
    const std::string path = Path("shared.nc");
    NcgenText(R"(netcdf shared {
dimensions:
    y = 16 ;
    x = 64 ;
    n = 3 ;
variables:
    int v(y, x) ;
        v:units = "m" ;
        v:scale = 2.5 ;
    double w(x) ;
    string s(n) ;
        s:note = "strings" ;
data:
    s = "alpha", "beta", "gamma" ;
})",
              path);
    {
        // The values: v(y, x) = 100 y + x, w(x) = x / 4. Direct netCDF calls
        // in a process that uses the library hold its lock.
        const std::lock_guard<std::recursive_mutex> netcdf(Morvane::NetcdfLock());
        int id = 0;
        ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &id), NC_NOERR);
        std::vector<int> v(std::size_t{16} * 64);
        for (int i = 0; i < 16 * 64; ++i) v[static_cast<std::size_t>(i)] = 100 * (i / 64) + i % 64;
        std::vector<double> w(64);
        for (int i = 0; i < 64; ++i) w[static_cast<std::size_t>(i)] = i / 4.0;
        ASSERT_EQ(nc_put_var_int(id, 0, v.data()), NC_NOERR);
        ASSERT_EQ(nc_put_var_double(id, 1, w.data()), NC_NOERR);
        ASSERT_EQ(nc_close(id), NC_NOERR);
    }
    const int rounds = Rounds(200);
    StderrToFile err(Path("stderr.txt"));
    Crowd crowd;
    crowd.Run(8, [&](int t) {
        NcConverter nc;
        for (int r = 0; r < rounds; ++r) {
            nc.Open(path);
            const std::string where = "round " + std::to_string(r) + ": ";
            if (nc.InqVarCount() != 3 || nc.InqVarName(2) != "s" || nc.InqDimLen(1) != 64 ||
                nc.GetVarAttString(0, "units") != "m" || nc.GetVarAttDouble(0, "scale") != 2.5 ||
                nc.GetVarAttString(2, "note") != "strings") {
                crowd.Fail(t, where + "wrong metadata");
                return;
            }
            const int y = (t + r) % 16;
            const std::vector<int> row = nc.GetVaraInt(0, {y, 0}, {1, 64});
            for (int x = 0; x < 64; ++x) {
                if (row[static_cast<std::size_t>(x)] != 100 * y + x) {
                    crowd.Fail(t, where + "v(" + std::to_string(y) + ", " + std::to_string(x) +
                                      ") reads " +
                                      std::to_string(row[static_cast<std::size_t>(x)]));
                    return;
                }
            }
            const std::vector<double> w = nc.GetVaraDouble(1, {0}, {64});
            for (int x = 0; x < 64; ++x) {
                if (w[static_cast<std::size_t>(x)] != x / 4.0) {
                    crowd.Fail(t, where + "w(" + std::to_string(x) + ") is wrong");
                    return;
                }
            }
            if (nc.GetVaraStrings(2, {0}, {3}) !=
                std::vector<std::string>{"alpha", "beta", "gamma"}) {
                crowd.Fail(t, where + "s is wrong");
                return;
            }
            nc.Close(false);
        }
    });
    EXPECT_THAT(crowd.Failures(), ::testing::IsEmpty());
    err.ExpectEmpty();
}

}  // namespace
