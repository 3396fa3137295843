// The serial check of what the parallel tests wrote: serial netCDF reads
// every value back (a process of its own: one process loads one netCDF).
//   morvane_mpi_check DIR PROCESSES
#include "Field.h"

#include <netcdf.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Total over all files; main turns it into the exit status.
int failures = 0;

// Records a failure and returns, so one run reports on every file instead of stopping at the first
// bad one.
void Expect(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++failures;
    }
}

// Variable `name` of file `id` holds Value(var, ...) over `shape` (t, y, x;
// absent leading dimensions as 1).
void CheckVar(int id, const char* name, std::int32_t var, std::size_t nt, std::size_t ny) {
    int varid = 0;
    if (nc_inq_varid(id, name, &varid) != NC_NOERR) {
        Expect(false, std::string("no variable ") + name);
        return;
    }
    // The row length is kX for each variable. Passing 1 for an absent dimension keeps one loop
    // nest valid for two and three dimensions.
    std::vector<float> got(nt * ny * mvmpi::kX);
    Expect(nc_get_var_float(id, varid, got.data()) == NC_NOERR, std::string("read ") + name);
    std::size_t i = 0;
    for (std::size_t t = 0; t < nt; ++t)
        for (std::size_t y = 0; y < ny; ++y)
            for (std::size_t x = 0; x < static_cast<std::size_t>(mvmpi::kX); ++x, ++i) {
                // Comparing floats exactly is right here: the writer computed the same expression
                // from the same indices, and deflate loses nothing.
                const float want =
                    mvmpi::Value(var, static_cast<std::int64_t>(t), static_cast<std::int64_t>(y),
                                 static_cast<std::int64_t>(x));
                if (got[i] != want) {
                    // The index is flat, with x running fastest: i = (t * ny + y) * kX + x. With
                    // ny = 12, value 565 is t = 1, y = 2, x = 5. Returning at once limits a
                    // shifted variable to one message.
                    Expect(false, std::string(name) + " value " + std::to_string(i));
                    return;
                }
            }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: morvane_mpi_check DIR PROCESSES\n");
        // Status 2 marks a wrong call, apart from 1 for failed checks.
        return 2;
    }
    const std::string dir = argv[1];
    // Has to be the process count of the mpirun that wrote the files, since every expected size
    // comes from it: 4 processes give ny = 24 and nt = 12.
    const auto n = static_cast<std::size_t>(std::atoi(argv[2]));
    const std::size_t ny = mvmpi::kRows * n;
    const std::size_t nt = mvmpi::kRecords * n;
    // These names are spelled out as FileName in mpi_test.cpp builds them; a change there has to
    // be made here too.
    for (const char* name : {"slabs-collective-plain.nc", "slabs-independent-plain.nc",
                             "slabs-collective-deflated.nc"}) {
        int id = 0;
        const std::string path = dir + "/" + name;
        if (nc_open(path.c_str(), NC_NOWRITE, &id) != NC_NOERR) {
            Expect(false, "open " + path);
            continue;
        }
        CheckVar(id, "a", 0, 1, ny);
        CheckVar(id, "r2", 1, nt, 1);
        CheckVar(id, "r3", 2, nt, ny);
        nc_close(id);
    }
    int id = 0;
    const std::string appended = dir + "/append.nc";
    if (nc_open(appended.c_str(), NC_NOWRITE, &id) == NC_NOERR) {
        // Each process wrote one record and later appended one more, hence 2 * n.
        CheckVar(id, "r2", 1, 2 * n, 1);
        nc_close(id);
    } else {
        Expect(false, "open " + appended);
    }
    const std::string path = dir + "/compress.nc";
    if (nc_open(path.c_str(), NC_NOWRITE, &id) == NC_NOERR) {
        CheckVar(id, "a", 0, 1, ny);
        int deflate = 0;
        int level = 0;
        // Variable 0 is a, the only one in this file. Both results start at 0, so a failed inquiry
        // fails the check below as well.
        nc_inq_var_deflate(id, 0, nullptr, &deflate, &level);
        Expect(deflate == 1 && level == 9, "compress.nc is deflated at level 9");
        nc_close(id);
    } else {
        Expect(false, "open " + path);
    }
    std::printf("%s: %d failures\n", dir.c_str(), failures);
    return failures == 0 ? 0 : 1;
}
