// Files as people keep them: opened for writing and appended to, back into
// define mode, created in every format, and their dimensions as they are.
#include "TestSupport.h"

#include <netcdf.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;
using Morvane::NcFormat;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Type = NcConverter::NcType;

namespace {

// These tests put NcConverter through whole file lifetimes in a temporary directory: create,
// define, write, close, open again for writing, append. MakeSeries hands out a closed netCDF-4
// file, and the results are then read back, mostly through the C interface or helpers, so a
// mistake shared by the class's own writes and reads would still show. Order matters throughout:
// definitions come before EndDef, data after it, and a file is closed before it is opened for
// writing or checked from outside. Failure cases also check that the object still holds the file
// it had.
class AppendTest : public TempDirTest {
protected:
    // time(unlimited), x = 2; double t(time), float f(time, x); no records.
    std::string MakeSeries() {
        // The file is returned closed and without data, so each test decides how it is opened and
        // which record comes first.
        std::string path = Path("series.nc");
        NcConverter nc;
        nc.Create(path);
        // A length of 0 asks for an unlimited dimension. It grows when a record is written at or
        // past its current length.
        nc.DefDim("time", 0);
        nc.DefDim("x", 2);
        // The definition order gives t the id 0 and f the id 1, and makes the variable count 2
        // that later tests expect to survive a failed open.
        nc.DefVar("t", Type::DOUBLE, {"time"});
        nc.DefVar("f", Type::FLOAT, {"time", "x"});
        nc.PutAttText(NcConverter::NcGlobal, "history", "created");
        nc.EndDef();
        nc.Close(false);
        return path;
    }
};

// Reads a whole variable as doubles through the C interface alone, with netCDF converting from the
// stored type, so INT and SHORT variables can be checked too. An empty result can mean a failed
// open, an unknown variable or no records, so callers compare against the exact values they
// expect.
std::vector<double> CDoubles(const std::string& path, const char* group, const char* var) {
    int id = 0;
    std::vector<double> values;
    if (nc_open(path.c_str(), NC_NOWRITE, &id) != NC_NOERR) return values;
    // The root's id is the default. It is kept apart from g because the file must be closed
    // through the root id.
    int g = id;
    if (group != nullptr) nc_inq_grp_full_ncid(id, group, &g);
    int v = 0;
    int ndims = 0;
    int dims[NC_MAX_VAR_DIMS];
    if (nc_inq_varid(g, var, &v) == NC_NOERR &&
        nc_inq_var(g, v, nullptr, nullptr, &ndims, dims, nullptr) == NC_NOERR) {
        // Starting at 1 makes a variable without dimensions one value. For f(time, x) with three
        // records the product is 3 * 2 = 6, and a dimension of length 0 brings it to 0.
        std::size_t n = 1;
        for (int k = 0; k < ndims; ++k) {
            std::size_t len = 0;
            nc_inq_dimlen(g, dims[k], &len);
            n *= len;
        }
        values.resize(n);
        // Without values there is nothing to read, and data() of an empty vector need not be a
        // usable pointer.
        if (n > 0) nc_get_var_double(g, v, values.data());
    }
    nc_close(id);
    return values;
}

}  // namespace

TEST_F(AppendTest, ThreeAppendsAlsoAfterNewDefinitions) {
    const std::string path = MakeSeries();
    // Each round uses a new object, so whatever it knows about names, lengths and ids must come
    // from the file the previous round closed.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        NcConverter nc;
        nc.OpenForWrite(path);
        // The tables start from the file: its names, and NcGlobal.
        const std::int32_t time = nc.InqDimId("time");
        // The current length is also the index of the next free record: 0, 1 and 2 in the three
        // rounds.
        const std::int32_t records = static_cast<std::int32_t>(nc.InqDimLength(time));
        EXPECT_EQ(records, round);
        EXPECT_TRUE(nc.InqDimIsUnlimited(time));
        // Only the second round changes the definitions, so the third shows that a plain append
        // works on a file extended this way, with q found by name.
        if (round == 1) {
            nc.ReDef();
            nc.DefVar("q", Type::INT, {"time"});
            nc.PutAttText("q", "units", "1");
            nc.PutAttText(NcConverter::NcGlobal, "history", "created; q added");
            nc.EndDef();
        }
        // Writing one record at the index equal to the length extends time by one. Round 2 writes
        // 20.0 at index 2.
        nc.PutVaraDouble("t", {records}, {1}, {10.0 * static_cast<double>(round)});
        // The start and count vectors have one entry per dimension, in the variable's order: one
        // record, both x positions. Round 2 appends 2 and -2.
        nc.PutVaraFloat("f", {records, 0}, {1, 2},
                        {static_cast<float>(round), -static_cast<float>(round)});
        // q does not exist in round 0. Rounds 1 and 2 store 101 and 102 at their own record index.
        if (round >= 1) nc.PutVaraInt("q", {records}, {1}, {100 + round});
        nc.Close(false);
    }
    EXPECT_THAT(CDoubles(path, nullptr, "t"), ElementsAre(0.0, 10.0, 20.0));
    // Round 0 writes -0.0, which compares equal to 0.0, so its sign is not tested here.
    EXPECT_THAT(CDoubles(path, nullptr, "f"), ElementsAre(0.0, -0.0, 1.0, -1.0, 2.0, -2.0));
    // q was added in the second round: the first record is its fill value.
    const std::vector<double> q = CDoubles(path, nullptr, "q");
    // q shares the time dimension and therefore has three entries, although only two were written.
    // The size must hold before the elements are indexed.
    ASSERT_EQ(q.size(), 3U);
    EXPECT_EQ(q[1], 101.0);
    EXPECT_EQ(q[2], 102.0);
    // Putting an attribute under an existing name replaces its text rather than adding to it.
    EXPECT_EQ(NcInqAtt(path, "", "history").bytes, "created; q added");
    EXPECT_EQ(NcInqAtt(path, "q", "units").bytes, "1");
    // netCDF4-python reads the same.
    const CommandResult r = mvtest::Run(
        "/usr/bin/python3 -c 'import netCDF4,sys; d=netCDF4.Dataset(sys.argv[1]); "
        "print(len(d.dimensions[\"time\"]), list(d[\"t\"][:]), list(d[\"q\"][1:]), "
        "d.history)' " +
        ShellQuote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The script prints q from index 1, which keeps the unwritten first record out of the expected
    // text.
    EXPECT_EQ(r.output, "3 [0.0, 10.0, 20.0] [101, 102] created; q added\n");
}

TEST_F(AppendTest, CloseCompressesAFileOpenedForWriting) {
    const std::string path = MakeSeries();
    NcConverter nc;
    nc.OpenForWrite(path);
    // One call can add several records: start 0 and count 3 take time from length 0 to 3.
    nc.PutVaraDouble("t", {0}, {3}, {1.0, 2.0, 3.0});
    nc.Close(true);
    // MakeSeries asks for no compression, so level 9 can only come from Close(true).
    EXPECT_EQ(NcDeflateLevel(path, "t"), 9);
    // Compressing must leave the values as they were written just before the close.
    EXPECT_THAT(CDoubles(path, nullptr, "t"), ElementsAre(1.0, 2.0, 3.0));
}

TEST_F(AppendTest, OpenForWriteFollowsOpensRules) {
    const std::string series = MakeSeries();
    WriteFile(Path("text.nc"), "not netCDF");
    // A FIFO without a writer can keep a plain open for reading waiting, so this case also shows
    // that the refusal comes back at all.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    NcConverter nc;
    // The object holds a good file before the failures start, so the loop can check that none of
    // them drops it.
    nc.Open(series);
    const struct {
        const char* name;
        std::string path;
        int status;  // 0: std::invalid_argument
    } cases[] = {
        {"missing", Path("missing.nc"), ENOENT},      {"not netCDF", Path("text.nc"), NC_ENOTNC},
        {"a FIFO", Path("fifo"), NC_ENOTNC},          {"a directory", dir, NC_ENOTNC},
        {"a NUL", series + std::string("\0x", 2), 0},
    };
    // The cases share one object, so a failure that damaged its state would also show in the cases
    // after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.status == 0) {
            // The path holds a NUL in its middle, built with an explicit length of 2. Cut at the
            // NUL it would name the existing series file, so it has to be refused before it is
            // used as a C string.
            EXPECT_THROW(nc.OpenForWrite(c.path), std::invalid_argument);
        } else {
            EXPECT_THAT(Catch([&] { nc.OpenForWrite(c.path); }),
                        IsNcException(Code::NC_ERR, c.status, NcText(c.status), "OpenForWrite"));
        }
        // Only the path changed: the file held before is still there.
        EXPECT_EQ(nc.InqVarCount(), 2);
    }
    // Files netCDF may not write: as another user, files of mode 0444 (HDF5
    // reports its refusal as NC_EHDFERR, netCDF-3 the system's EACCES).
    const std::string ro = Path("ro.nc");
    // Two read-only files are needed because the HDF5 and the classic code in netCDF report a
    // refused open differently.
    const std::string ro3 = Path("ro3.nc");
    NcgenText("netcdf r { dimensions: x = 1 ; variables: int v(x) ; }", ro);
    int id = 0;
    // NC_CLOBBER without a format flag creates a classic file under the library's default format.
    ASSERT_EQ(nc_create(ro3.c_str(), NC_CLOBBER, &id), NC_NOERR);
    ASSERT_EQ(nc_close(id), NC_NOERR);
    ASSERT_EQ(::chmod(ro.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(ro3.c_str(), 0444), 0);
    // The other user must be able to pass through the directory, or the refusal would come from
    // there and not from the files' own modes.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    // Root may write a file of mode 0444, so when run as root the child is given the ids 65534.
    // The child hands its findings back as text, which the parent then compares.
    const std::string child = InChild(
        [&] {
            std::string seen;
            for (const std::string& p : {ro, ro3}) {
                NcConverter other;
                try {
                    other.OpenForWrite(p);
                    // A successful open leaves this word in the result, so the comparison below
                    // fails and shows which file was opened.
                    seen += "opened ";
                } catch (const NcException& e) {
                    seen += std::to_string(e.NcStatus()) + " " + e.Func() + " ";
                }
            }
            return seen;
        },
        ::geteuid() == 0 ? 65534 : -1, ::geteuid() == 0 ? 65534 : -1);
    // The order follows the loop: first the HDF5 file with netCDF's negative status, then the
    // classic file with the system's positive errno. Func() carries the fully qualified name.
    EXPECT_EQ(child, std::to_string(NC_EHDFERR) + " Morvane::NcConverter::OpenForWrite " +
                         std::to_string(EACCES) + " Morvane::NcConverter::OpenForWrite ");
}

TEST_F(AppendTest, ReDefAndEndDefAsNetcdfHasThem) {
    const std::string path = MakeSeries();
    NcConverter nc;
    // No file has been opened yet, so there is no valid id to put into define mode.
    EXPECT_THAT(Catch([&] { nc.ReDef(); }),
                IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID), "ReDef"));
    // Open gives read-only access, which is why the next ReDef is refused with NC_EPERM.
    nc.Open(path);
    EXPECT_THAT(Catch([&] { nc.ReDef(); }),
                IsNcException(Code::NC_ERR, NC_EPERM, NcText(NC_EPERM), "ReDef"));
    // HDF5 opens a file for writing only while it is not open already.
    EXPECT_THAT(Catch([&] { nc.OpenForWrite(path); }),
                IsNcException(Code::NC_ERR, NC_EHDFERR, NcText(NC_EHDFERR), "OpenForWrite"));
    // The refused OpenForWrite must leave the read-only file in place and usable.
    EXPECT_EQ(nc.InqVarCount(), 2);
    // This close is what lets the following OpenForWrite succeed on the same path.
    nc.Close(false);
    nc.OpenForWrite(path);
    // nc stays in define mode while the classic file is tested, and its definitions continue
    // further down.
    nc.ReDef();
    // A classic file refuses definitions in data mode, and a second ReDef
    // (netCDF-4 files enter define mode by themselves).
    NcConverter c;
    c.Create(Path("c.nc"), NcFormat::CLASSIC);
    // Closing straight from define mode is allowed: netCDF ends it as part of the close.
    c.Close(false);
    // An existing classic file opens in data mode, so the first DefDim below must fail.
    c.OpenForWrite(Path("c.nc"));
    EXPECT_THAT(Catch([&] { c.DefDim("y", 1); }),
                IsNcException(Code::NC_ERR, NC_ENOTINDEFINE, NcText(NC_ENOTINDEFINE), "DefDim"));
    c.ReDef();
    EXPECT_THAT(Catch([&] { c.ReDef(); }),
                IsNcException(Code::NC_ERR, NC_EINDEFINE, NcText(NC_EINDEFINE), "ReDef"));
    c.DefDim("y", 1);
    c.EndDef();
    c.Close(false);
    // The refused DefDim left nothing behind: only the y defined after ReDef is in the file.
    EXPECT_EQ(NcDims(Path("c.nc")).size(), 1U);
    nc.DefDim("y", 3);
    // x was defined by MakeSeries, so its name is resolved from the opened file, next to the y
    // just added.
    nc.DefVar("g", Type::SHORT, {"y", "x"});
    nc.DefVarDeflate("g", 4, false);
    // There is one chunk length per dimension, in the variable's order. Chunks of 3 by 1 split the
    // 3 by 2 variable into two, and the layout must be set before any data is written.
    nc.DefVarChunking("g", {3, 1});
    nc.EndDef();
    // Values are in row order with the last dimension varying fastest: y = 0 gets 1 and 2, y = 2
    // gets 5 and 6.
    nc.PutVaraShort("g", {0, 0}, {3, 2}, {1, 2, 3, 4, 5, 6});
    nc.Close(false);
    EXPECT_EQ(NcDeflateLevel(path, "g"), 4);
    EXPECT_THAT(CDoubles(path, nullptr, "g"), ElementsAre(1, 2, 3, 4, 5, 6));
}

TEST_F(AppendTest, EveryFormatCreatedWrittenAndReadBack) {
    // Each row pairs the class's format value with the C library's constant, so the format can be
    // checked from both sides.
    const struct {
        const char* name;
        NcFormat format;
        int cFormat;
    } formats[] = {
        {"classic", NcFormat::CLASSIC, NC_FORMAT_CLASSIC},
        {"64-bit offset", NcFormat::OFFSET64, NC_FORMAT_64BIT_OFFSET},
        {"netCDF-4", NcFormat::NETCDF4, NC_FORMAT_NETCDF4},
        {"netCDF-4 classic", NcFormat::NETCDF4_CLASSIC, NC_FORMAT_NETCDF4_CLASSIC},
        {"CDF-5", NcFormat::CDF5, NC_FORMAT_CDF5},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        const std::string path = Path(std::string(f.name) + ".nc");
        NcConverter nc;
        if (f.format == NcFormat::CDF5 && sizeof(std::size_t) == 4) {
            // Debian's i386 netCDF has no CDF-5.
            EXPECT_THAT(Catch([&] { nc.Create(path, f.format); }),
                        IsNcException(Code::NC_ERR, NC_ENOTBUILT, NcText(NC_ENOTBUILT), "Create"));
            // No file was created, so the rest of the loop body has nothing to work on.
            continue;
        }
        nc.Create(path, f.format);
        // The format is already known in define mode, before anything is written.
        EXPECT_EQ(nc.InqFormat(), f.format);
        // The unlimited dimension comes first in v, as the classic model requires of a record
        // variable.
        nc.DefDim("time", 0);
        nc.DefDim("x", 3);
        nc.DefVar("v", Type::INT, {"time", "x"});
        nc.PutAttDouble("v", "scale", {0.5});
        nc.PutAttText(NcConverter::NcGlobal, "title", f.name);
        // Three groups decide what is allowed: netCDF-4 alone has the enhanced model, both
        // netCDF-4 kinds are stored as HDF5, and netCDF-4 and CDF-5 have the 64-bit and unsigned
        // types.
        const bool enhanced = f.format == NcFormat::NETCDF4;
        const bool hdf5 = enhanced || f.format == NcFormat::NETCDF4_CLASSIC;
        const bool wide = enhanced || f.format == NcFormat::CDF5;
        // What the classic model cannot hold: netCDF's statuses.
        const auto expect = [&](bool ok, int status, const std::function<void()>& op,
                                const std::string& func) {
            // An accepted operation really changes the file, so a netCDF-4 file goes on with the
            // extra group, variables and dimension, and the later checks must hold with them.
            if (ok) {
                EXPECT_NO_THROW(op());
            } else {
                EXPECT_THAT(Catch(op),
                            IsNcException(Code::NC_ERR, status, StartsWith(NcText(status)), func));
            }
        };
        // netCDF-3 files refuse netCDF-4 operations (NC_ENOTNC4) and types
        // (NC_EBADTYPE, CDF-5 takes the unsigned and 64-bit ones), netCDF-4
        // classic files the enhanced model (NC_ESTRICTNC3).
        const int notHere = hdf5 ? NC_ESTRICTNC3 : NC_ENOTNC4;
        // For CDF-5 this gives NC_EBADTYPE for STRING, while UINT64 is accepted. A netCDF-4
        // classic file refuses both with NC_ESTRICTNC3.
        const int badType = hdf5 ? NC_ESTRICTNC3 : NC_EBADTYPE;
        expect(
            enhanced, notHere, [&] { nc.Root().DefGroup("g"); }, "NcGroup::DefGroup");
        expect(
            enhanced, badType, [&] { nc.DefVar("s", Type::STRING, {"x"}); }, "DefVar");
        expect(
            wide, badType, [&] { nc.DefVar("u", Type::UINT64, {"x"}); }, "DefVar");
        // time is already unlimited, so this would be a second one, which only the enhanced model
        // allows.
        expect(
            enhanced, NC_EUNLIMIT, [&] { nc.DefDim("more", 0); }, "DefDim");
        // Compression belongs to HDF5 storage and not to the enhanced model, so netCDF-4 classic
        // accepts it as well.
        expect(
            hdf5, NC_ENOTNC4, [&] { nc.DefVarDeflate("v", 2, false); }, "DefVarDeflate");
        // The classic formats refuse data in define mode, so this must come before the write for
        // the loop to work in each format.
        nc.EndDef();
        // Two records of three values are written at once, taking time from 0 to 2.
        nc.PutVaraInt("v", {0, 0}, {2, 3}, {1, 2, 3, 4, 5, 6});
        nc.Close(false);
        int id = 0;
        ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR);
        int format = 0;
        nc_inq_format(id, &format);
        EXPECT_EQ(format, f.cFormat);
        nc_close(id);
        EXPECT_THAT(NcReadInts(path, "v"), ElementsAre(1, 2, 3, 4, 5, 6));
        nc.Open(path);
        EXPECT_EQ(nc.InqFormat(), f.format);
        // v was the first variable defined and so has id 0. 0.5 is exact in binary, which allows
        // an exact comparison.
        EXPECT_EQ(nc.GetVarAttDouble(0, "scale"), 0.5);
        EXPECT_EQ(nc.GetGlobalAttString("title"), f.name);
        // Appended in the same format (HDF5 opens a file for writing only
        // while it is not open already).
        nc.Close(false);
        nc.OpenForWrite(path);
        // Record 2 is the first free one after the two written above, so the length reads 3 even
        // before the close.
        nc.PutVaraInt("v", {2, 0}, {1, 3}, {7, 8, 9});
        EXPECT_EQ(nc.InqDimLength(nc.InqDimId("time")), 3);
        nc.Close(false);
        EXPECT_THAT(NcReadInts(path, "v"), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9));
    }
    // Create(path) stays netCDF-4.
    NcConverter nc;
    nc.Create(Path("plain.nc"));
    EXPECT_EQ(nc.InqFormat(), NcFormat::NETCDF4);
    // The name nested in the class must mean the same enumeration as the one in the namespace.
    EXPECT_EQ(NcConverter::NcFormat::CDF5, NcFormat::CDF5);
    // A value that is no format.
    EXPECT_THAT(Catch([&] { nc.Create(Path("bad.nc"), static_cast<NcFormat>(9)); }),
                IsNcException(Code::NC_ERR, NC_EINVAL, NcText(NC_EINVAL), "Create"));
    // A bad format must be refused before anything is created on disk, and nc must keep plain.nc,
    // as the next line checks.
    EXPECT_FALSE(Exists(Path("bad.nc")));
    EXPECT_EQ(nc.InqFormat(), NcFormat::NETCDF4);
    nc.Close(false);
    EXPECT_THAT(Catch([&] { nc.InqFormat(); }),
                IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID), "InqFormat"));
}

TEST_F(AppendTest, CreateNewRefusesAnExistingFile) {
    const std::string path = MakeSeries();
    // The whole content is kept so that a refused call that touched the file in any way would
    // show.
    const std::string before = ReadFile(path);
    NcConverter nc;
    nc.Create(Path("held.nc"));
    // netCDF creates classic and HDF5 files through different code, so both must refuse an
    // existing path.
    for (const NcFormat format : {NcFormat::CLASSIC, NcFormat::NETCDF4}) {
        EXPECT_THAT(Catch([&] { nc.CreateNew(path, format); }),
                    IsNcException(Code::NC_ERR, NC_EEXIST, NcText(NC_EEXIST), "CreateNew"));
    }
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(nc.InqFormat(), NcFormat::NETCDF4);  // the file held before
    // After the refusals the same object moves on to a new file. The dimension count read from
    // new.nc shows that the definition went there and not into held.nc.
    nc.CreateNew(Path("new.nc"), NcFormat::OFFSET64);
    nc.DefDim("x", 1);
    nc.Close(false);
    EXPECT_EQ(NcDims(Path("new.nc")).size(), 1U);
    // 0 is no format here either, just as 9 is none for Create.
    EXPECT_THAT(Catch([&] { nc.CreateNew(Path("bad.nc"), static_cast<NcFormat>(0)); }),
                IsNcException(Code::NC_ERR, NC_EINVAL, NcText(NC_EINVAL), "CreateNew"));
}

TEST_F(AppendTest, DimensionsAsTheyAre) {
    // Several unlimited dimensions (netCDF-4), ids that are not 0..N-1 in a
    // group.
    NcgenText(R"(netcdf d {
dimensions: a = UNLIMITED ; b = 4 ; c = UNLIMITED ;
variables: int va(a) ; int vc(c, b) ;
data: va = 1, 2 ; vc = 1, 2, 3, 4 ;
group: g {
  dimensions: e = 5 ; f = UNLIMITED ;
  variables: int vf(f, e, b) ;
}
})",
              Path("d.nc"));
    NcConverter nc;
    nc.Open(Path("d.nc"));
    // Ids follow the order of definition: a is 0, b is 1 and c is 2, and the unlimited ones are a
    // and c.
    EXPECT_THAT(nc.InqUnlimDims(), ElementsAre(0, 2));
    EXPECT_THAT(nc.InqDimIds(), ElementsAre(0, 1, 2));
    EXPECT_EQ(nc.InqDimCount(), 3);
    EXPECT_TRUE(nc.InqDimIsUnlimited(0));
    EXPECT_FALSE(nc.InqDimIsUnlimited(1));
    // The data set the lengths: va has two values, so a is 2, while the four values of vc fill one
    // row of b = 4, so c is 1.
    EXPECT_EQ(nc.InqDimLength(0), 2);
    EXPECT_EQ(nc.InqDimLength(2), 1);
    auto g = nc.Group("g");
    // Ids are unique in the file and continue after the root's, so e is 3 and f is 4. Code that
    // counted from 0 inside a group would ask for the wrong dimensions.
    EXPECT_THAT(g.InqDimIds(), ElementsAre(3, 4));
    // The list holds only the group's own unlimited dimension, although a and c can be seen from
    // here.
    EXPECT_THAT(g.InqUnlimDims(), ElementsAre(4));
    EXPECT_TRUE(g.InqDimIsUnlimited(0));  // the root's, seen from g
    EXPECT_TRUE(g.InqDimIsUnlimited(4));
    EXPECT_FALSE(g.InqDimIsUnlimited(3));
    // vf has no data, so its unlimited dimension is still empty.
    EXPECT_EQ(g.InqDimLength(4), 0);
    // One id below the valid range and one above it, since both ends must be refused.
    for (const std::int32_t bad : {-1, 99}) {
        EXPECT_THAT(Catch([&] { nc.InqDimIsUnlimited(bad); }),
                    IsNcException(Code::NC_ERR, NC_EBADDIM,
                                  NcText(NC_EBADDIM, "dimid '" + std::to_string(bad) +
                                                         "' can not inquire dim unlimited. "),
                                  "InqDimIsUnlimited"));
        EXPECT_THAT(Catch([&] { nc.InqDimLength(bad); }),
                    IsNcException(Code::NC_ERR, NC_EBADDIM, StartsWith(NcText(NC_EBADDIM)),
                                  "InqDimLength"));
    }
    nc.Close(false);
    // A classic file: one unlimited dimension at most.
    NcConverter c;
    c.Create(Path("c.nc"), NcFormat::CLASSIC);
    c.DefDim("x", 2);
    c.DefDim("t", 0);
    // t is defined second, so the one unlimited dimension has id 1.
    EXPECT_THAT(c.InqUnlimDims(), ElementsAre(1));
    EXPECT_THAT(c.InqDimIds(), ElementsAre(0, 1));
    EXPECT_TRUE(c.InqDimIsUnlimited(1));
    c.Close(false);
    EXPECT_THAT(
        Catch([&] { c.InqUnlimDims(); }),
        IsNcException(Code::NC_ERR, NC_EBADID, StartsWith(NcText(NC_EBADID)), "InqUnlimDims"));
    // The whole length past 2^32, where this width's netCDF has it.
    NcConverter big;
    // With a 4-byte size_t a length of 4500000000 cannot be represented, so the check is skipped
    // there.
    if (sizeof(std::size_t) == 8) {
        big.Open(CorpusPath("ref_tst_dims.nc"));
        // Without this flag the loop would pass silently if no dimension had the expected length.
        bool found = false;
        for (const std::int32_t d : big.InqDimIds()) {
            if (big.InqDimLength(d) == 4500000000LL) {
                found = true;
                // InqDimLen returns 32 bits and keeps the low ones: 4500000000 - 4294967296 =
                // 205032704. InqDimLength gives the whole value.
                EXPECT_EQ(big.InqDimLen(d), static_cast<std::int32_t>(4500000000LL & 0xFFFFFFFF));
            }
        }
        EXPECT_TRUE(found);
    }
}
