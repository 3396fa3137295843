// The library's internal modules that raise nothing, tested from tables
// without netCDF: the measures of a section and the path rules.
#include "TestSupport.h"

#include "Paths.h"
#include "Sizes.h"

#include <climits>
#include <cstdint>
#include <vector>

using Morvane::MeasureSection;
using Morvane::SectionMeasure;
namespace paths = Morvane::paths;

namespace {

// Width of std::size_t, on which two expected results below depend. A negative count widens to a
// huge unsigned factor, and whether the product then fits differs between 8-byte and 4-byte
// targets.
constexpr bool kWide = sizeof(std::size_t) == 8;

// Each row feeds one count set and element size to MeasureSection and checks all five results. The
// count and bytes fields are the products cut to 32 bits, exactBytes is held at 64 bits, and
// transfer is the product of the counts taken as unsigned sizes.
TEST(Sizes, MeasureSectionFromTheCountSet) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> counts;
        std::int32_t elementSize;
        std::int32_t count;
        std::int32_t bytes;
        std::int64_t exactBytes;
        bool transferFits;
        std::uint64_t transfer;  // when it fits
    };
    // The last row shows the widths parting. INT32_MAX * INT32_MAX * 4 is 2^64 - 2^34 + 4, so it
    // still fits an unsigned 64-bit transfer, its low 32 bits give a count of 4 and 4 * 8 = 32
    // bytes, while exactBytes pins to INT64_MIN because the 64-bit signed product is negative. In
    // the row before it, 65536 to the fourth power is 2^64, which wraps to 0 and pins to
    // INT64_MAX.
    const std::vector<Case> cases = {
        {"no entries: a scalar", {}, 4, 1, 4, 4, true, 1},
        {"two by three ints", {2, 3}, 4, 6, 24, 24, true, 6},
        {"a zero entry ends the transfer", {0, -5}, 8, 0, 0, 0, true, 0},
        {"negative entry",
         {2, -3},
         4,
         -6,
         -24,
         -24,
         !kWide,
         kWide ? 0 : 2 * std::uint64_t{0xFFFFFFFD}},
        {"negative entries with a positive product",
         {-1, -2},
         4,
         2,
         8,
         8,
         !kWide,
         kWide ? 0 : std::uint64_t{0xFFFFFFFF} * std::uint64_t{0xFFFFFFFE}},
        {"2^31 bytes wrap negative",
         {268435456},
         8,
         268435456,
         INT32_MIN,
         2147483648LL,
         true,
         268435456},
        {"2^32 values wrap to none", {65536, 65536}, 1, 0, 0, 4294967296LL, true, 4294967296ULL},
        {"past 64 bits, wrapped to 0 there",
         {65536, 65536, 65536, 65536},
         1,
         0,
         0,
         INT64_MAX,
         false,
         0},
        {"past 64 bits, wrapped negative there",
         {INT32_MAX, INT32_MAX, 4},
         8,
         4,
         32,
         INT64_MIN,
         true,
         std::uint64_t{INT32_MAX} * INT32_MAX * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SectionMeasure m = MeasureSection(c.counts, c.elementSize);
        EXPECT_EQ(m.count, c.count);
        EXPECT_EQ(m.bytes, c.bytes);
        EXPECT_EQ(m.exactBytes, c.exactBytes);
        EXPECT_EQ(m.transferFits, c.transferFits);
        if (c.transferFits) {
            EXPECT_EQ(m.transfer, c.transfer);
        }
    }
}

// Only the first character matters: a leading dash, space or tab gets "./" in front, while a dash
// after a slash is left alone. The empty path stays empty and does not turn into "./", the current
// directory.
TEST(Paths, OperandsNetcdfAndTheUtilityReadAsTheSameFile) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"out.nc", "out.nc"},         {"-d9.nc", "./-d9.nc"}, {" lead.nc", "./ lead.nc"},
        {"\tlead.nc", "./\tlead.nc"}, {"/abs/-x", "/abs/-x"}, {"", ""},
        {"d/-x.nc", "d/-x.nc"},
    };
    for (const auto& [path, operand] : cases) EXPECT_EQ(paths::AsOperand(path), operand) << path;
}

// The mark goes before the last dot, so "run.1.nc" keeps its inner dot. A name that ends in a dot
// loses it, and one that starts with its only dot has an empty stem.
TEST(Paths, TemporaryNameAndSplit) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"out.nc", "out_TMP.nc"}, {"run.1.nc", "run.1_TMP.nc"}, {"data", "data_TMP"},
        {"data.", "data_TMP"},    {".nc", "_TMP.nc"},
    };
    for (const auto& [name, tmp] : names) EXPECT_EQ(paths::TemporaryName(name), tmp) << name;

    // The directory keeps its trailing slash, so dir + name always gives the path back, even for
    // "/out.nc" and for a path that ends in a slash.
    const std::vector<std::tuple<std::string, std::string, std::string>> splits = {
        {"out.nc", "", "out.nc"},
        {"sub/out.nc", "sub/", "out.nc"},
        {"/out.nc", "/", "out.nc"},
        {"a/b/", "a/b/", ""},
    };
    for (const auto& [path, dir, name] : splits) {
        const paths::Split s = paths::SplitPath(path);
        EXPECT_EQ(s.dir, dir) << path;
        EXPECT_EQ(s.name, name) << path;
    }
}

TEST(Paths, PrivateDirectoryNameFitsAndKeepsCharactersWhole) {
    EXPECT_EQ(paths::PrivateDirTemplate("d/", "out.nc", 255), "d/.out.nc.XXXXXX");
    EXPECT_EQ(paths::PrivateDirTemplate("", "out.nc", 255), ".out.nc.XXXXXX");
    const std::string longName(300, 'n');
    // A dot in front and ".XXXXXX" behind take 8 of the 255 bytes, which leaves 247 for the name.
    // Only the name is shortened, as the suffix has to survive whole.
    const std::string t = paths::PrivateDirTemplate("", longName, 255);
    EXPECT_EQ(t.size(), 255u);
    EXPECT_EQ(t, "." + std::string(247, 'n') + ".XXXXXX");
    // A cut that would fall inside a two-byte character keeps it out.
    const std::string umlauts = std::string(246, 'a') + "\xC3\x84" + "bc";
    // The 247-byte limit would keep the first byte of the two-byte character and drop the second.
    // The cut moves back to 246, so the result is 254 bytes long, one short of the limit.
    EXPECT_EQ(paths::PrivateDirTemplate("", umlauts, 255), "." + std::string(246, 'a') + ".XXXXXX");
}

// A colon alone or a double slash alone does not make a URL, as both occur in ordinary file names.
TEST(Paths, UrlsAreNoLocalFiles) {
    EXPECT_TRUE(paths::IsUrl("file:///data/run.zarr#mode=nczarr,file"));
    EXPECT_TRUE(paths::IsUrl("https://example.org/dap/x.nc"));
    EXPECT_FALSE(paths::IsUrl("/data/run:1.nc"));
    EXPECT_FALSE(paths::IsUrl("a//b.nc"));
}

// The bytes around the letter range and the separators (the compression
// tests put the forms to nc_create itself).
TEST(Paths, WhatNetcdfWouldRewrite) {
    // A backslash anywhere counts. Otherwise it takes exactly one ASCII letter at the start, then
    // a colon, then a slash or the end: "c:" matches, but "C:x.nc" and "cc:/x" do not. The
    // characters @ [ ` { are the direct neighbours of A, Z, a and z, so they catch a range that is
    // off by one.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a\\b.nc", true}, {"x\\", true},      {"c:", true},           {"c:/x", true},
        {"Z:/x", true},    {"a:\\x", true},    {"C:x.nc", false},      {"@:/x", false},
        {"[:/x", false},   {"`:/x", false},    {"{:/x", false},        {"1:/x", false},
        {"cc:/x", false},  {":/x", false},     {"c", false},           {"", false},
        {"/c:/x", false},  {"//srv/x", false}, {"\xC3\xA9:/x", false},
    };
    for (const auto& [path, rewritten] : cases)
        EXPECT_EQ(paths::NetcdfRewrites(path), rewritten) << path;
}

}  // namespace
