// One write (or read) of the benchmark field, by every process of
// MPI_COMM_WORLD through the parallel flavor, or by one process through the
// serial library (built from this file twice: MORVANE_BENCH_MPI 1 and 0).
//   --rows R --cols C --chunk-rows K --mode plain|d1|d5|read|z1|z5 --path P
//   [--access collective|independent]
// z1 and z5 are zlib alone at level 1 and 5 on the same rows, no file: each
// process deflates its rows in pieces of a chunk (what the deflated writes
// cannot beat on this machine).
// Prints "seconds S" on the first process: from a barrier before the create
// (or open) to the end of the close on every process. Each process makes
// its rows before the clock starts.
#include "Field.h"
#include "Timing.h"

#include <Morvane/NcConverter.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

struct Options {
    std::int64_t rows = 16384;
    std::int64_t cols = 16384;
    std::int64_t chunkRows = 2048;
    std::string mode = "plain";
    std::string path = "bench-parallel.nc";
    bool collective = true;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const char* v = argv[i + 1];
        if (k == "--rows")
            o.rows = std::atoll(v);
        else if (k == "--cols")
            o.cols = std::atoll(v);
        else if (k == "--chunk-rows")
            o.chunkRows = std::atoll(v);
        else if (k == "--mode")
            o.mode = v;
        else if (k == "--path")
            o.path = v;
        else if (k == "--access")
            o.collective = std::strcmp(v, "independent") != 0;
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    int rank = 0;
    int size = 1;
#if MORVANE_BENCH_MPI
    MPI_Init(&argc, &argv);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
#endif
    const Options o = Parse(argc, argv);
    const std::int64_t mine = o.rows / size;
    const std::int64_t row0 = mine * rank;
    std::vector<float> rows;
    if (o.mode != "read") morvane_bench::FieldRows(row0, mine, o.cols, rows);
    const auto i32 = [](std::int64_t v) { return static_cast<std::int32_t>(v); };
    double seconds = 0;
    double phases[2] = {0, 0};  // this process's section write (or read) and close
    try {
#if MORVANE_BENCH_MPI
        MPI_Barrier(MPI_COMM_WORLD);
#endif
        const double start = morvane_bench::Now();
        Morvane::NcConverter nc;
        const bool zlibAlone = o.mode == "z1" || o.mode == "z5";
        if (zlibAlone) {
            const int level = o.mode == "z1" ? 1 : 5;
            const std::size_t piece =
                static_cast<std::size_t>(o.chunkRows * o.cols) * sizeof(float);
            const auto* bytes = reinterpret_cast<const Bytef*>(rows.data());
            const std::size_t total = rows.size() * sizeof(float);
            std::vector<Bytef> out(compressBound(static_cast<uLong>(piece)));
            for (std::size_t at = 0; at < total; at += piece) {
                const std::size_t n = std::min(piece, total - at);
                uLongf written = static_cast<uLongf>(out.size());
                if (compress2(out.data(), &written, bytes + at, static_cast<uLong>(n), level) !=
                    Z_OK)
                    return 1;
            }
        } else if (o.mode == "read") {
#if MORVANE_BENCH_MPI
            nc.OpenPar(o.path, MPI_COMM_WORLD, MPI_INFO_NULL);
#else
            nc.Open(o.path);
#endif
            rows.resize(static_cast<std::size_t>(mine * o.cols));
            const double t = morvane_bench::Now();
            nc.GetVaraFloat(0, {i32(row0), 0}, {i32(mine), i32(o.cols)}, std::span<float>(rows));
            phases[0] = morvane_bench::Now() - t;
        } else {
#if MORVANE_BENCH_MPI
            nc.CreatePar(o.path, MPI_COMM_WORLD, MPI_INFO_NULL);
#else
            nc.Create(o.path);
#endif
            nc.DefDim("y", i32(o.rows));
            nc.DefDim("x", i32(o.cols));
            nc.DefVar("field", Morvane::NcConverter::NcType::FLOAT, {"y", "x"});
            nc.DefVarChunking("field", {i32(o.chunkRows), i32(o.cols)});
            if (o.mode == "d1") nc.DefVarDeflate("field", 1, false);
            if (o.mode == "d5") nc.DefVarDeflate("field", 5, false);
            nc.EndDef();
#if MORVANE_BENCH_MPI
            nc.VarParAccess("field", o.collective);
#endif
            const double t = morvane_bench::Now();
            nc.PutVaraFloat("field", {i32(row0), 0}, {i32(mine), i32(o.cols)}, rows);
            phases[0] = morvane_bench::Now() - t;
        }
        if (!zlibAlone) {
            const double t = morvane_bench::Now();
            nc.Close(false);
            phases[1] = morvane_bench::Now() - t;
        }
#if MORVANE_BENCH_MPI
        MPI_Barrier(MPI_COMM_WORLD);
#endif
        seconds = morvane_bench::Now() - start;
    } catch (const Morvane::NcException& e) {
        std::fprintf(stderr, "%s\n", e.ToString().c_str());
        return 1;
    }
#if MORVANE_BENCH_MPI
    double slowest[2] = {0, 0};
    MPI_Reduce(phases, slowest, 2, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
#else
    const double* slowest = phases;
#endif
    if (rank == 0) {
        std::printf("seconds %.3f\n", seconds);
        // The slowest process's section call and close.
        std::printf("phases section %.3f close %.3f\n", slowest[0], slowest[1]);
    }
#if MORVANE_BENCH_MPI
    MPI_Finalize();
#endif
    return 0;
}
