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

// Gives each test the path of one file, d.nc, in the temporary directory of TempDirTest.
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

// The type is compared as a plain int with netCDF's own NC_ constants, not with NcType. The order
// of dims counts: {"x", "y"} and {"y", "x"} differ.
void ExpectVar(const NcVarInfo& v, const std::string& name, int type,
               const std::vector<std::string>& dims) {
    EXPECT_EQ(v.name, name);
    EXPECT_EQ(v.type, type) << name;
    EXPECT_EQ(v.dims, dims) << name;
}

}  // namespace

// The converter closes the file inside an inner block, so what is compared is the file as netCDF
// reads it and not the converter's own tables. Dimensions and variables come back in the order of
// their definition.
TEST_F(Definitions, DimensionsAndVariablesReachTheFile) {
    {
        NcConverter nc;
        nc.Create(path);
        // Length 0 is netCDF's NC_UNLIMITED. No record is written, so the file later reports
        // length 0 with the unlimited flag set.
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
    // NcType values are handed to netCDF as they are, so they must equal its type numbers.
    EXPECT_EQ(static_cast<int>(Type::SHORT), NC_SHORT);
    EXPECT_EQ(static_cast<int>(Type::INT), NC_INT);
}

// netCDF would take a negative length as a huge size: -1 it defines, and
// HDF5 then cannot store the file (64-bit); -5 fails only at EndDef as an
// HDF5 error. Refused before netCDF is called, in define mode or not, and
// nothing is defined: the name stays free.
TEST_F(Definitions, NegativeLengthIsRefusedBeforeNetcdf) {
    {
        NcConverter nc;
        nc.Create(path);
        nc.DefDim("x", 2);
        // After each refusal the count is still 1, for "x" alone. That matters for -1, which
        // netCDF itself would have defined without an error.
        for (const std::int32_t len : {-1, -5, INT32_MIN}) {
            SCOPED_TRACE(len);
            const Morvane::NcException e = Catch([&] { nc.DefDim("huge", len); });
            EXPECT_THAT(e, IsNcException(Code::NC_ERR, NC_EDIMSIZE, NcText(NC_EDIMSIZE), "DefDim"));
            ExpectRaisingLine(e, "DefDim: len < 0");
            EXPECT_EQ(nc.InqDimCount(), 1);
        }
        // The count above speaks for the file; this lookup speaks for the converter's own name
        // table, which must not hold "huge" either.
        EXPECT_THAT(Catch([&] { nc.DefVar("v", Type::INT, {"huge"}); }),
                    IsNcException(Code::NATIVE_ERR, 0, Missing("huge"), "GetId"));
        nc.DefDim("huge", 4);
        nc.EndDef();
        EXPECT_THAT(Catch([&] { nc.DefDim("late", -5); }),
                    IsNcException(Code::NC_ERR, NC_EDIMSIZE, NcText(NC_EDIMSIZE), "DefDim"));
        nc.Close(false);
    }
    const auto dims = NcDims(path);
    ASSERT_EQ(dims.size(), 2U);
    ExpectDim(dims[0], "x", 2, false);
    ExpectDim(dims[1], "huge", 4, false);
}

// A refused definition must not touch the name table. If the second "x" or "v" replaced the entry
// of the first, later calls by that name would reach the wrong id.
TEST_F(Definitions, SecondDimensionOfTheSameNameKeepsTheFirst) {
    {
        NcConverter nc;
        nc.Create(path);
        // With "a" defined first, "x" has id 1. An entry for "x" reset to 0 would then show as v
        // lying over "a", which the check of vars[0] would catch.
        nc.DefDim("a", 4);
        nc.DefDim("x", 2);
        EXPECT_THAT(Catch([&] { nc.DefDim("x", 3); }),
                    IsNcException(Code::NC_ERR, NC_ENAMEINUSE, NcText(NC_ENAMEINUSE), "DefDim"));
        nc.DefVar("v", Type::INT, {"x"});
        nc.DefVar("w", Type::INT, {"a"});
        EXPECT_THAT(Catch([&] { nc.DefVar("v", Type::SHORT, {}); }),
                    IsNcException(Code::NC_ERR, NC_ENAMEINUSE, NcText(NC_ENAMEINUSE), "DefVar"));
        nc.PutAttInt("v", "n", {1});  // "v" still names the first variable
        nc.Close(false);
    }
    const auto dims = NcDims(path);
    ASSERT_EQ(dims.size(), 2U);
    ExpectDim(dims[1], "x", 2, false);
    const auto vars = NcVars(path);
    ASSERT_EQ(vars.size(), 2U);
    ExpectVar(vars[0], "v", NC_INT, {"x"});
    // The attribute was put after the second "v" was refused, so finding it here shows that the
    // name still led to the first variable.
    EXPECT_EQ(vars[0].natts, 1);
    ExpectVar(vars[1], "w", NC_INT, {"a"});
}

// DefVar resolves its dimension names before it calls netCDF. One unknown name stops it there,
// with the NATIVE_ERR of GetId and status 0, even when the name before it resolved.
TEST_F(Definitions, UndefinedDimensionDefinesNothing) {
    {
        NcConverter nc;
        nc.Create(path);
        EXPECT_THAT(Catch([&] { nc.DefVar("v", Type::INT, {"x"}); }),
                    IsNcException(Code::NATIVE_ERR, 0, Missing("x"), "GetId"));
        nc.DefDim("y", 2);
        EXPECT_THAT(Catch([&] {
                        nc.DefVar("v", Type::INT, {"y", "x"});
                    }),
                    IsNcException(Code::NATIVE_ERR, 0, Missing("x"), "GetId"));
        // Had netCDF been reached, "v" would now be in use.
        nc.DefVar("v", Type::INT, {"y"});
        nc.Close(false);
    }
    const auto vars = NcVars(path);
    ASSERT_EQ(vars.size(), 1U);
    ExpectVar(vars[0], "v", NC_INT, {"y"});
}

// Names must match byte for byte: "lat" and "Lat " both miss "Lat", and "temp" misses "Temp".
TEST_F(Definitions, NamesAreRegisteredExactlyAsPassed) {
    NcConverter nc;
    nc.Create(path);
    nc.DefDim("Lat", 2);
    EXPECT_THAT(Catch([&] { nc.DefVar("v", Type::INT, {"lat"}); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("lat"), "GetId"));
    EXPECT_THAT(Catch([&] { nc.DefVar("v", Type::INT, {"Lat "}); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("Lat "), "GetId"));
    nc.DefVar("Temp", Type::INT, {"Lat"});
    EXPECT_THAT(Catch([&] { nc.PutAttInt("temp", "a", {1}); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("temp"), "GetId"));
    nc.PutAttInt("Temp", "a", {1});
    nc.Close(false);
    // A new file starts with fresh tables.
    nc.Create(Path("second.nc"));
    // The same object now writes a second file. "Lat" and "Temp" belonged to the first, and an
    // entry kept from it would hand netCDF an id that the new file has not defined.
    EXPECT_THAT(Catch([&] { nc.DefVar("v", Type::INT, {"Lat"}); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("Lat"), "GetId"));
    EXPECT_THAT(Catch([&] { nc.PutAttInt("Temp", "a", {1}); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("Temp"), "GetId"));
    nc.PutAttInt(NcConverter::NcGlobal, "a", {1});
}

// The reserved name is in the table from the start but not in the file.
TEST_F(Definitions, VariableUnderTheGlobalNameIsDefinedButNotRegistered) {
    {
        NcConverter nc;
        nc.Create(path);
        // netCDF defines the variable first, and only then does the converter find the name taken
        // in its table. The error is a std::invalid_argument, not an NcException, and the variable
        // stays in the file: the count is 1.
        EXPECT_THROW(nc.DefVar(NcConverter::NcGlobal, Type::INT, {}), std::invalid_argument);
        EXPECT_EQ(nc.InqVarCount(), 1);
        // The reserved entry has kept its meaning, so the title goes to the file itself and the
        // variable of the same name ends with no attributes.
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
    EXPECT_THAT(Catch([&] { nc.DefDim("bad/name", 2); }),
                IsNcException(Code::NC_ERR, NC_EBADNAME, NcText(NC_EBADNAME), "DefDim"));
    EXPECT_THAT(Catch([&] { nc.DefDim("", 2); }),
                IsNcException(Code::NC_ERR, NC_EBADNAME, NcText(NC_EBADNAME), "DefDim"));
    // A lookup serves as the probe of the table: had the refused DefDim left its name there,
    // DefVar would not stop in GetId.
    EXPECT_THAT(Catch([&] { nc.DefVar("v", Type::INT, {"bad/name"}); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("bad/name"), "GetId"));
    EXPECT_THAT(Catch([&] { nc.DefVar("a/b", Type::INT, {}); }),
                IsNcException(Code::NC_ERR, NC_EBADNAME, NcText(NC_EBADNAME), "DefVar"));
    EXPECT_THAT(Catch([&] { nc.PutAttInt("a/b", "n", {1}); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("a/b"), "GetId"));
    // The type code is passed on unchecked.
    EXPECT_THAT(Catch([&] { nc.DefVar("t", static_cast<Type>(99), {}); }),
                IsNcException(Code::NC_ERR, NC_EBADTYPE, NcText(NC_EBADTYPE), "DefVar"));
    EXPECT_THAT(Catch([&] { nc.PutAttInt("t", "n", {1}); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("t"), "GetId"));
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
    EXPECT_THAT(Catch([&] { nc.DefDim("y", 2); }),
                IsNcException(Code::NC_ERR, NC_EPERM, NcText(NC_EPERM), "DefDim"));
    // This object filled its tables in Create, and they survive Close and Open, so "x" still
    // resolves and the refusal is netCDF's. An object that has only opened a file fails earlier,
    // in GetId; see NameLookupsWithoutTables.
    EXPECT_THAT(Catch([&] { nc.DefVar("w", Type::INT, {"x"}); }),
                IsNcException(Code::NC_ERR, NC_EPERM, NcText(NC_EPERM), "DefVar"));
    // An opened file starts in data mode, and that is what netCDF reports here, not the missing
    // write permission.
    EXPECT_THAT(Catch([&] { nc.EndDef(); }),
                IsNcException(Code::NC_ERR, NC_ENOTINDEFINE, NcText(NC_ENOTINDEFINE), "EndDef"));
    EXPECT_THAT(Catch([&] { nc.PutAttText(NcConverter::NcGlobal, "t", "x"); }),
                IsNcException(Code::NC_ERR, NC_EPERM, NcText(NC_EPERM), "PutAttText"));
    nc.Sync();  // nothing to flush, and netCDF does not object
    nc.Close(false);
    EXPECT_EQ(NcDims(path).size(), 1U);
    EXPECT_EQ(NcVars(path).size(), 1U);
}

// The converter leaves it to netCDF to notice that no file is open, so the status is NC_EBADID and
// the error names the operation called.
TEST_F(Definitions, OperationsWithoutAFileReachNetcdf) {
    NcConverter nc;
    EXPECT_THAT(Catch([&] { nc.Sync(); }),
                IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID), "Sync"));
    EXPECT_THAT(Catch([&] { nc.EndDef(); }),
                IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID), "EndDef"));
    EXPECT_THAT(Catch([&] { nc.DefDim("x", 2); }),
                IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID), "DefDim"));
    // With no dimension names there is nothing to look up, so the call gets as far as netCDF. With
    // "x" in the list, below, it stops in GetId first.
    EXPECT_THAT(Catch([&] { nc.DefVar("v", Type::INT, {}); }),
                IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID), "DefVar"));
    // A failed definition starts no table.
    EXPECT_THAT(Catch([&] { nc.DefVar("v", Type::INT, {"x"}); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("x"), "GetId"));
}

// Without a table (no Create yet) every lookup fails as for an unknown name,
// before the values are looked at.
TEST_F(Definitions, NameLookupsWithoutTables) {
    // The file does hold v and x, yet after Open they stay unknown by name: opening alone fills no
    // table.
    NcgenText("netcdf o { dimensions: x = 3 ; variables: int v(x) ; }", Path("o.nc"));
    // DefVar takes the name as a dimension, the other seven as a variable. Some calls pass empty
    // values, which must not matter since the lookup fails first.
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
        for (const auto& lookup : lookups) {
            const auto& op = lookup.first;
            const auto& call = lookup.second;
            for (const std::string name : {"v", "x", "GlobalAttribute"}) {
                SCOPED_TRACE(std::string(op) + " " + name + (opened ? " after Open" : ""));
                // A new object for each combination, so no earlier Create can have started a
                // table: 2 states, 8 operations and 3 names make 48 checks. Even the reserved name
                // is unknown here.
                NcConverter nc;
                if (opened) nc.Open(Path("o.nc"));
                EXPECT_THAT(Catch([&] { call(nc, name); }),
                            IsNcException(Code::NATIVE_ERR, 0, Missing(name), "GetId"));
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
    // The file is closed only after ncdump has read it, so closing cannot be what put the values
    // on disk.
    nc.Sync();
    // HDF5 locks a file open for writing against other processes.
    const CommandResult r =
        mvtest::Run("HDF5_USE_FILE_LOCKING=FALSE ncdump -v v " + ShellQuote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(r.output, ::testing::HasSubstr("v = 7, 8, 9 ;"));
    nc.Close(false);
}
