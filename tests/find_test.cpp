// Finding variables, dimensions and attributes by name on the read side,
// checked against netCDF's own answers.
#include "TestSupport.h"

#include <netcdf.h>

#include <functional>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;
using Type = NcConverter::NcType;

namespace {

// Each test gets a small file compiled from CDL text and opened in nc. Attribute units belongs
// only to temp and title only to the file, so a lookup that searches the wrong place gives the
// wrong answer. The name lat is both a dimension and a variable, so each kind of lookup has to
// find its own.
class FindByName : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        path = Path("find.nc");
        NcgenText(R"(netcdf find {
dimensions:
    time = UNLIMITED ;
    lat = 3 ;
variables:
    float temp(time, lat) ;
        temp:units = "K" ;
    int lat(lat) ;
    :title = "t" ;
}
)",
                  path);
        nc.Open(path);
    }
    NcConverter nc;
    std::string path;
};

TEST_F(FindByName, IdsAreNetcdfsOwn) {
    int raw = 0;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &raw), NC_NOERR);
    for (const char* name : {"temp", "lat"}) {
        SCOPED_TRACE(name);
        // Starts at -1, which is no variable's id, so an id that was not filled in cannot pass for
        // variable 0.
        int id = -1;
        nc_inq_varid(raw, name, &id);
        EXPECT_EQ(nc.InqVarId(name), id);
        EXPECT_EQ(nc.InqVarName(nc.InqVarId(name)), name);
    }
    for (const char* name : {"time", "lat"}) {
        SCOPED_TRACE(name);
        int id = -1;
        nc_inq_dimid(raw, name, &id);
        EXPECT_EQ(nc.InqDimId(name), id);
    }
    nc_close(raw);
    EXPECT_TRUE(nc.HasVarAtt(nc.InqVarId("temp"), "units"));
    EXPECT_FALSE(nc.HasVarAtt(nc.InqVarId("temp"), "title"));
    EXPECT_TRUE(nc.HasGlobalAtt("title"));
    EXPECT_FALSE(nc.HasGlobalAtt("units"));
    // -1 is NC_GLOBAL, the variable id under which netCDF keeps a file's own attributes, so title
    // is found here as it is through HasGlobalAtt.
    EXPECT_TRUE(nc.HasVarAtt(-1, "title"));
}

TEST_F(FindByName, RefusalsCarryTheSentence) {
    // Left without a file, so calls on it are expected to end in NC_EBADID.
    NcConverter none;
    struct Case {
        const char* name;
        std::function<void()> call;
        int status;
        std::string sentence;
        const char* op;
    };
    // The length 5 keeps the bytes after the NUL; built from the literal alone, the string would
    // end at "te".
    const std::string nul("te\0mp", 5);
    const std::vector<Case> cases = {
        {"no such variable", [&] { nc.InqVarId("nope"); }, NC_ENOTVAR,
         "variable 'nope' can not inquire variable id.", "InqVarId"},
        {"no such dimension", [&] { nc.InqDimId("nope"); }, NC_EBADDIM,
         "dimension 'nope' can not inquire dim id.", "InqDimId"},
        {"variable name holding a NUL", [&] { nc.InqVarId(nul); }, NC_EBADNAME,
         "variable '" + nul + "' can not inquire variable id.", "InqVarId"},
        {"dimension name holding a NUL", [&] { nc.InqDimId(nul); }, NC_EBADNAME,
         "dimension '" + nul + "' can not inquire dim id.", "InqDimId"},
        {"attribute name holding a NUL", [&] { nc.HasVarAtt(0, nul); }, NC_EBADNAME,
         "variable '0' attribute '" + nul + "' can not inquire attribute.", "HasVarAtt"},
        {"attribute of an unknown variable", [&] { nc.HasVarAtt(99, "units"); }, NC_ENOTVAR,
         "variable '99' attribute 'units' can not inquire attribute.", "HasVarAtt"},
        {"no file", [&] { none.HasGlobalAtt("title"); }, NC_EBADID,
         "variable '-1' attribute 'title' can not inquire attribute.", "HasVarAtt"},
        {"no file, variable", [&] { none.InqVarId("temp"); }, NC_EBADID,
         "variable 'temp' can not inquire variable id.", "InqVarId"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NcException e = Catch(c.call);
        EXPECT_THAT(e, IsNcException(Code::NC_ERR, c.status, NcText(c.status, c.sentence), c.op));
    }
    // The status does not show where a call was refused, so the raising line is checked too: an
    // unknown name gets as far as nc_inq_varid, while one with a NUL is turned away at NameStatus.
    ExpectRaisingLine(Catch([&] { nc.InqVarId("nope"); }), "InqVarId: nc_inq_varid");
    ExpectRaisingLine(Catch([&] { nc.InqVarId(nul); }), "InqVarId: NameStatus");
    ExpectRaisingLine(Catch([&] { nc.HasVarAtt(99, "units"); }), "HasVarAtt: check_err(stat");
}

// Names are looked up as the attribute reads look them up: bytes that are
// not valid UTF-8 as U+FFFD, as they were written.
TEST_F(FindByName, NamesWithInvalidBytesAreFoundAsWritten) {
    NcConverter w;
    const std::string made = Path("bytes.nc");
    w.Create(made);
    w.DefDim("d\xFF", 2);
    w.DefVar("v\xFE", Type::INT, {"d\xFF"});
    w.PutAttInt("v\xFE", "a\xFF", {1});
    w.Close(false);
    NcConverter r;
    r.Open(made);
    // The first dimension and the first variable defined both get id 0.
    EXPECT_EQ(r.InqDimId("d\xFF"), 0);
    EXPECT_EQ(r.InqVarId("v\xFE"), 0);
    // The byte FE comes back as the three bytes of U+FFFD, EF BF BD, so the name read differs from
    // the name that finds it.
    EXPECT_EQ(r.InqVarName(0), "v\xEF\xBF\xBD");
    EXPECT_TRUE(r.HasVarAtt(0, "a\xFF"));
    EXPECT_EQ(r.GetVarAttInt(0, "a\xFF"), 1);
}

}  // namespace
