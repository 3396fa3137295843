// Attribute reads by variable id and name on files written by ncgen and by
// netCDF's C interface.
#include "TestSupport.h"

#include <netcdf.h>

#include <cmath>
#include <functional>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;

namespace {

// These tests read attributes by variable id and name and compare values, exact bytes and error
// texts. The fixture builds its file in two steps, first with ncgen from kCdl and then through the
// C interface for what CDL cannot express, and only then opens it with the NcConverter under test.
// Variable 0 is v, the only variable, and -1 stands for the global attributes. Numeric reads have
// a single form, giving the first value, and an array form, giving all; text and string lists have
// their own readers. The two sentence builders supply the message endings the failures must carry.
std::string AttSentence(int varid, const std::string& name) {
    return "variable '" + std::to_string(varid) + "' attribute '" + name +
           "' can not inquire attribute.";
}

// A text read asks for the length first, so a missing attribute or variable fails with this
// sentence. Once the length is known, a wrong type fails with the one from AttSentence.
std::string LengthSentence(int varid, const std::string& name) {
    return "variable '" + std::to_string(varid) + "' attribute '" + name +
           "' can not inquire attribute length.";
}

// The first ten attributes hold one value of each numeric type, mostly at the edge of its range.
// s300 fits no 8-bit type, and late has a first value that fits and a second that does not. A
// quoted value is char text unless the line says string, which makes it a list of strings, and the
// two are read by different rules.
constexpr const char* kCdl = R"(netcdf atts {
dimensions:
    x = 1 ;
variables:
    int v(x) ;
        v:b = -128b ;
        v:ub = 255ub ;
        v:s = -32768s ;
        v:us = 65535us ;
        v:i = -2147483648 ;
        v:ui = 4294967295u ;
        v:i64 = -9223372036854775807ll ;
        v:ui64 = 18446744073709551615ull ;
        v:f = 3.5f ;
        v:d = -2.25e300 ;
        v:s300 = 300s ;
        v:multi = 5s, 6s, 7s ;
        v:late = 1s, 300s ;
        v:neg = -1 ;
        v:units = "K" ;
        v:text = "Grüße, 東京 🌍" ;
        v:größe = 2.5 ;
        v:fnan = NaNf, -Infinityf ;
        string v:one = "only" ;
        string v:absent = NIL ;

// global attributes:
    :title = "attributes" ;
    string :gstrings = "x", "y" ;
}
)";

// The long text of "long": 5000 bytes that repeat the alphabet.
std::string LongText() {
    // The length is no multiple of 26: 5000 = 192 * 26 + 8, so the text ends in 'h' and a cut or
    // shifted result is noticed.
    std::string s;
    for (int i = 0; i < 5000; ++i) s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

// Each test gets its own file and an object that has it open for reading, so tests cannot affect
// one another.
class AttributeReads : public TempDirTest {
protected:
    // The order is fixed: the base class comes before the first use of Path, ncgen must have
    // written the file before it can be extended, and nc opens it last so that it sees the added
    // attributes.
    void SetUp() override {
        TempDirTest::SetUp();
        path = Path("atts.nc");
        NcgenText(kCdl, path);
        AddWithNetcdf();
        nc.Open(path);
    }

    // What CDL cannot say: attributes without values, text with NULs or
    // invalid UTF-8, and string lists with a NIL entry.
    void AddWithNetcdf() {
        // This works on its own netCDF id and closes it before the object opens the file. A
        // failing ASSERT here leaves only this helper, not SetUp.
        int id = 0;
        ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &id), NC_NOERR);
        ASSERT_EQ(nc_redef(id), NC_NOERR);
        // A count of 0 stores the attribute with its type but without values, so no value pointer
        // is needed.
        ASSERT_EQ(nc_put_att_int(id, 0, "none", NC_INT, 0, nullptr), NC_NOERR);
        ASSERT_EQ(nc_put_att_text(id, 0, "empty", 0, ""), NC_NOERR);
        // The count of 4 makes the NUL part of the stored text, so a reader that stopped at the
        // NUL would lose a byte.
        ASSERT_EQ(nc_put_att_text(id, 0, "nul", 4, "abc\0"), NC_NOERR);
        ASSERT_EQ(nc_put_att_text(id, 0, "inner", 3, "x\0y"), NC_NOERR);
        // 0x80 is a continuation byte without a start, and E2 82 is a three-byte sequence cut
        // short. The literal is split because b is a hex digit and would otherwise be taken into
        // the \x80 escape.
        ASSERT_EQ(nc_put_att_text(id, 0, "invalid", 5,
                                  "a\x80"
                                  "b\xE2\x82"),
                  NC_NOERR);
        const std::string text = LongText();
        ASSERT_EQ(nc_put_att_text(id, 0, "long", text.size(), text.data()), NC_NOERR);
        // The null entry and the empty string are different inputs that must both read back as an
        // empty string, without moving the entries after them.
        const char* strings[] = {"a", nullptr, "", "Grüße", "z"};
        ASSERT_EQ(nc_put_att_string(id, 0, "strings", 5, strings), NC_NOERR);
        ASSERT_EQ(nc_close(id), NC_NOERR);
    }

    NcConverter nc;
    std::string path;
};

// These member pointer types let one helper test the single and the array reader of a type
// together.
template <class T>
using One = T (NcConverter::*)(std::int32_t, const std::string&);
template <class T>
using Many = std::vector<T> (NcConverter::*)(std::int32_t, const std::string&);

// The type is named at each call, so the expected value is converted to it before the comparison.
// Both readers are called on variable 0, and the array form must give exactly one element.
template <class T>
void ExpectValue(NcConverter& nc, One<T> one, Many<T> many, const char* att, T expected) {
    SCOPED_TRACE(att);
    EXPECT_EQ((nc.*one)(0, att), expected);
    EXPECT_EQ((nc.*many)(0, att), std::vector<T>{expected});
}

}  // namespace

// Reading each type with its own reader must not pass through a narrower or less exact type on the
// way.
TEST_F(AttributeReads, EachTypeReadsItsOwnExtremeExactly) {
    ExpectValue<std::int8_t>(nc, &NcConverter::GetVarAttByte, &NcConverter::GetVarAttByteArray, "b",
                             -128);
    ExpectValue<std::uint8_t>(nc, &NcConverter::GetVarAttUByte, &NcConverter::GetVarAttUByteArray,
                              "ub", 255);
    ExpectValue<std::int16_t>(nc, &NcConverter::GetVarAttShort, &NcConverter::GetVarAttShortArray,
                              "s", -32768);
    ExpectValue<std::uint16_t>(nc, &NcConverter::GetVarAttUShort,
                               &NcConverter::GetVarAttUShortArray, "us", 65535);
    ExpectValue<std::int32_t>(nc, &NcConverter::GetVarAttInt, &NcConverter::GetVarAttIntArray, "i",
                              INT32_MIN);
    ExpectValue<std::uint32_t>(nc, &NcConverter::GetVarAttUInt, &NcConverter::GetVarAttUIntArray,
                               "ui", UINT32_MAX);
    // The CDL value is -9223372036854775807, one above the smallest 64-bit integer, which is
    // -INT64_MAX.
    ExpectValue<std::int64_t>(nc, &NcConverter::GetVarAttInt64, &NcConverter::GetVarAttInt64Array,
                              "i64", -INT64_MAX);
    // 18446744073709551615 has no exact double, so a detour through floating point would be caught
    // here.
    ExpectValue<std::uint64_t>(nc, &NcConverter::GetVarAttUInt64,
                               &NcConverter::GetVarAttUInt64Array, "ui64", UINT64_MAX);
    // 3.5 is exact in binary, so equality is a fair test.
    ExpectValue<float>(nc, &NcConverter::GetVarAttFloat, &NcConverter::GetVarAttFloatArray, "f",
                       3.5F);
    ExpectValue<double>(nc, &NcConverter::GetVarAttDouble, &NcConverter::GetVarAttDoubleArray, "d",
                        -2.25e300);
    EXPECT_EQ(nc.GetVarAttDouble(0, "größe"), 2.5);  // a non-ASCII name is found
}

TEST_F(AttributeReads, AShort300IsConvertedByNetcdfOrRefusedAsOutOfRange) {
    // 300 fits each type from 16 bits up, so these reads convert without loss whatever the stored
    // type is.
    EXPECT_EQ(nc.GetVarAttShort(0, "s300"), 300);
    EXPECT_EQ(nc.GetVarAttUShort(0, "s300"), 300);
    EXPECT_EQ(nc.GetVarAttInt(0, "s300"), 300);
    EXPECT_EQ(nc.GetVarAttUInt(0, "s300"), 300U);
    EXPECT_EQ(nc.GetVarAttInt64(0, "s300"), 300);
    EXPECT_EQ(nc.GetVarAttUInt64(0, "s300"), 300U);
    EXPECT_EQ(nc.GetVarAttFloat(0, "s300"), 300.0F);
    EXPECT_EQ(nc.GetVarAttDouble(0, "s300"), 300.0);
    EXPECT_EQ(nc.GetVarAttDoubleArray(0, "s300"), std::vector<double>{300.0});
    // The largest signed byte is 127 and the largest unsigned one 255, so both 8-bit reads must
    // fail rather than return the low byte of 300, which is 44.
    EXPECT_THAT(Catch([&] { nc.GetVarAttByte(0, "s300"); }),
                IsNcException(Code::NC_ERR, NC_ERANGE, NcText(NC_ERANGE, AttSentence(0, "s300")),
                              "GetVarAttByte"));
    EXPECT_THAT(Catch([&] { nc.GetVarAttUByte(0, "s300"); }),
                IsNcException(Code::NC_ERR, NC_ERANGE, NcText(NC_ERANGE, AttSentence(0, "s300")),
                              "GetVarAttUByte"));
    // The array form follows the same range rule and differs only in the operation name it
    // reports.
    EXPECT_THAT(Catch([&] { nc.GetVarAttByteArray(0, "s300"); }),
                IsNcException(Code::NC_ERR, NC_ERANGE, NcText(NC_ERANGE, AttSentence(0, "s300")),
                              "GetVarAttByteArray"));
    // A negative value has no unsigned form.
    EXPECT_THAT(Catch([&] { nc.GetVarAttUInt(0, "neg"); }),
                IsNcException(Code::NC_ERR, NC_ERANGE, NcText(NC_ERANGE, AttSentence(0, "neg")),
                              "GetVarAttUInt"));
    // -1 must not come back as 18446744073709551615, the value its bits would have as an unsigned
    // number.
    EXPECT_THAT(Catch([&] { nc.GetVarAttUInt64Array(0, "neg"); }),
                IsNcException(Code::NC_ERR, NC_ERANGE, NcText(NC_ERANGE, AttSentence(0, "neg")),
                              "GetVarAttUInt64Array"));
}

TEST_F(AttributeReads, SeveralValuesGiveTheFirstOrAll) {
    // Asking for one value of several is no error: the single form returns the first, here 5, also
    // when the type is converted.
    EXPECT_EQ(nc.GetVarAttShort(0, "multi"), 5);
    EXPECT_EQ(nc.GetVarAttDouble(0, "multi"), 5.0);
    EXPECT_EQ(nc.GetVarAttUInt64(0, "multi"), 5U);
    EXPECT_EQ(nc.GetVarAttShortArray(0, "multi"), (std::vector<std::int16_t>{5, 6, 7}));
    EXPECT_EQ(nc.GetVarAttFloatArray(0, "multi"), (std::vector<float>{5, 6, 7}));
    EXPECT_EQ(nc.GetVarAttInt64Array(0, "multi"), (std::vector<std::int64_t>{5, 6, 7}));
    // The same attribute reads completely as 32-bit integers, so the refusals below come from the
    // target type and not from the data.
    EXPECT_EQ(nc.GetVarAttIntArray(0, "late"), (std::vector<std::int32_t>{1, 300}));

    // netCDF converts every value: one out of range refuses the whole read,
    // also when only the first is asked for.
    EXPECT_THAT(Catch([&] { nc.GetVarAttByte(0, "late"); }),
                IsNcException(Code::NC_ERR, NC_ERANGE, NcText(NC_ERANGE, AttSentence(0, "late")),
                              "GetVarAttByte"));
    // The first value, 1, would fit, but 300 is above 255, and no partial array is returned.
    EXPECT_THAT(Catch([&] { nc.GetVarAttUByteArray(0, "late"); }),
                IsNcException(Code::NC_ERR, NC_ERANGE, NcText(NC_ERANGE, AttSentence(0, "late")),
                              "GetVarAttUByteArray"));

    const std::vector<float> special = nc.GetVarAttFloatArray(0, "fnan");
    // The size has to hold before the two elements are indexed.
    ASSERT_EQ(special.size(), 2U);
    // NaN is not equal to itself, so it needs isnan. The infinity can be compared directly.
    EXPECT_TRUE(std::isnan(special[0]));
    EXPECT_EQ(special[1], -INFINITY);
    // Widening from float to double keeps the NaN, and the infinity behind it causes no range
    // error.
    EXPECT_TRUE(std::isnan(nc.GetVarAttDouble(0, "fnan")));

    // Thirty values on each of twenty variables, written by another producer.
    NcConverter other;
    other.Open(CorpusPath("ref_tst_interops4.nc"));
    std::vector<std::int32_t> expected(30);
    // The expected list counts from 0 to 29, so a missing, repeated or swapped value would show.
    for (int i = 0; i < 30; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(other.GetVarAttIntArray(3, "att_7"), expected);
    // The single form gives the first of the thirty values, which is 0.
    EXPECT_EQ(other.GetVarAttInt(3, "att_7"), 0);
    other.Close(false);
}

// For netCDF an attribute without values is no error, but a single read has nothing to return. The
// class therefore reports its own NATIVE_ERR with status 0, while the array forms return an empty
// vector.
TEST_F(AttributeReads, AnAttributeWithoutValues) {
    // Each call is paired with the operation name its exception must carry, so a reader that
    // reported another one's name would fail.
    const std::pair<const char*, std::function<void()>> single[] = {
        {"GetVarAttByte", [&] { nc.GetVarAttByte(0, "none"); }},
        {"GetVarAttUByte", [&] { nc.GetVarAttUByte(0, "none"); }},
        {"GetVarAttShort", [&] { nc.GetVarAttShort(0, "none"); }},
        {"GetVarAttUShort", [&] { nc.GetVarAttUShort(0, "none"); }},
        {"GetVarAttInt", [&] { nc.GetVarAttInt(0, "none"); }},
        {"GetVarAttUInt", [&] { nc.GetVarAttUInt(0, "none"); }},
        {"GetVarAttInt64", [&] { nc.GetVarAttInt64(0, "none"); }},
        {"GetVarAttUInt64", [&] { nc.GetVarAttUInt64(0, "none"); }},
        {"GetVarAttFloat", [&] { nc.GetVarAttFloat(0, "none"); }},
        {"GetVarAttDouble", [&] { nc.GetVarAttDouble(0, "none"); }},
    };
    for (const auto& [op, call] : single) {
        SCOPED_TRACE(op);
        // Only the attribute name is required in the message, as there is no netCDF status text to
        // compare with.
        EXPECT_THAT(Catch(call),
                    IsNcException(Code::NATIVE_ERR, 0, testing::HasSubstr("'none'"), op));
    }
    // Each type is checked, since each has its own array reader. An empty result here means no
    // values, not a failure.
    EXPECT_TRUE(nc.GetVarAttByteArray(0, "none").empty());
    EXPECT_TRUE(nc.GetVarAttUByteArray(0, "none").empty());
    EXPECT_TRUE(nc.GetVarAttShortArray(0, "none").empty());
    EXPECT_TRUE(nc.GetVarAttUShortArray(0, "none").empty());
    EXPECT_TRUE(nc.GetVarAttIntArray(0, "none").empty());
    EXPECT_TRUE(nc.GetVarAttUIntArray(0, "none").empty());
    EXPECT_TRUE(nc.GetVarAttInt64Array(0, "none").empty());
    EXPECT_TRUE(nc.GetVarAttUInt64Array(0, "none").empty());
    EXPECT_TRUE(nc.GetVarAttFloatArray(0, "none").empty());
    EXPECT_TRUE(nc.GetVarAttDoubleArray(0, "none").empty());
}

TEST_F(AttributeReads, NumericReadFailuresCarryTheFamilySentence) {
    // The operation name is part of each case because single and array readers report their own
    // names.
    struct Case {
        const char* what;
        std::function<void()> call;
        int status;
        const char* op;
        std::string sentence;
    };
    // Only variable 0 exists, so 9 gives NC_ENOTVAR. The attribute d belongs to v, so asking for
    // it under -1 must give NC_ENOTATT and not v's value. Text gives NC_ECHAR under both ids.
    const Case cases[] = {
        {"text read as a number", [&] { nc.GetVarAttInt(0, "units"); }, NC_ECHAR, "GetVarAttInt",
         AttSentence(0, "units")},
        {"text read as numbers", [&] { nc.GetVarAttDoubleArray(0, "units"); }, NC_ECHAR,
         "GetVarAttDoubleArray", AttSentence(0, "units")},
        {"missing name", [&] { nc.GetVarAttFloat(0, "nope"); }, NC_ENOTATT, "GetVarAttFloat",
         AttSentence(0, "nope")},
        {"missing name, array", [&] { nc.GetVarAttShortArray(0, "nope"); }, NC_ENOTATT,
         "GetVarAttShortArray", AttSentence(0, "nope")},
        {"bad variable", [&] { nc.GetVarAttDouble(9, "d"); }, NC_ENOTVAR, "GetVarAttDouble",
         AttSentence(9, "d")},
        {"missing global", [&] { nc.GetVarAttInt64(-1, "d"); }, NC_ENOTATT, "GetVarAttInt64",
         AttSentence(-1, "d")},
        {"global text as a number", [&] { nc.GetVarAttUByte(-1, "title"); }, NC_ECHAR,
         "GetVarAttUByte", AttSentence(-1, "title")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole message is compared: netCDF's text for the status followed by the sentence
        // with the id and name that were asked for.
        EXPECT_THAT(Catch(c.call),
                    IsNcException(Code::NC_ERR, c.status, NcText(c.status, c.sentence), c.op));
    }
    // Strings are no numbers either.
    const std::pair<const char*, std::function<void()>> strings[] = {
        {"GetVarAttInt", [&] { nc.GetVarAttInt(0, "one"); }},
        {"GetVarAttIntArray", [&] { nc.GetVarAttIntArray(0, "one"); }},
    };
    // A string attribute has another type than char text, so netCDF answers NC_EBADTYPE here and
    // NC_ECHAR for units above.
    for (const auto& [op, call] : strings) {
        EXPECT_THAT(Catch(call), IsNcException(Code::NC_ERR, NC_EBADTYPE,
                                               NcText(NC_EBADTYPE, AttSentence(0, "one")), op));
    }
}

TEST_F(AttributeReads, TextComesBackAsItsExactBytes) {
    // Expected texts with NULs are built with an explicit length, because a plain literal would
    // end at the first NUL. In the last case the lone 0x80 and the cut-off E2 82 each become one
    // U+FFFD, so five bytes turn into eight.
    const std::pair<const char*, std::string> cases[] = {
        {"units", "K"},
        {"text", "Grüße, 東京 🌍"},
        {"empty", ""},
        {"nul", std::string("abc\0", 4)},
        {"inner", std::string("x\0y", 3)},
        {"long", LongText()},
        {"invalid",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},  // each invalid run becomes U+FFFD
    };
    // Read as a list, char text is one string, whatever it holds. Even the empty text gives a list
    // with one empty entry, not an empty list.
    for (const auto& [att, expected] : cases) {
        SCOPED_TRACE(att);
        EXPECT_EQ(nc.GetVarAttString(0, att), expected);
        EXPECT_EQ(nc.GetVarAttStrings(0, att), std::vector<std::string>{expected});
    }
    // The two ways to a global attribute, by its own method and by the id -1, must agree.
    EXPECT_EQ(nc.GetGlobalAttString("title"), "attributes");
    EXPECT_EQ(nc.GetVarAttString(-1, "title"), "attributes");
}

TEST_F(AttributeReads, TextReadFailures) {
    // No operation name is kept per case, because GetGlobalAttString also reports its failures as
    // GetVarAttString.
    struct Case {
        const char* what;
        std::function<void()> call;
        int status;
        std::string sentence;
    };
    // The sentence tells how far the read got: a missing attribute or variable fails at the
    // length, while numbers and string lists have a length and fail on their type.
    const Case cases[] = {
        {"missing name", [&] { nc.GetVarAttString(0, "nope"); }, NC_ENOTATT,
         LengthSentence(0, "nope")},
        {"bad variable", [&] { nc.GetVarAttString(9, "units"); }, NC_ENOTVAR,
         LengthSentence(9, "units")},
        {"numeric", [&] { nc.GetVarAttString(0, "s300"); }, NC_ECHAR, AttSentence(0, "s300")},
        {"strings", [&] { nc.GetVarAttString(0, "strings"); }, NC_ECHAR, AttSentence(0, "strings")},
        {"global missing", [&] { nc.GetGlobalAttString("nope"); }, NC_ENOTATT,
         LengthSentence(-1, "nope")},
        {"global strings", [&] { nc.GetGlobalAttString("gstrings"); }, NC_ECHAR,
         AttSentence(-1, "gstrings")},
        {"global missing by id", [&] { nc.GetVarAttString(-1, "nope"); }, NC_ENOTATT,
         LengthSentence(-1, "nope")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT(Catch(c.call), IsNcException(Code::NC_ERR, c.status,
                                                 NcText(c.status, c.sentence), "GetVarAttString"));
    }
}

TEST_F(AttributeReads, StringAttributesGiveEveryString) {
    // A string attribute with one entry gives a list of one, the same shape that char text has.
    EXPECT_EQ(nc.GetVarAttStrings(0, "one"), std::vector<std::string>{"only"});
    // A NIL entry still counts: the list has one empty string and is not empty.
    EXPECT_EQ(nc.GetVarAttStrings(0, "absent"), std::vector<std::string>{""});
    // All five entries keep their places, with the null one at index 1 and the empty one at index
    // 2 both reading as empty.
    EXPECT_EQ(nc.GetVarAttStrings(0, "strings"),
              (std::vector<std::string>{"a", "", "", "Grüße", "z"}));
    EXPECT_EQ(nc.GetVarAttStrings(-1, "gstrings"), (std::vector<std::string>{"x", "y"}));

    // Numbers are not turned into text. The value could be read as a number, but this reader
    // refuses its type.
    EXPECT_THAT(Catch([&] { nc.GetVarAttStrings(0, "s300"); }),
                IsNcException(Code::NC_ERR, NC_ECHAR, NcText(NC_ECHAR, AttSentence(0, "s300")),
                              "GetVarAttStrings"));
    // The type decides before the count does: none is an integer attribute without values, and it
    // is refused instead of giving an empty list.
    EXPECT_THAT(Catch([&] { nc.GetVarAttStrings(0, "none"); }),
                IsNcException(Code::NC_ERR, NC_ECHAR, NcText(NC_ECHAR, AttSentence(0, "none")),
                              "GetVarAttStrings"));
    // Unlike GetVarAttString, this reader reports a missing attribute or variable with the
    // attribute sentence and not the length one.
    EXPECT_THAT(Catch([&] { nc.GetVarAttStrings(0, "nope"); }),
                IsNcException(Code::NC_ERR, NC_ENOTATT, NcText(NC_ENOTATT, AttSentence(0, "nope")),
                              "GetVarAttStrings"));
    EXPECT_THAT(Catch([&] { nc.GetVarAttStrings(9, "one"); }),
                IsNcException(Code::NC_ERR, NC_ENOTVAR, NcText(NC_ENOTVAR, AttSentence(9, "one")),
                              "GetVarAttStrings"));
}

// A separate fixture, so that the file of AttributeReads is not built for a test that writes its
// own.
class DefineModeAttributeReads : public TempDirTest {};

// Attributes can be read while the file is still in define mode, and EndDef does not change what
// they give.
TEST_F(DefineModeAttributeReads, ValuesWrittenByThisObjectReadBackBeforeEndDef) {
    NcConverter nc;
    nc.Create(Path("w.nc"));
    nc.DefDim("x", 2);
    nc.DefVar("v", NcConverter::NcType::SHORT, {"x"});
    // Two values of which only the first is positive, so the single and the array form give
    // clearly different results.
    nc.PutAttShort("v", "s", {300, -2});
    nc.PutAttText(NcConverter::NcGlobal, "title", "Grüße");
    // The first read happens before EndDef, by the id 0 that v received as the first variable, and
    // also converts SHORT to a wider type.
    EXPECT_EQ(nc.GetVarAttInt(0, "s"), 300);
    EXPECT_EQ(nc.GetVarAttShortArray(0, "s"), (std::vector<std::int16_t>{300, -2}));
    EXPECT_EQ(nc.GetGlobalAttString("title"), "Grüße");
    nc.EndDef();
    // The same attribute is read again after EndDef, now as a double, to show that leaving define
    // mode keeps it.
    EXPECT_EQ(nc.GetVarAttDouble(0, "s"), 300.0);
    nc.Close(false);
}
