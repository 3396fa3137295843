// Section reads by variable id on files written by ncgen: every element
// type, the sets' checks, sizes that wrap, and the caller-buffer forms.
#include "TestSupport.h"

#include <netcdf.h>

#include <functional>

using namespace mvtest;
using Morvane::ArrayView;
using Morvane::NcConverter;
using Morvane::NcException;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

using Set = ArrayView<std::int32_t>;

// One variable of each element type over (y = 2, x = 3); a scalar; a record
// variable without records; and two variables too large to read, never
// written, so that a short buffer would be overrun by netCDF's fill values.
constexpr const char* kCdl = R"(netcdf sect {
dimensions:
    y = 2 ;
    x = 3 ;
    rec = UNLIMITED ;
    big = 65537 ;
    wide = 65536 ;
variables:
    byte vb(y, x) ;
    ubyte vub(y, x) ;
    short vs(y, x) ;
    ushort vus(y, x) ;
    int vi(y, x) ;
    uint vui(y, x) ;
    int64 vi64(y, x) ;
    uint64 vui64(y, x) ;
    float vf(y, x) ;
    double vd(y, x) ;
    int scalar ;
    int records(rec, x) ;
    byte hugeb(big, wide) ;
    int hugei(big, wide) ;
data:
    vb = -128, -1, 0, 1, 2, 127 ;
    vub = 0, 1, 2, 128, 254, 255 ;
    vs = -32768, -1, 0, 1, 300, 32767 ;
    vus = 0, 1, 2, 300, 65534, 65535 ;
    vi = -2147483648, -1, 0, 1, 70000, 2147483647 ;
    vui = 0, 1, 2, 70000, 4294967294, 4294967295 ;
    vi64 = -9223372036854775807, -1, 0, 1, 5000000000, 9223372036854775807 ;
    vui64 = 0, 1, 2, 5000000000, 18446744073709551614, 18446744073709551615 ;
    vf = -1.5, -0.25, 0, 0.5, 1e30, 2.5 ;
    vd = -1.5e300, -0.25, 0, 0.5, 1e300, 2.5 ;
    scalar = 42 ;
}
)";

// Ties an element type to its variable in the file, its expected values and the two read calls, so
// that one typed test can serve ten types. The general template is declared without a body; a type
// without a specialization therefore fails to compile instead of being skipped.
template <class T>
struct Elem;

// Name is used twice: pasted into GetVara##Name for the calls and turned into text for op, the
// function name expected in the errors. Read returns a new vector, while Into fills the caller's
// span.
#define MV_ELEM(T, Name, varName, ...)                                                      \
    template <>                                                                             \
    struct Elem<T> {                                                                        \
        static constexpr const char* var = varName;                                         \
        static constexpr const char* op = "GetVara" #Name;                                  \
        static std::vector<T> Values() { return {__VA_ARGS__}; }                            \
        static std::vector<T> Read(NcConverter& nc, std::int32_t v, Set s, Set c) {         \
            return nc.GetVara##Name(v, s, c);                                               \
        }                                                                                   \
        static void Into(NcConverter& nc, std::int32_t v, Set s, Set c, std::span<T> out) { \
            nc.GetVara##Name(v, s, c, out);                                                 \
        }                                                                                   \
    };
// The lists below repeat the data section of the CDL text in stored order, and both have to be
// changed together. For the integer types they include values at the ends of the range, where a
// wrong width or sign would show.
MV_ELEM(std::int8_t, Byte, "vb", -128, -1, 0, 1, 2, 127)
MV_ELEM(std::uint8_t, UByte, "vub", 0, 1, 2, 128, 254, 255)
MV_ELEM(std::int16_t, Short, "vs", -32768, -1, 0, 1, 300, 32767)
MV_ELEM(std::uint16_t, UShort, "vus", 0, 1, 2, 300, 65534, 65535)
MV_ELEM(std::int32_t, Int, "vi", INT32_MIN, -1, 0, 1, 70000, INT32_MAX)
MV_ELEM(std::uint32_t, UInt, "vui", 0U, 1U, 2U, 70000U, 4294967294U, 4294967295U)
MV_ELEM(std::int64_t, Int64, "vi64", -INT64_MAX, -1, 0, 1, 5000000000LL, INT64_MAX)
MV_ELEM(std::uint64_t, UInt64, "vui64", 0U, 1U, 2U, 5000000000ULL, UINT64_MAX - 1, UINT64_MAX)
MV_ELEM(float, Float, "vf", -1.5F, -0.25F, 0.0F, 0.5F, 1e30F, 2.5F)
MV_ELEM(double, Double, "vd", -1.5e300, -0.25, 0.0, 0.5, 1e300, 2.5)
#undef MV_ELEM

// The sentence of a section read that netCDF refused.
std::string Sentence(std::int32_t varid) {
    return "variable '" + std::to_string(varid) + "' can not get values.";
}

// ncgen writes the file, so the reads are tested against data that the library's own write path
// did not touch. The library's handle stays open for the whole test.
class SectionReads : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        path = Path("sect.nc");
        NcgenText(kCdl, path);
        nc.Open(path);
    }
    // Asks netCDF directly through a second, read-only handle, so a fault in the library's own
    // lookup cannot hide here. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value; after a failed lookup of an unknown name the result is still -1.
    std::int32_t Id(const char* name) {
        int id = -1;
        int file = 0;
        EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &file), NC_NOERR);
        EXPECT_EQ(nc_inq_varid(file, name, &id), NC_NOERR) << name;
        nc_close(file);
        return id;
    }
    NcConverter nc;
    std::string path;
};

template <class T>
class TypedSectionReads : public SectionReads {};
using ElementTypes =
    testing::Types<std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t,
                   std::uint32_t, std::int64_t, std::uint64_t, float, double>;
// Each test of this suite runs once per type in the list. A type added there also needs an Elem
// specialization and a variable in the CDL text.
TYPED_TEST_SUITE(TypedSectionReads, ElementTypes);

}  // namespace

TYPED_TEST(TypedSectionReads, SectionsComeLastDimensionFastest) {
    using E = Elem<TypeParam>;
    const std::int32_t id = this->Id(E::var);
    const std::vector<TypeParam> all = E::Values();
    EXPECT_EQ(E::Read(this->nc, id, {0, 0}, {2, 3}), all);
    // Row 1, columns 1 and 2 of a 2 × 3 variable: positions 1 × 3 + 1 = 4 and 5.
    EXPECT_EQ(E::Read(this->nc, id, {1, 1}, {1, 2}), (std::vector<TypeParam>{all[4], all[5]}));
    // Column 2 of both rows lies apart in the file, at positions 2 and 5, and has to arrive packed
    // together.
    EXPECT_EQ(E::Read(this->nc, id, {0, 2}, {2, 1}), (std::vector<TypeParam>{all[2], all[5]}));
    EXPECT_TRUE(E::Read(this->nc, id, {0, 0}, {2, 0}).empty());
}

TYPED_TEST(TypedSectionReads, IntoCallerMemory) {
    using E = Elem<TypeParam>;
    const std::int32_t id = this->Id(E::var);
    const std::vector<TypeParam> all = E::Values();
    // 99 fits even the 8-bit types and is not among the expected values, so an element that still
    // holds it was not written.
    const auto sentinel = static_cast<TypeParam>(99);

    // Two elements more than the six of the section, to show that a larger buffer is accepted and
    // its tail left alone.
    std::vector<TypeParam> out(8, sentinel);
    E::Into(this->nc, id, {0, 0}, {2, 3}, out);
    EXPECT_EQ(std::vector<TypeParam>(out.begin(), out.begin() + 6), all);
    EXPECT_EQ(out[6], sentinel);  // only the section's values are written
    EXPECT_EQ(out[7], sentinel);

    std::vector<TypeParam> two(2, sentinel);
    E::Into(this->nc, id, {1, 0}, {1, 2}, two);
    EXPECT_EQ(two, (std::vector<TypeParam>{all[3], all[4]}));
    // A zero count needs no room, so even a span without memory is accepted.
    E::Into(this->nc, id, {0, 0}, {0, 3}, std::span<TypeParam>());

    // One element short of the six needed. The check comes before the read, so the buffer keeps
    // its old contents instead of receiving the first five values.
    std::vector<TypeParam> small(5, sentinel);
    EXPECT_THAT(Catch([&] {
                    E::Into(this->nc, id, {0, 0}, {2, 3}, small);
                }),
                IsNcException(Code::NATIVE_ERR, 0, Not(IsEmpty()), E::op));
    EXPECT_EQ(small, std::vector<TypeParam>(5, sentinel));  // nothing read
}

TYPED_TEST(TypedSectionReads, SetsThatDoNotMatchTheDimensionsAreRefused) {
    using E = Elem<TypeParam>;
    const std::int32_t id = this->Id(E::var);
    // The largest section asked for below has 6 values, so 16 elements rule out the buffer size as
    // the reason for the refusal.
    std::vector<TypeParam> out(16);
    // The variable has two dimensions. The pairs cover sets that agree with each other but not
    // with the variable, and pairs in which just one of the two has the wrong length. The two
    // empty sets would be right for a scalar.
    const std::pair<std::vector<std::int32_t>, std::vector<std::int32_t>> cases[] = {
        {{0}, {2}}, {{0, 0, 0}, {1, 1, 1}}, {{0, 0}, {2}}, {{0}, {2, 3}},
        {{}, {}},   {{0, 0}, {1, 1, 5}},
    };
    for (const auto& c : cases) {
        const std::vector<std::int32_t>& start = c.first;
        const std::vector<std::int32_t>& count = c.second;
        SCOPED_TRACE(testing::Message()
                     << start.size() << " start and " << count.size() << " count entries");
        EXPECT_THAT(Catch([&] { E::Read(this->nc, id, start, count); }),
                    IsNcException(Code::NATIVE_ERR, 0, Not(IsEmpty()), E::op));
        EXPECT_THAT(Catch([&] { E::Into(this->nc, id, start, count, out); }),
                    IsNcException(Code::NATIVE_ERR, 0, Not(IsEmpty()), E::op));
    }
}

TEST_F(SectionReads, NetcdfConvertsOrRefusesOutOfRangeValues) {
    EXPECT_EQ(nc.GetVaraDouble(Id("vs"), {0, 0}, {2, 3}),
              (std::vector<double>{-32768, -1, 0, 1, 300, 32767}));
    EXPECT_EQ(nc.GetVaraInt(Id("vub"), {1, 0}, {1, 3}), (std::vector<std::int32_t>{128, 254, 255}));
    // The first row holds 0, 1 and 2, which fit a signed byte, although the variable is unsigned.
    // What counts is the values read, not the declared types: the next call adds the row with 128,
    // 254 and 255 and gets NC_ERANGE.
    EXPECT_EQ(nc.GetVaraByte(Id("vub"), {0, 0}, {1, 3}), (std::vector<std::int8_t>{0, 1, 2}));
    EXPECT_THAT(Catch([&] {
                    nc.GetVaraByte(Id("vub"), {0, 0}, {2, 3});
                }),
                IsNcException(Code::NC_ERR, NC_ERANGE, NcText(NC_ERANGE, Sentence(Id("vub"))),
                              "GetVaraByte"));
    EXPECT_THAT(Catch([&] {
                    // The one value read is -2147483648, which no unsigned type can hold.
                    nc.GetVaraUInt(Id("vi"), {0, 0}, {1, 1});
                }),
                IsNcException(Code::NC_ERR, NC_ERANGE, NcText(NC_ERANGE, Sentence(Id("vi"))),
                              "GetVaraUInt"));
    std::vector<float> floats(6);
    EXPECT_THAT(Catch([&] {
                    // ±1.5e300 and 1e300 are beyond the range of float, so this direction is
                    // refused as well instead of giving infinities.
                    nc.GetVaraFloat(Id("vd"), {0, 0}, {2, 3}, floats);
                }),
                IsNcException(Code::NC_ERR, NC_ERANGE, NcText(NC_ERANGE, Sentence(Id("vd"))),
                              "GetVaraFloat"));
}

TEST_F(SectionReads, AScalarTakesEmptySets) {
    const std::int32_t id = Id("scalar");
    // The product of an empty count set is 1, so one value comes back. For the same reason the
    // empty span further down is too small.
    EXPECT_EQ(nc.GetVaraInt(id, {}, {}), std::vector<std::int32_t>{42});
    EXPECT_EQ(nc.GetVaraDouble(id, {}, {}), std::vector<double>{42.0});
    std::int64_t one = 0;
    nc.GetVaraInt64(id, {}, {}, std::span<std::int64_t>(&one, 1));
    EXPECT_EQ(one, 42);
    EXPECT_THAT(Catch([&] { nc.GetVaraInt64(id, {}, {}, std::span<std::int64_t>()); }),
                IsNcException(Code::NATIVE_ERR, 0, Not(IsEmpty()), "GetVaraInt64"));
    // One entry in each set is one too many for a variable without dimensions.
    EXPECT_THAT(Catch([&] { nc.GetVaraInt(id, {0}, {1}); }),
                IsNcException(Code::NATIVE_ERR, 0, Not(IsEmpty()), "GetVaraInt"));
}

TEST_F(SectionReads, AZeroCountGivesAnEmptyArray) {
    EXPECT_TRUE(nc.GetVaraInt(Id("vi"), {0, 0}, {0, 3}).empty());
    // The record dimension has length 0, so start 0 is already at its end. With a count of zero
    // records this is still accepted.
    EXPECT_TRUE(nc.GetVaraShort(Id("records"), {0, 0}, {0, 3}).empty());
    // The zero makes the section empty whatever the other entry is, so the size of the variable
    // does not matter.
    EXPECT_TRUE(nc.GetVaraDouble(Id("hugei"), {0, 0}, {0, 65536}).empty());
}

TEST_F(SectionReads, NetcdfRefusalsCarryTheSentence) {
    const std::int32_t vi = Id("vi");
    EXPECT_THAT(Catch([&] {
                    // Row 2 of two rows: the start itself is outside, which netCDF reports as bad
                    // coordinates. In the next call the start is fine and 0 + 4 goes past the 3
                    // columns, which is an edge error.
                    nc.GetVaraInt(vi, {2, 0}, {1, 3});
                }),
                IsNcException(Code::NC_ERR, NC_EINVALCOORDS, NcText(NC_EINVALCOORDS, Sentence(vi)),
                              "GetVaraInt"));
    EXPECT_THAT(
        Catch([&] {
            nc.GetVaraInt(vi, {0, 0}, {2, 4});
        }),
        IsNcException(Code::NC_ERR, NC_EEDGE, NcText(NC_EEDGE, Sentence(vi)), "GetVaraInt"));
    EXPECT_THAT(Catch([&] {
                    nc.GetVaraInt(vi, {-1, 0}, {1, 3});
                }),
                IsNcException(Code::NC_ERR, NC_EINVALCOORDS, NcText(NC_EINVALCOORDS, Sentence(vi)),
                              "GetVaraInt"));
    EXPECT_THAT(
        Catch([&] { nc.GetVaraInt(-1, {0}, {1}); }),
        IsNcException(Code::NC_ERR, NC_ENOTVAR, NcText(NC_ENOTVAR, Sentence(-1)), "GetVaraInt"));
    EXPECT_THAT(
        Catch([&] {
            nc.GetVaraUShort(99, {0, 0}, {1, 1});
        }),
        IsNcException(Code::NC_ERR, NC_ENOTVAR, NcText(NC_ENOTVAR, Sentence(99)), "GetVaraUShort"));
    std::vector<float> out(1);
    EXPECT_THAT(
        Catch([&] { nc.GetVaraFloat(-1, {0}, {1}, out); }),
        IsNcException(Code::NC_ERR, NC_ENOTVAR, NcText(NC_ENOTVAR, Sentence(-1)), "GetVaraFloat"));
    // The object stays usable.
    EXPECT_EQ(nc.GetVaraInt(vi, {0, 1}, {1, 1}), std::vector<std::int32_t>{-1});
}

// The byte count is made with its sign: 2 × -3 × 4 = -24 for int and -1 × 1 × 8 = -8 for double.
// The objects without a file get the same error, which shows that netCDF has not been asked by
// then, and the empty start set shows that the set lengths have not been compared either.
TEST_F(SectionReads, ANegativeCountFailsAsAnAllocationBeforeNetcdf) {
    EXPECT_THAT(Catch([&] {
                    nc.GetVaraInt(Id("vi"), {0, 0}, {2, -3});
                }),
                IsNcException(Code::NATIVE_ERR, 0, "can not malloc -24.", "Malloc"));
    EXPECT_THAT(Catch([&] {
                    nc.GetVaraDouble(Id("vd"), {0, 0}, {-1, 1});
                }),
                IsNcException(Code::NATIVE_ERR, 0, "can not malloc -8.", "Malloc"));
    NcConverter fresh;
    EXPECT_THAT(Catch([&] {
                    fresh.GetVaraInt(0, {0, 0}, {2, -3});
                }),
                IsNcException(Code::NATIVE_ERR, 0, "can not malloc -24.", "Malloc"));
    EXPECT_THAT(Catch([&] {
                    fresh.GetVaraInt(0, {}, {2, -3});
                }),
                IsNcException(Code::NATIVE_ERR, 0, "can not malloc -24.", "Malloc"));
}

TEST_F(SectionReads, NegativeCountsWhoseProductIsPositiveAreRefused) {
    const std::int32_t vi = Id("vi");
    // Four elements are enough for both products, 1 and 4, so the buffer size cannot be the reason
    // for the refusal.
    std::vector<std::int32_t> out(4);
    // -1 × -1 = 1 and -2 × -2 = 4 look like valid sizes. A check of the product alone would let
    // them through, so the entries have to be looked at one by one.
    for (const std::vector<std::int32_t>& count :
         {std::vector<std::int32_t>{-1, -1}, std::vector<std::int32_t>{-2, -2}}) {
        SCOPED_TRACE(count[0]);
        EXPECT_THAT(Catch([&] {
                        nc.GetVaraInt(vi, {0, 0}, count);
                    }),
                    IsNcException(Code::NATIVE_ERR, 0, Not(IsEmpty()), "GetVaraInt"));
        EXPECT_THAT(Catch([&] {
                        nc.GetVaraInt(vi, {0, 0}, count, out);
                    }),
                    IsNcException(Code::NATIVE_ERR, 0, Not(IsEmpty()), "GetVaraInt"));
    }
    std::vector<std::int32_t> one(1);
    EXPECT_THAT(Catch([&] {
                    // With the caller's buffer there is no allocation to fail, so the negative
                    // product -6 is refused by GetVaraInt itself and not by Malloc.
                    nc.GetVaraInt(vi, {0, 0}, {2, -3}, one);
                }),
                IsNcException(Code::NATIVE_ERR, 0, Not(IsEmpty()), "GetVaraInt"));
}

TEST(SectionReadsWithoutFile, NetcdfRefusesTheFileIdWithTheSentence) {
    NcConverter nc;
    // Without a file the id 7 cannot be looked up, so the status is NC_EBADID and not NC_ENOTVAR.
    // The sentence still gives the id the caller passed.
    EXPECT_THAT(
        Catch([&] { nc.GetVaraDouble(7, {0}, {1}); }),
        IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID, Sentence(7)), "GetVaraDouble"));
    std::vector<double> out(1);
    EXPECT_THAT(
        Catch([&] { nc.GetVaraDouble(7, {0}, {1}, out); }),
        IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID, Sentence(7)), "GetVaraDouble"));
}

// Sizes above 32 bits have to be worked out in full before memory is requested. A wrapped product
// would give a small block, and netCDF would then write the whole section past its end. The
// messages carry the byte count, so they show the width of the arithmetic.
TEST_F(SectionReads, CountsBeyond32BitsNeverAllocateShort) {
    const std::int32_t hugeb = Id("hugeb");
    const std::int32_t hugei = Id("hugei");
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        // 2^32 values: the 32-bit product is 0.
        {"int 65536 x 65536",
         [&] {
             nc.GetVaraInt(hugei, {0, 0}, {65536, 65536});
         },
         "can not malloc 17179869184."},
        // 2^31 values: 2^33 bytes, 0 in 32 bits.
        {"int 65536 x 32768",
         [&] {
             nc.GetVaraInt(hugei, {0, 0}, {65536, 32768});
         },
         "can not malloc 8589934592."},
        // 2^32 + 2^16 values: wraps to 65536 values, 256 KiB.
        {"int 65537 x 65536",
         [&] {
             nc.GetVaraInt(hugei, {0, 0}, {65537, 65536});
         },
         "can not malloc 17180131328."},
        {"double 65537 x 65536",
         [&] {
             // 4295032832 values of 8 bytes. The variable holds ints, so the size follows the type
             // asked for, not the stored one.
             nc.GetVaraDouble(hugei, {0, 0}, {65537, 65536});
         },
         "can not malloc 34360262656."},
        {"short 65536 x 32768",
         [&] {
             nc.GetVaraShort(hugeb, {0, 0}, {65536, 32768});
         },
         "can not malloc 4294967296."},
        // 2^31 bytes: negative as a 32-bit byte count.
        {"byte 65536 x 32768",
         [&] {
             nc.GetVaraByte(hugeb, {0, 0}, {65536, 32768});
         },
         "can not malloc -2147483648."},
        {"ubyte 65537 x 65536",
         [&] {
             nc.GetVaraUByte(hugeb, {0, 0}, {65537, 65536});
         },
         "can not malloc 4295032832."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a failure mode the hook just watches the allocations. Largest then shows that
        // the size was refused before the memory was requested, not after a failed attempt.
        const ScopedAllocHook hook;
        EXPECT_THAT(Catch(c.call), IsNcException(Code::NATIVE_ERR, 0, c.message, "Malloc"));
        // Only the two size arrays were asked for.
        EXPECT_LE(hook.Largest(), 2 * sizeof(std::size_t));
    }
    // The size is chosen to match a wrapped product: 65537 × 65536 is 65536 in 32 bits and would
    // seem to fit exactly, and 65536 × 65536 would be 0. Both have to be refused on the full
    // value.
    std::vector<std::int32_t> out(65536);
    EXPECT_THAT(Catch([&] {
                    nc.GetVaraInt(hugei, {0, 0}, {65537, 65536}, out);
                }),
                IsNcException(Code::NATIVE_ERR, 0, Not(IsEmpty()), "GetVaraInt"));
    EXPECT_THAT(Catch([&] {
                    nc.GetVaraInt(hugei, {0, 0}, {65536, 65536}, out);
                }),
                IsNcException(Code::NATIVE_ERR, 0, Not(IsEmpty()), "GetVaraInt"));
}

TEST_F(SectionReads, FailedAllocationsReleaseWhatWasMade) {
    const std::int32_t vi = Id("vi");
    const std::string sizes = "can not malloc " + std::to_string(2 * sizeof(std::size_t)) + ".";
    {
        // The blocks make each hook end before the next one starts, so the numbering of the
        // allocations begins again with each read.
        const ScopedAllocHook hook(ScopedAllocHook::Fail::kOnly, 1);  // the start array
        EXPECT_THAT(Catch([&] {
                        nc.GetVaraInt(vi, {0, 0}, {2, 3});
                    }),
                    IsNcException(Code::NATIVE_ERR, 0, sizes, "ToUnmanagedSizeArray"));
    }
    {
        const ScopedAllocHook hook(ScopedAllocHook::Fail::kOnly, 2);  // the count array
        EXPECT_THAT(Catch([&] {
                        nc.GetVaraInt(vi, {0, 0}, {2, 3});
                    }),
                    IsNcException(Code::NATIVE_ERR, 0, sizes, "ToUnmanagedSizeArray"));
    }
    {
        // The third allocation is the result, 2 × 3 values of 4 bytes. It is raised by Malloc,
        // while the two size arrays fail in ToUnmanagedSizeArray.
        const ScopedAllocHook hook(ScopedAllocHook::Fail::kOnly, 3);  // the values
        EXPECT_THAT(Catch([&] {
                        nc.GetVaraInt(vi, {0, 0}, {2, 3});
                    }),
                    IsNcException(Code::NATIVE_ERR, 0, "can not malloc 24.", "Malloc"));
    }
    // A normal read on the same object shows that the three failures have not left it in a broken
    // state.
    EXPECT_EQ(nc.GetVaraInt(vi, {0, 0}, {1, 2}), (std::vector<std::int32_t>{INT32_MIN, -1}));
}

TEST_F(SectionReads, NegativeStartEntriesAreRefusedAfterTheEarlierChecks) {
    const std::int32_t vi = Id("vi");
    const std::int32_t records = Id("records");
    std::vector<std::int32_t> out(6);
    // The negative entry stands in the first place, in the second and in both. INT32_MIN is the
    // extreme case.
    for (const std::vector<std::int32_t>& start :
         {std::vector<std::int32_t>{-1, 0}, std::vector<std::int32_t>{0, -1},
          std::vector<std::int32_t>{INT32_MIN, INT32_MIN}}) {
        SCOPED_TRACE(testing::Message() << start[0] << ", " << start[1]);
        // One variable with fixed dimensions and one with a record dimension that has no records:
        // a negative start has to give the same error in both.
        for (const std::int32_t v : {vi, records}) {
            EXPECT_THAT(Catch([&] {
                            nc.GetVaraInt(v, start, {1, 3});
                        }),
                        IsNcException(Code::NC_ERR, NC_EINVALCOORDS,
                                      NcText(NC_EINVALCOORDS, Sentence(v)), "GetVaraInt"));
            EXPECT_THAT(Catch([&] {
                            nc.GetVaraInt(v, start, {1, 3}, out);
                        }),
                        IsNcException(Code::NC_ERR, NC_EINVALCOORDS,
                                      NcText(NC_EINVALCOORDS, Sentence(v)), "GetVaraInt"));
            EXPECT_THAT(Catch([&] {
                            // A count of zero reads nothing, but it does not excuse a negative
                            // start.
                            nc.GetVaraDouble(v, start, {0, 3});
                        }),
                        IsNcException(Code::NC_ERR, NC_EINVALCOORDS,
                                      NcText(NC_EINVALCOORDS, Sentence(v)), "GetVaraDouble"));
        }
        // Every check that comes first still does.
        EXPECT_THAT(Catch([&] {
                        nc.GetVaraInt(vi, start, {2, -3});
                    }),
                    IsNcException(Code::NATIVE_ERR, 0, "can not malloc -24.", "Malloc"));
        // One entry in each set for two dimensions: the set lengths are compared before the start
        // is looked at.
        EXPECT_THAT(Catch([&] { nc.GetVaraInt(vi, {start[0]}, {1}); }),
                    IsNcException(Code::NATIVE_ERR, 0, Not(IsEmpty()), "GetVaraInt"));
        EXPECT_THAT(Catch([&] {
                        // Two elements for a section of 1 × 3, so the buffer size is what gets
                        // reported.
                        nc.GetVaraInt(vi, start, {1, 3}, std::span(out).first(2));
                    }),
                    IsNcException(Code::NATIVE_ERR, 0, Not(IsEmpty()), "GetVaraInt"));
        EXPECT_THAT(Catch([&] {
                        nc.GetVaraInt(vi, start, {-1, -1});
                    }),
                    IsNcException(Code::NATIVE_ERR, 0, Not(IsEmpty()), "GetVaraInt"));
        EXPECT_THAT(Catch([&] {
                        // The unknown variable is noticed before its start, since NC_ENOTVAR
                        // arrives and not NC_EINVALCOORDS.
                        nc.GetVaraInt(99, start, {1, 3});
                    }),
                    IsNcException(Code::NC_ERR, NC_ENOTVAR, NcText(NC_ENOTVAR, Sentence(99)),
                                  "GetVaraInt"));
        NcConverter fresh;
        EXPECT_THAT(Catch([&] {
                        fresh.GetVaraInt(0, start, {2, -3});
                    }),
                    IsNcException(Code::NATIVE_ERR, 0, "can not malloc -24.", "Malloc"));
        EXPECT_THAT(
            Catch([&] {
                // The count is valid here, so the missing file is the first fault found, again
                // ahead of the negative start.
                fresh.GetVaraInt(0, start, {1, 3});
            }),
            IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID, Sentence(0)), "GetVaraInt"));
    }
    // After the refusals the object still reads: {1, 2} is position 1 × 3 + 2 = 5, the last value
    // of vi.
    EXPECT_EQ(nc.GetVaraInt(vi, {1, 2}, {1, 1}), std::vector<std::int32_t>{INT32_MAX});
}
