// Numeric reads of variables and attributes of user-defined types (vlen,
// compound, opaque, enum): refused with netCDF's own status before netCDF
// reads anything. netCDF itself reads a whole vlen section before it refuses
// and keeps it (40 refused reads of a 4 MB variable: +421 MiB).
#include "TestSupport.h"

#include <netcdf.h>

#include <cstddef>
#include <cstring>
#include <functional>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;

namespace {

// The layout handed to netCDF as the type compound_vlen_t. MakeFile passes sizeof and offsetof of
// this struct, so the file type follows whatever padding the compiler puts between a and v. A
// member added here needs its own nc_insert_compound there.
struct WithVlen {
    int a;
    nc_vlen_t v;
};
// Same scheme as WithVlen, with a pointer to a zero-terminated string as the second member, which
// netCDF knows as NC_STRING.
struct WithString {
    int a;
    char* s;
};
// The compound without pointers: a read of it is refused because of its class, not because of
// memory hanging from its elements.
struct WithNumbers {
    int a;
    double d;
};

// Together with kVlenLen this sizes the leak that the memory test looks for: 200 elements of 1000
// four-byte ints are 800000 bytes, far above the 64 KiB of growth that test lets pass.
constexpr std::size_t kRows = 200;
constexpr std::size_t kVlenLen = 1000;

// One variable of each class over n = kRows, each element of the vlen ones
// holding kVlenLen ints, and an attribute "a" of the variable's type on each
// variable and (under the variable's name) on the file.
constexpr const char* kVars[] = {"vlen",   "compound_vlen", "compound_string", "compound_numbers",
                                 "opaque", "enum"};

// Bytes are overwritten directly, so T has to be a plain struct without constructors or owned
// members. The vector's own initialisation need not reach the padding between members; memset
// does.
template <class T>
std::vector<T> Zeroed() {
    std::vector<T> values(kRows);
    std::memset(static_cast<void*>(values.data()), 0, values.size() * sizeof(T));
    return values;
}

// Returns nothing because ASSERT_EQ leaves the function it stands in with a plain return. The file
// is closed again at the end, so the callers open it afresh.
void MakeFile(const std::string& path) {
    int nc = 0;
    int dim = 0;
    ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR);
    ASSERT_EQ(nc_def_dim(nc, "n", kRows, &dim), NC_NOERR);
    // Indexed like kVars: types[i] is the type of the variable kVars[i], and data[] below keeps
    // the same order.
    nc_type types[std::size(kVars)] = {};
    // Defined before the compounds, because types[0] is itself the type of the member v inserted
    // into types[1].
    ASSERT_EQ(nc_def_vlen(nc, "vlen_t", NC_INT, &types[0]), NC_NOERR);
    ASSERT_EQ(nc_def_compound(nc, sizeof(WithVlen), "compound_vlen_t", &types[1]), NC_NOERR);
    ASSERT_EQ(nc_insert_compound(nc, types[1], "a", offsetof(WithVlen, a), NC_INT), NC_NOERR);
    ASSERT_EQ(nc_insert_compound(nc, types[1], "v", offsetof(WithVlen, v), types[0]), NC_NOERR);
    ASSERT_EQ(nc_def_compound(nc, sizeof(WithString), "compound_string_t", &types[2]), NC_NOERR);
    ASSERT_EQ(nc_insert_compound(nc, types[2], "a", offsetof(WithString, a), NC_INT), NC_NOERR);
    ASSERT_EQ(nc_insert_compound(nc, types[2], "s", offsetof(WithString, s), NC_STRING), NC_NOERR);
    ASSERT_EQ(nc_def_compound(nc, sizeof(WithNumbers), "compound_numbers_t", &types[3]), NC_NOERR);
    ASSERT_EQ(nc_insert_compound(nc, types[3], "a", offsetof(WithNumbers, a), NC_INT), NC_NOERR);
    ASSERT_EQ(nc_insert_compound(nc, types[3], "d", offsetof(WithNumbers, d), NC_DOUBLE), NC_NOERR);
    ASSERT_EQ(nc_def_opaque(nc, 4, "opaque_t", &types[4]), NC_NOERR);
    ASSERT_EQ(nc_def_enum(nc, NC_SHORT, "enum_t", &types[5]), NC_NOERR);
    const short one = 1;
    // 300 does not fit in one byte, so this member needs the NC_SHORT base of the enum.
    const short many = 300;
    ASSERT_EQ(nc_insert_enum(nc, types[5], "one", &one), NC_NOERR);
    ASSERT_EQ(nc_insert_enum(nc, types[5], "many", &many), NC_NOERR);

    // One block of ints serves all the vlen elements below, and text serves all the strings. The
    // structs merely point at them, so both must live until the last nc_put_vara, and nothing may
    // free them through the structs.
    std::vector<int> ints(kVlenLen, 7);
    char text[] = "a string member";
    std::vector<nc_vlen_t> vlens(kRows, nc_vlen_t{kVlenLen, ints.data()});
    // The compounds' padding is written too: zeroed first.
    std::vector<WithVlen> withVlen = Zeroed<WithVlen>();
    std::vector<WithString> withString = Zeroed<WithString>();
    std::vector<WithNumbers> withNumbers = Zeroed<WithNumbers>();
    for (std::size_t r = 0; r < kRows; ++r) {
        withVlen[r].a = 1;
        withVlen[r].v = nc_vlen_t{kVlenLen, ints.data()};
        withString[r].a = 2;
        withString[r].s = text;
        withNumbers[r].a = 3;
        withNumbers[r].d = 4.5;
    }
    // Opaque elements are 4 bytes, the size given to nc_def_opaque, so 200 of them take 800 bytes.
    std::vector<unsigned char> opaque(4 * kRows, 0xAB);
    std::vector<short> enums(kRows, many);
    // Untyped pointers, so the compiler can't notice a wrong order: entry i must hold kRows
    // elements of types[i].
    const void* data[] = {vlens.data(),       withVlen.data(), withString.data(),
                          withNumbers.data(), opaque.data(),   enums.data()};
    for (std::size_t i = 0; i < std::size(kVars); ++i) {
        int var = 0;
        ASSERT_EQ(nc_def_var(nc, kVars[i], types[i], 1, &dim, &var), NC_NOERR);
        // The attributes take the first two elements of the same buffer that fills the variable.
        ASSERT_EQ(nc_put_att(nc, var, "a", types[i], 2, data[i]), NC_NOERR);
        ASSERT_EQ(nc_put_att(nc, NC_GLOBAL, kVars[i], types[i], 2, data[i]), NC_NOERR);
    }
    ASSERT_EQ(nc_enddef(nc), NC_NOERR);
    const std::size_t start = 0;
    for (std::size_t i = 0; i < std::size(kVars); ++i) {
        // The loop index doubles as the variable id, since netCDF numbers variables from 0 in the
        // order they were defined. The tests rely on the same numbering when they use v both as an
        // id and as an index into kVars.
        ASSERT_EQ(nc_put_vara(nc, static_cast<int>(i), &start, &kRows, data[i]), NC_NOERR);
    }
    ASSERT_EQ(nc_close(nc), NC_NOERR);
}

// Each numeric element type: netCDF's own calls and the library's four forms.
struct Reads {
    // The part of the method names that varies, such as "Byte". The tests build the expected
    // function name of an exception from it: "GetVara" + "Byte".
    const char* type;
    // Direct netCDF calls: a section of no values (which leaks nothing), an
    // attribute into room for anything it could write.
    std::function<int(int, int)> ncSection;
    std::function<int(int, int, const char*)> ncAtt;
    // The two section forms, one returning a vector and one filling a caller's buffer, both ask
    // for the whole variable of kRows elements. Results are dropped, as a refusal is what counts.
    std::function<void(NcConverter&, std::int32_t)> vector;
    std::function<void(NcConverter&, std::int32_t)> into;
    std::function<void(NcConverter&, std::int32_t, const std::string&)> att;
    std::function<void(NcConverter&, std::int32_t, const std::string&)> attArray;
};

// T is the C type of netCDF's call and L the element type of the library's buffer. Name completes
// the library's method names and suffix netCDF's. The row (long long, std::int64_t, Int64,
// longlong) thus pairs nc_get_vara_longlong with GetVaraInt64. The attribute buffer is made of
// max_align_t so that it is aligned for whichever T it is cast to.
#define MV_READS(T, L, Name, suffix)                                                     \
    Reads {                                                                              \
#Name,                                                                                 \
            [](int nc, int v) {                                                                \
                const std::size_t start = 0;                                                   \
                const std::size_t none = 0;                                                    \
                T value{};                                                                     \
                return nc_get_vara_##suffix(nc, v, &start, &none, &value);                     \
            },                                                                                 \
            [](int nc, int v, const char* name) {                                              \
                std::vector<std::max_align_t> room(1024);                                      \
                return nc_get_att_##suffix(nc, v, name, reinterpret_cast<T*>(room.data()));    \
            },                                                                                 \
            [](NcConverter& c, std::int32_t v) { c.GetVara##Name(v, {0}, {kRows}); },          \
            [](NcConverter& c, std::int32_t v) {                                               \
                std::vector<L> out(kRows);                                                     \
                c.GetVara##Name(v, {0}, {kRows}, out);                                         \
            },                                                                                 \
            [](NcConverter& c, std::int32_t v, const std::string& n) { c.GetVarAtt##Name(v, n); }, \
            [](NcConverter& c, std::int32_t v, const std::string& n) {                         \
                c.GetVarAtt##Name##Array(v, n);                                                \
            }, \
    }

const Reads kReads[] = {
    MV_READS(signed char, std::int8_t, Byte, schar),
    MV_READS(unsigned char, std::uint8_t, UByte, ubyte),
    MV_READS(short, std::int16_t, Short, short),
    MV_READS(unsigned short, std::uint16_t, UShort, ushort),
    MV_READS(int, std::int32_t, Int, int),
    MV_READS(unsigned int, std::uint32_t, UInt, uint),
    MV_READS(long long, std::int64_t, Int64, longlong),
    MV_READS(unsigned long long, std::uint64_t, UInt64, ulonglong),
    MV_READS(float, float, Float, float),
    MV_READS(double, double, Double, double),
};
#undef MV_READS

class UserTypeReads : public TempDirTest {
protected:
    // The order matters: the base sets up first, then MakeFile writes and closes the file, and
    // then nc opens it.
    void SetUp() override {
        TempDirTest::SetUp();
        path = Path("user.nc");
        MakeFile(path);
        nc.Open(path);
    }
    NcConverter nc;
    std::string path;
};

}  // namespace

TEST_F(UserTypeReads, EveryNumericReadGetsNetcdfsOwnRefusal) {
    // A second, read-only handle on the file that nc already has open. The expected statuses are
    // measured through it rather than written down, so the test follows whatever the installed
    // netCDF answers for each class of type.
    int direct = 0;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &direct), NC_NOERR);
    for (std::int32_t v = 0; v < static_cast<std::int32_t>(std::size(kVars)); ++v) {
        const std::string sentence = "variable '" + std::to_string(v) + "' can not get values.";
        const char* name = kVars[v];
        for (const Reads& r : kReads) {
            SCOPED_TRACE(std::string(name) + " read as " + r.type);
            const int section = r.ncSection(direct, v);
            const int att = r.ncAtt(direct, v, "a");
            // Guards the comparisons below: had netCDF accepted the read, the expected status
            // would be NC_NOERR and no refusal could match it.
            EXPECT_NE(section, NC_NOERR);
            EXPECT_NE(att, NC_NOERR);
            // The attribute on the file must give the same status as the one on the variable,
            // which lets att stand for both in the checks that follow.
            EXPECT_EQ(r.ncAtt(direct, NC_GLOBAL, name), att);
            const std::string op = std::string("GetVara") + r.type;
            EXPECT_THAT(Catch([&] { r.vector(nc, v); }),
                        IsNcException(Code::NC_ERR, section, NcText(section, sentence), op));
            EXPECT_THAT(Catch([&] { r.into(nc, v); }),
                        IsNcException(Code::NC_ERR, section, NcText(section, sentence), op));
            // Unlike the two section forms, which share one name, the array form of an attribute
            // read reports its own, such as "GetVarAttByteArray".
            const std::string attOp = std::string("GetVarAtt") + r.type;
            // The id is printed as passed. For an attribute of the file that is NC_GLOBAL, -1,
            // which gives "variable '-1' attribute 'vlen' can not inquire attribute."
            const auto attSentence = [&](std::int32_t id, const std::string& n) {
                return "variable '" + std::to_string(id) + "' attribute '" + n +
                       "' can not inquire attribute.";
            };
            EXPECT_THAT(Catch([&] { r.att(nc, v, "a"); }),
                        IsNcException(Code::NC_ERR, att, NcText(att, attSentence(v, "a")), attOp));
            EXPECT_THAT(Catch([&] { r.attArray(nc, v, "a"); }),
                        IsNcException(Code::NC_ERR, att, NcText(att, attSentence(v, "a")),
                                      attOp + "Array"));
            EXPECT_THAT(
                Catch([&] { r.att(nc, -1, name); }),
                IsNcException(Code::NC_ERR, att, NcText(att, attSentence(-1, name)), attOp));
        }
        // The library's own checks of the sets still come first.
        EXPECT_THAT(Catch([&] {
                        // Two entries for a variable of one dimension. The expected status is 0,
                        // not netCDF's refusal of the type, so the size of the sets has to be
                        // looked at before the type.
                        nc.GetVaraInt(v, {0, 0}, {1, 1});
                    }),
                    IsNcException(Code::NATIVE_ERR, 0,
                                  "variable '" + std::to_string(v) +
                                      "' has 1 dimensions, not 2 start and 2 count entries.",
                                  "GetVaraInt"));
    }
    nc_close(direct);
    // A missing attribute is still netCDF's own refusal of the name.
    EXPECT_THAT(Catch([&] { nc.GetVarAttInt(0, "missing"); }),
                IsNcException(Code::NC_ERR, NC_ENOTATT,
                              NcText(NC_ENOTATT,
                                     "variable '0' attribute 'missing' can not inquire attribute."),
                              "GetVarAttInt"));
}

TEST_F(UserTypeReads, RepeatedRefusalsKeepNoMemory) {
    // One pass makes 40 refused calls: ten element types times four forms.
    const auto refuseAll = [&](std::int32_t v) {
        for (const Reads& r : kReads) {
            // The lambdas have different types, so each is wrapped in std::function to share one
            // initializer list. They capture r and v by reference and run within the same
            // iteration.
            for (const auto& read : {std::function<void()>([&] { r.vector(nc, v); }),
                                     std::function<void()>([&] { r.into(nc, v); }),
                                     std::function<void()>([&] { r.attArray(nc, v, "a"); }),
                                     std::function<void()>([&] { r.att(nc, -1, kVars[v]); })}) {
                // The other test checks what is thrown. Here a refusal is merely swallowed, while
                // an exception of another type still ends the test.
                try {
                    read();
                } catch (const NcException&) {
                }
            }
        }
    };
    for (std::int32_t v = 0; v < static_cast<std::int32_t>(std::size(kVars)); ++v) {
        SCOPED_TRACE(kVars[v]);
        // A first pass before measuring, so that memory allocated once and kept for reuse does not
        // count as growth.
        refuseAll(v);
        const std::size_t before = HeapInUse();
        // 40 passes of 40 calls are 1600 refusals per variable. Against the limit of 65536 bytes,
        // even a loss of about 41 bytes per refusal shows.
        for (int i = 0; i < 40; ++i) refuseAll(v);
        // One leaked section of the vlen variables is 800 KB.
        EXPECT_LT(HeapInUse(), before + std::size_t{64} * 1024) << "heap grew from " << before;
    }
}
