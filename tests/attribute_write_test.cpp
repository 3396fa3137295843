// Attribute writes by variable name, checked through netCDF's C interface.
#include "TestSupport.h"

#include <netcdf.h>

#include <array>
#include <functional>
#include <stdexcept>

using namespace mvtest;
using Morvane::NcConverter;
using Type = NcConverter::NcType;

namespace {

// A created file with variable "s" (SHORT over x) and "i" (INT, scalar).
class AttributeWrites : public TempDirTest {
protected:
    void SetUp() override {
        // The base class comes first, because Path names files inside the directory it prepares.
        TempDirTest::SetUp();
        path = Path("a.nc");
        nc.Create(path);
        nc.DefDim("x", 2);
        // Defined first, so "s" has variable id 0, which the reads by id below rely on.
        nc.DefVar("s", Type::SHORT, {"x"});
        nc.DefVar("i", Type::INT, {});
    }
    NcConverter nc;
    std::string path;
};

}  // namespace

// Covers a variable's own attributes, global ones, and attribute types that differ from the type
// of their variable.
TEST_F(AttributeWrites, EachNumericTypeIsStoredWithItsTypeCode) {
    const std::vector<std::int16_t> shorts = {-2, 300};
    const std::array<std::int32_t, 3> ints = {1, -1, 70000};
    nc.PutAttShort("i", "short", shorts);
    nc.PutAttInt(NcConverter::NcGlobal, "int", ints);
    nc.PutAttFloat("s", "float", {1.5F});
    nc.PutAttDouble("s", "double", {0.5, 2.0});  // a double on a SHORT variable
    // The file is closed before NcInqAtt looks at it by path, so the checks see what was stored
    // and not what the writer still holds.
    nc.Close(false);

    struct Case {
        const char* var;
        const char* att;
        int type;
        // Counts elements, not bytes: the two shorts have len 2 and 4 bytes.
        std::size_t len;
        std::string bytes;
    };
    // An empty variable name asks NcInqAtt for a global attribute, which is how the value written
    // under NcGlobal is found again.
    const Case cases[] = {
        {"i", "short", NC_SHORT, 2, RawBytes<std::int16_t>({-2, 300})},
        {"", "int", NC_INT, 3, RawBytes<std::int32_t>({1, -1, 70000})},
        {"s", "float", NC_FLOAT, 1, RawBytes<float>({1.5F})},
        {"s", "double", NC_DOUBLE, 2, RawBytes<double>({0.5, 2.0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.att);
        const NcAttInfo a = NcInqAtt(path, c.var, c.att);
        // Fatal, since type, length and bytes mean nothing when the attribute was not found.
        ASSERT_EQ(a.status, NC_NOERR);
        EXPECT_EQ(a.type, c.type);
        EXPECT_EQ(a.len, c.len);
        EXPECT_EQ(a.bytes, c.bytes);
    }
}

TEST_F(AttributeWrites, TextIsItsUtf8BytesWithoutTerminator) {
    struct Case {
        const char* att;
        std::string_view value;
        std::string_view stored;
    };
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length of each literal. As a plain C string "a\0b" would end
    // after one byte; here it has three.
    const Case cases[] = {
        {"umlaut", "\xC3\x84"sv, "\xC3\x84"sv},  // U+00C4
        {"empty", ""sv, ""sv},
        {"title", "run 1"sv, "run 1"sv},
        {"nul", "a\0b"sv, "a\0b"sv},  // the length says where the text ends
        // Bytes that are not UTF-8 are stored as U+FFFD, one per invalid run.
        {"latin1", "x\xFFy"sv, "x\xEF\xBF\xBDy"sv},
        {"surrogate", "\xED\xA0\x80"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    };
    for (const Case& c : cases) nc.PutAttText("s", c.att, c.value);
    // The same attribute name as one on "s": a global attribute and a variable's attribute live
    // apart, and both must survive.
    nc.PutAttText(NcConverter::NcGlobal, "title", "run 1");
    nc.Close(false);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.att);
        const NcAttInfo a = NcInqAtt(path, "s", c.att);
        ASSERT_EQ(a.status, NC_NOERR);
        EXPECT_EQ(a.type, NC_CHAR);
        // Measured against the stored text, which can be longer than the value given: "x\xFFy"
        // goes in as 3 bytes and comes out as 5, and the three surrogate bytes become 9.
        EXPECT_EQ(a.len, c.stored.size());
        EXPECT_EQ(a.bytes, c.stored);
    }
    const NcAttInfo title = NcInqAtt(path, "", "title");
    EXPECT_EQ(title.len, 5U);
    nc.Open(path);
    // The same texts read back through the library, which must return the replacement character as
    // stored and an empty string for the empty attribute.
    EXPECT_EQ(nc.GetGlobalAttString("title"), "run 1");
    EXPECT_EQ(nc.GetVarAttString(0, "umlaut"), "\xC3\x84");
    EXPECT_EQ(nc.GetVarAttString(0, "empty"), "");
    EXPECT_EQ(nc.GetVarAttString(0, "latin1"), "x\xEF\xBF\xBDy");
}

// The name is looked up first, then the values are looked at, then netCDF is
// called.
TEST_F(AttributeWrites, UnknownNameWinsOverEmptyValues) {
    // Each entry takes the variable name as its argument, so one write with empty values can be
    // aimed at an unknown name, a known variable and the global attributes.
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> writes = {
        {"PutAttShort", [&](const std::string& v) { nc.PutAttShort(v, "a", {}); }},
        {"PutAttInt",
         [&](const std::string& v) { nc.PutAttInt(v, "a", std::vector<std::int32_t>{}); }},
        {"PutAttFloat", [&](const std::string& v) { nc.PutAttFloat(v, "a", {}); }},
        {"PutAttDouble", [&](const std::string& v) { nc.PutAttDouble(v, "a", {}); }},
    };
    for (const auto& entry : writes) {
        const auto& write = entry.second;
        SCOPED_TRACE(entry.first);
        // Both the name and the values are bad here. An out_of_range would mean the values were
        // looked at first.
        EXPECT_THAT(Catch([&] { write("nope"); }),
                    IsNcException(Code::NATIVE_ERR, 0, Missing("nope"), "GetId"));
        EXPECT_THROW(write("s"), std::out_of_range);
        EXPECT_THROW(write(NcConverter::NcGlobal), std::out_of_range);
    }
    // Names are matched by case, so "S" is not "s". Empty text is a valid value, which leaves the
    // name as the sole reason to refuse.
    EXPECT_THAT(Catch([&] { nc.PutAttText("S", "a", ""); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("S"), "GetId"));
    nc.Close(false);
    // None of the refused writes above may have left an attribute behind, on the variable or
    // globally.
    EXPECT_EQ(NcInqAtt(path, "s", "a").status, NC_ENOTATT);
    EXPECT_EQ(NcInqAtt(path, "", "a").status, NC_ENOTATT);
}

// netCDF's refusals carry its text alone (no sentence) and the operation as
// raising site.
TEST_F(AttributeWrites, NetcdfRefusalsCarryItsTextAlone) {
    // The variable exists and there is a value, so the call gets as far as netCDF, which rejects
    // the empty attribute name.
    EXPECT_THAT(Catch([&] { nc.PutAttFloat("s", "", {1.0F}); }),
                IsNcException(Code::NC_ERR, NC_EBADNAME, NcText(NC_EBADNAME), "PutAttFloat"));
    EXPECT_THAT(Catch([&] { nc.PutAttText("s", "bad/name", "t"); }),
                IsNcException(Code::NC_ERR, NC_EBADNAME, NcText(NC_EBADNAME), "PutAttText"));
    nc.Close(false);
    // The table outlives the file: the lookup succeeds, netCDF refuses.
    const std::vector<std::pair<const char*, std::function<void()>>> writes = {
        {"PutAttShort", [&] { nc.PutAttShort("s", "a", {1}); }},
        {"PutAttInt", [&] { nc.PutAttInt("i", "a", {1}); }},
        {"PutAttFloat", [&] { nc.PutAttFloat("s", "a", {1.0F}); }},
        {"PutAttDouble", [&] { nc.PutAttDouble("s", "a", {1.0}); }},
        {"PutAttText", [&] { nc.PutAttText(NcConverter::NcGlobal, "a", "t"); }},
    };
    // The label doubles as the expected raising site, so it must be spelled exactly like the
    // method.
    for (const auto& [op, write] : writes) {
        SCOPED_TRACE(op);
        EXPECT_THAT(Catch(write), IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID), op));
    }
    EXPECT_EQ(NcInqAtt(path, "s", "a").status, NC_ENOTATT);
}

// Writing an attribute again replaces it, as netCDF decides.
TEST_F(AttributeWrites, RewriteReplacesTheAttribute) {
    // Three ints give way to one double: type, length and bytes all change, and the second write
    // comes after define mode has ended.
    nc.PutAttInt("s", "a", {1, 2, 3});
    nc.EndDef();
    nc.PutAttDouble("s", "a", {0.25});
    nc.Close(false);
    const NcAttInfo a = NcInqAtt(path, "s", "a");
    EXPECT_EQ(a.type, NC_DOUBLE);
    // Comparing all the bytes also proves the length: 8 bytes of one double, with nothing left of
    // the 12 bytes of ints.
    EXPECT_EQ(a.bytes, RawBytes<double>({0.25}));
}
