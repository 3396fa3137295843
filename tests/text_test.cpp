// How text crosses between callers (UTF-8) and netCDF under different
// process and thread locales. Files are checked through netCDF's C interface
// and the directory listing, whose names are raw bytes.
#include "TestSupport.h"

#include <netcdf.h>

#include <clocale>
#include <filesystem>
#include <locale.h>
#include <stdexcept>
#include <string_view>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;
using Type = NcConverter::NcType;

namespace {

// The locale names are passed to setlocale and newlocale as they stand, so a test that uses one is
// skipped on a machine where it is not installed.
constexpr const char* kLatin1 = "de_DE.ISO-8859-1";
constexpr const char* kUtf8 = "en_US.UTF-8";
// U+FFFD, the replacement character, as its three UTF-8 bytes. It is a string_view, so it has to
// be turned into a std::string before it can be joined with +.
constexpr std::string_view kFffd = "\xEF\xBF\xBD";
// "Ä" (C3 84 in UTF-8) read as Latin-1: U+00C3 U+0084.
constexpr const char* kAumlAsLatin1 = "\xC3\x83\xC2\x84";

// Sets the process locale and, optionally, a locale of the calling thread;
// puts both back when it ends.
class LocaleScope {
public:
    // The tests change the process's locale only while no other thread runs.
    // NOLINTBEGIN(concurrency-mt-unsafe)
    LocaleScope()
        : process_(std::setlocale(LC_ALL, nullptr)),
          thread_(uselocale(static_cast<locale_t>(nullptr))) {}
    // The order matters: the thread goes back to its former locale first, because freeing a locale
    // that a thread still uses is undefined. Only then is the owned one freed and the process
    // locale restored by name.
    ~LocaleScope() {
        uselocale(thread_);
        if (own_ != static_cast<locale_t>(nullptr)) freelocale(own_);
        std::setlocale(LC_ALL, process_.c_str());
    }
    // A copy would free the same locale_t a second time.
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

    // False when the locale is not installed (scripts/install-deps.sh makes them).
    [[nodiscard]] bool Set(const char* process, const char* thread = nullptr) {
        // A failed setlocale changes nothing. If the thread locale fails further down, the process
        // locale has already been switched, and the destructor puts it back.
        if (std::setlocale(LC_ALL, process) == nullptr) return false;
        // Without a thread locale the thread is tied to the global one, so that the process locale
        // just set takes effect even if an earlier call had given the thread its own.
        if (thread == nullptr) {
            uselocale(LC_GLOBAL_LOCALE);
            return true;
        }
        const locale_t loc = newlocale(LC_ALL_MASK, thread, static_cast<locale_t>(nullptr));
        if (loc == static_cast<locale_t>(nullptr)) return false;
        // The new locale is installed before the previous one is freed, so a second call on the
        // same scope never frees the locale in use.
        uselocale(loc);
        if (own_ != static_cast<locale_t>(nullptr)) freelocale(own_);
        own_ = loc;
        return true;
    }
    // NOLINTEND(concurrency-mt-unsafe)

private:
    // A copy of the text, because a later setlocale may overwrite the string it returned.
    std::string process_;
    // May be LC_GLOBAL_LOCALE, which uselocale reports for a thread without its own locale and
    // accepts back unchanged.
    locale_t thread_;
    // Null until Set makes a thread locale. A later Set without one leaves it allocated for the
    // destructor to free.
    locale_t own_ = static_cast<locale_t>(nullptr);
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: it has to
// end the test body itself. Inside a loop it therefore also gives up the remaining rounds, and it
// fits only functions returning void.
#define SET_LOCALES(scope, ...) \
    if (!(scope).Set(__VA_ARGS__)) GTEST_SKIP() << "locale not installed: " #__VA_ARGS__

std::string Describe(const char* process, const char* thread) {
    return std::string("process ") + process +
           (thread != nullptr ? std::string(", thread ") + thread : "");
}

class TextTest : public TempDirTest {
protected:
    // A file whose dimension, variable and attributes are all named "Ä",
    // plus attributes "x?" = 9 and "t?" = "q" that "€" names look up in
    // Latin-1.
    std::string NamesFile() {
        std::string path = Path("names.nc");
        LocaleScope scope;
        // This function returns a string, so the fatal and skipping macros, which return nothing,
        // can not be used here. "C" exists on every system.
        EXPECT_TRUE(scope.Set("C"));
        NcConverter nc;
        nc.Create(path);
        nc.DefDim("Ä", 1);
        nc.DefVar("Ä", Type::INT, {"Ä"});
        nc.PutAttInt(NcConverter::NcGlobal, "Ä", {1});
        nc.PutAttInt("Ä", "Ä", {2});
        // The question mark is a literal character here. Under Latin-1 "€" has no form and becomes
        // "?", so a look-up of "x€" arrives at this attribute and reads 9.
        nc.PutAttInt(NcConverter::NcGlobal, "x?", {9});
        nc.PutAttText(NcConverter::NcGlobal, "t?", "q");
        nc.Close(false);
        return path;
    }
};

}  // namespace

TEST_F(TextTest, NamesAndAttributeTextAreWrittenAsUtf8InEveryLocale) {
    const std::string path = Path("u.nc");
    // The rounds share one path, so from the second on Create has to replace the file left by the
    // round before. The expected bytes do not depend on the locale.
    for (const char* process : {"C", kUtf8, kLatin1}) {
        SCOPED_TRACE(process);
        LocaleScope scope;
        SET_LOCALES(scope, process);
        NcConverter nc;
        nc.Create(path);
        nc.DefDim("Ä", 1);
        nc.DefVar("Ä", Type::INT, {"Ä"});
        nc.PutAttText("Ä", "Ä", "Ä€");
        // The explicit length carries the text past its NUL; built from the literal alone, the
        // view would end after "a".
        nc.PutAttText(NcConverter::NcGlobal, "nul", std::string_view("a\0b", 3));
        nc.PutAttText(NcConverter::NcGlobal, "empty", "");
        nc.PutAttInt(NcConverter::NcGlobal, "Ä", {1});
        nc.Close(false);

        const std::vector<NcDimInfo> dims = NcDims(path);
        ASSERT_EQ(dims.size(), 1u);
        EXPECT_EQ(dims[0].name, "\xC3\x84");
        const std::vector<NcVarInfo> vars = NcVars(path);
        ASSERT_EQ(vars.size(), 1u);
        EXPECT_EQ(vars[0].name, "\xC3\x84");
        const NcAttInfo text = NcInqAtt(path, "\xC3\x84", "\xC3\x84");
        EXPECT_EQ(text.type, NC_CHAR);
        // Two bytes for "Ä" and three for "€". Latin-1 has no "€", so a conversion to the
        // process's character set would show up here in the last round.
        EXPECT_EQ(text.bytes, "\xC3\x84\xE2\x82\xAC");
        EXPECT_EQ(NcInqAtt(path, "", "nul").bytes, std::string("a\0b", 3));
        const NcAttInfo empty = NcInqAtt(path, "", "empty");
        // The status is checked as well as the length, because a missing attribute could also show
        // a length of 0.
        EXPECT_EQ(empty.status, NC_NOERR);
        EXPECT_EQ(empty.len, 0u);
        EXPECT_EQ(NcInqAtt(path, "", "\xC3\x84").type, NC_INT);
    }
}

// The thread's locale decides when there is one, and the process's otherwise. "Ä" is the single
// byte C4 under a Latin-1 thread in a "C" process, but stays C3 84 under a UTF-8 thread in a
// Latin-1 process.
TEST_F(TextTest, FilePathFollowsTheCallingThreadsCharacterSet) {
    const struct {
        const char* process;
        const char* thread;
        std::string path;
        std::string onDisk;
    } cases[] = {
        {kLatin1, nullptr, "Ä.nc", "\xC4.nc"},
        {kLatin1, nullptr, "x€.nc", "x?.nc"},  // no Latin-1 form: the default character
        {"C", kLatin1, "Ä.nc", "\xC4.nc"},
        {kLatin1, kUtf8, "Ä.nc", "\xC3\x84.nc"},
        {kLatin1, "POSIX", "Ä.nc", "\xC3\x84.nc"},
        {"C", nullptr, "Ä€.nc", "Ä€.nc"},
        {"C", nullptr, "\xFF.nc", "\xFF.nc"},  // C counts as UTF-8: bytes pass unchanged
        {kUtf8, nullptr, "Ä€.nc", "Ä€.nc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.process, c.thread) + ", " + c.path);
        LocaleScope scope;
        SET_LOCALES(scope, c.process, c.thread);
        NcConverter nc;
        nc.Create(Path(c.path));
        nc.DefDim("x", 1);
        nc.Close(false);
        // Compares the whole listing, so a second file under another spelling of the name would
        // fail the test too.
        EXPECT_EQ(Entries(), std::vector<std::string>{c.onDisk});
        // Opening by the same UTF-8 path shows that Open converts it just as Create did; otherwise
        // the file would not be found.
        nc.Open(Path(c.path));
        EXPECT_EQ(nc.InqDimCount(), 1);
        nc.Close(false);
        // Removed by its raw name on disk, since std::filesystem does not apply the library's
        // conversion. A leftover would appear in the next case's listing.
        std::filesystem::remove(Path(c.onDisk));
    }
}

TEST_F(TextTest, InvalidUtf8PathInNonUtf8LocaleRaisesBeforeNetcdf) {
    // In order: a byte that never occurs in UTF-8, a lead byte followed by ".", a lead byte at the
    // end, the surrogate U+D800, an overlong NUL, and a value above U+10FFFF (F5 80 80 80 would be
    // 0x140000).
    const char* bad[] = {"\xFF.nc",         "a\xC3.nc",    "\xC3",
                         "\xED\xA0\x80.nc", "\xC0\x80.nc", "\xF5\x80\x80\x80.nc"};
    for (const char* thread : {static_cast<const char*>(nullptr), kLatin1}) {
        SCOPED_TRACE(thread != nullptr ? "thread locale" : "process locale");
        LocaleScope scope;
        // Latin-1 is in force in both rounds, once through the process and once through the thread
        // over a "C" process, so the refusal must follow the same character set as the conversion
        // of valid paths.
        SET_LOCALES(scope, thread != nullptr ? "C" : kLatin1, thread);
        NcConverter nc;
        // A file is held before the bad paths are tried, to show that a refused Create or Open
        // does not close it or put another in its place.
        nc.Create(Path("held.nc"));
        nc.DefDim("x", 1);
        for (const char* path : bad) {
            EXPECT_THROW(nc.Create(Path(path)), std::invalid_argument);
            EXPECT_THROW(nc.Open(Path(path)), std::invalid_argument);
            // A name is no path: its invalid bytes are looked up as U+FFFD,
            // which Latin-1 has no form for.
            EXPECT_THAT(
                Catch([&] { nc.InqGlobalAttType(path); }),
                IsNcException(Code::NC_ERR, NC_ENOTATT,
                              NcText(NC_ENOTATT, "variable '-1' attribute '" + std::string(path) +
                                                     "' can not inquire attribute type."),
                              "InqVarAttType"));
        }
        // The file held before is still held, in define mode.
        nc.DefDim("y", 1);
        nc.Close(false);
        EXPECT_EQ(Entries(), std::vector<std::string>{"held.nc"});
        // "x" from before the refusals and "y" from after them are in the same file. The listing
        // above shows that no bad path created anything.
        EXPECT_EQ(NcDims(Path("held.nc")).size(), 2u);
        std::filesystem::remove(Path("held.nc"));
    }
}

// Bytes that are not valid UTF-8 in a name reach netCDF as U+FFFD, written
// and looked up alike; the name tables keep the names as passed.
TEST_F(TextTest, InvalidUtf8InNamesBecomesReplacementCharacters) {
    const std::string path = Path("bad.nc");
    const std::string r(kFffd);
    // Latin-1 is left out because look-ups there turn U+FFFD into "?" and would not meet the
    // stored names.
    for (const char* process : {"C", kUtf8}) {
        SCOPED_TRACE(process);
        LocaleScope scope;
        SET_LOCALES(scope, process);
        NcConverter nc;
        nc.Create(path);
        nc.DefDim("d\xFF", 3);
        nc.DefVar("v\x80", Type::INT, {"d\xFF"});
        nc.PutAttInt("v\x80", "a\xFF", {5});
        nc.PutAttShort("v\x80", "s\xC3", {6});
        // Each of the three bytes is invalid on its own, so the stored name is three U+FFFD. By
        // contrast "\xE2\x82" below is one cut-off sequence and becomes a single one.
        nc.PutAttFloat(NcConverter::NcGlobal, "\xED\xA0\x80", {1.5F});
        nc.PutAttDouble(NcConverter::NcGlobal, "x\xC0\xAF", {2.5});
        nc.PutAttText(NcConverter::NcGlobal, "t\xE2\x82", "q");
        // Any invalid byte in the same place is the same U+FFFD.
        EXPECT_THAT(Catch([&] { nc.DefDim("d\xFE", 1); }),
                    IsNcException(Code::NC_ERR, NC_ENAMEINUSE, NcText(NC_ENAMEINUSE), "DefDim"));
        // "v\x80" is already stored as "v" plus U+FFFD, so this valid spelling collides with it
        // inside netCDF although the library's table does not know it.
        EXPECT_THAT(Catch([&] { nc.DefVar("v" + r, Type::INT, {}); }),
                    IsNcException(Code::NC_ERR, NC_ENAMEINUSE, NcText(NC_ENAMEINUSE), "DefVar"));
        // Three spellings reach one attribute: FF, 80 and a genuine U+FFFD all give the same
        // stored name.
        EXPECT_EQ(nc.GetVarAttInt(0, "a\xFF"), 5);
        EXPECT_EQ(nc.GetVarAttInt(0, "a\x80"), 5);
        EXPECT_EQ(nc.GetVarAttInt(0, "a" + r), 5);
        EXPECT_EQ(nc.GetVarAttShortArray(0, "s\xC3"), std::vector<std::int16_t>{6});
        EXPECT_EQ(nc.InqVarAttType(0, "s\xC3"), NC_SHORT);
        EXPECT_EQ(nc.InqGlobalAttType("\xED\xA0\x80"), NC_FLOAT);
        EXPECT_EQ(nc.GetVarAttDouble(-1, "x\xC0\xAF"), 2.5);
        EXPECT_EQ(nc.GetGlobalAttString("t\xE2\x82"), "q");
        EXPECT_EQ(nc.GetVarAttStrings(-1, "t\xE2\x82"), std::vector<std::string>{"q"});
        // Names asked for by index come from netCDF and so show the stored form, not the bytes
        // passed to DefDim.
        EXPECT_EQ(nc.InqDimName(0), "d" + r);
        EXPECT_EQ(nc.InqVarName(0), "v" + r);
        EXPECT_EQ(nc.InqVarAttName(0, 0), "a" + r);
        // The tables answer the names as passed, not their stored form.
        EXPECT_THAT(Catch([&] { nc.PutAttInt("v" + r, "b", {1}); }),
                    IsNcException(Code::NATIVE_ERR, 0, Missing("v" + r), "GetId"));
        EXPECT_THAT(Catch([&] { nc.DefVar("w", Type::INT, {"d" + r}); }),
                    IsNcException(Code::NATIVE_ERR, 0, Missing("d" + r), "GetId"));
        nc.EndDef();
        // The variable has to be named with its original byte, since the table would not find the
        // stored form.
        nc.PutVaraInt("v\x80", {0}, {3}, {1, 2, 3});
        nc.Close(false);

        // Still one dimension and, below, one variable: the refused definitions left nothing
        // behind.
        ASSERT_EQ(NcDims(path).size(), 1u);
        EXPECT_EQ(NcDims(path)[0].name, "d" + r);
        ASSERT_EQ(NcVars(path).size(), 1u);
        EXPECT_EQ(NcVars(path)[0].name, "v" + r);
        EXPECT_EQ(NcInqAtt(path, "v" + r, "a" + r).type, NC_INT);
        EXPECT_EQ(NcInqAtt(path, "v" + r, "s" + r).type, NC_SHORT);
        EXPECT_EQ(NcInqAtt(path, "", r + r + r).type, NC_FLOAT);
        EXPECT_EQ(NcInqAtt(path, "", "x" + r + r).type, NC_DOUBLE);
        EXPECT_EQ(NcInqAtt(path, "", "t" + r).bytes, "q");
        EXPECT_EQ(NcReadInts(path, "v" + r), (std::vector<int>{1, 2, 3}));
    }
}

TEST_F(TextTest, EmptyPathIsLeftToNetcdf) {
    // NC_ERR with netCDF's own status is expected in both locales, not std::invalid_argument, so
    // the path conversion has to let this path through.
    for (const char* process : {"C", kLatin1}) {
        SCOPED_TRACE(process);
        LocaleScope scope;
        SET_LOCALES(scope, process);
        NcConverter nc;
        // netCDF takes it for a URL that it cannot parse.
        EXPECT_THAT(Catch([&] { nc.Create(""); }),
                    IsNcException(Code::NC_ERR, NC_EURL, NcText(NC_EURL), "Create"));
        EXPECT_THAT(Catch([&] { nc.Open(""); }),
                    IsNcException(Code::NC_ERR, NC_EURL, NcText(NC_EURL), "Open"));
    }
}

// Unlike file paths, names read back ignore the thread's locale. A Latin-1 process takes the
// stored bytes C3 84 for two characters and returns them as four bytes of UTF-8, even under a
// UTF-8 thread.
TEST_F(TextTest, NamesReadBackFollowTheProcessCharacterSet) {
    const std::string path = NamesFile();
    const struct {
        const char* process;
        const char* thread;
        const char* name;
    } cases[] = {
        {"C", nullptr, "Ä"}, {kUtf8, nullptr, "Ä"},           {kLatin1, nullptr, kAumlAsLatin1},
        {"C", kLatin1, "Ä"}, {kLatin1, kUtf8, kAumlAsLatin1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.process, c.thread));
        LocaleScope scope;
        SET_LOCALES(scope, c.process, c.thread);
        NcConverter nc;
        nc.Open(path);
        EXPECT_EQ(nc.InqDimName(0), c.name);
        EXPECT_EQ(nc.InqVarName(0), c.name);
        EXPECT_EQ(nc.InqGlobalAttName(0), c.name);
        EXPECT_EQ(nc.InqVarAttName(0, 0), c.name);
    }
}

TEST_F(TextTest, AttributeReadNamesFollowTheProcessCharacterSet) {
    const std::string path = NamesFile();
    for (const char* thread : {static_cast<const char*>(nullptr), kLatin1}) {
        SCOPED_TRACE(Describe("C", thread));
        LocaleScope scope;
        SET_LOCALES(scope, "C", thread);
        NcConverter nc;
        nc.Open(path);
        EXPECT_EQ(nc.GetVarAttInt(-1, "Ä"), 1);
        EXPECT_EQ(nc.GetVarAttInt(0, "Ä"), 2);
        // "C" counts as UTF-8, so "€" is looked up as its own bytes and does not match the stored
        // "x?". The message quotes the name as passed.
        EXPECT_THAT(Catch([&] { nc.GetVarAttInt(-1, "x€"); }),
                    IsNcException(Code::NC_ERR, NC_ENOTATT,
                                  NcText(NC_ENOTATT,
                                         "variable '-1' attribute 'x€' can not inquire attribute."),
                                  "GetVarAttInt"));
    }
    // The same file under a Latin-1 process: names are written as UTF-8 but looked up in the
    // process's character set, so "Ä" can be written and then not found. The thread's locale makes
    // no difference.
    for (const char* thread : {static_cast<const char*>(nullptr), kUtf8}) {
        SCOPED_TRACE(Describe(kLatin1, thread));
        LocaleScope scope;
        SET_LOCALES(scope, kLatin1, thread);
        NcConverter nc;
        nc.Open(path);
        // "Ä" becomes the byte C4, which netCDF refuses as a name (no UTF-8).
        EXPECT_THAT(Catch([&] { nc.GetVarAttInt(-1, "Ä"); }),
                    IsNcException(Code::NC_ERR, NC_EBADNAME,
                                  ::testing::HasSubstr("\r\n\t\tvariable '-1' attribute 'Ä' "),
                                  "GetVarAttInt"));
        EXPECT_EQ(nc.GetVarAttInt(-1, "x€"), 9);
        EXPECT_EQ(nc.GetGlobalAttString("t€"), "q");
    }
}

// Decoding covers the stored length and does not stop at a NUL: the four bytes 61 00 80 00 become
// "a", NUL, U+FFFD, NUL, six bytes in UTF-8.
TEST_F(TextTest, AttributeTextIsDecodedAsUtf8OverItsLength) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {std::string("a\0\x80\0", 4),
         std::string("a\0", 2) + std::string(kFffd) + std::string(1, '\0')},
        {"\x80", std::string(kFffd)},
        {"ok\xC3\x84", "okÄ"},
        {"x\xC3", "x" + std::string(kFffd)},
        {"\xE2\x82", std::string(kFffd)},
        {"\xED\xA0\x80", std::string(kFffd) + std::string(kFffd) + std::string(kFffd)},
        {"\xC0\xAF!", std::string(kFffd) + std::string(kFffd) + "!"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    const std::string path = Path("t.nc");
    int ncid = 0;
    // Written directly through netCDF, so that the invalid bytes are stored exactly as given and
    // only the reading side of the library is tested.
    ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4, &ncid), NC_NOERR);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The index is the only link between an attribute and its case; the reading loop below
        // rebuilds the same name.
        const std::string name = "a" + std::to_string(i);
        ASSERT_EQ(nc_put_att_text(ncid, NC_GLOBAL, name.c_str(), cases[i].bytes.size(),
                                  cases[i].bytes.data()),
                  NC_NOERR);
    }
    ASSERT_EQ(nc_close(ncid), NC_NOERR);

    // Both locales must give the same text: attribute values are decoded as UTF-8 even where names
    // would be read as Latin-1.
    for (const char* process : {"C", kLatin1}) {
        LocaleScope scope;
        SET_LOCALES(scope, process);
        NcConverter nc;
        nc.Open(path);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(std::string(process) + ", case " + std::to_string(i));
            EXPECT_EQ(nc.GetGlobalAttString("a" + std::to_string(i)), cases[i].text);
        }
    }
}
