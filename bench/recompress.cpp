// Write + Close(true) with nccopy and with morvane-nccopy on 1, 2, 4 and all
// cores, side by side in one run: 64 MiB and 1 GiB of a smooth field with
// noise, as shorts and as ints, and 40 variables of 600 x 800 ints (73 MiB,
// one chunk each), deflate level 9. Every repetition times
// nccopy and each thread count in turn (the order reversed every other
// repetition); the table gives medians and the median of the paired ratios,
// and with several repetitions each one's ratio.
// Then the peak resident memory of each utility on the same input, measured
// as /usr/bin/time -v does (wait4's ru_maxrss), against the bound nccopy's +
// 2 x threads x the largest chunk + 16 MiB. Core count and load are printed.
//
//   morvane_bench_recompress [--quick] [--reps N] [--dir DIR] [--utility PATH]
//                            [--case NAME] [--threads N,...] [--peak-only]
// --case: one case ("1 GiB ints" ...); --threads: thread counts to time;
// --peak-only: the memory runs alone.
// --quick: the 64 MiB ints on 1 core and all cores, one repetition, no
// memory runs (CTest bench.recompress_quick); it fails on a wrong result, or
// on one core on a ratio above twice its goal.
#include "Timing.h"

#include <Morvane/NcConverter.h>

#include <netcdf.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sched.h>
#include <unistd.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace {

using Morvane::NcConverter;
namespace fs = std::filesystem;

bool wrong = false;
bool failed = false;

[[noreturn]] void Die(const std::string& what) {
    std::cerr << "morvane_bench_recompress: " << what << "\n";
    std::exit(2);  // NOLINT(concurrency-mt-unsafe): never two threads at once
}

void Nc(int status, const char* what) {
    if (status != NC_NOERR) Die(std::string(what) + ": " + nc_strerror(status));
}

using morvane_bench::Median;
using morvane_bench::Now;

unsigned Cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

std::string Load() {
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) != 3) return "?";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return buf;
}

// A smooth field with noise, as a model writes it: a few hundred units of
// slow variation and a few units of noise.
double Field(std::size_t i, std::size_t cols) {
    const double x = static_cast<double>(i % cols);
    const std::size_t row = i / cols;
    const double y = static_cast<double>(row);
    std::uint32_t h = static_cast<std::uint32_t>(i) * 2654435761U;
    h ^= h >> 15;
    return 700.0 * std::sin(x / 300.0) * std::cos(y / 200.0) + 0.01 * y +
           static_cast<double>(h % 17) - 8.0;
}

struct Case {
    std::string name;
    bool shorts;
    int rows;
    int cols;
    int vars = 1;  // variables of rows x cols, each written with the field
};

// The name of variable k of a case.
std::string VarName(int k) {
    std::string name = "v";
    if (k > 0) name.append(std::to_string(k));
    return name;
}

template <class T>
std::vector<T> Values(const Case& c) {
    const std::size_t n = static_cast<std::size_t>(c.rows) * static_cast<std::size_t>(c.cols);
    std::vector<T> v(n);
    // Ints carry ten times the range, as a field stored with a finer scale.
    const double scale = sizeof(T) == 2 ? 1.0 : 10.0;
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<T>(std::lround(scale * Field(i, static_cast<std::size_t>(c.cols))));
    }
    return v;
}

// The library's main job: define, write the whole field, Close(true).
template <class T>
void WriteAndClose(const std::string& path, const Case& c, const std::vector<T>& values,
                   const std::string& tool, bool compress) {
    NcConverter nc;
    nc.NcCopyPath = tool;
    nc.DeflationLevel = "d9";
    nc.Create(path);
    nc.DefDim("y", c.rows);
    nc.DefDim("x", c.cols);
    for (int k = 0; k < c.vars; ++k) {
        nc.DefVar(VarName(k), c.shorts ? NcConverter::NcType::SHORT : NcConverter::NcType::INT,
                  {"y", "x"});
    }
    nc.EndDef();
    for (int k = 0; k < c.vars; ++k) {
        if constexpr (sizeof(T) == 2) {
            nc.PutVaraShort(VarName(k), {0, 0}, {c.rows, c.cols}, values);
        } else {
            nc.PutVaraInt(VarName(k), {0, 0}, {c.rows, c.cols}, values);
        }
    }
    nc.Close(compress);
}

// The deflate level and the values of the file, against what was written.
template <class T>
bool Check(const std::string& path, const Case& c, const std::vector<T>& values) {
    int id = 0;
    bool ok = true;
    Nc(nc_open(path.c_str(), NC_NOWRITE, &id), "nc_open");
    std::vector<T> back(values.size());
    for (int k = 0; k < c.vars; ++k) {
        int var = 0;
        int shuffle = 0;
        int deflate = 0;
        int level = 0;
        Nc(nc_inq_varid(id, VarName(k).c_str(), &var), "nc_inq_varid");
        Nc(nc_inq_var_deflate(id, var, &shuffle, &deflate, &level), "nc_inq_var_deflate");
        if constexpr (sizeof(T) == 2) {
            Nc(nc_get_var_short(id, var, back.data()), "nc_get_var_short");
        } else {
            Nc(nc_get_var_int(id, var, back.data()), "nc_get_var_int");
        }
        ok = ok && deflate != 0 && level == 9 && back == values;
    }
    Nc(nc_close(id), "nc_close");
    return ok;
}

// The largest chunk of the variable, in bytes.
std::size_t ChunkBytes(const std::string& path, std::size_t elem) {
    int id = 0;
    int var = 0;
    int storage = 0;
    std::size_t chunks[2] = {0, 0};
    Nc(nc_open(path.c_str(), NC_NOWRITE, &id), "nc_open");
    Nc(nc_inq_varid(id, "v", &var), "nc_inq_varid");
    Nc(nc_inq_var_chunking(id, var, &storage, chunks), "nc_inq_var_chunking");
    Nc(nc_close(id), "nc_close");
    return chunks[0] * chunks[1] * elem;
}

// Runs a command and returns its peak resident memory in KiB, as
// /usr/bin/time -v reports it; -1 when it fails. fork, not posix_spawn: a
// child that shares its parent's memory until exec keeps the parent's peak
// as its own, while a forked one starts from what the parent holds now.
long PeakKiB(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

template <class T>
void TimeCase(const Case& c, const std::vector<T>& values, const std::string& path,
              const std::string& utility, const std::vector<unsigned>& threads, int reps) {
    std::vector<double> tNccopy;
    std::vector<std::vector<double>> tOurs(threads.size());
    std::vector<std::vector<double>> ratios(threads.size());  // ours / nccopy
    for (int r = 0; r < reps; ++r) {
        std::vector<std::size_t> order;  // 0: nccopy, k + 1: threads[k]
        for (std::size_t k = 0; k <= threads.size(); ++k) order.push_back(k);
        if (r % 2 == 1) std::reverse(order.begin(), order.end());
        double nccopyTime = 0;
        std::vector<double> ours(threads.size());
        for (const std::size_t k : order) {
            const std::string tool =
                k == 0 ? std::string("nccopy") : utility + " -j " + std::to_string(threads[k - 1]);
            const double t0 = Now();
            WriteAndClose(path, c, values, tool, true);
            const double t = Now() - t0;
            if (r == 0 && !Check(path, c, values)) {
                std::cout << "WRONG RESULT: " << tool << "\n";
                wrong = true;
            }
            if (k == 0) {
                nccopyTime = t;
            } else {
                ours[k - 1] = t;
            }
        }
        tNccopy.push_back(nccopyTime);
        for (std::size_t k = 0; k < threads.size(); ++k) {
            tOurs[k].push_back(ours[k]);
            ratios[k].push_back(ours[k] / nccopyTime);
        }
    }
    std::printf("  %-34s %10.3f s\n", "nccopy -d9", Median(tNccopy));
    for (std::size_t k = 0; k < threads.size(); ++k) {
        const unsigned j = threads[k];
        const double ratio = Median(ratios[k]);
        const double speedup = 1.0 / ratio;
        char verdict[64];
        if (j == 1) {
            std::snprintf(verdict, sizeof verdict, "(ratio goal <= 1.02) %s",
                          ratio <= 1.02 ? "ok" : "over goal");
            if (ratio > 2 * 1.02) failed = true;
        } else {
            const double goal = 0.8 * std::min(j, 8U);
            std::snprintf(verdict, sizeof verdict, "(speed-up goal >= %.1f) %s", goal,
                          speedup >= goal ? "ok" : "under goal");
        }
        std::printf("  morvane-nccopy -j %-3u %15s %10.3f s  ratio x%.3f  speed-up %5.2f  %s\n", j,
                    "", Median(tOurs[k]), ratio, speedup, verdict);
        // Each repetition's ratio: how far the machine moves the median.
        if (ratios[k].size() > 1) {
            std::printf("  %-34s", "  ratio of each repetition");
            for (const double r : ratios[k]) std::printf(" x%.3f", r);
            std::printf("\n");
        }
    }
}

// Peak memory of the utilities alone on an uncompressed copy of the case,
// measured once the field is freed: a spawned child starts from the peak of
// the process that spawned it.
void PeakCase(const std::string& path, std::size_t elem, const std::string& utility,
              const std::vector<unsigned>& threads, const std::string& dir) {
    const std::string out = dir + "/recompress-out.nc";
    const long peakNccopy = PeakKiB({"nccopy", "-d9", path, out});
    const std::size_t chunk = ChunkBytes(out, elem);
    std::printf("  peak RSS: nccopy -d9 %.1f MiB; largest chunk %.1f MiB\n",
                static_cast<double>(peakNccopy) / 1024.0, static_cast<double>(chunk) / 1048576.0);
    for (const unsigned j : threads) {
        const long peak = PeakKiB({utility, "-j", std::to_string(j), "-d9", path, out});
        const double bound = static_cast<double>(peakNccopy) / 1024.0 +
                             2.0 * j * static_cast<double>(chunk) / 1048576.0 + 16.0;
        const double mib = static_cast<double>(peak) / 1024.0;
        std::printf("            morvane-nccopy -j %-3u %.1f MiB (bound %.1f MiB) %s\n", j, mib,
                    bound, peak >= 0 && mib <= bound ? "ok" : "over");
        if (peak < 0) wrong = true;
    }
    fs::remove(out);
}

template <class T>
void RunCase(const Case& c, const std::string& utility, const std::vector<unsigned>& threads,
             const std::vector<unsigned>& peakThreads, int reps, const std::string& dir,
             bool peakOnly) {
    const std::string path = dir + "/recompress.nc";
    std::cout << "\n"
              << c.name << " (" << c.rows << "x" << c.cols << "), load before: " << Load() << "\n";
    {
        const std::vector<T> values = Values<T>(c);
        if (!peakOnly) TimeCase(c, values, path, utility, threads, reps);
        WriteAndClose(path, c, values, "nccopy", false);
    }
    if (!peakThreads.empty()) PeakCase(path, sizeof(T), utility, peakThreads, dir);
    fs::remove(path);
    std::cout << "  load after: " << Load() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    int reps = 0;
    std::string dir;
    std::string utility = MORVANE_NCCOPY_PATH;
    std::string only;
    std::string threadList;
    bool peakOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            quick = true;
        } else if (a == "--reps" && i + 1 < argc) {
            reps = std::atoi(argv[++i]);
        } else if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--utility" && i + 1 < argc) {
            utility = argv[++i];
        } else if (a == "--case" && i + 1 < argc) {
            only = argv[++i];
        } else if (a == "--threads" && i + 1 < argc) {
            threadList = argv[++i];
        } else if (a == "--peak-only") {
            peakOnly = true;
        } else {
            std::cerr << "usage: morvane_bench_recompress [--quick] [--reps N] [--dir DIR] "
                         "[--utility PATH] [--case NAME] [--threads N,...] [--peak-only]\n";
            return 2;
        }
    }
    bool made = false;
    if (dir.empty()) {
        std::string tmpl = (fs::temp_directory_path() / "morvane-recompress-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) Die("mkdtemp");
        dir = tmpl;
        made = true;
    }
    const unsigned cores = Cores();
    std::vector<unsigned> wanted =
        quick ? std::vector<unsigned>{1, cores} : std::vector<unsigned>{1, 2, 4, cores};
    if (!threadList.empty()) {
        wanted.clear();
        for (std::size_t at = 0; at < threadList.size();) {
            wanted.push_back(static_cast<unsigned>(std::atoi(threadList.c_str() + at)));
            const std::size_t comma = threadList.find(',', at);
            at = comma == std::string::npos ? threadList.size() : comma + 1;
        }
    }
    std::vector<unsigned> threads;
    for (const unsigned j : wanted) {
        if (j >= 1 && j <= cores && std::find(threads.begin(), threads.end(), j) == threads.end()) {
            threads.push_back(j);
        }
    }
    std::cout << "write + Close(true), nccopy -d9 beside " << utility << "\n"
              << "cores this process may use: " << cores << "; load average: " << Load()
              << "; netCDF " << nc_inq_libvers() << "\n";
    const std::vector<Case> cases = {
        {"64 MiB shorts", true, 4096, 8192},
        {"64 MiB ints", false, 4096, 4096},
        {"1 GiB shorts", true, 16384, 32768},
        {"1 GiB ints", false, 16384, 16384},
        // A model's output file: many fields, one chunk each.
        {"40 x 600x800 ints", false, 600, 800, 40},
    };
    for (const Case& c : cases) {
        const bool big = c.name.rfind("1 GiB", 0) == 0;
        // The quick mode guards the timings with one case.
        if ((quick && c.name != "64 MiB ints") || (!only.empty() && c.name != only)) continue;
        const int n = reps > 0 ? reps : (quick ? 1 : (big ? 1 : 3));
        // The peak memory runs repeat each utility once: at 1 GiB only at
        // all cores, where the bound is widest.
        // (none in the quick mode, which guards the timings only).
        const std::vector<unsigned> peakThreads =
            quick ? std::vector<unsigned>{}
                  : (big ? std::vector<unsigned>{cores} : std::vector<unsigned>{1, cores});
        if (c.shorts) {
            RunCase<std::int16_t>(c, utility, threads, peakThreads, n, dir, peakOnly);
        } else {
            RunCase<std::int32_t>(c, utility, threads, peakThreads, n, dir, peakOnly);
        }
    }
    if (made) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::cout << "result: " << (wrong ? "WRONG" : failed ? "over twice the goal" : "ok") << "\n";
    return wrong || failed ? 1 : 0;
}
