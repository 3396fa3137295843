// Write + Close(true) with nccopy and with morvane-nccopy on 1, 2, 4 and all
// cores, side by side in one run: 64 MiB and 1 GiB of a smooth field with
// noise, as shorts and as ints, and 40 variables of 600 x 800 ints (73 MiB,
// one chunk each), deflate level 9. Every repetition times
// nccopy and each thread count in turn (the order reversed every other
// repetition); the table gives medians and the median of the paired ratios,
// and with several repetitions each one's ratio.
// Then the peak resident memory of each utility on the same input, measured
// as /usr/bin/time -v does (wait4's ru_maxrss), against the bound nccopy's +
// the byte budget (256 MiB or 2 x threads x the largest chunk, whichever is
// larger) + 16 MiB. Core count and load are printed.
//
//   morvane_bench_recompress [--quick] [--reps N] [--dir DIR] [--utility PATH]
//                            [--case NAME] [--threads N,...] [--peak-only]
// --case: one case ("1 GiB ints" ...); --threads: thread counts to time;
// --peak-only: the memory runs alone.
// --quick: the 64 MiB ints on 1 core and all cores, one repetition, no
// memory runs (CTest bench.recompress_quick); it fails on a wrong result, or
// on one core on a ratio above twice its goal.
// --rows [--threads N]: the utilities alone, side by side on one input at N
// threads (default 8): a 1 GiB int field and 50 variables of mixed types
// and chunk sizes; nccopy -d9, morvane-nccopy -d9 and -s -d9 (time and peak
// RSS of each run, against the README's bound: nccopy's peak + the byte
// budget + 16 MiB), and zlib alone deflating the same chunks on N threads.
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
#include <zlib.h>

#include <atomic>
#include <thread>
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
        // The README's bound: nccopy's + the byte budget + 16 MiB.
        const double budget = std::max(
            256.0,
            2.0 * j * static_cast<double>(compressBound(static_cast<uLong>(chunk))) / 1048576.0);
        const double bound = static_cast<double>(peakNccopy) / 1024.0 + budget + 16.0;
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

// ---- --rows: the utilities alone, side by side ----------------------------

// One run of a command: wall time and peak RSS (KiB); peak -1 on failure.
struct Measured {
    double seconds = 0;
    long peakKiB = -1;
};

Measured Measure(const std::vector<std::string>& args) {
    Measured m;
    const double t0 = Now();
    m.peakKiB = PeakKiB(args);
    m.seconds = Now() - t0;
    return m;
}

// A variable of the mixed file: its type, shape and chunk shape.
struct MixedVar {
    nc_type type;
    std::size_t rows;
    std::size_t cols;
    std::size_t chunkRows;
    std::size_t chunkCols;
};

std::vector<MixedVar> MixedVars() {
    // Unequal chunks (16 KiB to 8 MiB) and types, in a repeating pattern that
    // puts large and small next to each other; 50 variables, about 450 MiB.
    const nc_type types[] = {NC_SHORT, NC_INT, NC_FLOAT, NC_DOUBLE, NC_INT};
    const std::size_t sides[][4] = {{1024, 1024, 1024, 1024}, {2048, 512, 256, 256},
                                    {700, 900, 64, 64},       {1500, 1200, 1500, 600},
                                    {512, 4000, 128, 4000},   {800, 800, 400, 800},
                                    {3000, 300, 3000, 300}};
    std::vector<MixedVar> vars;
    for (std::size_t k = 0; k < 50; ++k) {
        const auto& s = sides[k % 7];
        vars.push_back({types[k % 5], s[0], s[1], s[2], s[3]});
    }
    return vars;
}

void WriteField(const std::string& path) {
    int id = 0;
    int dims[2];
    int var = 0;
    const std::size_t rows = 16384;
    const std::size_t cols = 16384;
    Nc(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id), "nc_create");
    Nc(nc_def_dim(id, "y", rows, &dims[0]), "nc_def_dim");
    Nc(nc_def_dim(id, "x", cols, &dims[1]), "nc_def_dim");
    Nc(nc_def_var(id, "v", NC_INT, 2, dims, &var), "nc_def_var");
    Nc(nc_enddef(id), "nc_enddef");
    std::vector<int> band(1024 * cols);
    for (std::size_t r0 = 0; r0 < rows; r0 += 1024) {
        for (std::size_t i = 0; i < band.size(); ++i) {
            band[i] = static_cast<int>(std::lround(10.0 * Field(r0 * cols + i, cols)));
        }
        const std::size_t start[2] = {r0, 0};
        const std::size_t count[2] = {1024, cols};
        Nc(nc_put_vara_int(id, var, start, count, band.data()), "nc_put_vara_int");
    }
    Nc(nc_close(id), "nc_close");
}

void WriteMixed(const std::string& path) {
    int id = 0;
    Nc(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id), "nc_create");
    const std::vector<MixedVar> vars = MixedVars();
    std::vector<int> ids;
    for (std::size_t k = 0; k < vars.size(); ++k) {
        const MixedVar& m = vars[k];
        int dims[2];
        // Built in place: g++ 12 at -O3 misreads "v" + to_string(k) (-Wrestrict).
        std::string n = std::to_string(k);
        n.insert(n.begin(), 'v');
        Nc(nc_def_dim(id, (n + "_y").c_str(), m.rows, &dims[0]), "nc_def_dim");
        Nc(nc_def_dim(id, (n + "_x").c_str(), m.cols, &dims[1]), "nc_def_dim");
        int var = 0;
        Nc(nc_def_var(id, n.c_str(), m.type, 2, dims, &var), "nc_def_var");
        const std::size_t chunks[2] = {m.chunkRows, m.chunkCols};
        Nc(nc_def_var_chunking(id, var, NC_CHUNKED, chunks), "nc_def_var_chunking");
        ids.push_back(var);
    }
    Nc(nc_enddef(id), "nc_enddef");
    for (std::size_t k = 0; k < vars.size(); ++k) {
        const MixedVar& m = vars[k];
        std::vector<double> values(m.rows * m.cols);
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = (m.type == NC_SHORT ? 1.0 : 10.0) * Field(i + k * 7919, m.cols);
        }
        Nc(nc_put_var_double(id, ids[k], values.data()), "nc_put_var_double");
    }
    Nc(nc_close(id), "nc_close");
}

// The chunks of every variable of `copy` (nccopy's output: the shapes the
// copies have), their values read from `input`, each as HDF5 would see it.
struct RawChunk {
    std::vector<unsigned char> bytes;
    std::size_t elemSize;
};

std::vector<RawChunk> ChunksOf(const std::string& input, const std::string& copy,
                               std::size_t& largest) {
    std::vector<RawChunk> chunks;
    int in = 0;
    int out = 0;
    Nc(nc_open(input.c_str(), NC_NOWRITE, &in), "nc_open");
    Nc(nc_open(copy.c_str(), NC_NOWRITE, &out), "nc_open");
    int nvars = 0;
    Nc(nc_inq_nvars(in, &nvars), "nc_inq_nvars");
    largest = 0;
    for (int v = 0; v < nvars; ++v) {
        nc_type type = 0;
        int dims[2];
        Nc(nc_inq_vartype(in, v, &type), "nc_inq_vartype");
        Nc(nc_inq_vardimid(in, v, dims), "nc_inq_vardimid");
        std::size_t lens[2];
        Nc(nc_inq_dimlen(in, dims[0], &lens[0]), "nc_inq_dimlen");
        Nc(nc_inq_dimlen(in, dims[1], &lens[1]), "nc_inq_dimlen");
        std::size_t size = 0;
        Nc(nc_inq_type(in, type, nullptr, &size), "nc_inq_type");
        int storage = 0;
        std::size_t shape[2];
        Nc(nc_inq_var_chunking(out, v, &storage, shape), "nc_inq_var_chunking");
        largest = std::max(largest, shape[0] * shape[1] * size);
        for (std::size_t r = 0; r < lens[0]; r += shape[0]) {
            for (std::size_t c = 0; c < lens[1]; c += shape[1]) {
                const std::size_t start[2] = {r, c};
                const std::size_t count[2] = {std::min(shape[0], lens[0] - r),
                                              std::min(shape[1], lens[1] - c)};
                std::vector<unsigned char> dense(count[0] * count[1] * size);
                Nc(nc_get_vara(in, v, start, count, dense.data()), "nc_get_vara");
                std::vector<unsigned char> chunk(shape[0] * shape[1] * size, 0);
                for (std::size_t i = 0; i < count[0]; ++i) {
                    std::copy_n(dense.data() + i * count[1] * size, count[1] * size,
                                chunk.data() + i * shape[1] * size);
                }
                chunks.push_back({std::move(chunk), size});
            }
        }
    }
    nc_close(out);
    nc_close(in);
    return chunks;
}

// zlib alone on `threads` threads: every chunk deflated at level 9, in any
// order (with `shuffle`, HDF5's shuffle first); the wall time.
double ZlibAlone(const std::vector<RawChunk>& chunks, unsigned threads, bool shuffle) {
    std::atomic<std::size_t> next{0};
    const double t0 = Now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            std::vector<unsigned char> out;
            std::vector<unsigned char> shuffled;
            for (std::size_t k; (k = next++) < chunks.size();) {
                const std::vector<unsigned char>& in = chunks[k].bytes;
                const unsigned char* from = in.data();
                if (shuffle) {
                    const std::size_t size = chunks[k].elemSize;
                    const std::size_t n = in.size() / size;
                    shuffled.resize(in.size());
                    for (std::size_t b = 0; b < size; ++b) {
                        for (std::size_t i = 0; i < n; ++i) shuffled[b * n + i] = in[i * size + b];
                    }
                    from = shuffled.data();
                }
                uLongf n = compressBound(static_cast<uLong>(in.size()));
                out.resize(n);
                compress2(out.data(), &n, from, static_cast<uLong>(in.size()), 9);
            }
        });
    }
    for (auto& t : pool) t.join();
    return Now() - t0;
}

void Rows(const std::string& name, const std::string& input, const std::string& utility,
          unsigned threads, double speedGoal, const std::string& dir) {
    std::cout << "\n" << name << ", " << threads << " threads; load before: " << Load() << "\n";
    const std::string out = dir + "/rows-out.nc";
    const std::string ref = dir + "/rows-nccopy.nc";
    const Measured nccopy = Measure({"nccopy", "-d9", input, ref});
    std::size_t largest = 0;
    std::size_t count = 0;
    double zlib = 0;
    double zlibShuffled = 0;
    {
        // Freed before the utility runs: a forked child's peak starts from
        // what this process holds.
        const std::vector<RawChunk> chunks = ChunksOf(input, ref, largest);
        count = chunks.size();
        zlib = ZlibAlone(chunks, threads, false);
        zlibShuffled = ZlibAlone(chunks, threads, true);
    }
    const std::string j = std::to_string(threads);
    const Measured plain = Measure({utility, "-j", j, "-d9", input, out});
    fs::remove(out);
    const Measured shuffled = Measure({utility, "-j", j, "-s", "-d9", input, out});
    fs::remove(out);
    fs::remove(ref);
    if (nccopy.peakKiB < 0 || plain.peakKiB < 0 || shuffled.peakKiB < 0) wrong = true;
    const double budget = std::max(
        256.0, 2.0 * threads * static_cast<double>(compressBound(static_cast<uLong>(largest))) /
                   1048576.0);
    const double bound = static_cast<double>(nccopy.peakKiB) / 1024.0 + budget + 16.0;
    std::printf("  %zu chunks, largest %.2f MiB; budget %.0f MiB\n", count,
                static_cast<double>(largest) / 1048576.0, budget);
    std::printf("  %-28s %9.2f s  peak %7.1f MiB\n", "nccopy -d9", nccopy.seconds,
                static_cast<double>(nccopy.peakKiB) / 1024.0);
    std::printf("  %-28s %9.2f s  x%.2f nccopy; shuffled first %.2f s\n",
                ("zlib alone, " + j + " threads").c_str(), zlib, nccopy.seconds / zlib,
                zlibShuffled);
    const struct {
        const char* label;
        const Measured& m;
        double alone;
    } runs[] = {{"-d9", plain, zlib}, {"-s -d9", shuffled, zlibShuffled}};
    for (const auto& r : runs) {
        const double speed = nccopy.seconds / r.m.seconds;
        const double mib = static_cast<double>(r.m.peakKiB) / 1024.0;
        std::printf(
            "  morvane-nccopy -j %s %-7s %9.2f s  x%.2f nccopy (goal >= %.1f) %s;"
            " x%.2f zlib alone (goal <= 1.10) %s; peak %7.1f MiB (bound %.1f) %s\n",
            j.c_str(), r.label, r.m.seconds, speed, speedGoal,
            speed >= speedGoal ? "ok" : "under goal", r.m.seconds / r.alone,
            r.m.seconds / r.alone <= 1.10 ? "ok" : "over goal", mib, bound,
            mib <= bound ? "ok" : "over");
    }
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
    bool rows = false;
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
        } else if (a == "--rows") {
            rows = true;
        } else {
            std::cerr
                << "usage: morvane_bench_recompress [--quick] [--reps N] [--dir DIR] "
                   "[--utility PATH] [--case NAME] [--threads N,...] [--peak-only] [--rows]\n";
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
    if (rows) {
        const unsigned j = threadList.empty() ? 8U : wanted.front();
        std::cout << "morvane-nccopy beside nccopy, side by side; cores this process may use: "
                  << cores << "; load average: " << Load() << "\n";
        const std::string input = dir + "/rows-in.nc";
        if (only.empty() || only == "1 GiB field") {
            WriteField(input);
            Rows("1 GiB field (16384 x 16384 ints)", input, utility, j, 6.4, dir);
        }
        if (only.empty() || only == "50 variables") {
            WriteMixed(input);
            Rows("50 variables of mixed types and chunk sizes", input, utility, j, 4.0, dir);
        }
        fs::remove(input);
        if (made) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
        std::cout << "result: " << (wrong ? "WRONG" : "ok") << "\n";
        return wrong ? 1 : 0;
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
