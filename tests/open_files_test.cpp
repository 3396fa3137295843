// The files the process's objects hold: objects that open one netCDF-4 file
// read-only share its netCDF handle (the last one closes it), and a file an
// object holds open for writing is not compressed under it.
#include "TestSupport.h"

#include <netcdf.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

using namespace mvtest;
using Morvane::NcConverter;
using NcType = NcConverter::NcType;
using ::testing::ElementsAre;

namespace {

class SharedHandles : public TempDirTest {
protected:
    // A netCDF-4 file with an NC_STRING variable: the shape of netcdf-c
    // issue 2496, where a second handle crashes once the first has closed.
    std::string StringFile() {
        std::string p = Path("strings.nc");
        NcgenText(R"(netcdf strings {
dimensions:
    n = 2 ;
variables:
    string s(n) ;
    int v(n) ;
data:
    s = "one", "two" ;
    v = 1, 2 ;
})",
                  p);
        return p;
    }
};

TEST_F(SharedHandles, TheSecondOpenOutlivesTheFirstClose) {
    const std::string p = StringFile();
    NcConverter a;
    NcConverter b;
    a.Open(p);
    b.Open(p);
    a.Close(false);
    EXPECT_EQ(b.InqVarName(0), "s");
    EXPECT_THAT(b.GetVaraStrings(0, {0}, {2}), ElementsAre("one", "two"));
    EXPECT_THAT(b.GetVaraInt(1, {0}, {2}), ElementsAre(1, 2));
    b.Close(false);
    // Closed for good: the ids are no longer valid.
    EXPECT_THAT(Catch([&] { b.InqVarCount(); }),
                IsNcException(Code::NC_ERR, NC_EBADID, ::testing::_, "InqVarCount"));
}

// One descriptor for every object on the file, released with the last of
// them, however the objects let go (Close, a new Open, destruction, a move
// onto them).
TEST_F(SharedHandles, OneHandleForAllReadersReleasedByTheLast) {
    const std::string p = StringFile();
    const std::string other = Path("other.nc");
    NcWriteInts(other, "w", {5});
    const int base = OpenFdCount();
    {
        NcConverter a;
        a.Open(p);
        const int one = OpenFdCount();
        EXPECT_GT(one, base);
        NcConverter b;
        b.Open(p);
        auto c = std::make_unique<NcConverter>();
        c->Open(p);
        EXPECT_EQ(OpenFdCount(), one);
        for (int i = 0; i < 20; ++i) a.Open(p);  // the same object again
        EXPECT_EQ(OpenFdCount(), one);

        b.Open(other);  // b lets go of p for another file
        EXPECT_EQ(b.GetVaraInt(0, {0}, {1}), std::vector<int>{5});
        a.Close(false);
        c.reset();  // destroyed
        NcConverter d;
        d.Open(p);
        EXPECT_EQ(d.InqVarName(0), "s");
        NcConverter e;
        e = std::move(d);  // the handle moves with the object
        EXPECT_EQ(e.InqVarName(1), "v");
        b.Close(false);
    }
    EXPECT_EQ(OpenFdCount(), base);
}

// Classic files and writers keep a handle each, as before.
TEST_F(SharedHandles, OnlyReadersOfNetcdf4FilesShare) {
    const std::string classic = Path("classic.nc");
    {
        int id = 0;
        const std::lock_guard<std::recursive_mutex> netcdf(Morvane::NetcdfLock());
        ASSERT_EQ(nc_create(classic.c_str(), NC_CLOBBER, &id), NC_NOERR);
        ASSERT_EQ(nc_close(id), NC_NOERR);
    }
    const int base = OpenFdCount();
    NcConverter a;
    NcConverter b;
    a.Open(classic);
    b.Open(classic);
    EXPECT_EQ(OpenFdCount(), base + 2);
    a.Close(false);
    b.Close(false);

    const std::string p = Path("w.nc");
    NcConverter w;
    w.Create(p);
    w.DefDim("n", 1);
    w.DefVar("v", NcType::INT, {"n"});
    w.EndDef();
    w.PutVaraInt("v", {0}, {1}, {9});
    w.Sync();
    // A reader of a file this process writes has a handle of its own, and
    // sees what has been synced.
    NcConverter r;
    r.Open(p);
    EXPECT_EQ(r.GetVaraInt(0, {0}, {1}), std::vector<int>{9});
    r.Close(false);
    w.Close(false);
    EXPECT_EQ(OpenFdCount(), base);
}

class Writers : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        canary = Path("canary");
        WriteScript(canary, "touch " + ShellQuote(Path("RAN")));
    }

    // Defines and writes v = {value}, then syncs.
    static void Write(NcConverter& nc, int value) {
        nc.DefDim("n", 1);
        nc.DefVar("v", NcType::INT, {"n"});
        nc.EndDef();
        nc.PutVaraInt("v", {0}, {1}, {value});
        nc.Sync();
    }

    // The errno of Compress's filesystem_error, 0 for none.
    static int CompressError(NcConverter& nc) {
        try {
            nc.Compress();
        } catch (const std::filesystem::filesystem_error& e) {
            return e.code().value();
        }
        return 0;
    }

    std::string canary;  // a copy utility that only shows that it ran
};

// Compressing a file another object still writes would replace it under the
// writer: its later writes would go to the old inode.
TEST_F(Writers, CompressOfAFileHeldForWritingIsRefusedBeforeAnythingRuns) {
    const std::string p = Path("f.nc");
    NcConverter w;
    w.Create(p);
    Write(w, 1);
    NcConverter x;
    x.NcCopyPath = canary;
    x.Open(p);
    try {
        x.Close(true);
        ADD_FAILURE() << "Close(true) compressed a file held for writing";
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::device_or_resource_busy);
        EXPECT_EQ(e.path1(), p);
    }
    EXPECT_FALSE(Exists(Path("RAN")));
    EXPECT_THAT(Entries(), ElementsAre("canary", "f.nc"));  // no private directory

    // Through a link to it, and after a move of the writer, too.
    ASSERT_EQ(::symlink(p.c_str(), Path("link.nc").c_str()), 0);
    NcConverter y;
    y.NcCopyPath = canary;
    y.Open(Path("link.nc"));
    y.Close(false);
    NcConverter moved = std::move(w);
    EXPECT_EQ(CompressError(y), EBUSY);

    // Once the writer has closed, the file is compressed.
    moved.PutVaraInt("v", {0}, {1}, {2});
    moved.Close(false);
    x.NcCopyPath = "nccopy";
    x.Compress();
    EXPECT_EQ(NcDeflateLevel(p, "v"), 9);
    EXPECT_EQ(NcReadInts(p, "v"), std::vector<int>{2});
}

// OpenForWrite holds the file for writing as Create does.
TEST_F(Writers, OpenForWriteHoldsTheFileToo) {
    const std::string p = Path("f.nc");
    NcWriteInts(p, "v", {1});
    NcConverter w;
    w.OpenForWrite(p);
    NcConverter x;
    x.NcCopyPath = canary;
    x.Open(p);
    x.Close(false);
    EXPECT_EQ(CompressError(x), EBUSY);
    EXPECT_FALSE(Exists(Path("RAN")));
    w.PutVaraInt("v", {0}, {1}, {6});
    w.Close(false);
    x.NcCopyPath = "nccopy";
    x.Compress();
    EXPECT_EQ(NcDeflateLevel(p, "v"), 9);
    EXPECT_EQ(NcReadInts(p, "v"), std::vector<int>{6});
}

// Readers do not hold the file for writing; a writer destroyed lets go.
TEST_F(Writers, ReadersAndDestroyedWritersDoNotHoldTheFile) {
    const std::string p = Path("f.nc");
    {
        NcConverter w;
        w.Create(p);
        Write(w, 3);
    }
    NcConverter r1;
    NcConverter r2;
    r1.Open(p);
    r2.Open(p);
    r1.Close(true);
    EXPECT_EQ(NcDeflateLevel(p, "v"), 9);
    // r2 still reads the file it opened.
    EXPECT_EQ(r2.GetVaraInt(0, {0}, {1}), std::vector<int>{3});
    r2.Close(false);
}

// A forked child holds copies of its parent's objects, their files among
// them: it refuses as its parent does.
TEST_F(Writers, AForkedChildSeesItsParentsWriters) {
    const std::string p = Path("f.nc");
    NcConverter w;
    w.Create(p);
    Write(w, 4);
    const std::string report = InChild([&] {
        NcConverter x;
        x.NcCopyPath = canary;
        x.Open(p);
        x.Close(false);
        return std::to_string(CompressError(x));
    });
    EXPECT_EQ(report, std::to_string(EBUSY));
    EXPECT_FALSE(Exists(Path("RAN")));
    w.Close(false);
}

// The record is the process's own: a writer in another process is not seen.
// With HDF5's file locking on (the default), the utility cannot open a file
// that another process holds open for writing and the compression fails
// safely; with it off (HDF5_USE_FILE_LOCKING=FALSE, usual on NFS and Lustre)
// the compression runs, and what the writer writes afterwards goes to the
// replaced file: the path keeps the copy of what it had written by then.
// The README states this limit.
class OtherProcessWriter : public Writers, public ::testing::WithParamInterface<bool> {};

TEST_P(OtherProcessWriter, IsNotSeen) {
    const bool locking = GetParam();
    const std::string p = Path("f.nc");
    {
        NcConverter nc;
        nc.Create(p);
        Write(nc, 1);
        nc.Close(false);
    }
    NcConverter x;
    x.Open(p);  // x compresses p from now on
    x.Close(false);

    int wrote[2];
    int go[2];
    ASSERT_EQ(::pipe(wrote), 0);
    ASSERT_EQ(::pipe(go), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The writer: 2 synced, then 3 once the parent has compressed.
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the forked child has one thread
        if (!locking) ::setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
        char byte = 0;
        int id = 0;
        int v = 0;
        int ok = nc_open(p.c_str(), NC_WRITE, &id) == NC_NOERR && nc_inq_varid(id, "v", &v) == 0;
        const std::size_t at = 0;
        int value = 2;
        ok = ok && nc_put_var1_int(id, v, &at, &value) == NC_NOERR && nc_sync(id) == NC_NOERR;
        ok = ok && ::write(wrote[1], "w", 1) == 1 && ::read(go[0], &byte, 1) == 1;
        value = 3;
        ok = ok && nc_put_var1_int(id, v, &at, &value) == NC_NOERR && nc_close(id) == NC_NOERR;
        ::_exit(ok ? 0 : 1);
    }
    ::close(wrote[1]);
    ::close(go[0]);
    char byte = 0;
    ASSERT_EQ(::read(wrote[0], &byte, 1), 1);
    x.NcCopyPath = locking ? "nccopy" : "env HDF5_USE_FILE_LOCKING=FALSE nccopy";
    bool compressed = false;
    try {
        x.Compress();
        compressed = true;
    } catch (const Morvane::NcException& e) {
        EXPECT_EQ(e.Result(), Code::MANAGE_ERR) << e.ToString();
    }
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(wrote[0]);
    ::close(go[1]);
    EXPECT_TRUE(PrivateDirsIn(dir).empty());
    if (locking) {
        EXPECT_FALSE(compressed);
        EXPECT_EQ(NcReadInts(p, "v"), std::vector<int>{3});  // the writer's file, whole
        EXPECT_EQ(NcDeflateLevel(p, "v"), 0);
    } else {
        EXPECT_TRUE(compressed);
        EXPECT_EQ(NcReadInts(p, "v"), std::vector<int>{2});  // the writer's 3 is lost
    }
}

INSTANTIATE_TEST_SUITE_P(Locking, OtherProcessWriter, ::testing::Bool(),
                         [](const auto& locking) { return locking.param ? "On" : "Off"; });

}  // namespace
