// Dimension and variable definitions, define mode and flushing, checked
// through netCDF's C interface.
#include "TestSupport.h"

#include <netcdf.h>

#include <cstdint>
#include <functional>
#include <stdexcept>

using namespace mvtest;
using Morvane::NcConverter;
using Type = NcConverter::NcType;

namespace {

class Definitions : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        path = Path("d.nc");
    }
    std::string path;
};

void ExpectDim(const NcDimInfo& d, const std::string& name, std::size_t len, bool unlimited) {
    EXPECT_EQ(d.name, name);
    EXPECT_EQ(d.len, len) << name;
    EXPECT_EQ(d.unlimited, unlimited) << name;
}

void ExpectVar(const NcVarInfo& v, const std::string& name, int type,
               const std::vector<std::string>& dims) {
    EXPECT_EQ(v.name, name);
    EXPECT_EQ(v.type, type) << name;
    EXPECT_EQ(v.dims, dims) << name;
}

}  // namespace

TEST_F(Definitions, DimensionsAndVariablesReachTheFile) {
    {
        NcConverter nc;
        nc.Create(path);
        nc.DefDim("time", 0);
        nc.DefDim("y", 2);
        nc.DefDim("x", 3);
        nc.DefVar("v", Type::INT, {"time", "y", "x"});
        nc.DefVar("s", Type::SHORT, std::vector<std::string>{"x", "y"});
        nc.DefVar("scalar", Type::INT, {});
        nc.EndDef();
        nc.Close(false);
    }
    const auto dims = NcDims(path);
    ASSERT_EQ(dims.size(), 3U);
    ExpectDim(dims[0], "time", 0, true);
    ExpectDim(dims[1], "y", 2, false);
    ExpectDim(dims[2], "x", 3, false);
    const auto vars = NcVars(path);
    ASSERT_EQ(vars.size(), 3U);
    ExpectVar(vars[0], "v", NC_INT, {"time", "y", "x"});
    ExpectVar(vars[1], "s", NC_SHORT, {"x", "y"});
    ExpectVar(vars[2], "scalar", NC_INT, {});
    EXPECT_EQ(static_cast<int>(Type::SHORT), NC_SHORT);
    EXPECT_EQ(static_cast<int>(Type::INT), NC_INT);
}

// -1 reaches netCDF as the largest size value, which netCDF-4 accepts as a
// definition in both widths.
TEST_F(Definitions, NegativeLengthArrivesAsLargestSize) {
    const std::size_t largest = SIZE_MAX;
    {
        NcConverter nc;
        nc.Create(path);
        nc.DefDim("huge", -1);
        EXPECT_EQ(nc.InqDimCount(), 1);
        EXPECT_EQ(nc.InqDimLen(0), -1);       // low 32 bits of the largest size
        nc.DefVar("v", Type::INT, {"huge"});  // registered under its name
        EXPECT_EQ(nc.InqVarCount(), 1);
        if (sizeof(std::size_t) == 8) {
            // HDF5 cannot store a dimension of 2^64 - 1; the close reports it.
            ExpectNcErr(Catch([&] { nc.Close(false); }), NC_EHDFERR, "Close");
            return;
        }
        nc.Close(false);
    }
    const auto dims = NcDims(path);
    ASSERT_EQ(dims.size(), 1U);
    ExpectDim(dims[0], "huge", largest, false);
}

TEST_F(Definitions, SecondDimensionOfTheSameNameKeepsTheFirst) {
    {
        NcConverter nc;
        nc.Create(path);
        nc.DefDim("a", 4);
        nc.DefDim("x", 2);
        ExpectNcErr(Catch([&] { nc.DefDim("x", 3); }), NC_ENAMEINUSE, "DefDim");
        nc.DefVar("v", Type::INT, {"x"});
        nc.DefVar("w", Type::INT, {"a"});
        ExpectNcErr(Catch([&] { nc.DefVar("v", Type::SHORT, {}); }), NC_ENAMEINUSE, "DefVar");
        nc.PutAttInt("v", "n", {1});  // "v" still names the first variable
        nc.Close(false);
    }
    const auto dims = NcDims(path);
    ASSERT_EQ(dims.size(), 2U);
    ExpectDim(dims[1], "x", 2, false);
    const auto vars = NcVars(path);
    ASSERT_EQ(vars.size(), 2U);
    ExpectVar(vars[0], "v", NC_INT, {"x"});
    EXPECT_EQ(vars[0].natts, 1);
    ExpectVar(vars[1], "w", NC_INT, {"a"});
}

TEST_F(Definitions, UndefinedDimensionDefinesNothing) {
    {
        NcConverter nc;
        nc.Create(path);
        ExpectMissingName(Catch([&] { nc.DefVar("v", Type::INT, {"x"}); }), "x");
        nc.DefDim("y", 2);
        ExpectMissingName(Catch([&] { nc.DefVar("v", Type::INT, {"y", "x"}); }), "x");
        // Had netCDF been reached, "v" would now be in use.
        nc.DefVar("v", Type::INT, {"y"});
        nc.Close(false);
    }
    const auto vars = NcVars(path);
    ASSERT_EQ(vars.size(), 1U);
    ExpectVar(vars[0], "v", NC_INT, {"y"});
}

TEST_F(Definitions, NamesAreRegisteredExactlyAsPassed) {
    NcConverter nc;
    nc.Create(path);
    nc.DefDim("Lat", 2);
    ExpectMissingName(Catch([&] { nc.DefVar("v", Type::INT, {"lat"}); }), "lat");
    ExpectMissingName(Catch([&] { nc.DefVar("v", Type::INT, {"Lat "}); }), "Lat ");
    nc.DefVar("Temp", Type::INT, {"Lat"});
    ExpectMissingName(Catch([&] { nc.PutAttInt("temp", "a", {1}); }), "temp");
    nc.PutAttInt("Temp", "a", {1});
    nc.Close(false);
    // A new file starts with fresh tables.
    nc.Create(Path("second.nc"));
    ExpectMissingName(Catch([&] { nc.DefVar("v", Type::INT, {"Lat"}); }), "Lat");
    ExpectMissingName(Catch([&] { nc.PutAttInt("Temp", "a", {1}); }), "Temp");
    nc.PutAttInt(NcConverter::NcGlobal, "a", {1});
}

// The reserved name is in the table from the start but not in the file.
TEST_F(Definitions, VariableUnderTheGlobalNameIsDefinedButNotRegistered) {
    {
        NcConverter nc;
        nc.Create(path);
        EXPECT_THROW(nc.DefVar(NcConverter::NcGlobal, Type::INT, {}), std::invalid_argument);
        EXPECT_EQ(nc.InqVarCount(), 1);
        nc.PutAttText(NcConverter::NcGlobal, "title", "t");
        nc.Close(false);
    }
    const auto vars = NcVars(path);
    ASSERT_EQ(vars.size(), 1U);
    ExpectVar(vars[0], "GlobalAttribute", NC_INT, {});
    EXPECT_EQ(vars[0].natts, 0);
    const NcAttInfo global = NcInqAtt(path, "", "title");
    EXPECT_EQ(global.status, NC_NOERR);
    EXPECT_EQ(global.bytes, "t");
}

// netCDF's refusals carry its text alone and leave the tables as they were.
TEST_F(Definitions, NetcdfRefusalsRegisterNothing) {
    NcConverter nc;
    nc.Create(path);
    ExpectNcErr(Catch([&] { nc.DefDim("bad/name", 2); }), NC_EBADNAME, "DefDim");
    ExpectNcErr(Catch([&] { nc.DefDim("", 2); }), NC_EBADNAME, "DefDim");
    ExpectMissingName(Catch([&] { nc.DefVar("v", Type::INT, {"bad/name"}); }), "bad/name");
    ExpectNcErr(Catch([&] { nc.DefVar("a/b", Type::INT, {}); }), NC_EBADNAME, "DefVar");
    ExpectMissingName(Catch([&] { nc.PutAttInt("a/b", "n", {1}); }), "a/b");
    // The type code is passed on unchecked.
    ExpectNcErr(Catch([&] { nc.DefVar("t", static_cast<Type>(99), {}); }), NC_EBADTYPE, "DefVar");
    ExpectMissingName(Catch([&] { nc.PutAttInt("t", "n", {1}); }), "t");
    EXPECT_EQ(nc.InqDimCount(), 0);
    EXPECT_EQ(nc.InqVarCount(), 0);
}

TEST_F(Definitions, ReadOnlyFileRefusesDefinitions) {
    NcConverter nc;
    nc.Create(path);
    nc.DefDim("x", 2);
    nc.DefVar("v", Type::INT, {"x"});
    nc.Close(false);
    nc.Open(path);
    ExpectNcErr(Catch([&] { nc.DefDim("y", 2); }), NC_EPERM, "DefDim");
    ExpectNcErr(Catch([&] { nc.DefVar("w", Type::INT, {"x"}); }), NC_EPERM, "DefVar");
    ExpectNcErr(Catch([&] { nc.EndDef(); }), NC_ENOTINDEFINE, "EndDef");
    ExpectNcErr(Catch([&] { nc.PutAttText(NcConverter::NcGlobal, "t", "x"); }), NC_EPERM,
                "PutAttText");
    nc.Sync();  // nothing to flush, and netCDF does not object
    nc.Close(false);
    EXPECT_EQ(NcDims(path).size(), 1U);
    EXPECT_EQ(NcVars(path).size(), 1U);
}

TEST_F(Definitions, OperationsWithoutAFileReachNetcdf) {
    NcConverter nc;
    ExpectNcErr(Catch([&] { nc.Sync(); }), NC_EBADID, "Sync");
    ExpectNcErr(Catch([&] { nc.EndDef(); }), NC_EBADID, "EndDef");
    ExpectNcErr(Catch([&] { nc.DefDim("x", 2); }), NC_EBADID, "DefDim");
    ExpectNcErr(Catch([&] { nc.DefVar("v", Type::INT, {}); }), NC_EBADID, "DefVar");
    // A failed definition starts no table.
    ExpectMissingName(Catch([&] { nc.DefVar("v", Type::INT, {"x"}); }), "x");
}

// Without a table (no Create yet) every lookup fails as for an unknown name,
// before the values are looked at.
TEST_F(Definitions, NameLookupsWithoutTables) {
    NcgenText("netcdf o { dimensions: x = 3 ; variables: int v(x) ; }", Path("o.nc"));
    const std::vector<std::pair<const char*, std::function<void(NcConverter&, const std::string&)>>>
        lookups = {
            {"DefVar",
             [](NcConverter& nc, const std::string& n) { nc.DefVar("w", Type::INT, {n}); }},
            {"PutAttShort",
             [](NcConverter& nc, const std::string& n) { nc.PutAttShort(n, "a", {}); }},
            {"PutAttInt", [](NcConverter& nc, const std::string& n) { nc.PutAttInt(n, "a", {1}); }},
            {"PutAttFloat",
             [](NcConverter& nc, const std::string& n) { nc.PutAttFloat(n, "a", {1}); }},
            {"PutAttDouble",
             [](NcConverter& nc, const std::string& n) { nc.PutAttDouble(n, "a", {}); }},
            {"PutAttText",
             [](NcConverter& nc, const std::string& n) { nc.PutAttText(n, "a", "t"); }},
            {"PutVaraInt",
             [](NcConverter& nc, const std::string& n) { nc.PutVaraInt(n, {0}, {1}, {1}); }},
            {"PutVaraShort",
             [](NcConverter& nc, const std::string& n) { nc.PutVaraShort(n, {0}, {1}, {}); }},
        };
    for (const bool opened : {false, true}) {
        for (const auto& entry : lookups) {
            const auto& op = entry.first;
            const auto& call = entry.second;
            for (const std::string name : {"v", "x", "GlobalAttribute"}) {
                SCOPED_TRACE(std::string(op) + " " + name + (opened ? " after Open" : ""));
                NcConverter nc;
                if (opened) nc.Open(Path("o.nc"));
                ExpectMissingName(Catch([&] { call(nc, name); }), name);
            }
        }
    }
}

// Sync makes what was written readable by another process while the file is
// still open.
TEST_F(Definitions, SyncFlushesToDisk) {
    NcConverter nc;
    nc.Create(path);
    nc.DefDim("x", 3);
    nc.DefVar("v", Type::INT, {"x"});
    nc.EndDef();
    nc.PutVaraInt("v", {0}, {3}, {7, 8, 9});
    nc.Sync();
    // HDF5 locks a file open for writing against other processes.
    const CommandResult r =
        mvtest::Run("HDF5_USE_FILE_LOCKING=FALSE ncdump -v v " + ShellQuote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(r.output, ::testing::HasSubstr("v = 7, 8, 9 ;"));
    nc.Close(false);
}
