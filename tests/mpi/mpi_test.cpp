// The parallel flavor under mpirun: every process writes its slab of a
// fixed, a 2-D record and a 3-D record variable (collective and independent,
// deflated and not), then every process reads all of them back. The files
// stay in MORVANE_MPI_OUT for the serial check, which runs as a process of
// its own (one process loads one netCDF).
#include "Field.h"

#include <Morvane/NcConverter.h>

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Morvane::NcConverter;
using Morvane::NcException;
using Morvane::NcFormat;
using mvmpi::kRecords;
using mvmpi::kRows;
using mvmpi::kX;
using mvmpi::Value;

// Usable only between MPI_Init and MPI_Finalize, as is Size.
int Rank() {
    int r = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &r);
    return r;
}
int Size() {
    int n = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &n);
    return n;
}

// Every process has to arrive at the same directory, because they open the files in it together.
// The serial check must be given this directory as its DIR.
std::string OutDir() {
    const char* dir = std::getenv("MORVANE_MPI_OUT");
    return dir != nullptr ? dir : std::filesystem::temp_directory_path().string();
}

std::string OutPath(const std::string& name) { return OutDir() + "/" + name; }

// The slab of `var` that this process writes: rows [rank * kRows, +kRows),
// records [rank * kRecords, +kRecords).
std::vector<float> Slab(std::int32_t var, std::int32_t records, std::int32_t tBase,
                        std::int32_t yBase, std::int32_t rows) {
    // Values are appended with x fastest, then y, then t, the order in which netCDF lays out a
    // section, so the result can be written as it is or compared with a whole read. For process 1,
    // Slab(0, 1, 0, 6, 6) holds 240 values and starts with Value(0, 0, 6, 0) = 300.
    std::vector<float> v;
    for (std::int32_t t = 0; t < records; ++t)
        for (std::int32_t y = 0; y < rows; ++y)
            for (std::int32_t x = 0; x < kX; ++x) v.push_back(Value(var, tBase + t, yBase + y, x));
    return v;
}

struct Layout {
    bool collective;
    bool deflated;
};

// Each layout gets its own file, so no case overwrites another before the serial check reads them.
std::string FileName(const Layout& l) {
    return std::string("slabs-") + (l.collective ? "collective" : "independent") +
           (l.deflated ? "-deflated" : "-plain") + ".nc";
}

class Slabs : public ::testing::TestWithParam<Layout> {};

// Written by every process, read back whole by every process.
TEST_P(Slabs, EveryProcessWritesItsSlabAndReadsEveryValue) {
    const Layout l = GetParam();
    const std::int32_t rank = Rank();
    const std::int32_t ny = kRows * Size();
    const std::string path = OutPath(FileName(l));
    {
        NcConverter nc;
        nc.CreatePar(path, MPI_COMM_WORLD, MPI_INFO_NULL);
        // Length 0 is netCDF's NC_UNLIMITED.
        nc.DefDim("t", 0);
        nc.DefDim("y", ny);
        nc.DefDim("x", kX);
        nc.DefVar("a", NcConverter::NcType::FLOAT, {"y", "x"});
        nc.DefVar("r2", NcConverter::NcType::FLOAT, {"t", "x"});
        nc.DefVar("r3", NcConverter::NcType::FLOAT, {"t", "y", "x"});
        if (l.deflated) {
            // One chunk is exactly one process's slab, so no two processes write into the same
            // compressed chunk.
            nc.DefVarChunking("a", {kRows, kX});
            nc.DefVarDeflate("a", 1, true);
            nc.DefVarDeflate("r3", 5, false);
        }
        nc.EndDef();
        // A deflated variable is collective whatever is asked (netCDF refuses
        // independent access to it); records are always written collectively:
        // growing the unlimited dimension independently fails.
        if (!l.deflated) nc.VarParAccess("a", l.collective);
        nc.VarParAccess("r2", true);
        nc.VarParAccess("r3", true);
        // Process 1 writes rows 6 to 11: start {6, 0}, count {6, 40}.
        nc.PutVaraFloat("a", {rank * kRows, 0}, {kRows, kX}, Slab(0, 1, 0, rank * kRows, kRows));
        nc.PutVaraFloat("r2", {rank * kRecords, 0}, {kRecords, kX},
                        Slab(1, kRecords, rank * kRecords, 0, 1));
        // Here only the records are divided. Each process writes all ny rows of its own three
        // records, unlike a, where the rows are divided.
        nc.PutVaraFloat("r3", {rank * kRecords, 0, 0}, {kRecords, ny, kX},
                        Slab(2, kRecords, rank * kRecords, 0, ny));
        nc.Close(false);
    }
    // A new object opens the closed file, so what is read comes from the file and not from the
    // writer's state.
    NcConverter nc;
    nc.OpenPar(path, MPI_COMM_WORLD, MPI_INFO_NULL);
    const std::int32_t nt = kRecords * Size();
    // No single process wrote this many records: with 4 processes each writes 3, and t has to be
    // 12 for all of them.
    EXPECT_EQ(nc.InqDimLen(nc.InqDimId("t")), nt);
    EXPECT_EQ(nc.GetVaraFloat(nc.InqVarId("a"), {0, 0}, {ny, kX}), Slab(0, 1, 0, 0, ny));
    EXPECT_EQ(nc.GetVaraFloat(nc.InqVarId("r2"), {0, 0}, {nt, kX}), Slab(1, nt, 0, 0, 1));
    EXPECT_EQ(nc.GetVaraFloat(nc.InqVarId("r3"), {0, 0, 0}, {nt, ny, kX}), Slab(2, nt, 0, 0, ny));
    nc.Close(false);
}

// Independent with deflated is left out: the test sets no access for a deflated a, so that case
// would only repeat the collective one. The generated names have to be unique and alphanumeric for
// GoogleTest.
INSTANTIATE_TEST_SUITE_P(Access, Slabs,
                         ::testing::Values(Layout{true, false}, Layout{false, false},
                                           Layout{true, true}),
                         [](const auto& p) {
                             return std::string(p.param.collective ? "Collective" : "Independent") +
                                    (p.param.deflated ? "Deflated" : "Plain");
                         });

// A file opened for writing by every process: each appends its records,
// also after ReDef added a variable and an attribute.
TEST(ParallelAppend, EveryProcessAppendsToAFileOpenedForWriting) {
    const std::string path = OutPath("append.nc");
    const std::int32_t rank = Rank();
    const std::int32_t n = Size();
    {
        NcConverter nc;
        nc.CreatePar(path, MPI_COMM_WORLD, MPI_INFO_NULL);
        nc.DefDim("t", 0);
        nc.DefDim("x", kX);
        nc.DefVar("r2", NcConverter::NcType::FLOAT, {"t", "x"});
        nc.EndDef();
        nc.VarParAccess("r2", true);
        // One record per process, at the index of its rank, so t is n long when the file is
        // closed.
        nc.PutVaraFloat("r2", {rank, 0}, {1, kX}, Slab(1, 1, rank, 0, 1));
        nc.Close(false);
    }
    {
        NcConverter nc;
        nc.OpenParForWrite(path, MPI_COMM_WORLD, MPI_INFO_NULL);
        nc.ReDef();
        nc.DefVar("extra", NcConverter::NcType::FLOAT, {"t", "x"});
        nc.PutAttText("extra", "units", "K");
        nc.EndDef();
        // Access is a setting of the open file and is not stored in it, so it is set again after
        // each open, and for the new variable too.
        nc.VarParAccess("r2", true);
        nc.VarParAccess("extra", true);
        // The new records follow the n existing ones: of 4 processes, process 1 wrote record 1
        // before and writes record 5 now.
        nc.PutVaraFloat("r2", {n + rank, 0}, {1, kX}, Slab(1, 1, n + rank, 0, 1));
        // This fills only the first n records of extra although t is 2 * n long by now, which is
        // why the read below asks for n.
        nc.PutVaraFloat("extra", {rank, 0}, {1, kX}, Slab(3, 1, rank, 0, 1));
        nc.Close(false);
    }
    NcConverter nc;
    nc.OpenPar(path, MPI_COMM_WORLD, MPI_INFO_NULL);
    EXPECT_EQ(nc.InqDimLen(nc.InqDimId("t")), 2 * n);
    EXPECT_EQ(nc.GetVaraFloat(nc.InqVarId("r2"), {0, 0}, {2 * n, kX}), Slab(1, 2 * n, 0, 0, 1));
    EXPECT_EQ(nc.GetVaraFloat(nc.InqVarId("extra"), {0, 0}, {n, kX}), Slab(3, n, 0, 0, 1));
    EXPECT_EQ(nc.GetVarAttString(nc.InqVarId("extra"), "units"), "K");
    EXPECT_THROW(nc.OpenParForWrite(OutPath("missing.nc"), MPI_COMM_WORLD, MPI_INFO_NULL),
                 NcException);
}

// netCDF's own rules for access, as the README's table has them.
TEST(ParallelAccess, DeflatedVariablesAreCollectiveAndRecordsGrowOnlyCollectively) {
    const std::string path = OutPath("access.nc");
    NcConverter nc;
    nc.CreatePar(path, MPI_COMM_WORLD, MPI_INFO_NULL);
    nc.DefDim("t", 0);
    nc.DefDim("x", kX * Size());
    nc.DefVar("d", NcConverter::NcType::FLOAT, {"x"});
    nc.DefVar("r", NcConverter::NcType::FLOAT, {"t", "x"});
    nc.DefVarDeflate("d", 1, false);
    nc.EndDef();
    try {
        nc.VarParAccess("d", false);
        ADD_FAILURE() << "independent access to a deflated variable was taken";
    } catch (const NcException& e) {
        EXPECT_EQ(e.NcStatus(), NC_EINVAL);
        // Func gives the qualified method name, which shows that the exception was raised by this
        // call.
        EXPECT_EQ(e.Func(), "Morvane::NcConverter::VarParAccess");
    }
    nc.VarParAccess("r", false);
    const std::vector<float> row(kX, 1.0F);
    try {
        // The dimension t is still empty, so writing record 0 has to extend it. The processes
        // write separate columns, 40 each, so overlap cannot be the cause of the refusal.
        nc.PutVaraFloat("r", {0, Rank() * kX}, {1, kX}, row);
        ADD_FAILURE() << "an independent write grew the unlimited dimension";
    } catch (const NcException& e) {
        EXPECT_EQ(e.NcStatus(), NC_ECANTEXTEND);
    }
    EXPECT_THROW(nc.VarParAccess("none", true), NcException);
    nc.Close(false);
}

// A process that passes a wrong set gets its exception; what the others
// wrote is intact.
TEST(ParallelErrors, AWrongSetOnOneProcessLeavesTheOthersData) {
    const std::string path = OutPath("wrong-set.nc");
    const std::int32_t rank = Rank();
    // The last process is the odd one out. In a run with a single process that is process 0, and
    // the file then holds nothing but fill values.
    const std::int32_t bad = Size() - 1;
    {
        NcConverter nc;
        nc.CreatePar(path, MPI_COMM_WORLD, MPI_INFO_NULL);
        nc.DefDim("y", kRows * Size());
        nc.DefDim("x", kX);
        nc.DefVar("a", NcConverter::NcType::FLOAT, {"y", "x"});
        nc.EndDef();
        // Independent access is essential here: a collective write would wait for the bad process,
        // which never gets as far as netCDF's write.
        nc.VarParAccess("a", false);
        const std::vector<float> slab = Slab(0, 1, 0, rank * kRows, kRows);
        if (rank == bad) {
            try {
                nc.PutVaraFloat("a", {rank * kRows}, {kRows, kX}, slab);
                ADD_FAILURE() << "a start set of one entry was taken for two dimensions";
            } catch (const NcException& e) {
                // NATIVE_ERR shows that the wrapper refused the set itself; a refusal by netCDF
                // would carry NC_ERR.
                EXPECT_EQ(e.Result(), NcException::NcCode::NATIVE_ERR);
            }
        } else {
            nc.PutVaraFloat("a", {rank * kRows, 0}, {kRows, kX}, slab);
        }
        // Closing a parallel file takes every process, so the bad one has to catch its exception
        // above and arrive here too.
        nc.Close(false);
    }
    NcConverter nc;
    nc.OpenPar(path, MPI_COMM_WORLD, MPI_INFO_NULL);
    for (std::int32_t r = 0; r < Size(); ++r) {
        const std::vector<float> got = nc.GetVaraFloat(0, {r * kRows, 0}, {kRows, kX});
        if (r == bad) {
            // Nothing was written to these rows, so they read back as netCDF's default fill value
            // and not as zeros or part of a slab.
            EXPECT_EQ(got, std::vector<float>(got.size(), NC_FILL_FLOAT)) << "process " << r;
        } else {
            EXPECT_EQ(got, Slab(0, 1, 0, r * kRows, kRows)) << "process " << r;
        }
    }
}

// The serial open's statuses, on every process, before netCDF.
TEST(ParallelPaths, RefusalsMatchTheSerialCalls) {
    // Gives the netCDF status of the exception, or 0 if the call returned. Other exception types
    // pass through and fail the test.
    const auto status = [](auto&& call) {
        try {
            call();
        } catch (const NcException& e) {
            return e.NcStatus();
        }
        return 0;
    };
    NcConverter nc;
    EXPECT_EQ(status([&] { nc.OpenPar(OutPath("missing.nc"), MPI_COMM_WORLD, MPI_INFO_NULL); }),
              ENOENT);
    // A directory exists, so it is reported as not being a netCDF file, unlike the missing path
    // above.
    EXPECT_EQ(status([&] { nc.OpenPar(OutDir(), MPI_COMM_WORLD, MPI_INFO_NULL); }), NC_ENOTNC);
    EXPECT_EQ(status([&] {
                  nc.CreatePar(OutPath("c5.nc"), NcFormat::CDF5, MPI_COMM_WORLD, MPI_INFO_NULL);
              }),
              NC_ENOTBUILT);
    EXPECT_EQ(status([&] {
                  nc.CreatePar(OutPath("c1.nc"), NcFormat::CLASSIC, MPI_COMM_WORLD, MPI_INFO_NULL);
              }),
              NC_ENOTBUILT);
    // The explicit length of 6 keeps the zero byte and what follows it. Without it the string
    // would end after "a", and an ordinary path would be tested.
    EXPECT_THROW(nc.CreatePar(std::string("a\0b.nc", 6), MPI_COMM_WORLD, MPI_INFO_NULL),
                 std::invalid_argument);
    // A path that netCDF would rewrite into another one, as the serial calls.
    EXPECT_THROW(nc.CreatePar(OutDir() + "/a\\b.nc", MPI_COMM_WORLD, MPI_INFO_NULL),
                 std::invalid_argument);
    EXPECT_THROW(nc.OpenPar("c:/x.nc", MPI_COMM_WORLD, MPI_INFO_NULL), std::invalid_argument);
}

// Close(true): the first process compresses, every process returns after
// it, or raises the same exception.
TEST(ParallelCompress, EveryProcessSeesTheCompressedFileOrTheSameFailure) {
    const std::string path = OutPath("compress.nc");
    // Leaves the file open, so that each caller decides how it is closed and can set NcCopyPath
    // beforehand.
    const auto write = [&](NcConverter& nc, const std::string& to) {
        nc.CreatePar(to, MPI_COMM_WORLD, MPI_INFO_NULL);
        nc.DefDim("y", kRows * Size());
        nc.DefDim("x", kX);
        nc.DefVar("a", NcConverter::NcType::FLOAT, {"y", "x"});
        nc.EndDef();
        nc.VarParAccess("a", true);
        nc.PutVaraFloat("a", {Rank() * kRows, 0}, {kRows, kX},
                        Slab(0, 1, 0, Rank() * kRows, kRows));
    };
    {
        NcConverter nc;
        write(nc, path);
        nc.Close(true);
    }
    {
        NcConverter nc;
        nc.OpenPar(path, MPI_COMM_WORLD, MPI_INFO_NULL);
        EXPECT_EQ(nc.GetVaraFloat(0, {0, 0}, {kRows * Size(), kX}),
                  Slab(0, 1, 0, 0, kRows * Size()));
        nc.Close(false);
        int id = 0;
        int deflate = 0;
        int level = 0;
        // The deflate settings are asked of netCDF directly, after the wrapper has closed the
        // file.
        ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR);
        ASSERT_EQ(nc_inq_var_deflate(id, 0, nullptr, &deflate, &level), NC_NOERR);
        nc_close(id);
        EXPECT_EQ(deflate, 1);
        EXPECT_EQ(level, 9);
    }
    NcConverter nc;
    // The standard command "false" does nothing and exits with a failure, so the copy step fails
    // every time.
    nc.NcCopyPath = "false";
    write(nc, OutPath("compress-fails.nc"));
    std::string text;
    try {
        nc.Close(true);
        // ADD_FAILURE does not leave the test. A process whose Close returned still reaches the
        // broadcasts below with an empty text; if it left early, the others could wait for it
        // forever.
        ADD_FAILURE() << "a failed compression returned";
    } catch (const NcException& e) {
        EXPECT_EQ(e.Result(), NcException::NcCode::MANAGE_ERR);
        text = e.ToString();
    }
    // Every process raised the first process's exception, property for property.
    std::string first = text;
    // The length travels first because the receivers need room for the text before it arrives. On
    // process 0, which sends, the resize changes nothing and the comparison holds trivially.
    int length = static_cast<int>(first.size());
    MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
    first.resize(static_cast<std::size_t>(length));
    MPI_Bcast(first.data(), length, MPI_CHAR, 0, MPI_COMM_WORLD);
    EXPECT_EQ(text, first);
    // A failed compression comes after the close, so the file is given up even though Close
    // raised.
    EXPECT_THROW(nc.InqDimCount(), NcException) << "the object still holds the file";
}

}  // namespace

// The other processes print only their failures, each with its rank.
class FailurePrinter : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        // Successes arrive here too and are dropped, so a clean process stays silent.
        if (!result.failed()) return;
        std::fprintf(stderr, "[process %d] %s:%d: %s\n", Rank(),
                     result.file_name() != nullptr ? result.file_name() : "?", result.line_number(),
                     result.summary());
    }
};

int main(int argc, char** argv) {
    // MPI starts first, since Rank is needed to choose the printer and the tests call MPI from
    // their first line.
    MPI_Init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    // One report, from the first process; every process's failures count.
    if (Rank() != 0) {
        auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
        // Release hands the printer over to the caller, hence the delete; Append in turn gives the
        // new listener to GoogleTest, which frees it.
        delete listeners.Release(listeners.default_result_printer());
        listeners.Append(new FailurePrinter);
    }
    const int mine = RUN_ALL_TESTS();
    int any = 0;
    // RUN_ALL_TESTS gives 0 or 1, so the maximum is 1 as soon as one process failed: 0, 0, 1, 0
    // makes all four return 1. A failure seen only by a silent process therefore still fails the
    // run.
    MPI_Allreduce(&mine, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    // Comes after the tests because objects still open at the end of a test close their parallel
    // files in the destructor, which needs MPI running.
    MPI_Finalize();
    return any;
}
