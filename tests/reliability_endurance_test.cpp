// Load and endurance in one process: thousands of create-write-close cycles
// (some with recompression), thousands of failed opens, and many converters
// alive at once. Open descriptors, heap and temporary files must not grow.
#include "TestSupport.h"

#include <netcdf.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <unistd.h>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;
using ::testing::ElementsAre;
using Type = NcConverter::NcType;
namespace fs = std::filesystem;

namespace {

class ReliabilityEndurance : public TempDirTest {};

// Returns the bare file names in `d`. Directory iteration has no defined order, so they are sorted
// to allow comparison with a fixed list.
std::vector<std::string> EntriesOf(const std::string& d) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One complete write with an object of its own, so construction and destruction are repeated too.
// The values name the cycle: i = 7 stores 7, 8, 9, 10.
void Cycle(const std::string& path, int i, bool compress) {
    NcConverter nc;
    nc.Create(path);
    nc.DefDim("n", 4);
    nc.DefVar("v", Type::INT, {"n"});
    nc.PutAttText("v", "units", "m");
    nc.EndDef();
    nc.PutVaraInt("v", {0}, {4}, {i, i + 1, i + 2, i + 3});
    nc.Close(compress);
}

}  // namespace

TEST_F(ReliabilityEndurance, HeavyTenThousandCycles) {
    // Every round flushes a copy to disk: in memory where possible.
    const MemoryDir memory(dir);
    const std::string& work = memory.Path();
    // Used in rotation, so from cycle 3 on each Create targets a path that an earlier cycle wrote.
    const std::string paths[] = {work + "/a.nc", work + "/b.nc", work + "/c.nc"};
    constexpr int kCycles = 10000;
    // The baseline is taken at the start of cycle 1000, after one-time allocations have settled.
    // Growth is then measured over the remaining 9000 cycles.
    constexpr int kWarm = 1000;
    int fds = 0;
    std::size_t heap = 0;
    int compressions = 0;
    for (int i = 0; i < kCycles; ++i) {
        if (i == kWarm) {
            fds = OpenFdCount();
            heap = HeapInUse();
        }
        // Cycles 0, 10, 20 and so on, 1000 in all. They fall on a.nc, b.nc and c.nc in turn, since
        // 10 % 3 is 1.
        const bool compress = i % 10 == 0;
        compressions += compress ? 1 : 0;
        ASSERT_NO_THROW(Cycle(paths[i % 3], i, compress)) << "cycle " << i;
        // Cycle 9990 is the last one that compresses. The level must be read now, because cycle
        // 9993 writes the same path again without compression.
        if (i == kCycles - 10) {
            EXPECT_EQ(NcDeflateLevel(paths[i % 3], "v"), 9);
        }
    }
    // Both figures are read before the checks below list the directory and reopen a file, so their
    // allocations stay out of the comparison.
    const int fdsAfter = OpenFdCount();
    const std::size_t heapAfter = HeapInUse();
    EXPECT_EQ(fdsAfter, fds);
    // 32 bytes a cycle would show.
    EXPECT_LT(heapAfter, heap + std::size_t{32} * (kCycles - kWarm))
        << "heap grew from " << heap << " to " << heapAfter;
    // A temporary file left in the working directory by any cycle would appear as an extra name.
    EXPECT_THAT(EntriesOf(work), ElementsAre("a.nc", "b.nc", "c.nc"));
    // The last cycle is 9999 and 9999 % 3 is 0, so a.nc must hold 9999 to 10002.
    const int last = kCycles - 1;
    EXPECT_THAT(NcReadInts(paths[last % 3], "v"), ElementsAre(last, last + 1, last + 2, last + 3));
    std::cout << "[figures] endurance: " << kCycles << " create-write-close cycles ("
              << compressions << " compressed), fds " << fds << " -> " << fdsAfter << ", heap "
              << heap << " -> " << heapAfter << " bytes over the last " << (kCycles - kWarm)
              << " cycles, temporary files left 0\n";
}

TEST_F(ReliabilityEndurance, HeavyTenThousandFailedOpens) {
    WriteFile(Path("text.nc"), "not netCDF");
    NcWriteInts(Path("good.nc"), "v", {1, 2, 3});
    {
        const std::string bytes = ReadFile(Path("good.nc"));
        // Half of a valid file still begins with the HDF5 signature, so netCDF fails inside HDF5
        // with NC_EHDFERR instead of NC_ENOTNC.
        WriteFile(Path("truncated.nc"), bytes.substr(0, bytes.size() / 2));
    }
    fs::create_directory(Path("sub"));
    const std::string bad[] = {Path("missing.nc"), Path("text.nc"), Path("truncated.nc"),
                               Path("sub")};
    // netCDF's refusal of each.
    const auto refusal = [](int status) {
        return IsNcException(Code::NC_ERR, status, NcText(status), "Open");
    };
    // Parallel to `bad`: the same index picks the path and its expected error, so the two arrays
    // must keep the same order.
    const ::testing::Matcher<const NcException&> refusals[] = {
        refusal(ENOENT), refusal(NC_ENOTNC), refusal(NC_EHDFERR), refusal(NC_ENOTNC)};
    constexpr int kOpens = 10000;
    constexpr int kWarm = 500;
    // Keeps good.nc open through the whole loop. Its descriptor is part of the baseline, so the
    // counts can be compared for equality.
    NcConverter nc;
    nc.Open(Path("good.nc"));
    int fds = 0;
    std::size_t heap = 0;
    int failed = 0;
    for (int i = 0; i < kOpens; ++i) {
        if (i == kWarm) {
            fds = OpenFdCount();
            heap = HeapInUse();
        }
        // A fresh object and the one that holds a file both fail alike.
        NcConverter fresh;
        // Even rounds use the new object, with missing.nc and truncated.nc; odd rounds use the one
        // holding good.nc, with text.nc and sub.
        NcConverter& target = i % 2 == 0 ? fresh : nc;
        try {
            target.Open(bad[i % 4]);
        } catch (const NcException& e) {
            // Explained once, counted always.
            if (i < 4) {
                EXPECT_THAT(e, refusals[i]);
            }
            // Counts only the expected error. An Open that succeeds or raises another status
            // leaves `failed` short of kOpens, which the check after the loop reports.
            failed += refusals[i % 4].Matches(e) ? 1 : 0;
        }
    }
    const int fdsAfter = OpenFdCount();
    const std::size_t heapAfter = HeapInUse();
    EXPECT_EQ(failed, kOpens);
    EXPECT_EQ(fdsAfter, fds);
    // 64 KiB over 9500 measured opens allows about 7 bytes each, so even a small leak per failure
    // would exceed it.
    EXPECT_LT(heapAfter, heap + std::size_t{64} * 1024)
        << "heap grew from " << heap << " to " << heapAfter;
    // The held file is untouched by all of it.
    EXPECT_THAT(nc.GetVaraInt(0, {0}, {3}), ElementsAre(1, 2, 3));
    std::cout << "[figures] failed opens: " << failed << " of " << kOpens << " raised NC_ERR, fds "
              << fds << " -> " << fdsAfter << ", heap " << heap << " -> " << heapAfter
              << " bytes\n";
}

TEST_F(ReliabilityEndurance, ManyConvertersAliveAtOnce) {
    constexpr int kObjects = 200;
    const int fds = OpenFdCount();
    {
        // The block ends the writers' lives before descriptors are counted again.
        std::vector<NcConverter> writers(kObjects);
        for (int i = 0; i < kObjects; ++i) {
            NcConverter& nc = writers[static_cast<std::size_t>(i)];
            nc.Create(Path("f" + std::to_string(i) + ".nc"));
            nc.DefDim("n", 2);
            nc.DefVar("v", Type::INT, {"n"});
            nc.EndDef();
        }
        // Every file is open at once; each object writes only its own.
        EXPECT_GE(OpenFdCount(), fds + kObjects);
        // Writing starts only when all files are open. The pair marks its file, so f7.nc must hold
        // 7 and -7; a mix-up between objects would show on reading.
        for (int i = 0; i < kObjects; ++i)
            writers[static_cast<std::size_t>(i)].PutVaraInt("v", {0}, {2}, {i, -i});
        // Objects 0, 10, 20 and so on recompress while later ones are still open.
        for (int i = 0; i < kObjects; ++i) writers[static_cast<std::size_t>(i)].Close(i % 10 == 0);
    }
    EXPECT_EQ(OpenFdCount(), fds);
    {
        std::vector<NcConverter> readers(kObjects);
        for (int i = 0; i < kObjects; ++i)
            readers[static_cast<std::size_t>(i)].Open(Path("f" + std::to_string(i) + ".nc"));
        for (int i = kObjects - 1; i >= 0; --i) {
            EXPECT_THAT(readers[static_cast<std::size_t>(i)].GetVaraInt(0, {0}, {2}),
                        ElementsAre(i, -i));
        }
        // The destructors close what is still open.
    }
    EXPECT_EQ(OpenFdCount(), fds);
    // Exactly one entry for each object, so no temporary file from the compressed closes remains.
    EXPECT_EQ(Entries().size(), static_cast<std::size_t>(kObjects));
    for (int i = 0; i < kObjects; i += 10)
        EXPECT_EQ(NcDeflateLevel(Path("f" + std::to_string(i) + ".nc"), "v"), 9);
    std::cout << "[figures] " << kObjects << " converters alive at once, fds back to "
              << OpenFdCount() << "\n";
}
