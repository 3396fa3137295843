/*
 * Builds a table of converter operations, each with the state it starts from, a function that
 * performs it, the allocations expected of it and whether its effect is looked for in w.nc. The
 * fixture then runs such tables: SetUp makes the files to read, Prepare brings a converter to an
 * entry's state, Reference performs the entry undisturbed, and RunTwice hands entry and reference
 * to a caller's check in two rounds. An operation calls done() once the library call is over and
 * may leave its result as text in out. SetUp must come first, since it measures the openCost that
 * the final heap check uses.
 */
#include "Operations.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>

namespace mvtest {

using Morvane::NcConverter;

namespace {

// Turns a numeric vector into text with a comma after each element, so {1, 2} gives "1,2," and an
// empty vector gives an empty string. For vectors this template and the one for single values both
// match; the compiler takes this one because it is more specialised.
template <class T>
std::string Fmt(const std::vector<T>& values) {
    std::ostringstream s;
    // The unary plus promotes 8-bit integers to int. Without it a std::int8_t of 65 would be
    // streamed as the character A instead of the number. Floating-point values get the stream's
    // default six significant digits, so values that differ only beyond those give the same text.
    for (const T& v : values) s << +v << ',';
    return s.str();
}
// The brackets keep element borders visible: {"a", "bc"} gives "[a][bc]", which differs from the
// text of {"ab", "c"}. An empty string still shows as "[]", unlike an empty vector, which gives no
// text.
std::string Fmt(const std::vector<std::string>& values) {
    std::string s;
    for (const auto& v : values) s += "[" + v + "]";
    return s;
}
// A plain overload wins over the template for single values when both match equally well. It has
// to, since a std::string has no unary plus and the template would not compile for it.
std::string Fmt(const std::string& value) { return "[" + value + "]"; }
// Joins the flag and the value with a colon, so that a change in either one changes the text.
std::string Fmt(const Morvane::NcFill& f) {
    std::ostringstream s;
    s << f.filled << ':' << f.value;
    return s.str();
}
// Takes single numbers and bools. The plus has the same purpose as in the vector form, and it
// makes a bool print as 0 or 1.
template <class T>
std::string Fmt(T value) {
    std::ostringstream s;
    s << +value;
    return s.str();
}

// The order matters: done() runs right after the library call and before Fmt, so the strings and
// streams that Fmt allocates fall outside the span that a caller marks with done(). The auto&&
// keeps a returned temporary alive until Fmt has read it. The macro relies on variables named done
// and out at the place of use.
#define DONE(expr)          \
    do {                    \
        auto&& r_ = (expr); \
        done();             \
        out = Fmt(r_);      \
    } while (false)
// For calls without a result to format, or with one that is picked apart first. The argument is
// pasted in as it stands, so it may hold two statements with a semicolon between them; these then
// both run before done(). A comma outside parentheses would split the argument and break the macro
// call.
#define DONE_VOID(expr) \
    do {                \
        expr;           \
        done();         \
    } while (false)

// Size of one entry in a start, count or chunk size set. The expected allocation sizes are built
// from it instead of a literal 8, so they follow the platform.
constexpr std::size_t kSizeT = sizeof(std::size_t);
// Size of one entry in an array of string pointers: two strings read from a file are expected to
// need 2 * kPtr bytes for the pointers, whatever the length of the strings.
constexpr std::size_t kPtr = sizeof(char*);
// The classic image of State::kMemory: its header and 6 ints.
constexpr std::size_t kMemoryImage = 120;
// Strides are signed, hence ptrdiff_t and a constant apart from kSizeT. The strided entries below
// read v from {0, 0} with count {2, 2} and stride {1, 2}, which picks 1, 3, 4 and 6. That section
// spans 2 rows of 3 columns, so the block buffer is expected to hold 6 elements for a result of 4.
constexpr std::size_t kStride = sizeof(std::ptrdiff_t);

// A file to read: int v(y, x) = 1..6 with attributes, double d(n), global
// attributes of several values, text and strings.
const char* const kReadCdl = R"(netcdf r {
dimensions: y = 2 ; x = 3 ; n = 4 ;
variables:
  int v(y, x) ; v:one = 7s ; v:units = "m/s" ;
  double d(n) ; d:_ChunkSizes = 2 ; d:_DeflateLevel = 1 ;
  short p(n) ; p:scale_factor = 0.5f ;
    p:missing_value = 1s, 2s, 3s, 5s, 6s, 7s, 8s, 9s, 10s, 11s, 12s, 13s, 14s, 15s, 16s, 17s,
      18s, 19s, 20s, 21s, 22s, 23s, 24s, 25s, 26s, 27s, 28s, 29s, 30s, 31s, 32s, 33s, 34s, 35s,
      36s, 37s, 38s, 39s, 40s, 41s, 42s, 43s, 44s, 45s, 46s, 47s, 48s, 49s, 50s, 51s, 52s, 53s,
      54s, 55s, 56s, 57s, 58s, 59s, 60s, 61s, 62s, 63s, 64s, 65s, 66s, 67s, 68s, 69s, 70s, 71s ;
:ints = 1, 2, 3 ;
:t = "text" ;
string :tags = "a", "bc" ;
data: v = 1, 2, 3, 4, 5, 6 ; d = 0.5, 1.5, 2.5, 3.5 ; p = 4, 1, 100, -7 ;
})";

// Text and strings to read (nccopy -d cannot copy a file with strings).
const char* const kReadTextCdl = R"(netcdf rt {
dimensions: x = 3 ;
variables: char c(x) ; string s(x) ;
data: c = "abc" ; s = "a", "bc", "def" ;
})";

}  // namespace

// Returns the whole table by value. Paths are built from dir here and captured by copy, so the
// operations stay usable after dir is gone. An entry with writes set must start from a state in
// which Prepare creates w.nc, because Reference dumps that file; entries that write elsewhere,
// such as to new.nc, leave the flag unset.
std::vector<OpCase> Operations(const std::string& dir) {
    // The copies of a start or count set for a variable of one and of two dimensions. On a
    // platform with an 8-byte size_t they are 8 and 16 bytes. A section read or write normally
    // lists the same one twice, once for start and once for count.
    const Alloc s1{kSizeT, "ToUnmanagedSizeArray"};
    const Alloc s2{2 * kSizeT, "ToUnmanagedSizeArray"};
    // A fresh object makes its name storage on its first name inquiry.
    const Alloc nameStorage{64 * 1024 + 1, "Malloc", "NameStorage"};
    // The fields of an entry are its name, the starting state, the operation, the expected
    // allocations and the writes flag. An empty allocation list means that none is expected. Ids
    // in the read entries follow the order of declaration in the CDL: in r.nc v, d and p are
    // variables 0, 1 and 2, and y, x and n are dimensions 0, 1 and 2.
    std::vector<OpCase> ops = {
        {"Create",
         State::kClosed,
         [p = dir + "/new.nc"](NcConverter& nc, std::string&, const Done& done) {
             // The converter is not a new one here: in the closed state it has already opened and
             // closed r.nc, so this covers reuse of an object for another file.
             DONE_VOID(nc.Create(p));
         },
         {}},
        {"Open",
         State::kClosed,
         [p = dir + "/r.nc"](NcConverter& nc, std::string&, const Done& done) {
             DONE_VOID(nc.Open(p));
         },
         {}},
        {"Close(false)",
         State::kData,
         [](NcConverter& nc, std::string&, const Done& done) { DONE_VOID(nc.Close(false)); },
         {}},
        {"Close(true)",
         State::kData,
         [](NcConverter& nc, std::string&, const Done& done) { DONE_VOID(nc.Close(true)); },
         {}},
        {"Compress",
         State::kClosed,
         [](NcConverter& nc, std::string&, const Done& done) { DONE_VOID(nc.Compress()); },
         {}},
        {"InqDimCount",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqDimCount()); },
         {}},
        {"InqDimName",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqDimName(1)); },
         {nameStorage}},
        {"InqDimLen",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqDimLen(2)); },
         {}},
        {"InqGlobalAttCount",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqGlobalAttCount()); },
         {}},
        {"InqGlobalAttName",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqGlobalAttName(1)); },
         {nameStorage}},
        {"InqGlobalAttType",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) {
             // tags is the attribute of strings among the three global ones, the others being of
             // ints and of text.
             DONE(nc.InqGlobalAttType("tags"));
         },
         {}},
        {"InqVarCount",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqVarCount()); },
         {}},
        {"InqVarType",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqVarType(1)); },
         {}},
        {"InqVarName",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqVarName(1)); },
         {nameStorage}},
        {"InqVarDimCount",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqVarDimCount(0)); },
         {}},
        {"InqVarDimIds",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqVarDimIds(0, 1)); },
         {}},
        {"InqVarAttCount",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqVarAttCount(0)); },
         {}},
        {"InqVarAttName",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqVarAttName(0, 1)); },
         {nameStorage}},
        {"InqVarAttType",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) {
             DONE(nc.InqVarAttType(0, "one"));
         },
         {}},
        {"GetVarAttString",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) {
             // "m/s" has three characters, and the expected buffer is 3 bytes: no room for a
             // terminator is counted.
             DONE(nc.GetVarAttString(0, "units"));
         },
         {{3, "Malloc", "ReadAttText: RaiseMalloc"}}},
        {"GetGlobalAttString",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) {
             DONE(nc.GetGlobalAttString("t"));
         },
         {{4, "Malloc", "ReadAttText: RaiseMalloc"}}},
        {"GetVarAttStrings of strings",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) {
             // The id -1 is netCDF's NC_GLOBAL, so this reads a global attribute through the
             // variable form. Two strings need two pointers.
             DONE(nc.GetVarAttStrings(-1, "tags"));
         },
         {{2 * kPtr, "Malloc"}}},
        {"GetVarAttStrings of text",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) {
             // The same call on a text attribute takes another way: the entry expects a 4-byte
             // text buffer for "text" and no array of pointers.
             DONE(nc.GetVarAttStrings(-1, "t"));
         },
         {{4, "Malloc", "ReadAttText: RaiseMalloc"}}},
        {"DefDim",
         State::kDefine,
         [](NcConverter& nc, std::string&, const Done& done) { DONE_VOID(nc.DefDim("lat", 5)); },
         {{4, "ToUnmanagedCharArray"}},
         true},
        {"DefVar",
         State::kDefine,
         [](NcConverter& nc, std::string&, const Done& done) {
             // "temp" takes 5 bytes with its terminator. The two dimension names become two 4-byte
             // ids, hence the 8 bytes for NamesToIds.
             DONE_VOID(nc.DefVar("temp", NcConverter::NcType::INT, {"y", "x"}));
         },
         {{5, "ToUnmanagedCharArray"}, {8, "NamesToIds"}},
         true},
        {"DefVar scalar",
         State::kDefine,
         [](NcConverter& nc, std::string&, const Done& done) {
             // Without dimensions the id array has a size of 0, yet the request is still made and
             // has to be listed.
             DONE_VOID(nc.DefVar("s", NcConverter::NcType::SHORT, {}));
         },
         {{2, "ToUnmanagedCharArray"}, {0, "NamesToIds"}},
         true},
        {"EndDef",
         State::kDefine,
         [](NcConverter& nc, std::string&, const Done& done) { DONE_VOID(nc.EndDef()); },
         {},
         true},
        {"Sync",
         State::kData,
         [](NcConverter& nc, std::string&, const Done& done) { DONE_VOID(nc.Sync()); },
         {},
         true},
        {"PutAttShort",
         State::kDefine,
         [](NcConverter& nc, std::string&, const Done& done) {
             // Only the copy of the name is expected, 6 bytes for "units" with its terminator. The
             // two values add no allocation of their own.
             DONE_VOID(nc.PutAttShort("v", "units", {1, 2}));
         },
         {{6, "ToUnmanagedCharArray"}},
         true},
        {"PutAttInt",
         State::kDefine,
         [](NcConverter& nc, std::string&, const Done& done) {
             DONE_VOID(nc.PutAttInt("v", "units", {1, 2}));
         },
         {{6, "ToUnmanagedCharArray"}},
         true},
        {"PutAttFloat",
         State::kData,
         [](NcConverter& nc, std::string&, const Done& done) {
             // This attribute goes to the file, not to a variable, and is put after EndDef, unlike
             // the neighbouring entries, which run in define mode.
             DONE_VOID(nc.PutAttFloat(NcConverter::NcGlobal, "f", {0.5F}));
         },
         {{2, "ToUnmanagedCharArray"}},
         true},
        {"PutAttDouble",
         State::kDefine,
         [](NcConverter& nc, std::string&, const Done& done) {
             DONE_VOID(nc.PutAttDouble("v", "dd", {0.5, 2.0}));
         },
         {{3, "ToUnmanagedCharArray"}},
         true},
        {"PutAttText",
         State::kDefine,
         [](NcConverter& nc, std::string&, const Done& done) {
             // The name is copied with a terminator and the text without one: "title" takes 5 + 1
             // = 6 bytes, while "abcdefg" takes exactly 7.
             DONE_VOID(nc.PutAttText("v", "title", "abcdefg"));
         },
         {{6, "ToUnmanagedCharArray"}, {7, "ToUnmanagedCharArray"}},
         true},
        {"PutVaraInt",
         State::kData,
         [](NcConverter& nc, std::string&, const Done& done) {
             // A count of {2, 3} asks for 2 * 3 = 6 values, so the value list must have six
             // entries. Only the start and count sets are expected to be copied.
             DONE_VOID(nc.PutVaraInt("v", {0, 0}, {2, 3}, {1, 2, 3, 4, 5, 6}));
         },
         {s2, s2},
         true},
        {"PutVaraShort",
         State::kData,
         [](NcConverter& nc, std::string&, const Done& done) {
             DONE_VOID(nc.PutVaraShort("v", {1, 1}, {1, 2}, {8, 9}));
         },
         {s2, s2},
         true},
        {"PutVaraText",
         State::kText,
         [](NcConverter& nc, std::string&, const Done& done) {
             DONE_VOID(nc.PutVaraText("c", {0}, {3}, "xyz"));
         },
         {s1, s1},
         true},
        {"PutVaraStrings",
         State::kText,
         [](NcConverter& nc, std::string&, const Done& done) {
             // The write begins at element 1 and covers the last two of three. The second string
             // ends in the byte 0xFF, which does not occur in valid UTF-8. One array of two
             // pointers is expected for the strings.
             DONE_VOID(nc.PutVaraStrings("s", {1}, {2}, {"p", "q\xFF"}));
         },
         {s1, s1, {2 * kPtr, "Malloc", "StringPointers: RaiseMalloc"}},
         true},
        {"PutAttStrings",
         State::kDefine,
         [](NcConverter& nc, std::string&, const Done& done) {
             // Three strings give three pointers, whatever their lengths; "tags" takes 5 bytes
             // with its terminator.
             DONE_VOID(nc.PutAttStrings("v", "tags", {"a", "bc", "d"}));
         },
         {{5, "ToUnmanagedCharArray"}, {3 * kPtr, "Malloc", "StringPointers: RaiseMalloc"}},
         true},
        {"DefVarDeflate",
         State::kDefine,
         [](NcConverter& nc, std::string&, const Done& done) {
             DONE_VOID(nc.DefVarDeflate("v", 5, true));
         },
         {},
         true},
        {"DefVarChunking",
         State::kDefine,
         [](NcConverter& nc, std::string&, const Done& done) {
             // There is one chunk size per dimension of v and no start or count, so s2 is listed
             // once.
             DONE_VOID(nc.DefVarChunking("v", {1, 3}));
         },
         {s2},
         true},
        {"GetVaraText",
         State::kOpenText,
         [](NcConverter& nc, std::string& out, const Done& done) {
             // In rt.nc c is variable 0 and s is variable 1. The three characters are read into a
             // buffer of exactly 3 bytes.
             DONE(nc.GetVaraText(0, {0}, {3}));
         },
         {s1, s1, {3, "Malloc", "GetVaraText: RaiseMalloc"}}},
        {"GetVaraStrings",
         State::kOpenText,
         [](NcConverter& nc, std::string& out, const Done& done) {
             // Reads "bc" and "def", the last two of the three strings. The expected 2 * kPtr
             // bytes are the array of pointers to them.
             DONE(nc.GetVaraStrings(1, {1}, {2}));
         },
         {s1, s1, {2 * kPtr, "Malloc"}}},
        {"DefVarFill",
         State::kDefine,
         [](NcConverter& nc, std::string&, const Done& done) {
             DONE_VOID(nc.DefVarFill("v", false));
         },
         {},
         true},
        {"InqVarFill",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqVarFill(0)); },
         {}},
        {"GetVaraDoubleCF",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) {
             // Takes columns 1 and 2 of both rows of v, which are 2, 3, 5 and 6. The result is 4
             // doubles, or 32 bytes.
             DONE(nc.GetVaraDoubleCF(0, {0, 1}, {2, 2}));
         },
         {s2, s2, {4 * sizeof(double), "Malloc"}}},
        {"GetVaraDoubleCF into a buffer",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) {
             // The caller owns the buffer, so the 4-element result is missing from the expected
             // allocations. The vector made for Fmt comes after done().
             std::array<double, 4> buf{};
             DONE_VOID(nc.GetVaraDoubleCF(0, {0, 1}, {2, 2}, std::span<double>(buf)));
             out = Fmt(std::vector<double>(buf.begin(), buf.end()));
         },
         {s2, s2}},
        {"GetVaraFloatCF",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) {
             DONE(nc.GetVaraFloatCF(0, {0, 1}, {2, 2}));
         },
         {s2, s2, {4 * sizeof(float), "Malloc"}}},
        {"GetVaraFloatCF into a buffer",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) {
             std::array<float, 4> buf{};
             DONE_VOID(nc.GetVaraFloatCF(0, {0, 1}, {2, 2}, std::span<float>(buf)));
             out = Fmt(std::vector<float>(buf.begin(), buf.end()));
         },
         {s2, s2}},
        {"GetVaraFloatCF of doubles",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) {
             // d holds doubles, so a float result needs a second buffer: the three values 1.5, 2.5
             // and 3.5 are expected to take 24 bytes as doubles besides the 12 bytes of the float
             // result.
             DONE(nc.GetVaraFloatCF(1, {1}, {3}));
         },
         {s1,
          s1,
          {3 * sizeof(float), "Malloc"},
          {3 * sizeof(double), "Malloc", "ReadCf: RaiseMalloc"}}},
        {"GetVaraDoubleCF of 70 missing values",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) {
             // p lists the numbers 1 to 71 without 4 as missing, which makes 70 shorts or 140
             // bytes, and the entry expects a heap buffer of that size for the attribute. Of the
             // data 4, 1, 100 and -7 only the 1 is in that list.
             DONE(nc.GetVaraDoubleCF(2, {0}, {4}));
         },
         {s1,
          s1,
          {4 * sizeof(double), "Malloc"},
          {std::size_t{70} * 2, "Malloc", "ReadCfAttribute: static_cast<std::int64_t>(bytes)"}}},
        {"InqVarId",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqVarId("d")); },
         {}},
        {"InqDimId",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqDimId("n")); },
         {}},
        {"HasVarAtt",
         State::kOpen,
         [](NcConverter& nc, std::string& out,
            const Done& done) { DONE(nc.HasVarAtt(0, "units")); },
         {}},
        {"HasGlobalAtt",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.HasGlobalAtt("nope")); },
         {}},
    };
    // Files as people keep them, and groups.
    const std::vector<OpCase> files = {
        {"Create in a format",
         State::kClosed,
         [p = dir + "/new.nc"](NcConverter& nc, std::string&, const Done& done) {
             // Goes to new.nc and not to w.nc, so the entry leaves writes unset and Reference
             // makes no dump for it.
             DONE_VOID(nc.Create(p, Morvane::NcFormat::OFFSET64));
         },
         {}},
        {"CreateNew",
         State::kClosed,
         [p = dir + "/fresh.nc"](NcConverter& nc, std::string&, const Done& done) {
             // An operation runs several times in one directory, and an earlier run leaves
             // fresh.nc behind. Removing it first gives every run the same start; the result is
             // ignored because on the first run there is nothing to remove.
             std::remove(p.c_str());
             DONE_VOID(nc.CreateNew(p, Morvane::NcFormat::CLASSIC));
         },
         {}},
        {"OpenForWrite",
         State::kClosed,
         [p = dir + "/r.nc"](NcConverter& nc, std::string& out, const Done& done) {
             // The lookup after done() shows that the file is usable once open, and lies outside
             // the marked span. d is variable 1, so out becomes "1".
             DONE_VOID(nc.OpenForWrite(p));
             out = Fmt(nc.InqVarId("d"));
         },
         {nameStorage}},
        {"ReDef",
         State::kData,
         [](NcConverter& nc, std::string&, const Done& done) { DONE_VOID(nc.ReDef()); },
         {},
         true},
        {"InqFormat",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) {
             DONE(static_cast<int>(nc.InqFormat()));
         },
         {}},
        {"InqUnlimDims",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqUnlimDims()); },
         {}},
        {"InqDimIds",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqDimIds()); },
         {}},
        {"InqDimIsUnlimited",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqDimIsUnlimited(1)); },
         {}},
        {"InqDimLength",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.InqDimLength(2)); },
         {}},
        {"Describe",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) {
             // The expected sizes follow the attributes of r.nc: 2 bytes for the short one, 3 for
             // "m/s", a float for scale_factor, 140 for the 70 missing values, 12 for three ints,
             // 4 for "text" and two pointers for tags. An attribute added to the CDL needs a size
             // here as well.
             const Morvane::NcDescription d = nc.Describe();
             done();
             // Runs after done() because building the text allocates. It records each group's
             // path, its counts of dimensions and variables and its own attributes; attributes of
             // text or strings show up by name.
             for (const auto& g : d.groups) {
                 out += g.path + Fmt(g.dimensions.size()) + Fmt(g.variables.size());
                 for (const auto& a : g.attributes) out += a.name + Fmt(a.numbers);
             }
         },
         {nameStorage,
          {2, "Malloc"},
          {3, "Malloc", "DescribeAtts: if (!made)"},
          {sizeof(float), "Malloc"},
          {std::size_t{70} * 2, "Malloc"},
          {12, "Malloc"},
          {4, "Malloc", "DescribeAtts: if (!made)"},
          {2 * kPtr, "Malloc"}}},
        {"Group, then NcGroup::Path",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.Group("/").Path()); },
         {}},
        {"NcGroup::Name",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.Root().Name()); },
         {nameStorage}},
        {"NcGroup::InqVarName",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.Root().InqVarName(1)); },
         {nameStorage}},
        {"NcGroup::GetVaraDouble",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) {
             // The same section as in the direct call on the converter, and the same allocations:
             // going through the group is expected to add none.
             DONE(nc.Root().GetVaraDouble(0, {0, 1}, {2, 2}));
         },
         {s2, s2, {4 * sizeof(double), "Malloc"}}},
        {"NcGroup::GetVarAttIntArray",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) {
             DONE(nc.Root().GetVarAttIntArray(-1, "ints"));
         },
         {{3 * sizeof(int), "Malloc"}}},
        {"NcGroup::GetVarAttStrings",
         State::kOpen,
         [](NcConverter& nc, std::string& out, const Done& done) {
             DONE(nc.Root().GetVarAttStrings(-1, "tags"));
         },
         {{2 * kPtr, "Malloc"}}},
        {"NcGroup::DefGroup",
         State::kDefine,
         [](NcConverter& nc, std::string&, const Done& done) {
             // "g" takes 2 bytes with its terminator. The group that the call returns is dropped.
             DONE_VOID(nc.Root().DefGroup("g"));
         },
         {{2, "ToUnmanagedCharArray"}},
         true},
        {"NcGroup::DefVar",
         State::kDefine,
         [](NcConverter& nc, std::string&, const Done& done) {
             DONE_VOID(nc.Root().DefVar("temp", NcConverter::NcType::INT, {"y", "x"}));
         },
         {{5, "ToUnmanagedCharArray"}, {8, "NamesToIds"}},
         true},
        {"NcGroup::PutAttText",
         State::kDefine,
         [](NcConverter& nc, std::string&, const Done& done) {
             DONE_VOID(nc.Root().PutAttText("v", "title", "abcdefg"));
         },
         {{6, "ToUnmanagedCharArray"}, {7, "ToUnmanagedCharArray"}},
         true},
        {"NcGroup::PutVaraInt",
         State::kData,
         [](NcConverter& nc, std::string&, const Done& done) {
             DONE_VOID(nc.Root().PutVaraInt("v", {0, 0}, {2, 3}, {1, 2, 3, 4, 5, 6}));
         },
         {s2, s2},
         true},
    };
    // Copies the entries behind the first ones. From here on the table grows through push_back, so
    // no reference to an entry may be kept while it is being built.
    ops.insert(ops.end(), files.begin(), files.end());
// Adds five entries for one numeric type. The attribute one holds a single value and needs no
// allocation, while ints holds three and needs 3 * sizeof(T), or 24 bytes for double. The section
// reads give 2, 3, 5 and 6. The buffer form passes five zeroed elements for four values, so the
// text also shows whether the fifth stayed 0.
#define MV_READS(T, Name)                                                                 \
    ops.push_back({"GetVarAtt" #Name,                                                     \
                   State::kOpen,                                                          \
                   [](NcConverter& nc, std::string& out, const Done& done) {              \
                       DONE(nc.GetVarAtt##Name(0, "one"));                                \
                   },                                                                     \
                   {}});                                                                  \
    ops.push_back({"GetVarAtt" #Name " of several",                                       \
                   State::kOpen,                                                          \
                   [](NcConverter& nc, std::string& out, const Done& done) {              \
                       DONE(nc.GetVarAtt##Name(-1, "ints"));                              \
                   },                                                                     \
                   {{3 * sizeof(T), "Malloc"}}});                                         \
    ops.push_back({"GetVarAtt" #Name "Array",                                             \
                   State::kOpen,                                                          \
                   [](NcConverter& nc, std::string& out, const Done& done) {              \
                       DONE(nc.GetVarAtt##Name##Array(-1, "ints"));                       \
                   },                                                                     \
                   {{3 * sizeof(T), "Malloc"}}});                                         \
    ops.push_back({"GetVara" #Name,                                                       \
                   State::kOpen,                                                          \
                   [](NcConverter& nc, std::string& out, const Done& done) {              \
                       DONE(nc.GetVara##Name(0, {0, 1}, {2, 2}));                         \
                   },                                                                     \
                   {s2, s2, {4 * sizeof(T), "Malloc"}}});                                 \
    ops.push_back({"GetVara" #Name " into a buffer",                                      \
                   State::kOpen,                                                          \
                   [](NcConverter& nc, std::string& out, const Done& done) {              \
                       std::array<T, 5> buf{};                                            \
                       DONE_VOID(nc.GetVara##Name(0, {0, 1}, {2, 2}, std::span<T>(buf))); \
                       out = Fmt(std::vector<T>(buf.begin(), buf.end()));                 \
                   },                                                                     \
                   {s2, s2}});
    // The second argument is pasted into the member names, so Byte gives GetVarAttByte,
    // GetVarAttByteArray and GetVaraByte. It must match the spelling in the library, and the first
    // argument must be the element type of those members, since it sets both the buffer type and
    // the expected sizes.
    MV_READS(std::int8_t, Byte)
    MV_READS(std::uint8_t, UByte)
    MV_READS(std::int16_t, Short)
    MV_READS(std::uint16_t, UShort)
    MV_READS(std::int32_t, Int)
    MV_READS(std::uint32_t, UInt)
    MV_READS(std::int64_t, Int64)
    MV_READS(std::uint64_t, UInt64)
    MV_READS(float, Float)
    MV_READS(double, Double)
#undef MV_READS
    // Strided sections: the stride set, the sets, the result, the block buffer.
#define MV_STRIDED(T, Name)                                                                       \
    ops.push_back({"GetVars" #Name,                                                               \
                   State::kOpen,                                                                  \
                   [](NcConverter& nc, std::string& out, const Done& done) {                      \
                       DONE(nc.GetVars##Name(0, {0, 0}, {2, 2}, {1, 2}));                         \
                   },                                                                             \
                   {{2 * kStride, "Malloc", "StrideArray: RaiseMalloc"},                          \
                    s2,                                                                           \
                    s2,                                                                           \
                    {4 * sizeof(T), "Malloc"},                                                    \
                    {6 * sizeof(T), "Malloc", "ReadStrided: RaiseMalloc"}}});                     \
    ops.push_back({"GetVars" #Name " into a buffer",                                              \
                   State::kOpen,                                                                  \
                   [](NcConverter& nc, std::string& out, const Done& done) {                      \
                       std::array<T, 4> buf{};                                                    \
                       DONE_VOID(nc.GetVars##Name(0, {0, 0}, {2, 2}, {1, 2}, std::span<T>(buf))); \
                       out = Fmt(std::vector<T>(buf.begin(), buf.end()));                         \
                   },                                                                             \
                   {{2 * kStride, "Malloc", "StrideArray: RaiseMalloc"},                          \
                    s2,                                                                           \
                    s2,                                                                           \
                    {6 * sizeof(T), "Malloc", "ReadStrided: RaiseMalloc"}}});                     \
    ops.push_back({"PutVars" #Name,                                                               \
                   State::kData,                                                                  \
                   [](NcConverter& nc, std::string&, const Done& done) {                          \
                       DONE_VOID(nc.PutVars##Name("v", {0, 0}, {2, 2}, {1, 2}, {1, 2, 3, 4}));    \
                   },                                                                             \
                   {{2 * kStride, "Malloc", "StrideArray: RaiseMalloc"}, s2, s2},                 \
                   true});
    MV_STRIDED(std::int8_t, Byte)
    MV_STRIDED(std::uint8_t, UByte)
    MV_STRIDED(std::int16_t, Short)
    MV_STRIDED(std::uint16_t, UShort)
    MV_STRIDED(std::int32_t, Int)
    MV_STRIDED(std::uint32_t, UInt)
    MV_STRIDED(std::int64_t, Int64)
    MV_STRIDED(std::uint64_t, UInt64)
    MV_STRIDED(float, Float)
    MV_STRIDED(double, Double)
#undef MV_STRIDED
    // The writes of every numeric type share one path; each is its own member.
#define MV_WRITES(T, Name)                                                             \
    ops.push_back({"PutVara" #Name,                                                    \
                   State::kData,                                                       \
                   [](NcConverter& nc, std::string&, const Done& done) {               \
                       DONE_VOID(nc.PutVara##Name("v", {0, 1}, {2, 2}, {1, 2, 3, 4})); \
                   },                                                                  \
                   {s2, s2},                                                           \
                   true});                                                             \
    ops.push_back({"PutAtt" #Name,                                                     \
                   State::kDefine,                                                     \
                   [](NcConverter& nc, std::string&, const Done& done) {               \
                       DONE_VOID(nc.PutAtt##Name("v", "range", {1, 2}));               \
                   },                                                                  \
                   {{6, "ToUnmanagedCharArray"}},                                      \
                   true});
    MV_WRITES(std::int8_t, Byte)
    MV_WRITES(std::uint8_t, UByte)
    MV_WRITES(std::uint16_t, UShort)
    MV_WRITES(std::uint32_t, UInt)
    MV_WRITES(std::int64_t, Int64)
    MV_WRITES(std::uint64_t, UInt64)
#undef MV_WRITES
    for (const char* name : {"PutVaraFloat", "PutVaraDouble"}) {
        // Compared as std::string, because == on two const char* would compare addresses and not
        // the text.
        const bool isFloat = std::string(name) == "PutVaraFloat";
        // The flag is captured by value, since the operation runs long after the loop variable is
        // gone. Both forms write the second row of v, starting at {1, 0}, with three values.
        ops.push_back({name,
                       State::kData,
                       [isFloat](NcConverter& nc, std::string&, const Done& done) {
                           if (isFloat) {
                               DONE_VOID(nc.PutVaraFloat("v", {1, 0}, {1, 3}, {1.0F, 2.0F, 3.0F}));
                           } else {
                               DONE_VOID(nc.PutVaraDouble("v", {1, 0}, {1, 3}, {1.0, 2.0, 3.0}));
                           }
                       },
                       {s2, s2},
                       true});
    }
    // Storage, files in memory, renames.
    const auto put = [&ops](const char* name, State setup, OpCase::Op op,
                            std::vector<Alloc> allocs = {}, bool writes = false) {
        // Lets the entries below leave out an empty allocation list and an unset writes flag. The
        // operation and the list come in by value and are moved on, which saves a second copy.
        ops.push_back({name, setup, std::move(op), std::move(allocs), writes});
    };
    put(
        "DefVarQuantize", State::kFloat,
        [](NcConverter& nc, std::string&, const Done& done) {
            // Needs the state with a FLOAT variable: netCDF quantizes only floating-point
            // variables, and v is INT in the other states that define it.
            DONE_VOID(nc.DefVarQuantize("v", Morvane::NcQuantize::GRANULARBR, 4));
        },
        {}, true);
    put("InqVarQuantize", State::kOpen, [](NcConverter& nc, std::string& out, const Done& done) {
        // Here Fmt is part of the macro's argument, so it runs before done(), unlike in DONE. The
        // same holds for the inquiries below that pick one member out of a returned struct.
        DONE_VOID(const auto q = nc.InqVarQuantize(1); out = Fmt(static_cast<int>(q.mode)));
    });
    put(
        "DefVarSzip", State::kDefine,
        [](NcConverter& nc, std::string&, const Done& done) {
            DONE_VOID(nc.DefVarSzip("v", 4, 2));
        },
        {}, true);
    put(
        "DefVarFilter", State::kDefine,
        [](NcConverter& nc, std::string&, const Done& done) {
            DONE_VOID(nc.DefVarFilter("v", 3, {}));
        },
        {}, true);
    put("FilterAvailable", State::kOpen,
        [](NcConverter& nc, std::string& out, const Done& done) { DONE(nc.FilterAvailable(307)); });
    put("InqVarDeflate", State::kOpen, [](NcConverter& nc, std::string& out, const Done& done) {
        // d is written with a _DeflateLevel of 1, so the text should be "1".
        DONE_VOID(const auto d = nc.InqVarDeflate(1); out = Fmt(d.level));
    });
    put("InqVarChunking", State::kOpen,
        [](NcConverter& nc, std::string& out, const Done& done) {
            // d has one dimension and a chunk size of 2; the 8 bytes expected are that single
            // chunk size.
            DONE_VOID(out = Fmt(nc.InqVarChunking(1).sizes));
        },
        {{8, "Malloc"}});
    put("InqVarFilters", State::kOpen,
        [](NcConverter& nc, std::string& out, const Done& done) {
            // The size is checked first because f[0] on an empty vector is undefined. The 4 bytes
            // expected are one 32-bit parameter of the one filter. With any other number of
            // filters the text is empty and so differs from the expected one.
            DONE_VOID(const auto f = nc.InqVarFilters(1);
                      out = Fmt(f.size() == 1 ? f[0].params : std::vector<std::uint32_t>()));
        },
        {{sizeof(Morvane::NcFilter), "Malloc"}, {4, "Malloc"}});
    put("InqVarEndian", State::kOpen, [](NcConverter& nc, std::string& out, const Done& done) {
        DONE_VOID(out = Fmt(static_cast<int>(nc.InqVarEndian(0))));
    });
    put("SetVarChunkCache", State::kOpen, [](NcConverter& nc, std::string&, const Done& done) {
        DONE_VOID(nc.SetVarChunkCache(1, 1 << 20, 101, 0.5F));
    });
    put("InqVarChunkCache", State::kOpen, [](NcConverter& nc, std::string& out, const Done& done) {
        DONE_VOID(out = Fmt(nc.InqVarChunkCache(1).slots));
    });
    // The image is read by the first (reference) run, outside the failures.
    auto image = std::make_shared<std::vector<std::byte>>();
    put("OpenMemory", State::kClosed,
        [image, p = dir + "/r.nc"](NcConverter& nc, std::string& out, const Done& done) {
            // Fills the image on the first call only. The shared_ptr is captured by value, so
            // every copy of this entry works on the same vector, and the vector lives as long as
            // one of those copies does. Later calls skip the file read and its growing vector.
            if (image->empty()) {
                std::ifstream in(p, std::ios::binary);
                for (auto it = std::istreambuf_iterator<char>(in);
                     it != std::istreambuf_iterator<char>(); ++it) {
                    image->push_back(static_cast<std::byte>(*it));
                }
            }
            // The count is taken after done() and shows that the image was opened as a readable
            // file with its three variables.
            DONE_VOID(nc.OpenMemory("r.nc", *image));
            out = Fmt(nc.InqVarCount());
        });
    put("CreateInMemory", State::kClosed, [](NcConverter& nc, std::string&, const Done& done) {
        DONE_VOID(nc.CreateInMemory("m.nc", Morvane::NcFormat::NETCDF4));
    });
    put("CloseToMemory", State::kMemory,
        [](NcConverter& nc, std::string& out, const Done& done) {
            // Only the size of the image goes into the text. Of the expected 120 bytes 24 are the
            // six 4-byte ints of v, which leaves 96 for the header. Changing a name, a dimension
            // or the type in the kMemory state changes that sum.
            DONE_VOID(out = Fmt(nc.CloseToMemory().size()));
        },
        {{kMemoryImage, "Malloc"}});
    put(
        "RenameVar", State::kDefine,
        [](NcConverter& nc, std::string&, const Done& done) {
            // Only the new name is expected to be copied: 5 bytes for "temp", and none listed for
            // "v".
            DONE_VOID(nc.RenameVar("v", "temp"));
        },
        {{5, "ToUnmanagedCharArray"}}, true);
    put(
        "RenameDim", State::kDefine,
        [](NcConverter& nc, std::string&, const Done& done) {
            DONE_VOID(nc.RenameDim("x", "lon"));
        },
        {{4, "ToUnmanagedCharArray"}}, true);
    put(
        "RenameAtt", State::kFloat,
        [](NcConverter& nc, std::string&, const Done& done) {
            // Both attribute names are copied, the old one with 6 bytes and the new one with 5.
            // The state must already have the attribute, which is why it is kFloat and not
            // kDefine.
            DONE_VOID(nc.RenameAtt("v", "units", "unit"));
        },
        {{6, "ToUnmanagedCharArray"}, {5, "ToUnmanagedCharArray"}}, true);
    put(
        "DelAtt", State::kFloat,
        [](NcConverter& nc, std::string&, const Done& done) { DONE_VOID(nc.DelAtt("v", "units")); },
        {{6, "ToUnmanagedCharArray"}}, true);
    return ops;
}

// The base class goes first because Path is used right after it. Both source files are made anew
// for each test.
void OperationsTest::SetUp() {
    TempDirTest::SetUp();
    NcgenText(kReadCdl, Path("r.nc"));
    NcgenText(kReadTextCdl, Path("rt.nc"));
    // Measured on r.nc, so that file must exist by now. HeapAllowance multiplies this figure by
    // the number of opens, including those of rt.nc.
    openCost = NetcdfOpenHeapCost(Path("r.nc"));
}

// Expects a converter with no file open and leaves it in the given state. The states that open an
// existing file count it in opens, which feeds HeapAllowance; those that create one do not. The
// created w.nc takes the place of the one from an earlier call, so only one converter may work on
// it at a time.
void OperationsTest::Prepare(NcConverter& nc, State setup) {
    switch (setup) {
        case State::kOpen:
            ++opens;
            nc.Open(Path("r.nc"));
            break;
        case State::kOpenText:
            ++opens;
            nc.Open(Path("rt.nc"));
            break;
        case State::kClosed:
            ++opens;
            nc.Open(Path("r.nc"));
            // Leaves an object that has had a file and closed it. Compress() takes no path, so it
            // depends on this earlier use.
            nc.Close(false);
            break;
        case State::kDefine:
        case State::kData:
            nc.Create(Path("w.nc"));
            nc.DefDim("y", 2);
            nc.DefDim("x", 3);
            nc.DefVar("v", NcConverter::NcType::INT, {"y", "x"});
            // The two states share their definitions and differ in this step alone: kDefine stays
            // in define mode, and kData is ready for values.
            if (setup == State::kData) nc.EndDef();
            break;
        case State::kFloat:
            nc.Create(Path("w.nc"));
            nc.DefDim("y", 2);
            nc.DefDim("x", 3);
            nc.DefVar("v", NcConverter::NcType::FLOAT, {"y", "x"});
            // Gives the rename and delete entries an attribute to work on.
            nc.PutAttText("v", "units", "m");
            break;
        // CLASSIC matters here, because the size expected by the CloseToMemory entry is that of a
        // classic image of exactly this content.
        case State::kMemory:
            nc.CreateInMemory("m.nc", Morvane::NcFormat::CLASSIC);
            nc.DefDim("y", 2);
            nc.DefDim("x", 3);
            nc.DefVar("v", NcConverter::NcType::INT, {"y", "x"});
            nc.EndDef();
            break;
        case State::kText:
            // Text and strings beside: nccopy -d cannot copy this file.
            nc.Create(Path("w.nc"));
            nc.DefDim("x", 3);
            nc.DefVar("c", NcConverter::NcType::CHAR, {"x"});
            nc.DefVar("s", NcConverter::NcType::STRING, {"x"});
            nc.DefVar("v", NcConverter::NcType::INT, {"x"});
            nc.EndDef();
            break;
    }
}

// Upper bound for heap growth in the second round, in proportion to the files opened in it. With
// an openCost of 1000 bytes and 200 opens it is 1.25 * 1000 * 200 + 65536 = 315536 bytes.
std::size_t OperationsTest::HeapAllowance() const {
    // The quarter on top absorbs variation between opens, and the fixed 64 KiB covers growth that
    // does not depend on them, so the bound is above zero even when opens is 0.
    return static_cast<std::size_t>(1.25 * openCost * opens) + std::size_t{64} * 1024;
}

// Produces what an undisturbed run gives, for a body to compare with. For a writing entry it makes
// w.nc twice, once without the operation and once with it, so that a body can tell an untouched
// file from a changed one. For other entries both dumps stay empty.
OperationsTest::Expected OperationsTest::Reference(const OpCase& c) {
    Expected ref;
    if (c.writes) {
        // The inner scope ends this converter before the next one creates the same w.nc again.
        NcConverter nc;
        Prepare(nc, c.setup);
        // The file has to be closed before the dump, so that everything is on disk. It also ends
        // define mode for the states that are still in it.
        nc.Close(false);
        ref.fileWithout = NcDumpBody(Path("w.nc"));
    }
    NcConverter nc;
    Prepare(nc, c.setup);
    // An empty done: nothing is to be stopped or measured in this run.
    c.op(nc, ref.result, [] {});
    // Some operations have closed the converter themselves, among them Close and CloseToMemory, so
    // Close(false) has to accept a converter that has no file open.
    nc.Close(false);
    if (c.writes) ref.fileWith = NcDumpBody(Path("w.nc"));
    return ref;
}
// The first round lets storage that is made once and kept come into being, such as the image of
// the OpenMemory entry; only the second is measured for heap growth. The body gets a reference
// result that lives just for the call, so it must not keep a pointer to it.
OperationsTest::Leaks OperationsTest::RunTwice(
    const std::vector<OpCase>& ops,
    const std::function<void(const OpCase& c, const Expected& ref, bool firstRound)>& body) {
    Leaks leaks;
    // Taken before both rounds, unlike the heap figure: no descriptor may stay open from either
    // one.
    leaks.fdsBefore = OpenFdCount();
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            leaks.heapBefore = HeapInUse();
            // Set back together with the heap figure, so that the allowance counts only the opens
            // made between the two measurements.
            opens = 0;
        }
        for (const OpCase& c : ops) {
            SCOPED_TRACE(c.name);
            // Reference runs before the body is entered, so its opens count as well, and the body
            // finds the files that the reference run left.
            body(c, Reference(c), round == 0);
            // A fatal failure in the body only leaves the body itself, so it is checked here to
            // stop the loops. The figures returned then are incomplete, and the checks below are
            // skipped.
            if (HasFatalFailure()) return leaks;
        }
    }
    leaks.heapAfter = HeapInUse();
    leaks.fdsAfter = OpenFdCount();
    // Descriptors must match exactly, as no allowance is made for them.
    EXPECT_EQ(leaks.fdsAfter, leaks.fdsBefore);
    // The heap only has to stay below a bound, since each open may keep some memory. The figures
    // go into the message so that growth can be set against the number of opens.
    EXPECT_LT(leaks.heapAfter, leaks.heapBefore + HeapAllowance())
        << "heap grew from " << leaks.heapBefore << " to " << leaks.heapAfter << " over " << opens
        << " opens of " << openCost << " bytes each";
    return leaks;
}

}  // namespace mvtest
