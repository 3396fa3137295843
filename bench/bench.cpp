// Morvane beside the netCDF C calls doing the same work, in one run.
//
// Every case times a pair (A: Morvane, B: the baseline) interleaved, the order
// swapped each repetition, and reports the medians of both and the median of
// the per-repetition ratios A/B. A result that is wrong, or a ratio above
// twice its goal, makes the run fail.
//
//   morvane_bench [--quick] [--dir DIR] [--reps N] [--only GROUP,...]
// Groups: peak, read, small, compressed, write, meta, compress, deflate,
// threads, values.
#include "Timing.h"

#include <Morvane/NcConverter.h>

#include <netcdf.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// RunDirect passes this to posix_spawnp, so nccopy runs with the benchmark's own environment.
extern char** environ;

// Counts the C++ allocations of the whole process (the library's included),
// for the allocation checks of the text fast path; the threads cases
// allocate from several threads at once.
namespace {
// AllocationChecks reads this before and after one library call and takes the difference, so the
// absolute value means nothing. It also counts array allocations, because the standard operator
// new[] calls the replaced operator new.
std::atomic<std::size_t> newCount{0};
}
// Replaces the global operator new for the benchmark and what is linked with it. The replacement
// must keep the standard contract: a non-null pointer or std::bad_alloc.
void* operator new(std::size_t n) {
    // Relaxed order is enough: the total is the sole thing read, and no other memory is published
    // through the counter.
    newCount.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure here, so a request for 0 bytes
    // asks for 1.
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
// The replacement operator new takes its memory from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The sized form must be replaced together with the plain one, so that both hand the block back to
// malloc's own free.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using Morvane::NcConverter;
namespace fs = std::filesystem;

// Sizes and repetition counts of a run. main adjusts them for --quick and --reps before the first
// case starts, and the cases then only read them. The defaults for rows and cols give 4096 * 4096
// * 4 bytes = 64 MiB.
struct Config {
    bool quick = false;
    int rows = 4096;  // 64 MiB of NC_INT
    int cols = 4096;
    // Rows per block. It must divide both rows and compRows: the block loops step by this many
    // rows and hand over full blocks, so a remainder would run past the last row. 4096 / 64 gives
    // 64 blocks.
    int block = 64;
    // Odd counts make the median one real sample; an even count averages the middle two.
    int reps = 15;     // bulk cases
    int slowReps = 9;  // compressed reads, compression
    int smallReads = 100000;
    int smallReps = 7;
    int metaVars = 2000;
    int metaReps = 9;
    int compRows = 4096;  // the write + compression case
    int compCols = 4096;
    std::string dir;
    std::string only;  // ",group,group,"; empty: all
};

// Set up by main, then read by every case through the helpers below.
Config config;
// Set by Wrong. It does not stop the run; main turns it into exit status 1 at the end.
bool anyWrong = false;
// Set when a ratio passes twice its goal, or when the peak memory check in main fails. It also
// ends in exit status 1.
bool anyFail = false;

// Looks for the group with a comma on each side, so that one name cannot match inside another:
// with --only compressed the list is ",compressed,", which does not contain ",compress,". An empty
// list selects every group.
bool Want(const std::string& group) {
    return config.only.empty() ||
           config.only.find(std::string(",").append(group).append(",")) != std::string::npos;
}

// For failures after which measuring makes no sense. Exit status 2 keeps them apart from status 1,
// which main returns for a finished run with a wrong result or a missed goal.
[[noreturn]] void Die(const std::string& what) {
    std::cerr << "morvane_bench: " << what << "\n";
    std::exit(2);  // NOLINT(concurrency-mt-unsafe): never two threads at once
}

// Turns a failing netCDF status into the end of the run. The message string is built on the
// failing path alone, so a successful call inside a timed region costs one comparison and
// allocates nothing.
void Nc(int status, const char* what) {
    if (status != NC_NOERR) Die(std::string(what) + ": " + nc_strerror(status));
}

// Reports a mismatch and lets the remaining cases run, so that one run can show several of them.
void Wrong(const std::string& what) {
    std::cout << "WRONG RESULT: " << what << "\n";
    anyWrong = true;
}

using morvane_bench::Median;
using morvane_bench::Now;

// ---- Data -----------------------------------------------------------------

std::int32_t IntAt(std::size_t i, std::size_t j) {
    // Row and column both enter the value, so a swapped, shifted or misplaced section shows up.
    // The remainder stays in 0..100002 and fits an int32: i = 2, j = 5 gives 74 + 15 = 89, and i =
    // j = 4095 gives 163800 - 100003 = 63797.
    return static_cast<std::int32_t>((i * 37 + j * 3) % 100003);
}
// The 16-bit counterpart of IntAt. The remainder is at most 30010, below 32767, so the cast loses
// nothing; i = j = 4095 gives 49140 - 30011 = 19129.
std::int16_t ShortAt(std::size_t i, std::size_t j) {
    return static_cast<std::int16_t>((i * 11 + j) % 30011);
}

// A polynomial hash over the values in order, wrapping modulo 2^64. Position counts: {1, 2} gives
// 1 * 1000003 + 2 = 1000005, while {2, 1} gives 2000007. No elements, or nothing but zeros, give
// 0. Going through int64 extends the sign, so equal numbers hash alike whatever the width of T.
template <class T>
std::uint64_t Digest(const T* p, std::size_t n) {
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < n; ++i) {
        h = h * 1000003u + static_cast<std::uint64_t>(static_cast<std::int64_t>(p[i]));
    }
    return h;
}

// Both factors are widened before the multiplication, so the product is not formed in int.
std::size_t Cells() {
    return static_cast<std::size_t>(config.rows) * static_cast<std::size_t>(config.cols);
}

// The field in row-major order, as netCDF stores a (y, x) variable. With 4096 columns, k = 4097 is
// row 1, column 1, and holds 37 + 3 = 40. Its digest is what the reads are checked against.
std::vector<std::int32_t> Ints(int rows, int cols) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    const auto c = static_cast<std::size_t>(cols);
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = IntAt(k / c, k % c);
    return v;
}

// The same layout as Ints with ShortAt's values: with 4096 columns, element 4097 holds 11 + 1 =
// 12.
std::vector<std::int16_t> Shorts(int rows, int cols) {
    std::vector<std::int16_t> v(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    const auto c = static_cast<std::size_t>(cols);
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = ShortAt(k / c, k % c);
    return v;
}

// The same name gives the same string on each call. NcidOf depends on that, since it compares
// paths character by character.
std::string Path(const std::string& name) { return config.dir + "/" + name; }

// Writes its dirty pages to disk, so that a timed write does not wait for
// the writeback of an earlier one.
void FsyncFile(const std::string& path) {
    // A read-only descriptor is enough: fsync works on the file, not on what was written through
    // this descriptor. Opening read-only is also what lets a directory be flushed, which the
    // durable rename in CompressCase needs.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // a directory too
    if (fd < 0) Die("open " + path);
    ::fsync(fd);
    ::close(fd);
}

// Overwriting lets a run reuse a --dir that still holds files of an earlier one. A failure throws,
// and the handler in main ends the run.
void CopyFile(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// A netCDF-4 file with one contiguous NC_INT variable "data"(y, x).
void WriteIntFile(const std::string& path, const std::vector<std::int32_t>& values, int rows,
                  int cols) {
    // `values` must hold rows * cols elements, because nc_put_var_int takes the size from the
    // variable and not from the vector. The layout is contiguous because the dimensions are fixed
    // and no chunking or filter is set, which is netCDF-4's default for that case.
    int nc = 0;
    int dims[2];
    int var = 0;
    Nc(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), "nc_create");
    Nc(nc_def_dim(nc, "y", static_cast<std::size_t>(rows), &dims[0]), "nc_def_dim");
    Nc(nc_def_dim(nc, "x", static_cast<std::size_t>(cols), &dims[1]), "nc_def_dim");
    Nc(nc_def_var(nc, "data", NC_INT, 2, dims, &var), "nc_def_var");
    Nc(nc_enddef(nc), "nc_enddef");
    Nc(nc_put_var_int(nc, var, values.data()), "nc_put_var_int");
    Nc(nc_close(nc), "nc_close");
}

// ---- Pairs ------------------------------------------------------------------

struct Row {
    // One line of the report. Times are in seconds and are turned into milliseconds when printed.
    // `ratio` is the median of the ratios of single repetitions, not medA / medB: times {1, 2, 9}
    // against {1, 4, 3} have ratios {1, 0.5, 3} with median 1, while the medians give 2 / 3.
    std::string name;
    double medA = 0;
    double medB = 0;
    double ratio = 0;
    double goal = 0;  // 0: no goal, shown for orientation
    std::string status;
};
std::vector<Row> rows;

// Prints a case as soon as it is done. The flush makes the line visible during a long run, even
// when the output goes to a pipe or a file.
void Report(const Row& r) {
    std::printf("  %-58s %10.3f ms %10.3f ms  x%.3f", r.name.c_str(), r.medA * 1e3, r.medB * 1e3,
                r.ratio);
    if (r.goal > 0) std::printf("  (goal %.2f) %s", r.goal, r.status.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

// Times a and b `reps` times, interleaved, after one untimed run of each;
// `settle` runs untimed before every run. With `slices`, one run is a(0) ...
// a(slices - 1), and the two sides alternate slice by slice, so that both
// meet the same moment of a shared machine.
void PairSliced(const std::string& name, double goal, int reps, int slices,
                const std::function<void(int)>& a, const std::function<void(int)>& b,
                const std::function<void()>& settle = {}) {
    const auto prepare = [&] {
        if (settle) settle();
    };
    // The untimed first runs let one-time costs, such as first page touches and cache fills, fall
    // outside the measurement. Each is preceded by prepare, so a settle callback that checks
    // results sees A's warm-up result before B runs, and B's before the first repetition.
    prepare();
    for (int k = 0; k < slices; ++k) a(k);
    prepare();
    for (int k = 0; k < slices; ++k) b(k);
    std::vector<double> ta;
    std::vector<double> tb;
    std::vector<double> ratio;
    for (int r = 0; r < reps; ++r) {
        // The sums for one repetition. With several slices they collect the separate slice times,
        // and the ratio is taken once, from the two sums.
        double da = 0;
        double db = 0;
        prepare();
        for (int k = 0; k < slices; ++k) {
            // The clock is read directly around the call, so neither prepare nor the loop around
            // it is part of the measured time.
            const auto runA = [&] {
                const double t0 = Now();
                a(k);
                da += Now() - t0;
            };
            const auto runB = [&] {
                const double t0 = Now();
                b(k);
                db += Now() - t0;
            };
            // The first side changes with the slice as well as with the repetition. In repetition
            // 0 slice 0 runs A then B and slice 1 runs B then A; repetition 1 reverses both. An
            // advantage of running second, such as warm caches, is thus shared between the sides.
            if ((r + k) % 2 == 0) {
                runA();
                // With one slice, each run is a full result that can be checked and cleared before
                // the other side starts. With several slices, prepare runs once per repetition,
                // since a check or reset between slices would meet a half-done result.
                if (slices == 1) prepare();
                runB();
            } else {
                runB();
                if (slices == 1) prepare();
                runA();
            }
        }
        ta.push_back(da);
        tb.push_back(db);
        ratio.push_back(da / db);
    }
    // The medians need at least one sample, so reps must be 1 or more. Settle has not run after
    // the last repetition: a caller that checks results in it must call it once more itself.
    Row row{name, Median(ta), Median(tb), Median(ratio), goal, ""};
    if (goal > 0) {
        // With a goal of 1.02, a ratio up to 1.02 is ok, one up to 2.04 is reported as over goal
        // without failing the run, and anything above sets anyFail.
        if (row.ratio <= goal) {
            row.status = "ok";
        } else if (row.ratio <= 2 * goal) {
            row.status = "over goal";
        } else {
            row.status = "FAIL";
            anyFail = true;
        }
    }
    Report(row);
    rows.push_back(row);
}

// The plain form: one slice, so settle runs before each timed run of either side.
void Pair(const std::string& name, double goal, int reps, const std::function<void()>& a,
          const std::function<void()>& b, const std::function<void()>& settle = {}) {
    PairSliced(
        name, goal, reps, 1, [&](int) { a(); }, [&](int) { b(); }, settle);
}

// ---- Peak memory ----------------------------------------------------------

long StatusKb(const char* key) {
    // Lines of this file look like a key with its colon, a tab, padding, a number and "kB". The
    // key is passed with its colon; skipping one character more steps over the tab, and strtol
    // skips the padding and stops at the unit. A key that is not found gives -1.
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, n, key) == 0) return std::strtol(line.c_str() + n + 1, nullptr, 10);
    }
    return -1;
}

// Bytes by which the resident peak rose over the resident size during fn.
long long PeakRise(const std::function<void()>& fn) {
    {
        // On Linux, writing 5 here resets the peak resident size to the current one. Without that,
        // an earlier and higher peak would hide what fn adds. The inner scope closes the stream,
        // and so flushes the write, before the base is read.
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        if (!reset) return -1;
    }
    // The base is read after the reset and directly before fn, so memory that is already resident
    // does not count.
    const long base = StatusKb("VmRSS:");
    fn();
    const long peak = StatusKb("VmHWM:");
    if (base < 0 || peak < 0) return -1;
    // The kernel reports kB: a base of 70000 and a peak of 135536 give 65536 * 1024 bytes, which
    // is 64 MiB. A result of -1 means that the rise could not be measured.
    return static_cast<long long>(peak - base) * 1024;
}

// ---- Section reads --------------------------------------------------------

// The netCDF id of the file that `nc` holds at `path`: netCDF numbers open
// files (index << 16), and nc_inq_path tells which is which. A baseline that
// calls netCDF on this id walks the very structures the library walks, so
// where netCDF's memory happened to land weighs on neither side.
int NcidOf(const std::string& path) {
    // The bound keeps k << 16 within a positive int: 0x7fff << 16 is 0x7fff0000. Ids that are not
    // open return an error and are skipped.
    for (int k = 1; k < 0x8000; ++k) {
        std::size_t len = 0;
        const int id = k << 16;
        if (nc_inq_path(id, &len, nullptr) != NC_NOERR) continue;
        // The first call asked for the length alone. The path is then written into the string,
        // whose storage has room for the terminator after len characters.
        std::string p(len, '\0');
        // The comparison is exact, so the caller must pass the path spelled as it was opened. If
        // several open ids had this path, the lowest would be returned.
        if (nc_inq_path(id, &len, p.data()) == NC_NOERR && p == path) return id;
    }
    Die("no netCDF id for " + path);
}

// One file opened for both sides of a read comparison: `nc` and `libVar` serve the library's side,
// `ncid` and `rawVar` the C side. OpenPair fills it and ClosePair must end it.
struct ReadFiles {
    std::string lib;
    // Stays empty when the baseline borrows the library's id.
    std::string raw;
    NcConverter nc;
    int ncid = 0;
    // True when `ncid` came from nc_open here and must be closed here. When false the id belongs
    // to `nc`: closing it separately would pull the file from under the converter, and it is no
    // longer valid once `nc` is closed.
    bool ownId = false;
    int libVar = 0;
    int rawVar = 0;
};

// `separate`: the baseline opens a copy of its own (with netCDF's defaults);
// HDF5 shares one open dataset, chunk cache included, between the opens of
// one file in a process. Otherwise it uses the library's file id.
void OpenPair(ReadFiles& f, const std::string& source, const std::string& tag, bool separate) {
    // The tag keeps the working copies of different groups apart, so the source file itself is not
    // opened here.
    f.lib = Path(tag + "_lib.nc");
    CopyFile(source, f.lib);
    f.nc.Open(f.lib);
    // "data" is the one variable in the source files used here, hence id 0. The C side looks its
    // id up by name.
    f.libVar = 0;
    if (separate) {
        f.raw = Path(tag + "_raw.nc");
        CopyFile(source, f.raw);
        Nc(nc_open(f.raw.c_str(), NC_NOWRITE, &f.ncid), "nc_open");
        f.ownId = true;
    } else {
        // This works only after the library has opened the file, because NcidOf searches the ids
        // that are open now.
        f.ncid = NcidOf(f.lib);
    }
    Nc(nc_inq_varid(f.ncid, "data", &f.rawVar), "nc_inq_varid");
}

void ClosePair(ReadFiles& f) {
    // Closing without the recompression that Close(true) does: these files were only read.
    f.nc.Close(false);
    if (f.ownId) Nc(nc_close(f.ncid), "nc_close");
}

// Runs the read comparisons for one file. `expected` is the digest of the full field, and each
// shape of read, whole or in blocks, is brought back to that one number. With `compressed` set,
// `f` must have been opened with `separate`, because reopen closes f.ncid and opens f.raw again.
void ReadCases(ReadFiles& f, const std::string& label, std::uint64_t expected, bool compressed) {
    const std::size_t cells = Cells();
    const int rowsN = config.rows;
    const int colsN = config.cols;
    const int blk = config.block;
    const int reps = compressed ? config.slowReps : config.reps;
    // Both sides read into the same buffer; every result is checked, and
    // the buffer cleared, between the timed runs.
    std::vector<std::int32_t> out(cells);
    // True when `out` holds a complete result that has not been checked yet. It keeps settleSpan
    // from checking the cleared buffer before the first run.
    bool spanRan = false;
    std::vector<std::int32_t> libVec;
    std::vector<std::int32_t> rawVec;
    // The size is compared first, so a short result is reported without Digest reading past its
    // end.
    const auto check = [&](const std::vector<std::int32_t>& v, const std::string& what) {
        if (v.size() != cells || Digest(v.data(), cells) != expected) Wrong(label + ": " + what);
    };

    // A compressed file is opened anew before every run, so that no run
    // finds chunks that the one before left in the cache.
    const auto reopen = [&] {
        // For an uncompressed file the handles stay open throughout, and with a borrowed id
        // closing them one by one would not be valid. The variable ids are kept across the
        // reopening, as the file's definitions do not change.
        if (!compressed) return;
        f.nc.Close(false);
        f.nc.Open(f.lib);
        Nc(nc_close(f.ncid), "nc_close");
        Nc(nc_open(f.raw.c_str(), NC_NOWRITE, &f.ncid), "nc_open");
    };
    const auto libWholeVec = [&] { libVec = f.nc.GetVaraInt(f.libVar, {0, 0}, {rowsN, colsN}); };
    // Allocates and zeroes a fresh vector inside the timed region, so that the C side also pays
    // for producing a new buffer, as the library does when it returns one.
    const auto rawWholeVec = [&] {
        rawVec = std::vector<std::int32_t>(cells);
        const std::size_t st[2] = {0, 0};
        const std::size_t ct[2] = {static_cast<std::size_t>(rowsN),
                                   static_cast<std::size_t>(colsN)};
        Nc(nc_get_vara_int(f.ncid, f.rawVar, st, ct, rawVec.data()), "nc_get_vara_int");
    };
    // Each result is checked, and released, outside the timed region.
    bool libRan = false;
    // The two flags say which side has run since the last check. Without them the first settle,
    // before any run, would find empty vectors and report a wrong result.
    bool rawRan = false;
    const auto checkVecs = [&] {
        if (libRan) check(libVec, "whole read, vector");
        if (rawRan) check(rawVec, "whole read, C vector");
        libRan = rawRan = false;
        libVec = {};
        rawVec = {};
    };
    // In settle the old vectors are checked and freed first, so the coming run does not pay for
    // releasing 64 MiB of old data when it assigns its result.
    Pair(
        label + " whole, returned vector", 1.02, reps,
        [&] {
            libWholeVec();
            libRan = true;
        },
        [&] {
            rawWholeVec();
            rawRan = true;
        },
        [&] {
            checkVecs();
            reopen();
        });
    // Settle runs before a run and not after it, so the result of the last repetition is still
    // waiting here.
    checkVecs();

    // Clearing makes a read that leaves cells untouched visible: the next check cannot pass on
    // values from the run before. Writing the buffer also keeps its pages resident before the
    // timer starts.
    const auto settleSpan = [&] {
        if (spanRan) check(out, "read into the caller's buffer");
        spanRan = false;
        std::fill(out.begin(), out.end(), 0);
        reopen();
    };
    // The library's overload that fills memory of the caller, so no result vector is part of this
    // comparison.
    const auto libWholeSpan = [&] {
        f.nc.GetVaraInt(f.libVar, {0, 0}, {rowsN, colsN}, std::span<std::int32_t>(out));
        spanRan = true;
    };
    const auto rawWholeSpan = [&] {
        const std::size_t st[2] = {0, 0};
        const std::size_t ct[2] = {static_cast<std::size_t>(rowsN),
                                   static_cast<std::size_t>(colsN)};
        Nc(nc_get_vara_int(f.ncid, f.rawVar, st, ct, out.data()), "nc_get_vara_int");
        spanRan = true;
    };
    Pair(label + " whole, into caller's buffer", 1.02, reps, libWholeSpan, rawWholeSpan,
         settleSpan);
    // Checks the last run, and leaves the buffer cleared and `spanRan` false for the cases below.
    settleSpan();

    // With the default sizes 64 * 4096 = 262144 cells, or 1 MiB per block.
    const std::size_t blockCells = static_cast<std::size_t>(blk) * static_cast<std::size_t>(colsN);
    // One vector per block is kept until the run is checked, so freeing them is not timed. The
    // check looks at front(), so there must be at least one block.
    std::vector<std::vector<std::int32_t>> libBlocks(static_cast<std::size_t>(rowsN / blk));
    std::vector<std::vector<std::int32_t>> rawBlocks(libBlocks.size());
    // Puts the blocks back in row order, which makes their digest comparable with that of the
    // whole field.
    const auto joined = [&](const std::vector<std::vector<std::int32_t>>& blocks) {
        std::vector<std::int32_t> all;
        all.reserve(cells);
        for (const auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
        return all;
    };
    // A run leaves every block filled; one that did not run leaves none.
    const auto checkBlocks = [&] {
        if (!libBlocks.front().empty()) check(joined(libBlocks), "block reads, vectors");
        if (!rawBlocks.front().empty()) check(joined(rawBlocks), "block reads, C vectors");
        // Replaces each block by an empty vector. This releases the memory, so the next run
        // allocates again, and it marks the side as not run.
        libBlocks.assign(libBlocks.size(), {});
        rawBlocks.assign(rawBlocks.size(), {});
    };
    if (!compressed) {
        Pair(
            label + " " + std::to_string(blk) + "-row blocks, returned vectors", 1.02, reps,
            [&] {
                for (int r = 0; r < rowsN; r += blk) {
                    // The block index is r / blk, so rows 128 to 191 go to slot 2.
                    libBlocks[static_cast<std::size_t>(r / blk)] =
                        f.nc.GetVaraInt(f.libVar, {r, 0}, {blk, colsN});
                }
            },
            [&] {
                for (int r = 0; r < rowsN; r += blk) {
                    // A new vector per block, matched to the library's returned one; moving it
                    // into its slot keeps the copy of its cells out of the timed region.
                    std::vector<std::int32_t> v(blockCells);
                    const std::size_t st[2] = {static_cast<std::size_t>(r), 0};
                    const std::size_t ct[2] = {static_cast<std::size_t>(blk),
                                               static_cast<std::size_t>(colsN)};
                    Nc(nc_get_vara_int(f.ncid, f.rawVar, st, ct, v.data()), "nc_get_vara_int");
                    rawBlocks[static_cast<std::size_t>(r / blk)] = std::move(v);
                }
            },
            checkBlocks);
        checkBlocks();
    }

    const int nblocks = rowsN / blk;
    // Block k covers rows k * blk onwards: k = 3 reads rows 192 to 255 into `out` from cell 192 *
    // 4096 = 786432.
    const auto libBlockSpan = [&](int k) {
        const int r = k * blk;
        f.nc.GetVaraInt(f.libVar, {r, 0}, {blk, colsN},
                        std::span<std::int32_t>(out.data() + static_cast<std::size_t>(r) *
                                                                 static_cast<std::size_t>(colsN),
                                                blockCells));
        // PairSliced calls the slices in rising order, so the buffer is complete once the last one
        // has run. An earlier check would fail on the blocks that are still zero.
        spanRan = spanRan || k == nblocks - 1;
    };
    // Writes to the same place as libBlockSpan. In an alternating repetition a block ends up with
    // the values of whichever side ran second: in repetition 0, block 0 holds the C side's and
    // block 1 the library's, and the next repetition swaps them. Both sides' data therefore come
    // under the check.
    const auto rawBlockSpan = [&](int k) {
        const int r = k * blk;
        const std::size_t st[2] = {static_cast<std::size_t>(r), 0};
        const std::size_t ct[2] = {static_cast<std::size_t>(blk), static_cast<std::size_t>(colsN)};
        Nc(nc_get_vara_int(
               f.ncid, f.rawVar, st, ct,
               out.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(colsN)),
           "nc_get_vara_int");
        spanRan = spanRan || k == nblocks - 1;
    };
    // All blocks as a single run, for comparisons where settle must come between the two sides
    // because it reopens the files.
    const auto libBlocksSpan = [&] {
        for (int k = 0; k < nblocks; ++k) libBlockSpan(k);
    };
    const auto rawBlocksSpan = [&] {
        for (int k = 0; k < nblocks; ++k) rawBlockSpan(k);
    };
    const std::string blocks = std::to_string(blk) + "-row blocks";
    if (!compressed) {
        // Block by block, the sides alternating: both fill the same buffer.
        PairSliced(label + " " + blocks + ", into caller's buffer", 1.02, reps, nblocks,
                   libBlockSpan, rawBlockSpan, settleSpan);
    } else {
        // The baseline here thrashes netCDF's default chunk cache; it runs
        // only in the full mode, as it is slow.
        if (!config.quick) {
            // Goal 0 only shows the numbers. The count is halved but stays at 3 or more: 9
            // repetitions become 4, and 5 become 3.
            Pair(label + " " + blocks + ", into caller's buffer", 0, std::max(3, reps / 2),
                 libBlocksSpan, rawBlocksSpan, settleSpan);
            // Here both sides are C calls: the cost of reading by blocks against one whole read,
            // as a measure for the library's ratio in the case below.
            Pair(label + " C: " + blocks + " vs whole", 0, std::max(3, reps / 2), rawBlocksSpan,
                 rawWholeSpan, settleSpan);
        }
        // Both sides are the library, so the goal bounds what reading in blocks may cost over a
        // single read: at most 1.2 times as much. Both start from a freshly opened file, because
        // Pair runs settle before each.
        Pair(label + " Morvane: " + blocks + " vs whole", 1.2, reps, libBlocksSpan, libWholeSpan,
             settleSpan);
    }
    // The last run of the last case has not been checked yet.
    settleSpan();
}

// ---- Section writes -------------------------------------------------------

template <class T>
void WriteCases(const std::string& label, NcConverter::NcType type, nc_type rawType,
                const std::vector<T>& values) {
    // T selects the typed calls: std::int32_t uses the int functions and any other type the short
    // ones, so `type` and `rawType` must agree with T. `values` holds the field of config.rows by
    // config.cols cells.
    const int rowsN = config.rows;
    const int colsN = config.cols;
    const int blk = config.block;
    // Both sides write the same values into the same variable: the baseline
    // through the library's file id, so that no file is placed better.
    const std::string lib = Path("write.nc");
    NcConverter nc;
    nc.Create(lib);
    nc.DefDim("y", rowsN);
    nc.DefDim("x", colsN);
    nc.DefVar("data", type, {"y", "x"});
    // The variable must be defined and define mode left before NcidOf lends the id to the
    // baseline, which writes data straight away.
    nc.EndDef();
    const int ncid = NcidOf(lib);
    int var = 0;
    Nc(nc_inq_varid(ncid, "data", &var), "nc_inq_varid");
    // Confirms that the library's type produced the netCDF type the baseline expects. With another
    // stored type netCDF would convert the values on each write, and the case would time something
    // else.
    nc_type stored = NC_NAT;
    Nc(nc_inq_vartype(ncid, var, &stored), "nc_inq_vartype");
    if (stored != rawType) Wrong(label + ": variable type");
    // Chosen at compile time, so neither branch adds work to the timed call.
    const auto rawPut = [&](const std::size_t* st, const std::size_t* ct, const T* p) {
        if constexpr (std::is_same_v<T, std::int32_t>) {
            Nc(nc_put_vara_int(ncid, var, st, ct, p), "nc_put_vara_int");
        } else {
            Nc(nc_put_vara_short(ncid, var, st, ct, p), "nc_put_vara_short");
        }
    };
    // Mirrors rawPut for the library. This side names the variable by its text, while the baseline
    // passes the numeric id.
    const auto libPut = [&](Morvane::ArrayView<std::int32_t> st,
                            Morvane::ArrayView<std::int32_t> ct, Morvane::ArrayView<T> p) {
        if constexpr (std::is_same_v<T, std::int32_t>) {
            nc.PutVaraInt("data", st, ct, p);
        } else {
            nc.PutVaraShort("data", st, ct, p);
        }
    };
    // Runs before each timed run of the whole write, but once per repetition for the sliced one,
    // where a flush between slices would break up the alternation.
    const auto settle = [&] { FsyncFile(lib); };
    Pair(
        label + " whole", 1.02, config.reps,
        [&] {
            libPut({0, 0}, {rowsN, colsN}, Morvane::ArrayView<T>(values.data(), values.size()));
        },
        [&] {
            const std::size_t st[2] = {0, 0};
            const std::size_t ct[2] = {static_cast<std::size_t>(rowsN),
                                       static_cast<std::size_t>(colsN)};
            rawPut(st, ct, values.data());
        },
        settle);
    const std::size_t blockCells = static_cast<std::size_t>(blk) * static_cast<std::size_t>(colsN);
    // Block by block, the sides alternating.
    PairSliced(
        label + " " + std::to_string(blk) + "-row blocks", 1.02, config.reps, rowsN / blk,
        [&](int k) {
            const int r = k * blk;
            libPut({r, 0}, {blk, colsN},
                   Morvane::ArrayView<T>(values.data() + static_cast<std::size_t>(r) *
                                                             static_cast<std::size_t>(colsN),
                                         blockCells));
        },
        [&](int k) {
            const int r = k * blk;
            const std::size_t st[2] = {static_cast<std::size_t>(r), 0};
            const std::size_t ct[2] = {static_cast<std::size_t>(blk),
                                       static_cast<std::size_t>(colsN)};
            rawPut(st, ct,
                   values.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(colsN));
        },
        settle);
    // What the library alone writes: the variable cleared, then written
    // block by block and read back.
    const std::vector<T> zeros(values.size());
    const std::size_t st[2] = {0, 0};
    const std::size_t ct[2] = {static_cast<std::size_t>(rowsN), static_cast<std::size_t>(colsN)};
    rawPut(st, ct, zeros.data());
    for (int r = 0; r < rowsN; r += blk) {
        libPut({r, 0}, {blk, colsN},
               Morvane::ArrayView<T>(
                   values.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(colsN),
                   blockCells));
    }
    // Ends the shared handle, so `ncid` and `var` must not be used after this. The read back opens
    // the file anew and sees what was really stored.
    nc.Close(false);
    int id = 0;
    int v = 0;
    Nc(nc_open(lib.c_str(), NC_NOWRITE, &id), "nc_open");
    Nc(nc_inq_varid(id, "data", &v), "nc_inq_varid");
    std::vector<T> back(values.size());
    if constexpr (std::is_same_v<T, std::int32_t>) {
        Nc(nc_get_var_int(id, v, back.data()), "nc_get_var_int");
    } else {
        Nc(nc_get_var_short(id, v, back.data()), "nc_get_var_short");
    }
    Nc(nc_close(id), "nc_close");
    if (back != values) Wrong(label + ": data read back");
    // The next call, for the other element type, creates a file of the same name.
    fs::remove(lib);
}

// ---- Small sections -------------------------------------------------------

void SmallCases(ReadFiles& f) {
    const int n = config.smallReads;
    std::vector<std::int32_t> rs(static_cast<std::size_t>(n));
    std::vector<std::int32_t> cs(static_cast<std::size_t>(n));
    std::uint32_t seed = 12345;
    for (int k = 0; k < n; ++k) {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of a generator modulo 2^32 repeat after short periods, so the lowest eight
        // are dropped before the remainder is taken.
        rs[static_cast<std::size_t>(k)] =
            static_cast<std::int32_t>((seed >> 8) % static_cast<std::uint32_t>(config.rows));
        seed = seed * 1664525u + 1013904223u;
        // The column stays below cols - 16, so sixteen cells fit within the row: with 4096 columns
        // the largest start is 4079 and the last cell read is 4094.
        cs[static_cast<std::size_t>(k)] =
            static_cast<std::int32_t>((seed >> 8) % static_cast<std::uint32_t>(config.cols - 16));
    }
    // The sum over all the cells to be read, computed from IntAt and not from the file. It wraps
    // modulo 2^64 like the measured sums, so they can be compared directly.
    std::uint64_t expected = 0;
    for (int k = 0; k < n; ++k) {
        const auto r = static_cast<std::size_t>(rs[static_cast<std::size_t>(k)]);
        const auto c = static_cast<std::size_t>(cs[static_cast<std::size_t>(k)]);
        for (std::size_t j = 0; j < 16; ++j)
            expected += static_cast<std::uint64_t>(IntAt(r, c + j));
    }
    std::uint64_t sumA = 0;
    std::uint64_t sumB = 0;
    // Adding up the values checks them, and also makes both sides use what they have read inside
    // the timed region.
    const auto add = [](std::uint64_t& s, const std::int32_t* p) {
        for (int j = 0; j < 16; ++j) s += static_cast<std::uint64_t>(p[j]);
    };
    const std::string name = std::to_string(n) + " reads of 1x16";
    // 100 slices of the reads, the sides alternating slice by slice.
    constexpr int kSlices = 100;
    // The start of a slice, rounded down. Since a slice ends where the next begins, each read is
    // done exactly once even if the count does not divide by 100: for 250 reads the borders run 0,
    // 2, 5, and so on up to 250.
    const auto from = [&](int slice) {
        return rs.size() * static_cast<std::size_t>(slice) / kSlices;
    };
    PairSliced(
        name + ", returned vector", 1.05, config.smallReps, kSlices,
        [&](int slice) {
            // Slice 0 comes first in a pass, so resetting here leaves the sum of exactly one pass
            // after the last slice. The comparison after the case therefore checks the last
            // repetition.
            if (slice == 0) sumA = 0;
            for (std::size_t k = from(slice); k < from(slice + 1); ++k) {
                const std::vector<std::int32_t> v =
                    f.nc.GetVaraInt(f.libVar, {rs[k], cs[k]}, {1, 16});
                add(sumA, v.data());
            }
        },
        [&](int slice) {
            if (slice == 0) sumB = 0;
            for (std::size_t k = from(slice); k < from(slice + 1); ++k) {
                // A vector per read, to match the one the library returns per call; in the case
                // below both sides reuse `buf` instead.
                std::vector<std::int32_t> v(16);
                const std::size_t st[2] = {static_cast<std::size_t>(rs[k]),
                                           static_cast<std::size_t>(cs[k])};
                const std::size_t ct[2] = {1, 16};
                Nc(nc_get_vara_int(f.ncid, f.rawVar, st, ct, v.data()), "nc_get_vara_int");
                add(sumB, v.data());
            }
        });
    if (sumA != expected || sumB != expected) Wrong(name + ", vector");
    // Shared by both sides, which is fine because each read is added up before the next one
    // overwrites it.
    std::int32_t buf[16];
    PairSliced(
        name + ", into caller's buffer", 1.05, config.smallReps, kSlices,
        [&](int slice) {
            if (slice == 0) sumA = 0;
            for (std::size_t k = from(slice); k < from(slice + 1); ++k) {
                f.nc.GetVaraInt(f.libVar, {rs[k], cs[k]}, {1, 16}, std::span<std::int32_t>(buf));
                add(sumA, buf);
            }
        },
        [&](int slice) {
            if (slice == 0) sumB = 0;
            for (std::size_t k = from(slice); k < from(slice + 1); ++k) {
                const std::size_t st[2] = {static_cast<std::size_t>(rs[k]),
                                           static_cast<std::size_t>(cs[k])};
                const std::size_t ct[2] = {1, 16};
                Nc(nc_get_vara_int(f.ncid, f.rawVar, st, ct, buf), "nc_get_vara_int");
                add(sumB, buf);
            }
        });
    if (sumA != expected || sumB != expected) Wrong(name + ", span");
}

// ---- Reads from several threads ----------------------------------------------

// The small reads, split over 1, 2, 4 and 8 threads, each with an object of
// its own on the one file (one netCDF handle, which they share). Every
// netCDF call holds the process-wide lock, so only the library's own work
// (checks, size arrays, the returned vector) runs in parallel. Beside the
// same reads as C calls on one thread; no goal: the row shows what the lock
// costs and leaves.
void ThreadCases(const std::string& path) {
    // The same kind of drawing as in SmallCases, with another seed, so the positions differ from
    // those reads.
    const int n = config.smallReads;
    std::vector<std::int32_t> rs(static_cast<std::size_t>(n));
    std::vector<std::int32_t> cs(static_cast<std::size_t>(n));
    std::uint32_t seed = 54321;
    std::uint64_t expected = 0;
    for (std::size_t k = 0; k < rs.size(); ++k) {
        seed = seed * 1664525u + 1013904223u;
        rs[k] = static_cast<std::int32_t>((seed >> 8) % static_cast<std::uint32_t>(config.rows));
        seed = seed * 1664525u + 1013904223u;
        cs[k] =
            static_cast<std::int32_t>((seed >> 8) % static_cast<std::uint32_t>(config.cols - 16));
        // The columns stop 16 short of the row's end, so j never leaves the row.
        for (std::size_t j = 0; j < 16; ++j) {
            expected += static_cast<std::uint64_t>(
                IntAt(static_cast<std::size_t>(rs[k]), static_cast<std::size_t>(cs[k]) + j));
        }
    }
    for (const int threads : {1, 2, 4, 8}) {
        // One converter per thread, because each thread calls only its own. They are opened and
        // closed on the main thread, outside the timed runs.
        std::vector<NcConverter> ncs(static_cast<std::size_t>(threads));
        for (NcConverter& nc : ncs) nc.Open(path);
        // Looked up after the converters are open; the id serves the C side until they are closed
        // at the end of this round.
        const int ncid = NcidOf(path);
        int var = 0;
        Nc(nc_inq_varid(ncid, "data", &var), "nc_inq_varid");
        std::vector<std::uint64_t> sums(static_cast<std::size_t>(threads));
        std::uint64_t sumB = 0;
        const std::string name = std::to_string(n) + " reads of 1x16 from " +
                                 std::to_string(threads) + " thread" + (threads > 1 ? "s" : "") +
                                 " (C: one)";
        Pair(
            name, 0, config.smallReps,
            [&] {
                // Starting and joining the threads is part of the timed run, so the row includes
                // that cost too.
                std::vector<std::thread> pool;
                for (std::size_t t = 0; t < ncs.size(); ++t) {
                    // `t` is captured by value because the loop goes on changing it while the
                    // thread runs. The rest is captured by reference and outlives the threads,
                    // which are joined before the run returns.
                    pool.emplace_back([&, t] {
                        std::uint64_t sum = 0;
                        // Thread t takes the reads t, t + threads, t + 2 * threads and so on: with
                        // 4 threads, thread 1 does 1, 5, 9. The shares differ by at most one read
                        // and together cover the list once.
                        for (std::size_t k = t; k < rs.size(); k += ncs.size()) {
                            const std::vector<std::int32_t> v =
                                ncs[t].GetVaraInt(0, {rs[k], cs[k]}, {1, 16});
                            for (const std::int32_t x : v) sum += static_cast<std::uint64_t>(x);
                        }
                        // The sum is kept in a local and stored once. Adding into `sums` directly
                        // would have the threads write to neighbouring elements, often on the same
                        // cache line, throughout the loop.
                        sums[t] = sum;
                    });
                }
                // After the join the main thread can read `sums` without further synchronisation.
                for (std::thread& th : pool) th.join();
            },
            [&] {
                sumB = 0;
                std::vector<std::int32_t> v(16);
                for (std::size_t k = 0; k < rs.size(); ++k) {
                    const std::size_t st[2] = {static_cast<std::size_t>(rs[k]),
                                               static_cast<std::size_t>(cs[k])};
                    const std::size_t ct[2] = {1, 16};
                    Nc(nc_get_vara_int(ncid, var, st, ct, v.data()), "nc_get_vara_int");
                    for (const std::int32_t x : v) sumB += static_cast<std::uint64_t>(x);
                }
            });
        // Each run overwrites `sums`, so this checks the last one. The total does not depend on
        // how the reads were divided.
        std::uint64_t sumA = 0;
        for (const std::uint64_t s : sums) sumA += s;
        if (sumA != expected || sumB != expected) Wrong(name);
        // Also ends the id that the C side used in this round.
        for (NcConverter& nc : ncs) nc.Close(false);
    }
}

// ---- Metadata walk --------------------------------------------------------

const char* const kAttNames[] = {"units", "long_name", "scale_factor", "add_offset", "valid_range"};

// Writes the file that all the metadata walks read. Its contents fit what the digests can
// represent: attributes are text, single doubles or ints, and each double is a multiple of 0.25.
void WriteMetaFile(const std::string& path) {
    int nc = 0;
    int dims[3];
    Nc(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), "nc_create");
    Nc(nc_def_dim(nc, "time", 4, &dims[0]), "nc_def_dim");
    Nc(nc_def_dim(nc, "lat", 3, &dims[1]), "nc_def_dim");
    Nc(nc_def_dim(nc, "lon", 5, &dims[2]), "nc_def_dim");
    const nc_type types[] = {NC_INT, NC_SHORT, NC_FLOAT, NC_DOUBLE};
    for (int v = 0; v < config.metaVars; ++v) {
        char name[32];
        std::snprintf(name, sizeof name, "var_%04d", v);
        // The ranks go 1, 2, 3 in turn, taken from the end of `dims`: variable 0 is on (lon),
        // variable 1 on (lat, lon), variable 2 on (time, lat, lon). The types cycle with period 4,
        // so type and rank combine differently.
        const int ndims = 1 + v % 3;
        int id = 0;
        Nc(nc_def_var(nc, name, types[v % 4], ndims, dims + (3 - ndims), &id), "nc_def_var");
        Nc(nc_put_att_text(nc, id, kAttNames[0], 5, "m s-1"), "nc_put_att_text");
        char longName[64];
        // snprintf returns the length without the terminator, and that is the attribute's length,
        // so no NUL is stored with the text.
        const int len =
            std::snprintf(longName, sizeof longName, "variable %d of the metadata benchmark", v);
        Nc(nc_put_att_text(nc, id, kAttNames[1], static_cast<std::size_t>(len), longName),
           "nc_put_att_text");
        // Values ending in .5 or .0, which WalkDigest turns into whole numbers without loss.
        const double scale = 0.5 + v;
        const double offset = -1.0 * v;
        Nc(nc_put_att_double(nc, id, kAttNames[2], NC_DOUBLE, 1, &scale), "nc_put_att_double");
        Nc(nc_put_att_double(nc, id, kAttNames[3], NC_DOUBLE, 1, &offset), "nc_put_att_double");
        const int range[2] = {-v, v};
        Nc(nc_put_att_int(nc, id, kAttNames[4], NC_INT, 2, range), "nc_put_att_int");
    }
    Nc(nc_close(nc), "nc_close");
}

// Folds a walk over the metadata into one number. The walks that are compared must add the same
// things in the same order: for each variable its name, type and dimension lengths, then for each
// attribute its name and value. An attribute's type is not added, so adding it in one walk alone
// would break the comparison.
struct WalkDigest {
    std::uint64_t h = 0;
    void Add(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) h = h * 131 + static_cast<unsigned char>(s[i]);
    }
    void Add(std::int64_t v) { h = h * 1000003u + static_cast<std::uint64_t>(v); }
    // Without this overload an int argument would be ambiguous between the 64-bit and the double
    // one. It forwards, so a number gives the same digest whether it comes as 32 or 64 bits.
    void Add(std::int32_t v) { Add(static_cast<std::int64_t>(v)); }
    // Scaling by 4 keeps quarters apart before the cast cuts off the fraction: 0.5 becomes 2 and
    // 1.5 becomes 6. Values finer than 0.25 could collide.
    void Add(double v) { Add(static_cast<std::int64_t>(v * 4)); }
};

// The Overview's read sequence through the library.
std::uint64_t WalkLib(NcConverter& nc) {
    WalkDigest d;
    const std::int32_t nvars = nc.InqVarCount();
    for (std::int32_t v = 0; v < nvars; ++v) {
        const std::string name = nc.InqVarName(v);
        d.Add(name.data(), name.size());
        d.Add(nc.InqVarType(v));
        const std::int32_t ndims = nc.InqVarDimCount(v);
        // The id and the length are asked for dimension by dimension; WalkRaw repeats this pattern
        // in C.
        for (std::int32_t k = 0; k < ndims; ++k) d.Add(nc.InqDimLen(nc.InqVarDimIds(v, k)));
        const std::int32_t natts = nc.InqVarAttCount(v);
        for (std::int32_t a = 0; a < natts; ++a) {
            const std::string att = nc.InqVarAttName(v, a);
            d.Add(att.data(), att.size());
            // The cases cover the three attribute types WriteMetaFile uses. Any other type ends
            // the run, because skipping it would leave the digests different without saying why.
            switch (nc.InqVarAttType(v, att)) {
                case NC_CHAR: {
                    const std::string s = nc.GetVarAttString(v, att);
                    d.Add(s.data(), s.size());
                    break;
                }
                case NC_DOUBLE:
                    d.Add(nc.GetVarAttDouble(v, att));
                    break;
                case NC_INT:
                    for (const std::int32_t x : nc.GetVarAttIntArray(v, att)) d.Add(x);
                    break;
                default:
                    Die("unexpected attribute type");
            }
        }
    }
    return d.h;
}

// The same netCDF calls, in the same order, from C.
std::uint64_t WalkRaw(int nc) {
    WalkDigest d;
    int nvars = 0;
    Nc(nc_inq_nvars(nc, &nvars), "nc_inq_nvars");
    for (int v = 0; v < nvars; ++v) {
        char name[NC_MAX_NAME + 1];
        Nc(nc_inq_varname(nc, v, name), "nc_inq_varname");
        d.Add(name, std::strlen(name));
        nc_type type = 0;
        Nc(nc_inq_vartype(nc, v, &type), "nc_inq_vartype");
        d.Add(type);
        int ndims = 0;
        Nc(nc_inq_varndims(nc, v, &ndims), "nc_inq_varndims");
        int ids[NC_MAX_VAR_DIMS];
        for (int k = 0; k < ndims; ++k) {
            // The library asks once per variable and keeps the ids.
            if (k == 0) {
                // The rank is asked a second time on purpose, to reproduce the library's calls;
                // the value itself is not used.
                int n = 0;
                Nc(nc_inq_varndims(nc, v, &n), "nc_inq_varndims");
                Nc(nc_inq_vardimid(nc, v, ids), "nc_inq_vardimid");
            }
            std::size_t len = 0;
            Nc(nc_inq_dimlen(nc, ids[k], &len), "nc_inq_dimlen");
            d.Add(static_cast<std::int64_t>(len));
        }
        int natts = 0;
        Nc(nc_inq_varnatts(nc, v, &natts), "nc_inq_varnatts");
        for (int a = 0; a < natts; ++a) {
            char att[NC_MAX_NAME + 1];
            Nc(nc_inq_attname(nc, v, a, att), "nc_inq_attname");
            d.Add(att, std::strlen(att));
            nc_type at = 0;
            Nc(nc_inq_atttype(nc, v, att, &at), "nc_inq_atttype");
            std::size_t len = 0;
            Nc(nc_inq_attlen(nc, v, att, &len), "nc_inq_attlen");
            if (at == NC_CHAR) {
                // A fresh buffer per attribute, like the string the library returns. The extra
                // byte keeps the request above zero for an empty text.
                char* s = static_cast<char*>(std::malloc(len + 1));
                Nc(nc_get_att_text(nc, v, att, s), "nc_get_att_text");
                d.Add(s, len);
                std::free(s);
            } else if (at == NC_DOUBLE) {
                // One double is enough room because the double attributes in this file have length
                // 1.
                double x = 0;
                Nc(nc_get_att_double(nc, v, att, &x), "nc_get_att_double");
                d.Add(x);
            } else {
                int* x = static_cast<int*>(std::malloc(len * sizeof(int)));
                Nc(nc_get_att_int(nc, v, att, x), "nc_get_att_int");
                for (std::size_t i = 0; i < len; ++i) d.Add(x[i]);
                std::free(x);
            }
        }
    }
    return d.h;
}

// The fewest calls a careful C programmer needs for the same walk: one
// nc_inq_var per variable (name, type, dimension ids, attribute count),
// nc_inq_dimlen per dimension, and per attribute nc_inq_attname, nc_inq_att
// (type and length, which safe C asks before reading) and the typed read.
std::uint64_t WalkCareful(int nc) {
    WalkDigest d;
    int nvars = 0;
    Nc(nc_inq_nvars(nc, &nvars), "nc_inq_nvars");
    // These buffers live across the attributes, so after the first few there is hardly any
    // allocation left in this baseline. That makes it stricter than WalkRaw, which allocates per
    // attribute.
    std::vector<char> text;
    std::vector<int> ints;
    for (int v = 0; v < nvars; ++v) {
        char name[NC_MAX_NAME + 1];
        nc_type type = 0;
        int ndims = 0;
        int dimids[NC_MAX_VAR_DIMS];
        int natts = 0;
        Nc(nc_inq_var(nc, v, name, &type, &ndims, dimids, &natts), "nc_inq_var");
        d.Add(name, std::strlen(name));
        d.Add(type);
        for (int k = 0; k < ndims; ++k) {
            std::size_t len = 0;
            Nc(nc_inq_dimlen(nc, dimids[k], &len), "nc_inq_dimlen");
            d.Add(static_cast<std::int64_t>(len));
        }
        for (int a = 0; a < natts; ++a) {
            char att[NC_MAX_NAME + 1];
            Nc(nc_inq_attname(nc, v, a, att), "nc_inq_attname");
            d.Add(att, std::strlen(att));
            nc_type at = 0;
            std::size_t len = 0;
            Nc(nc_inq_att(nc, v, att, &at, &len), "nc_inq_att");
            if (at == NC_CHAR) {
                // One more than needed, so that data() points at real storage even when the text
                // is empty.
                text.resize(len + 1);
                Nc(nc_get_att_text(nc, v, att, text.data()), "nc_get_att_text");
                d.Add(text.data(), len);
            } else if (at == NC_DOUBLE && len == 1) {
                double x = 0;
                Nc(nc_get_att_double(nc, v, att, &x), "nc_get_att_double");
                d.Add(x);
            } else {
                ints.resize(len);
                Nc(nc_get_att_int(nc, v, att, ints.data()), "nc_get_att_int");
                for (const int x : ints) d.Add(x);
            }
        }
    }
    return d.h;
}

// The careful walk's digest, from one Describe() of the file: the same
// names, types, lengths and values.
std::uint64_t DescribeDigest(NcConverter& nc) {
    // The description is built in one call; the rest reads plain members and makes no further call
    // on the converter.
    const Morvane::NcDescription file = nc.Describe();
    WalkDigest d;
    // The first group is taken as the root. The metadata file defines nothing outside it.
    const Morvane::NcGroupDescription& root = file.groups.front();
    // Dimension lengths indexed by dimension id, so a variable's ids can be turned into lengths
    // directly. The table grows to the highest id seen: id 2 arriving first makes it three long.
    std::vector<std::int64_t> lengths;
    for (const auto& dim : root.dimensions) {
        if (dim.id >= static_cast<std::int32_t>(lengths.size()))
            lengths.resize(static_cast<std::size_t>(dim.id) + 1);
        lengths[static_cast<std::size_t>(dim.id)] = dim.length;
    }
    for (const auto& var : root.variables) {
        d.Add(var.name.data(), var.name.size());
        d.Add(var.type);
        for (const std::int32_t id : var.dimids) d.Add(lengths[static_cast<std::size_t>(id)]);
        for (const auto& att : var.attributes) {
            d.Add(att.name.data(), att.name.size());
            // Text is held as a string, a single double is taken from `numbers`, and the remaining
            // case must hold 32-bit ints: std::get throws if it does not, and main then ends the
            // run.
            if (const auto* text = std::get_if<std::string>(&att.value)) {
                d.Add(text->data(), text->size());
            } else if (att.type == NC_DOUBLE && att.length == 1) {
                d.Add(att.numbers.front());
            } else {
                for (const std::int32_t x : std::get<std::vector<std::int32_t>>(att.value))
                    d.Add(x);
            }
        }
    }
    return d.h;
}

// Describe()'s netCDF calls, in its order, from C, into reused buffers:
// the careful walk's digest without building a description.
std::uint64_t DescribeRaw(int nc) {
    WalkDigest d;
    int format = 0;
    // The format, the number of unlimited dimensions, the global attribute count and the group
    // count are asked for their cost alone. None of them enters the digest.
    Nc(nc_inq_format(nc, &format), "nc_inq_format");
    int ndims = 0;
    // Asked twice, first for the count and then for the ids, because the vector has to be sized in
    // between.
    Nc(nc_inq_dimids(nc, &ndims, nullptr, 0), "nc_inq_dimids");
    std::vector<int> dimids(static_cast<std::size_t>(ndims));
    Nc(nc_inq_dimids(nc, &ndims, dimids.data(), 0), "nc_inq_dimids");
    int nunlim = 0;
    Nc(nc_inq_unlimdims(nc, &nunlim, nullptr), "nc_inq_unlimdims");
    // Static, so that 64 KiB do not sit on the stack. The one buffer serves dimension, variable
    // and attribute names in turn, so each name must be added to the digest before the next call
    // overwrites it.
    static char name[64 * 1024 + 1];
    std::vector<std::int64_t> lengths(dimids.size());
    for (std::size_t k = 0; k < dimids.size(); ++k) {
        std::size_t len = 0;
        Nc(nc_inq_dim(nc, dimids[k], name, &len), "nc_inq_dim");
        // Stored by position but looked up by id further down. That holds because the three
        // dimensions of this file have the ids 0, 1 and 2, in this order.
        lengths[k] = static_cast<std::int64_t>(len);
    }
    int nvars = 0;
    Nc(nc_inq_nvars(nc, &nvars), "nc_inq_nvars");
    std::vector<char> text;
    std::vector<int> ints;
    for (int v = 0; v < nvars; ++v) {
        nc_type type = 0;
        int nd = 0;
        int ids[NC_MAX_VAR_DIMS];
        int natts = 0;
        Nc(nc_inq_var(nc, v, name, &type, &nd, ids, &natts), "nc_inq_var");
        d.Add(name, std::strlen(name));
        d.Add(type);
        for (int k = 0; k < nd; ++k) d.Add(lengths[static_cast<std::size_t>(ids[k])]);
        for (int a = 0; a < natts; ++a) {
            Nc(nc_inq_attname(nc, v, a, name), "nc_inq_attname");
            d.Add(name, std::strlen(name));
            nc_type at = 0;
            std::size_t len = 0;
            Nc(nc_inq_att(nc, v, name, &at, &len), "nc_inq_att");
            if (at == NC_CHAR) {
                text.resize(len + 1);
                Nc(nc_get_att_text(nc, v, name, text.data()), "nc_get_att_text");
                d.Add(text.data(), len);
            } else if (at == NC_DOUBLE && len == 1) {
                double x = 0;
                Nc(nc_get_att_double(nc, v, name, &x), "nc_get_att_double");
                d.Add(x);
            } else {
                ints.resize(len);
                Nc(nc_get_att_int(nc, v, name, ints.data()), "nc_get_att_int");
                for (const int x : ints) d.Add(x);
            }
        }
    }
    // These come after the variables to keep the order of the library's calls.
    int natts = 0;
    Nc(nc_inq_natts(nc, &natts), "nc_inq_natts");
    int ngrps = 0;
    Nc(nc_inq_grps(nc, &ngrps, nullptr), "nc_inq_grps");
    return d.h;
}

// Names and texts in a UTF-8 (or C) locale: a name longer than the small
// string buffer costs exactly the returned string, a name handed to netCDF
// costs nothing.
void AllocationChecks() {
    // The file is written with C calls, and the strings below are all built before counting
    // starts, so that neither shows up in the counts.
    const std::string path = Path("alloc.nc");
    const std::string var = "a_variable_name_longer_than_sso";
    const std::string att = "an_attribute_name_longer_than_sso";
    const std::string num = "a_numeric_attribute_name_beyond_sso";
    const std::string text = "a text value longer than the small string buffer";
    int id = 0;
    int v = 0;
    const double x = 2.5;
    Nc(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id), "nc_create");
    Nc(nc_def_var(id, var.c_str(), NC_INT, 0, nullptr, &v), "nc_def_var");
    Nc(nc_put_att_text(id, v, att.c_str(), text.size(), text.data()), "nc_put_att_text");
    Nc(nc_put_att_double(id, v, num.c_str(), NC_DOUBLE, 1, &x), "nc_put_att_double");
    Nc(nc_close(id), "nc_close");
    NcConverter nc;
    nc.Open(path);
    bool extra = false;
    // Runs fn once and compares the allocations in between with the exact number wanted, so fewer
    // count as a deviation as well. The std::function is made by the caller before the first
    // reading and is not counted. No other thread may allocate meanwhile.
    const auto expect = [&](const char* what, std::size_t want, const std::function<void()>& fn) {
        const std::size_t before = newCount;
        fn();
        const std::size_t got = newCount - before;
        if (got != want) {
            extra = true;
            Wrong(std::string(what) + ": " + std::to_string(got) + " allocations, not " +
                  std::to_string(want));
        }
    };
    // Mismatching values are gathered in a flag and reported at the end: calling Wrong inside a
    // counted lambda would build strings and so change the count.
    bool same = true;
    // The one allocation allowed is the returned string's own storage. The names and the text here
    // are too long for the small string buffer, so it cannot be avoided.
    expect("InqVarName", 1, [&] { same = same && nc.InqVarName(v) == var; });
    expect("InqVarAttName", 1, [&] { same = same && nc.InqVarAttName(v, 0) == att; });
    // Nothing is returned that needs storage, so passing the long name on to netCDF must not copy
    // it to the heap.
    expect("InqVarAttType", 0, [&] { same = same && nc.InqVarAttType(v, att) == NC_CHAR; });
    expect("GetVarAttString", 1, [&] { same = same && nc.GetVarAttString(v, att) == text; });
    expect("GetVarAttDouble", 0, [&] { same = same && nc.GetVarAttDouble(v, num) == x; });
    if (!same) Wrong("allocation checks: values read back");
    nc.Close(false);
    std::printf("  %-58s %s\n", "text fast path: allocations beyond the result",
                extra ? "see above" : "none");
}

// ---- Values: CF reads and strided sections -------------------------------------

// A 64 MiB packed short field (t:scale_factor = 0.01f, t:add_offset =
// 273.15f, t:_FillValue = -32768s on every 97th value) read masked and
// unpacked, beside a careful C loop and netCDF4-python; a 64 MiB float field
// read at strides 2x2 and 8x8, beside nc_get_vars and beside a careful
// whole read then subsample.
void ValuesCases() {
    // In full mode 4096 * 8192 shorts are 64 MiB; --quick uses 1024 * 1024, which is 2 MiB.
    const int nrows = config.quick ? 1024 : 4096;
    const int ncols = config.quick ? 1024 : 8192;
    const std::string packed = config.dir + "/packed.nc";
    {
        std::vector<std::int16_t> v(static_cast<std::size_t>(nrows) *
                                    static_cast<std::size_t>(ncols));
        // The other values stay in 0..29999, so the fill value turns up at the multiples of 97 and
        // nowhere else.
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = i % 97 == 0 ? std::int16_t(-32768) : static_cast<std::int16_t>(i % 30000);
        int nc = 0;
        int dims[2];
        int var = 0;
        Nc(nc_create(packed.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), "nc_create");
        Nc(nc_def_dim(nc, "y", static_cast<std::size_t>(nrows), &dims[0]), "nc_def_dim");
        Nc(nc_def_dim(nc, "x", static_cast<std::size_t>(ncols), &dims[1]), "nc_def_dim");
        Nc(nc_def_var(nc, "t", NC_SHORT, 2, dims, &var), "nc_def_var");
        // A packed 100 unpacks to 100 * 0.01 + 273.15, about 274.15.
        const float sf = 0.01F;
        const float ao = 273.15F;
        const short fill = -32768;
        Nc(nc_put_att_float(nc, var, "scale_factor", NC_FLOAT, 1, &sf), "nc_put_att");
        Nc(nc_put_att_float(nc, var, "add_offset", NC_FLOAT, 1, &ao), "nc_put_att");
        Nc(nc_put_att_short(nc, var, "_FillValue", NC_SHORT, 1, &fill), "nc_put_att");
        Nc(nc_enddef(nc), "nc_enddef");
        Nc(nc_put_var_short(nc, var, v.data()), "nc_put_var");
        Nc(nc_close(nc), "nc_close");
    }
    const std::size_t n = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
    NcConverter cv;
    cv.Open(packed);
    const int ncid = NcidOf(packed);
    // Allocated once, outside the timed runs, so both sides write into memory that is already
    // there.
    std::vector<float> mine(n);
    std::vector<float> theirs(n);
    std::vector<std::int16_t> raw(n);
    const std::size_t start[] = {0, 0};
    const std::size_t count[] = {static_cast<std::size_t>(nrows), static_cast<std::size_t>(ncols)};
    Pair(
        "CF read: 64 MiB packed short, GetVaraFloatCF into span", 1.05, config.reps,
        [&] {
            cv.GetVaraFloatCF(0, {0, 0}, {nrows, ncols}, mine);
        },
        [&] {
            // The careful loop: the attributes once, a reused buffer, one pass.
            float sf2 = 0;
            float ao2 = 0;
            short fv = 0;
            nc_get_att_float(ncid, 0, "scale_factor", &sf2);
            nc_get_att_float(ncid, 0, "add_offset", &ao2);
            nc_get_att_short(ncid, 0, "_FillValue", &fv);
            Nc(nc_get_vara_short(ncid, 0, start, count, raw.data()), "nc_get_vara_short");
            const float nan = std::numeric_limits<float>::quiet_NaN();
            for (std::size_t i = 0; i < n; ++i) {
                // The fill test uses the packed value, before scaling. Comparing unpacked floats
                // would depend on rounding.
                const short s = raw[i];
                theirs[i] = s == fv ? nan : static_cast<float>(s) * sf2 + ao2;
            }
        });
    for (std::size_t i = 0; i < n; ++i) {
        // NaN is unequal to itself, so two masked cells need their own test. Other cells must
        // match exactly, which means the library has to round just as this single-precision loop
        // does.
        if (!(mine[i] == theirs[i] || (std::isnan(mine[i]) && std::isnan(theirs[i])))) {
            Wrong("CF read differs from the C loop at " + std::to_string(i));
            // One position is enough to report; a systematic difference would otherwise print a
            // line for each cell.
            break;
        }
    }
    if (!config.quick) {
        // netCDF4-python on the same read, medians of 5 in one process.
        const std::string cmd =
            "/usr/bin/python3 -c 'import netCDF4, time, statistics\n"
            "ds = netCDF4.Dataset(\"" +
            packed +
            "\")\nv = ds.variables[\"t\"]\nts = []\n"
            "for _ in range(6):\n    t0 = time.perf_counter(); a = v[:]; "
            "ts.append(time.perf_counter() - t0)\n"
            "print(\"%.3f\" % (statistics.median(ts[1:]) * 1e3))'";
        FILE* p = ::popen(cmd.c_str(), "r");
        char buf[64] = {};
        // The row is for orientation: without python3 or its netCDF4 module nothing is printed to
        // read here, the row is left out and the run goes on.
        if (p != nullptr && std::fgets(buf, sizeof(buf), p) != nullptr) {
            buf[std::strcspn(buf, "\n")] = '\0';
            std::printf("  %-58s %10s ms  (netCDF4-python 1.6, masked array of float32)\n",
                        "CF read: the same with netCDF4-python", buf);
        }
        if (p != nullptr) ::pclose(p);
    }

    // Strided reads of a 64 MiB float field.
    const int side = config.quick ? 1024 : 4096;
    const std::string field = config.dir + "/field.nc";
    {
        std::vector<float> v(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
        // Whole numbers below 65536 are exact in a float, so the results can be compared with !=
        // further down.
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % 65536);
        int nc = 0;
        int dims[2];
        int var = 0;
        Nc(nc_create(field.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), "nc_create");
        Nc(nc_def_dim(nc, "y", static_cast<std::size_t>(side), &dims[0]), "nc_def_dim");
        Nc(nc_def_dim(nc, "x", static_cast<std::size_t>(side), &dims[1]), "nc_def_dim");
        Nc(nc_def_var(nc, "f", NC_FLOAT, 2, dims, &var), "nc_def_var");
        Nc(nc_enddef(nc), "nc_enddef");
        Nc(nc_put_var_float(nc, var, v.data()), "nc_put_var");
        Nc(nc_close(nc), "nc_close");
    }
    NcConverter fv;
    fv.Open(field);
    const int fid = NcidOf(field);
    std::vector<float> whole(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    for (const int st : {2, 8}) {
        // At 4096 a side, stride 2 gives 2048 x 2048 floats, or 16 MiB, and stride 8 gives 512 x
        // 512, or 1 MiB. The side divides by both strides, so no partial step is left over.
        const int c = side / st;
        const std::size_t m = static_cast<std::size_t>(c) * static_cast<std::size_t>(c);
        std::vector<float> a(m);
        std::vector<float> b(m);
        const std::size_t fstart[] = {0, 0};
        const std::size_t fcount[] = {static_cast<std::size_t>(c), static_cast<std::size_t>(c)};
        const std::ptrdiff_t fstride[] = {st, st};
        const std::string tag = "strided " + std::to_string(st) + "x" + std::to_string(st) + ": ";
        // Used as the A side of both comparisons below. It overwrites `a` each time, so the checks
        // after them look at the last run.
        const auto morvane = [&] { fv.GetVarsFloat(0, {0, 0}, {c, c}, {st, st}, a); };
        // At 8x8 HDF5's own strided selection reads rows as these blocks do:
        // the goal of 0.5 holds at 2x2 only (bench/RESULTS.md).
        // The quick mode's 4 MiB field is too small for the goals: its pairs
        // check the values only.
        const double scale = config.quick ? 0 : 1;
        Pair(tag + "GetVarsFloat vs nc_get_vars", st == 2 ? 0.5 * scale : 0, config.quick ? 3 : 5,
             morvane, [&] {
                 Nc(nc_get_vars_float(fid, 0, fstart, fcount, fstride, b.data()), "nc_get_vars");
             });
        if (a != b) Wrong(tag + "differs from nc_get_vars");
        Pair(tag + "GetVarsFloat vs whole read + subsample", 1.05 * scale, config.reps, morvane,
             [&] {
                 const std::size_t all[] = {static_cast<std::size_t>(side),
                                            static_cast<std::size_t>(side)};
                 Nc(nc_get_vara_float(fid, 0, fstart, all, whole.data()), "nc_get_vara_float");
                 // Cell (y, x) of the result is whole[y * st * side + x * st]: with st = 8 and
                 // side = 4096, y = 2 and x = 3 come from 65536 + 24 = 65560.
                 for (int y = 0; y < c; ++y) {
                     const float* from = whole.data() + static_cast<std::size_t>(y) *
                                                            static_cast<std::size_t>(st) *
                                                            static_cast<std::size_t>(side);
                     float* to =
                         b.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(c);
                     for (int x = 0; x < c; ++x)
                         to[x] = from[static_cast<std::size_t>(x) * static_cast<std::size_t>(st)];
                 }
             });
        if (a != b) Wrong(tag + "differs from the whole read");
        // Swapping with an empty vector gives the memory back, while clear() would keep the
        // capacity.
        std::vector<float>().swap(a);
        const long long rise = PeakRise([&] {
            const std::vector<float> r = fv.GetVarsFloat(0, {0, 0}, {c, c}, {st, st});
            if (r.size() != m) Wrong(tag + "vector form");
        });
        // The result plus a fixed 17 MiB: 33 MiB at stride 2 and 18 MiB at stride 8. Reading the
        // full 64 MiB field first and picking from it would go beyond both.
        const long long bound = static_cast<long long>(m * sizeof(float)) + (17LL << 20);
        std::printf("  %-58s %10.1f MiB peak rise, result %.1f MiB, bound %.1f MiB %s\n",
                    (tag + "GetVarsFloat returned vector").c_str(),
                    static_cast<double>(rise) / 1048576.0,
                    static_cast<double>(m * sizeof(float)) / 1048576.0,
                    static_cast<double>(bound) / 1048576.0, rise <= bound ? "ok" : "over");
        // In quick mode the figure is printed but does not count as an error.
        if (rise > bound && !config.quick) Wrong(tag + "peak memory over its bound");
    }
}

void MetaCases() {
    // Runs first, and on a file of its own.
    AllocationChecks();
    const std::string source = Path("meta.nc");
    WriteMetaFile(source);
    const std::string lib = Path("meta_lib.nc");
    const std::string raw = Path("meta_raw.nc");
    CopyFile(source, lib);
    CopyFile(source, raw);
    std::uint64_t hA = 0;
    std::uint64_t hB = 0;
    const std::string name = std::to_string(config.metaVars) + " variables x 5 attributes";
    // Against the careful C walk: the goal of this library's walk.
    Pair(
        name + ": open, walk, close", 1.05, config.metaReps,
        [&] {
            NcConverter nc;
            nc.Open(lib);
            hA = WalkLib(nc);
            nc.Close(false);
        },
        [&] {
            int id = 0;
            Nc(nc_open(raw.c_str(), NC_NOWRITE, &id), "nc_open");
            hB = WalkCareful(id);
            Nc(nc_close(id), "nc_close");
        });
    // Equal digests of 0 would mean that neither walk had seen anything, so 0 is refused as well.
    if (hA != hB || hA == 0) Wrong(name + ": walk results differ");
    NcConverter nc;
    nc.Open(lib);
    // From here on the C side walks through the library's own open handle, so both see the same
    // cached metadata and no opening is timed.
    const int id = NcidOf(lib);
    Pair(
        name + ": second walk", 1.05, config.metaReps * 2, [&] { hA = WalkLib(nc); },
        [&] { hB = WalkCareful(id); });
    if (hA != hB) Wrong(name + ": second walk results differ");
    // The whole file in one value, against the same careful C walk.
    Pair(
        name + ": open, Describe, close", 1.00, config.metaReps,
        [&] {
            NcConverter one;
            one.Open(lib);
            hA = DescribeDigest(one);
            one.Close(false);
        },
        [&] {
            int raw_id = 0;
            Nc(nc_open(raw.c_str(), NC_NOWRITE, &raw_id), "nc_open");
            hB = WalkCareful(raw_id);
            Nc(nc_close(raw_id), "nc_close");
        });
    if (hA != hB) Wrong(name + ": Describe results differ");
    // The converter stays open between the runs, so this leaves out the opening and closing that
    // the case above includes.
    Pair(
        name + ": second Describe", 1.00, config.metaReps * 2, [&] { hA = DescribeDigest(nc); },
        [&] { hB = WalkCareful(id); });
    if (hA != hB) Wrong(name + ": second Describe results differ");
    // Here the C side makes the calls Describe makes, so the ratio shows what building the
    // description costs. The case above compares with the shorter careful walk.
    Pair(
        name + ": second Describe vs its own calls from C", 0, config.metaReps * 2,
        [&] { hA = DescribeDigest(nc); }, [&] { hB = DescribeRaw(id); });
    if (hA != hB) Wrong(name + ": second Describe (same calls) results differ");
    // The library's own cost per call: the same calls it makes, from C.
    Pair(
        name + ": second walk vs its own calls from C", 0, config.metaReps * 2,
        [&] { hA = WalkLib(nc); }, [&] { hB = WalkRaw(id); });
    if (hA != hB) Wrong(name + ": second walk (same calls) results differ");
    // The cheapest call, on the same file id: what the library adds to one
    // netCDF call (the checks, and the frame that names the call for an
    // error, src/Context.h), which the walk above spreads over its calls.
    const int calls = config.quick ? 100000 : 1000000;
    std::int64_t sumA = 0;
    std::int64_t sumB = 0;
    Pair(
        std::to_string(calls) + " InqDimLen vs nc_inq_dimlen", 0, config.metaReps * 2,
        [&] {
            sumA = 0;
            // k & 1 switches between the dimensions 0 and 1, of lengths 4 and 3, so a million
            // calls must add up to 3500000. The sum also keeps the results in use.
            for (int k = 0; k < calls; ++k) sumA += nc.InqDimLen(k & 1);
        },
        [&] {
            sumB = 0;
            for (int k = 0; k < calls; ++k) {
                std::size_t len = 0;
                Nc(nc_inq_dimlen(id, k & 1, &len), "nc_inq_dimlen");
                sumB += static_cast<std::int64_t>(len);
            }
        });
    if (sumA != sumB) Wrong("InqDimLen results differ");
    // `id` was borrowed from this converter and ends with it.
    nc.Close(false);
}

// ---- Write and compress ---------------------------------------------------

int RunDirect(const std::vector<std::string>& args) {
    // posix_spawnp wants an array of char pointers closed by a null pointer. The pointers refer to
    // the strings in `args`, which stay alive until the child has been waited for; the const_cast
    // only meets the old signature.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The program is looked up in PATH and started without a shell, so spaces or special
    // characters in the paths need no quoting. Failure comes back as a non-zero return value.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        Die("spawn nccopy");
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) Die("waitpid");
    // A child ended by a signal gives -1, so the caller's test against 0 covers that case too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns the deflate level of "data", or 0 if it is stored without deflation. The checks after
// the timing use it to see that compression really took place.
int DeflateLevel(const std::string& path) {
    int id = 0;
    int var = 0;
    int shuffle = 0;
    int deflate = 0;
    int level = 0;
    Nc(nc_open(path.c_str(), NC_NOWRITE, &id), "nc_open");
    Nc(nc_inq_varid(id, "data", &var), "nc_inq_varid");
    Nc(nc_inq_var_deflate(id, var, &shuffle, &deflate, &level), "nc_inq_var_deflate");
    Nc(nc_close(id), "nc_close");
    return deflate != 0 ? level : 0;
}

std::uint64_t FileDigest(const std::string& path, std::size_t cells) {
    int id = 0;
    int var = 0;
    // `cells` must be the size of the whole variable, because nc_get_var_int fills it without
    // being told the length of the buffer.
    std::vector<std::int32_t> v(cells);
    Nc(nc_open(path.c_str(), NC_NOWRITE, &id), "nc_open");
    Nc(nc_inq_varid(id, "data", &var), "nc_inq_varid");
    Nc(nc_get_var_int(id, var, v.data()), "nc_get_var_int");
    Nc(nc_close(id), "nc_close");
    return Digest(v.data(), cells);
}

void CompressCase() {
    const int rowsN = config.compRows;
    const int colsN = config.compCols;
    const std::vector<std::int32_t> values = Ints(rowsN, colsN);
    const std::string lib = Path("comp_lib.nc");
    const std::string raw = Path("comp_raw.nc");
    const std::string rawTmp = Path("comp_raw_TMP.nc");
    // The complete life of a file, from creation to Close(true), so the library's recompression is
    // part of the measured time.
    const auto libRun = [&] {
        NcConverter nc;
        nc.Create(lib);
        nc.DefDim("y", rowsN);
        nc.DefDim("x", colsN);
        nc.DefVar("data", NcConverter::NcType::INT, {"y", "x"});
        nc.EndDef();
        nc.PutVaraInt("data", {0, 0}, {rowsN, colsN}, values);
        nc.Close(true);
    };
    // `durable`: the copy is flushed before the rename and the directory
    // after it, as Close(true) does.
    const auto rawRun = [&](bool durable) {
        // The same steps by hand: write the plain file, copy it deflated to a second name, and put
        // the copy in the original's place.
        WriteIntFile(raw, values, rowsN, colsN);
        if (RunDirect({"nccopy", "-d9", raw, rawTmp}) != 0) Die("nccopy failed");
        // Flushing before the rename keeps the final name from pointing at data that has not
        // reached the disk; flushing the directory afterwards makes the rename itself durable.
        if (durable) FsyncFile(rawTmp);
        if (std::rename(rawTmp.c_str(), raw.c_str()) != 0) Die("rename");
        if (durable) FsyncFile(config.dir);
    };
    const std::string name =
        "write " + std::to_string(rowsN) + "x" + std::to_string(colsN) + " int + Close(true)";
    // Only this comparison has a goal, since the C side flushes here as Close(true) does.
    Pair(name + " vs + nccopy -d9 + fsyncs", 1.05, config.slowReps, libRun, [&] { rawRun(true); });
    Pair(name + " vs + nccopy -d9, no fsync", 0, config.slowReps, libRun, [&] { rawRun(false); });
    // What durability itself costs: the fsyncs also write out what the file
    // system still held of the original (ext4 commits it with the journal).
    Pair(
        "C: write + nccopy -d9 + fsyncs vs no fsync", 0, config.slowReps, [&] { rawRun(true); },
        [&] { rawRun(false); });
    const std::uint64_t want = Digest(values.data(), values.size());
    // The files left by the last runs are checked: both must be at level 9 and still hold the
    // original values, so speed gained by compressing less would be noticed.
    if (DeflateLevel(lib) != 9 || FileDigest(lib, values.size()) != want)
        Wrong("Close(true) output");
    if (DeflateLevel(raw) != 9 || FileDigest(raw, values.size()) != want) Wrong("nccopy output");
    fs::remove(lib);
    fs::remove(raw);
}

// Deflation as the data is written (DefVarDeflate, then the field in bands
// of rows, Close(false)) beside the plain write recompressed afterwards by
// Close(true): the same field, the same level, both files checked.
void DeflateCase() {
    const int rowsN = config.compRows;
    const int colsN = config.compCols;
    const int band = config.block;
    const std::vector<std::int32_t> values = Ints(rowsN, colsN);
    const std::string asWritten = Path("deflate_written.nc");
    const std::string afterwards = Path("deflate_after.nc");
    // Stops before EndDef, because one of the two variants still has to set the deflation while
    // the variable can be defined further.
    const auto define = [&](NcConverter& nc, const std::string& path) {
        nc.Create(path);
        nc.DefDim("y", rowsN);
        nc.DefDim("x", colsN);
        nc.DefVar("data", NcConverter::NcType::INT, {"y", "x"});
    };
    const auto written = [&] {
        NcConverter nc;
        define(nc, asWritten);
        nc.DefVarDeflate("data", 9, false);
        nc.EndDef();
        const auto rowCells = static_cast<std::size_t>(colsN);
        // The last band ends exactly at rowsN because config.block divides it: 4096 rows make 64
        // bands, and the 1024 rows of quick mode make 16.
        for (int r = 0; r < rowsN; r += band) {
            nc.PutVaraInt("data", {r, 0}, {band, colsN},
                          std::span<const std::int32_t>(
                              values.data() + static_cast<std::size_t>(r) * rowCells,
                              static_cast<std::size_t>(band) * rowCells));
        }
        // The data were deflated on the way in, so nothing is left to recompress.
        nc.Close(false);
    };
    const auto after = [&] {
        NcConverter nc;
        define(nc, afterwards);
        nc.EndDef();
        nc.PutVaraInt("data", {0, 0}, {rowsN, colsN}, values);
        nc.Close(true);
    };
    // Both sides are the library: deflating while writing is A, recompressing on close is B.
    // Without a goal the ratio is only shown.
    Pair("write " + std::to_string(rowsN) + "x" + std::to_string(colsN) + " int in " +
             std::to_string(band) + "-row bands, DefVarDeflate 9 vs plain + Close(true)",
         0, config.slowReps, written, after);
    const std::uint64_t want = Digest(values.data(), values.size());
    for (const std::string& f : {asWritten, afterwards}) {
        if (DeflateLevel(f) != 9 || FileDigest(f, values.size()) != want) Wrong("deflated " + f);
    }
    // The sizes can differ although level and values agree, so they are shown beside the times.
    // They must be read before the files are removed.
    std::printf("  %-58s %10.1f MiB %10.1f MiB\n", "file sizes (deflated as written, afterwards)",
                static_cast<double>(fs::file_size(asWritten)) / (1024.0 * 1024.0),
                static_cast<double>(fs::file_size(afterwards)) / (1024.0 * 1024.0));
    fs::remove(asWritten);
    fs::remove(afterwards);
}

// ---- Main -----------------------------------------------------------------

void Usage() {
    std::cerr << "usage: morvane_bench [--quick] [--dir DIR] [--reps N] [--only GROUP,...]\n"
                 "groups: peak, read, small, compressed, write, meta, compress, deflate, "
                 "threads\n";
    std::exit(2);  // NOLINT(concurrency-mt-unsafe): never two threads at once
}

}  // namespace

int main(int argc, char** argv) {
    // 0 means that --reps was not given. atoi also returns 0 for text that is not a number, and
    // that leaves the defaults in place.
    int reps = 0;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            config.quick = true;
        } else if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--only" && i + 1 < argc) {
            // The commas at both ends let Want search for a name between commas, including the
            // first and the last in the list.
            config.only = std::string(",").append(argv[++i]).append(",");
        } else if (a == "--reps" && i + 1 < argc) {
            reps = std::atoi(argv[++i]);
        } else {
            // An option at the end of the line without its value lands here too, because its i + 1
            // < argc test fails.
            Usage();
        }
    }
    // Shortens repetitions, small reads, metadata runs and the compression field. rows and cols
    // stay as they are, so the bulk reads keep their 64 MiB.
    if (config.quick) {
        config.reps = 7;
        config.slowReps = 5;
        config.smallReads = 5000;
        config.smallReps = 5;
        config.metaReps = 3;
        config.compRows = 1024;
        config.compCols = 1024;
    }
    // Applied after --quick, so an explicit count wins. The slower groups get a share of it but at
    // least 3: --reps 30 gives 10, 15 and 15, and --reps 5 gives 3 for each.
    if (reps > 0) {
        config.reps = reps;
        config.slowReps = std::max(3, reps / 3);
        config.smallReps = std::max(3, reps / 2);
        config.metaReps = std::max(3, reps / 2);
    }
    // Decides whether the directory is deleted at the end. One named with --dir is left alone,
    // with the files still in it.
    bool ownDir = false;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/morvane_bench.XXXXXX";
        // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) Die("mkdtemp");
        dir = pattern;
        ownDir = true;
    } else {
        fs::create_directories(dir);
    }
    // An absolute path starts with a slash, so nccopy cannot take a file name for an option.
    config.dir = fs::absolute(dir).string();

    std::printf("Morvane%zu beside netCDF %s%s; ratios are Morvane / C, medians of pairs\n",
                sizeof(void*) * 8, nc_inq_libvers(), config.quick ? " (quick)" : "");
    std::printf("  %-58s %13s %13s  %s\n", "case", "Morvane", "C", "ratio");
    try {
        const std::vector<std::int32_t> ints = Ints(config.rows, config.cols);
        // The reference for all whole-field reads, taken from memory and not from a file.
        const std::uint64_t expected = Digest(ints.data(), ints.size());
        const std::string contiguous = Path("contiguous.nc");
        WriteIntFile(contiguous, ints, config.rows, config.cols);

        // Peak memory of a whole read, before anything else holds memory.
        long long peakLib = -1;
        // Negative means not measured, whether the group was not chosen or /proc gave no figures;
        // the summary tells the two apart with Want.
        long long peakRaw = -1;
        long long peakSpan = -1;
        if (Want("peak")) {
            ReadFiles f;
            OpenPair(f, contiguous, "peak", false);
            // An unmeasured read first, so that what netCDF and HDF5 allocate once and keep is in
            // the base and not in the library's figure.
            std::vector<std::int32_t> warm =
                f.nc.GetVaraInt(f.libVar, {0, 0}, {config.rows, config.cols});
            // Released before the measurement; otherwise the 64 MiB would be part of the base.
            warm = {};
            // The digest is taken while the vector is alive and needs no memory of its own, so
            // checking does not raise the peak.
            peakLib = PeakRise([&] {
                const auto v = f.nc.GetVaraInt(f.libVar, {0, 0}, {config.rows, config.cols});
                if (Digest(v.data(), v.size()) != expected) Wrong("peak read");
            });
            peakRaw = PeakRise([&] {
                std::vector<std::int32_t> v(Cells());
                const std::size_t st[2] = {0, 0};
                const std::size_t ct[2] = {static_cast<std::size_t>(config.rows),
                                           static_cast<std::size_t>(config.cols)};
                Nc(nc_get_vara_int(f.ncid, f.rawVar, st, ct, v.data()), "nc_get_vara_int");
                if (Digest(v.data(), v.size()) != expected) Wrong("peak read, C");
            });
            // Filling the buffer touches its pages before PeakRise reads the base, so the figure
            // shows just what the read needs beyond the caller's memory.
            std::vector<std::int32_t> out(Cells(), 1);
            peakSpan = PeakRise([&] {
                f.nc.GetVaraInt(f.libVar, {0, 0}, {config.rows, config.cols},
                                std::span<std::int32_t>(out));
            });
            ClosePair(f);
        }

        if (Want("read") || Want("small")) {
            ReadFiles f;
            OpenPair(f, contiguous, "contig", false);
            // Both groups use one pair of handles, with the C side on the library's id.
            if (Want("read")) ReadCases(f, "contiguous read:", expected, false);
            if (Want("small")) SmallCases(f);
            ClosePair(f);
        }
        if (Want("compressed")) {
            // The file as Close(true) leaves it.
            const std::string compressed = Path("compressed.nc");
            NcConverter nc;
            nc.Create(compressed);
            nc.DefDim("y", config.rows);
            nc.DefDim("x", config.cols);
            nc.DefVar("data", NcConverter::NcType::INT, {"y", "x"});
            nc.EndDef();
            nc.PutVaraInt("data", {0, 0}, {config.rows, config.cols}, ints);
            nc.Close(true);
            ReadFiles f;
            // `separate` must be true here: ReadCases closes and reopens both sides between the
            // runs, which a borrowed id does not allow.
            OpenPair(f, compressed, "comp", true);
            ReadCases(f, "Close(true) file read:", expected, true);
            ClosePair(f);
        }
        if (Want("write")) {
            WriteCases<std::int32_t>("PutVaraInt", NcConverter::NcType::INT, NC_INT, ints);
            WriteCases<std::int16_t>("PutVaraShort", NcConverter::NcType::SHORT, NC_SHORT,
                                     Shorts(config.rows, config.cols));
        }
        if (Want("threads")) {
            const std::string shared = Path("threads.nc");
            // A copy of its own, so the path lookup in ThreadCases can match only the handles
            // opened there.
            CopyFile(contiguous, shared);
            ThreadCases(shared);
        }
        if (Want("meta")) MetaCases();
        if (Want("compress")) CompressCase();
        if (Want("deflate")) DeflateCase();
        if (Want("values")) ValuesCases();

        const double mib = 1024.0 * 1024.0;
        const double bytes = static_cast<double>(Cells() * sizeof(std::int32_t));
        std::printf("Peak memory of a whole %.0f MiB read (rise of the resident peak):\n",
                    bytes / mib);
        // Printed after the groups although it was measured first, so the summary stands at the
        // end of the output.
        if (!Want("peak")) {
            std::printf("  not run\n");
        } else if (peakLib < 0 || peakRaw < 0) {
            std::printf("  not measurable here (/proc/self/clear_refs)\n");
        } else {
            // The part in brackets is what was needed beyond the data: a rise of 65.50 MiB for the
            // 64 MiB section shows as 1.50 MiB.
            std::printf("  Morvane, returned vector: %.2f MiB (section + %.2f MiB)\n",
                        static_cast<double>(peakLib) / mib,
                        (static_cast<double>(peakLib) - bytes) / mib);
            std::printf("  C, fresh vector:          %.2f MiB (section + %.2f MiB)\n",
                        static_cast<double>(peakRaw) / mib,
                        (static_cast<double>(peakRaw) - bytes) / mib);
            std::printf("  Morvane, caller's buffer: %.2f MiB\n",
                        static_cast<double>(peakSpan) / mib);
            // The section plus a constant: a second copy would show as 64 MiB.
            if (static_cast<double>(peakLib) > bytes + 4 * mib) {
                std::printf("  FAIL: the returned vector costs more than the section plus 4 MiB\n");
                anyFail = true;
            }
        }
    } catch (const Morvane::NcException& e) {
        // This handler stands before the general one, so that the text of ToString is used even if
        // the type derives from std::exception.
        Die(e.ToString());
    } catch (const std::exception& e) {
        Die(e.what());
    }
    if (ownDir) {
        // With an error code remove_all does not throw, so a directory that cannot be removed does
        // not change the outcome of the run.
        std::error_code ignored;
        fs::remove_all(config.dir, ignored);
    }
    if (anyWrong) std::printf("result: wrong results\n");
    if (anyFail) std::printf("result: a ratio is more than twice its goal\n");
    if (!anyWrong && !anyFail) std::printf("result: ok\n");
    // 0 for a clean run and 1 for a wrong result or a failed goal; status 2 comes from Die and
    // Usage.
    return anyWrong || anyFail ? 1 : 0;
}
