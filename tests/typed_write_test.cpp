// Writes of every atomic type (sections and attributes), text and strings,
// deflation and chunking, read back through netCDF's C interface and
// through the library; the refusals carry netCDF's own status.
#include "TestSupport.h"

#include <netcdf.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

using namespace mvtest;
using Morvane::ArrayView;
using Morvane::NcConverter;
using Morvane::NcException;
using ::testing::ElementsAre;
using Type = NcConverter::NcType;
using Set = ArrayView<std::int32_t>;

namespace {

// Every value of variable `var` and its raw bytes, through netCDF itself.
struct RawVar {
    // NC_NAT is no real type, so a failed lookup cannot pass for a variable of the expected type.
    int type = NC_NAT;
    // The values one after another, last dimension fastest, in the machine's own byte order.
    std::string bytes;
};
// Opens the file afresh and derives the buffer size from the variable's shape and type. The checks
// are EXPECTs because a function that returns a value cannot use gtest's ASSERT; after a failed
// call it carries on and returns what it has. Suits fixed-size types: for NC_STRING the bytes
// would be pointers, which is why NcReadStrings exists.
RawVar NcRawVar(const std::string& path, const std::string& var) {
    RawVar r;
    int nc = 0;
    int id = 0;
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR);
    EXPECT_EQ(nc_inq_varid(nc, var.c_str(), &id), NC_NOERR);
    int ndims = 0;
    // nc_inq_var stores one id per dimension and takes no array length, so the array has room for
    // netCDF's maximum.
    int dims[NC_MAX_VAR_DIMS];
    nc_type type = NC_NAT;
    nc_inq_var(nc, id, nullptr, &type, &ndims, dims, nullptr);
    // Starts at 1 so that a scalar, which has no dimensions, counts as one value. For c(y = 2, x =
    // 4) the loop gives 1 * 2 * 4 = 8.
    std::size_t n = 1;
    for (int d = 0; d < ndims; ++d) {
        std::size_t len = 0;
        nc_inq_dimlen(nc, dims[d], &len);
        n *= len;
    }
    std::size_t size = 0;
    nc_inq_type(nc, type, nullptr, &size);
    r.type = type;
    // Sized before the read, since nc_get_var writes n * size bytes without knowing the buffer's
    // length.
    r.bytes.resize(n * size);
    // nc_get_var is the untyped read: it delivers the variable's own type with no numeric
    // conversion, so a value stored under the wrong type cannot be converted back into looking
    // right.
    EXPECT_EQ(nc_get_var(nc, id, r.bytes.data()), NC_NOERR);
    nc_close(nc);
    return r;
}

// The in-memory bytes of the values, for comparing bits instead of numbers: a NaN then equals
// itself, and -0.0 differs from 0.0, neither of which holds with == on floating-point values.
template <class T>
std::string Bytes(const std::vector<T>& values) {
    std::string b(values.size() * sizeof(T), '\0');
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(b.data(), values.data(), b.size());
    return b;
}

// What RoundTrip needs to know about one element type: the netCDF type and the four NcConverter
// methods that write and read it. T fixes the signatures of the methods, but nothing ties `type`
// to T at compile time; a wrong pairing shows only when the test runs.
template <class T>
struct Typed {
    Type type;
    void (NcConverter::*putVara)(const std::string&, Set, Set, ArrayView<T>);
    void (NcConverter::*putAtt)(const std::string&, const std::string&, ArrayView<T>);
    // GetVaraInt also has a form that fills a caller's span; the pointer type here selects the one
    // that returns a vector.
    std::vector<T> (NcConverter::*getVara)(std::int32_t, Set, Set);
    std::vector<T> (NcConverter::*getAtt)(std::int32_t, const std::string&);
};

// Fixture of the tests below. Files go under the temporary directory through Path(), and the
// library closes a file it wrote before netCDF opens it to check the contents.
class TypedWrites : public TempDirTest {
protected:
    // Writes the extremes of T as a section (in two parts) and as variable
    // and global attributes; netCDF then reads back exactly those bytes, of
    // netCDF's type, and so does the library.
    template <class T>
    void RoundTrip(const char* name, const Typed<T>& t) {
        // All the numeric types run through the same lines, so the name tells which one a failure
        // belongs to.
        SCOPED_TRACE(name);
        const std::string path = Path(std::string(name) + ".nc");
        // Must hold at least one value, because the global attribute is written from, and checked
        // against, values[0].
        const std::vector<T> values = ExtremeValues<T>();
        const auto n = static_cast<std::int32_t>(values.size());
        {
            NcConverter nc;
            nc.Create(path);
            nc.DefDim("n", n);
            nc.DefVar("v", t.type, {"n"});
            (nc.*t.putAtt)("v", "a", values);
            (nc.*t.putAtt)(NcConverter::NcGlobal, "g", ArrayView<T>(values.data(), 1));
            // Dimensions, variables and attributes are defined before this call, the sections are
            // written after it.
            nc.EndDef();
            // An odd n gives the second part the extra value: n = 5 writes 2 values at 0, then 3
            // at 2. The first write passes the whole array for a section of `half` values, so a
            // view longer than its section must be accepted.
            const std::int32_t half = n / 2;
            (nc.*t.putVara)("v", {0}, {half}, ArrayView<T>(values.data(), values.size()));
            const auto rest = static_cast<std::size_t>(half);
            (nc.*t.putVara)("v", {half}, {n - half},
                            ArrayView<T>(values.data() + rest, values.size() - rest));
            nc.Close(false);
        }
        const RawVar raw = NcRawVar(path, "v");
        // Also holds the NcType enumerators to the numbers of netCDF's own nc_type constants.
        EXPECT_EQ(raw.type, static_cast<int>(t.type));
        EXPECT_TRUE(raw.bytes == Bytes(values));
        const NcAttInfo a = NcInqAtt(path, "v", "a");
        EXPECT_EQ(a.type, static_cast<int>(t.type));
        EXPECT_EQ(a.len, values.size());
        EXPECT_TRUE(a.bytes == Bytes(values));
        const NcAttInfo g = NcInqAtt(path, "", "g");
        // The view given for "g" had length 1, so just the first value may have been stored,
        // whatever the length of `values`.
        EXPECT_EQ(g.len, 1u);
        EXPECT_TRUE(g.bytes == Bytes(std::vector<T>{values[0]}));

        // The file has already been compared through netCDF itself, so if only the checks from
        // here on fail, the fault lies in the library's reading.
        NcConverter nc;
        nc.Open(path);
        // "v" is the one variable in the file, hence id 0.
        EXPECT_TRUE(Bytes((nc.*t.getVara)(0, {0}, {n})) == Bytes(values));
        EXPECT_TRUE(Bytes((nc.*t.getAtt)(0, "a")) == Bytes(values));
        nc.Close(false);
    }
};

TEST_F(TypedWrites, EveryNumericTypeRoundTripsThroughNetcdfBitForBit) {
    // T is spelled out in these calls because a braced list gives the compiler nothing to deduce
    // it from.
    RoundTrip<std::int8_t>("byte", {Type::BYTE, &NcConverter::PutVaraByte, &NcConverter::PutAttByte,
                                    &NcConverter::GetVaraByte, &NcConverter::GetVarAttByteArray});
    RoundTrip<std::uint8_t>("ubyte",
                            {Type::UBYTE, &NcConverter::PutVaraUByte, &NcConverter::PutAttUByte,
                             &NcConverter::GetVaraUByte, &NcConverter::GetVarAttUByteArray});
    RoundTrip<std::int16_t>("short",
                            {Type::SHORT, &NcConverter::PutVaraShort, &NcConverter::PutAttShort,
                             &NcConverter::GetVaraShort, &NcConverter::GetVarAttShortArray});
    RoundTrip<std::uint16_t>("ushort",
                             {Type::USHORT, &NcConverter::PutVaraUShort, &NcConverter::PutAttUShort,
                              &NcConverter::GetVaraUShort, &NcConverter::GetVarAttUShortArray});
    RoundTrip<std::int32_t>("int", {Type::INT, &NcConverter::PutVaraInt, &NcConverter::PutAttInt,
                                    &NcConverter::GetVaraInt, &NcConverter::GetVarAttIntArray});
    RoundTrip<std::uint32_t>("uint",
                             {Type::UINT, &NcConverter::PutVaraUInt, &NcConverter::PutAttUInt,
                              &NcConverter::GetVaraUInt, &NcConverter::GetVarAttUIntArray});
    RoundTrip<std::int64_t>("int64",
                            {Type::INT64, &NcConverter::PutVaraInt64, &NcConverter::PutAttInt64,
                             &NcConverter::GetVaraInt64, &NcConverter::GetVarAttInt64Array});
    RoundTrip<std::uint64_t>("uint64",
                             {Type::UINT64, &NcConverter::PutVaraUInt64, &NcConverter::PutAttUInt64,
                              &NcConverter::GetVaraUInt64, &NcConverter::GetVarAttUInt64Array});
    RoundTrip<float>("float", {Type::FLOAT, &NcConverter::PutVaraFloat, &NcConverter::PutAttFloat,
                               &NcConverter::GetVaraFloat, &NcConverter::GetVarAttFloatArray});
    RoundTrip<double>("double",
                      {Type::DOUBLE, &NcConverter::PutVaraDouble, &NcConverter::PutAttDouble,
                       &NcConverter::GetVaraDouble, &NcConverter::GetVarAttDoubleArray});
}

// A char variable is a byte array: NULs and bytes that are not UTF-8 are
// stored as they stand; the text read shows them as UTF-8.
TEST_F(TypedWrites, TextSectionsAreBytesAsTheyStand) {
    const std::string path = Path("text.nc");
    // The length 8 is given because the text holds a NUL, which would otherwise end it after "ab".
    // The literal is split after \xFF because the following f is a hex digit and would be read as
    // part of the escape.
    const std::string bytes(
        "ab\0d\xFF"
        "fgh",
        8);
    {
        NcConverter nc;
        nc.Create(path);
        nc.DefDim("y", 2);
        nc.DefDim("x", 4);
        nc.DefVar("c", Type::CHAR, {"y", "x"});
        nc.EndDef();
        // The views carry their length, so the NUL travels with row 0 (a, b, NUL, d); row 1 gets
        // 0xFF, f, g, h.
        nc.PutVaraText("c", {0, 0}, {1, 4}, std::string_view(bytes).substr(0, 4));
        nc.PutVaraText("c", {1, 0}, {1, 4}, std::string_view(bytes).substr(4));
        // A 2 by 4 section needs 8 bytes and "short" has 5. The comparison of the raw bytes
        // further down shows that the refused call changed nothing.
        EXPECT_THAT(Catch([&] {
                        nc.PutVaraText("c", {0, 0}, {2, 4}, "short");
                    }),
                    IsNcException(Code::NATIVE_ERR, 0,
                                  "variable \"c\" section needs more values than the 5 given.",
                                  "PutVaraText"));
        // Empty input is reported as std::out_of_range, not as an NcException, even though the
        // section itself asks for no values.
        EXPECT_THROW(nc.PutVaraText("c", {0, 0}, {0, 0}, ""), std::out_of_range);
        nc.Close(false);
    }
    const RawVar raw = NcRawVar(path, "c");
    EXPECT_EQ(raw.type, NC_CHAR);
    EXPECT_TRUE(raw.bytes == bytes);
    NcConverter nc;
    nc.Open(path);
    // The single byte 0xFF is read as U+FFFD, three bytes in UTF-8, so 8 stored bytes become 8 - 1
    // + 3 = 10. The NUL stays in the text.
    EXPECT_EQ(nc.GetVaraText(0, {0, 0}, {2, 4}), std::string("ab\0d\xEF\xBF\xBD"
                                                             "fgh",
                                                             10));
    // Start and count are in stored bytes, not in characters of the converted text: column 1 of
    // row 1 is the f right after 0xFF.
    EXPECT_EQ(nc.GetVaraText(0, {1, 1}, {1, 3}), "fgh");
    // A read of zero rows is valid and gives an empty text, unlike the write of an empty text
    // above.
    EXPECT_EQ(nc.GetVaraText(0, {0, 0}, {0, 4}), "");
}

// Reads a whole NC_STRING variable through netCDF. `n` must be the variable's number of values,
// since nc_get_var_string stores one pointer for each and is not told the array's size.
std::vector<std::string> NcReadStrings(const std::string& path, const std::string& var,
                                       std::size_t n) {
    int nc = 0;
    int id = 0;
    // The pointers start as null and stay so if the read fails; they then come out as "<null>"
    // instead of being dereferenced.
    std::vector<char*> ptrs(n);
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR);
    EXPECT_EQ(nc_inq_varid(nc, var.c_str(), &id), NC_NOERR);
    EXPECT_EQ(nc_get_var_string(nc, id, ptrs.data()), NC_NOERR);
    std::vector<std::string> out;
    out.reserve(ptrs.size());
    for (char* p : ptrs) out.push_back(p != nullptr ? p : "<null>");
    // netCDF allocated the strings, so netCDF frees them, after they have been copied. The pointer
    // array itself belongs to the vector.
    nc_free_string(n, ptrs.data());
    nc_close(nc);
    return out;
}

// Strings are stored as UTF-8 (invalid bytes as U+FFFD); one holding a NUL,
// which netCDF would cut, is refused before anything is written.
TEST_F(TypedWrites, StringsAreUtf8AndNeverCut) {
    const std::string path = Path("strings.nc");
    const std::string fffd = "\xEF\xBF\xBD";
    // An empty string, plain ASCII, an invalid byte between valid ones, and a long string. The
    // third literal is split because c is a hex digit and would extend the \xFF escape.
    const std::vector<std::string> values = {"", "alpha",
                                             "b\xFF"
                                             "c",
                                             std::string(5000, 'z')};
    {
        NcConverter nc;
        nc.Create(path);
        nc.DefDim("n", 4);
        nc.DefVar("s", Type::STRING, {"n"});
        // 0xC3 opens a two-byte UTF-8 sequence, but w cannot continue it. Just the 0xC3 is
        // replaced and the w survives, as the read at the end expects.
        nc.PutAttStrings("s", "tags",
                         {"one",
                          "t\xC3"
                          "wo"});
        nc.PutAttStrings(NcConverter::NcGlobal, "single", {"only"});
        // The message counts values from 0, so "value 1" is the second. The explicit length 3
        // keeps the NUL inside the string, where a plain literal would stop at "a".
        EXPECT_THAT(
            Catch([&] {
                nc.PutAttStrings("s", "bad", {"ok", std::string("a\0b", 3)});
            }),
            IsNcException(Code::NATIVE_ERR, 0, "attribute \"bad\" value 1 holds a NUL character.",
                          "PutAttStrings"));
        // An empty list throws std::out_of_range, as an empty text does in PutVaraText.
        EXPECT_THROW(nc.PutAttStrings("s", "none", {}), std::out_of_range);
        nc.EndDef();
        EXPECT_THAT(
            Catch([&] {
                nc.PutVaraStrings("s", {0}, {2}, {"ok", std::string("x\0y", 3)});
            }),
            IsNcException(Code::NATIVE_ERR, 0, "variable \"s\" value 1 holds a NUL character.",
                          "PutVaraStrings"));
        // Only the values netCDF reads are looked at.
        nc.PutVaraStrings("s", {0}, {4},
                          {values[0], values[1], values[2], values[3], std::string("unused\0", 7)});
        nc.Close(false);
    }
    EXPECT_THAT(NcReadStrings(path, "s", 4),
                ElementsAre("", "alpha", "b" + fffd + "c", std::string(5000, 'z')));
    // The valid first value "ok" must not have created the attribute: the whole list is checked
    // before netCDF is called.
    EXPECT_FALSE(NcInqAtt(path, "s", "bad").status == NC_NOERR);
    NcConverter nc;
    nc.Open(path);
    EXPECT_THAT(nc.GetVaraStrings(0, {1}, {2}), ElementsAre("alpha", "b" + fffd + "c"));
    EXPECT_THAT(nc.GetVaraStrings(0, {0}, {0}), ::testing::IsEmpty());
    EXPECT_THAT(nc.GetVarAttStrings(0, "tags"), ElementsAre("one", "t" + fffd + "wo"));
    // -1 is netCDF's NC_GLOBAL, the id under which global attributes are read.
    EXPECT_THAT(nc.GetVarAttStrings(-1, "single"), ElementsAre("only"));
}

TEST_F(TypedWrites, DeflateAndChunkingReachTheFile) {
    const std::string path = Path("storage.nc");
    {
        NcConverter nc;
        nc.Create(path);
        nc.DefDim("y", 40);
        nc.DefDim("x", 30);
        nc.DefVar("d", Type::FLOAT, {"y", "x"});
        nc.DefVar("off", Type::INT, {"y", "x"});
        nc.DefVar("d2", Type::INT, {"y", "x"});
        // The arguments after the name are the level and the shuffle flag; the inquiry below
        // expects shuffle 1 and level 5 for "d".
        nc.DefVarDeflate("d", 5, true);
        nc.DefVarChunking("d", {10, 15});
        nc.DefVarDeflate("off", 0, true);  // no deflation, shuffle as given
        // Level 0 was accepted for "off", which had never been deflated. "d2" is deflated first,
        // so that the same request meets the other case and is refused.
        nc.DefVarDeflate("d2", 4, false);
        // netCDF cannot take a deflation back: refused, not reported as done.
        EXPECT_THAT(Catch([&] { nc.DefVarDeflate("d2", 0, false); }),
                    IsNcException(Code::NATIVE_ERR, 0,
                                  "variable \"d2\" is deflated already: netCDF cannot turn it off.",
                                  "DefVarDeflate"));
        nc.EndDef();
        std::vector<float> field(1200);
        for (std::size_t i = 0; i < field.size(); ++i) field[i] = static_cast<float>(i) * 0.5F;
        // Five writes of 8 rows each, while the chunks are 10 rows high, so some writes cross a
        // chunk border: rows 8 to 15 touch two rows of chunks. The source offset is row * 30, for
        // instance 240 for row 8.
        for (std::int32_t row = 0; row < 40; row += 8) {
            nc.PutVaraFloat("d", {row, 0}, {8, 30},
                            ArrayView<float>(field.data() + static_cast<std::size_t>(row) * 30,
                                             std::size_t{8} * 30));
        }
        nc.Close(false);
    }
    int nc = 0;
    int d = 0;
    int off = 0;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR);
    nc_inq_varid(nc, "d", &d);
    nc_inq_varid(nc, "off", &off);
    // No valid answer is -1, so an inquiry that fails outright does not pass for a setting read
    // from the file.
    int shuffle = -1;
    int deflate = -1;
    int level = -1;
    nc_inq_var_deflate(nc, d, &shuffle, &deflate, &level);
    EXPECT_EQ(shuffle, 1);
    EXPECT_EQ(deflate, 1);
    EXPECT_EQ(level, 5);
    nc_inq_var_deflate(nc, off, &shuffle, &deflate, &level);
    EXPECT_EQ(shuffle, 1);
    EXPECT_EQ(deflate, 0);
    int storage = -1;
    std::size_t chunks[2] = {0, 0};
    nc_inq_var_chunking(nc, d, &storage, chunks);
    EXPECT_EQ(storage, NC_CHUNKED);
    EXPECT_EQ(chunks[0], 10u);
    EXPECT_EQ(chunks[1], 15u);
    std::vector<float> back(1200);
    EXPECT_EQ(nc_get_var_float(nc, d, back.data()), NC_NOERR);
    // The last value of the last write: 1199 * 0.5 = 599.5, which a float holds exactly, so plain
    // equality will do.
    EXPECT_EQ(back[1199], 599.5F);
    nc_close(nc);
}

// What netCDF refuses (a type it cannot convert, a value out of range, the
// wrong mode, an id it does not know) reaches the caller with netCDF's own
// status; the checks the library makes come first.
TEST_F(TypedWrites, RefusalsCarryNetcdfsStatus) {
    const std::string path = Path("refused.nc");
    // netCDF's own answers, asked directly.
    int raw = 0;
    int rdim = 0;
    int rvars[2];
    int rint = 0;
    // The statuses collected here are the expected values for the library's calls below, so the
    // test follows whichever netCDF it is linked with. NC_NETCDF4 is needed because strings,
    // deflation and chunking do not exist in the classic format.
    ASSERT_EQ(nc_create(Path("raw.nc").c_str(), NC_NETCDF4 | NC_CLOBBER, &raw), NC_NOERR);
    nc_def_dim(raw, "n", 3, &rdim);
    nc_def_var(raw, "scalar", NC_INT, 0, nullptr, &rvars[0]);
    nc_def_var(raw, "s", NC_STRING, 1, &rdim, &rvars[1]);
    nc_def_var(raw, "i", NC_INT, 1, &rdim, &rint);
    const int deflateScalar = nc_def_var_deflate(raw, rvars[0], 0, 1, 5);
    const int deflateString = nc_def_var_deflate(raw, rvars[1], 0, 1, 5);
    const int deflateLevel10 = nc_def_var_deflate(raw, rint, 0, 1, 10);
    const int deflateLevelMinus1 = nc_def_var_deflate(raw, rint, 0, 1, -1);
    // The value a chunk size of -1 takes when converted to size_t, to match the "chunk size -1"
    // case below.
    const std::size_t huge[1] = {static_cast<std::size_t>(-1)};
    const int chunkNegative = nc_def_var_chunking(raw, rint, NC_CHUNKED, huge);
    nc_close(raw);

    NcConverter nc;
    nc.Create(path);
    nc.DefDim("n", 3);
    // Variables get their ids in order of definition: i = 0, b = 1, c = 2, s = 3, scalar = 4. The
    // reads further down rely on these numbers.
    nc.DefVar("i", Type::INT, {"n"});
    nc.DefVar("b", Type::BYTE, {"n"});
    nc.DefVar("c", Type::CHAR, {"n"});
    nc.DefVar("s", Type::STRING, {"n"});
    nc.DefVar("scalar", Type::INT, {});
    // One refusal: a label for the trace, the call, the status expected from netCDF and the method
    // name the exception must carry. The calls capture `nc` by reference and run when the loop
    // reaches them, so they meet the file in the mode it has then.
    struct Case {
        const char* name;
        std::function<void()> call;
        int status;
        const char* op;
    };
    const std::vector<Case> defines = {
        {"deflate a scalar", [&] { nc.DefVarDeflate("scalar", 5, false); }, deflateScalar,
         "DefVarDeflate"},
        {"deflate strings", [&] { nc.DefVarDeflate("s", 5, false); }, deflateString,
         "DefVarDeflate"},
        {"deflate level 10", [&] { nc.DefVarDeflate("i", 10, false); }, deflateLevel10,
         "DefVarDeflate"},
        {"deflate level -1", [&] { nc.DefVarDeflate("i", -1, false); }, deflateLevelMinus1,
         "DefVarDeflate"},
        {"chunk size -1", [&] { nc.DefVarChunking("i", {-1}); }, chunkNegative, "DefVarChunking"},
    };
    for (const Case& c : defines) {
        SCOPED_TRACE(c.name);
        // Had netCDF accepted the direct call, there would be no refusal to compare with, so the
        // test stops here.
        ASSERT_NE(c.status, NC_NOERR);
        EXPECT_THAT(Catch(c.call), IsNcException(Code::NC_ERR, c.status, NcText(c.status), c.op));
    }
    // The library's own check: code NATIVE_ERR and status 0. netCDF takes one chunk size per
    // dimension and is not told how many were passed, so it could not notice the second.
    EXPECT_THAT(
        Catch([&] {
            nc.DefVarChunking("i", {1, 1});
        }),
        IsNcException(Code::NATIVE_ERR, 0, "variable \"i\" has 1 dimensions, not 2 chunk sizes.",
                      "DefVarChunking"));
    // The name lookup fails first, so the exception names GetId and not DefVarDeflate.
    EXPECT_THAT(Catch([&] { nc.DefVarDeflate("nope", 1, false); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("nope"), "GetId"));
    // Ends define mode. The two "in data mode" cases below get NC_ELATEDEF because of this call,
    // and the writes need it too.
    nc.EndDef();
    const std::vector<Case> writes = {
        {"text to int", [&] { nc.PutVaraText("i", {0}, {3}, "abc"); }, NC_ECHAR, "PutVaraText"},
        {"strings to int", [&] { nc.PutVaraStrings("i", {0}, {1}, {"a"}); }, NC_EBADTYPE,
         "PutVaraStrings"},
        {"ints to strings", [&] { nc.PutVaraInt("s", {0}, {1}, {1}); }, NC_EBADTYPE, "PutVaraInt"},
        {"doubles to char", [&] { nc.PutVaraDouble("c", {0}, {1}, {1.0}); }, NC_ECHAR,
         "PutVaraDouble"},
        {"out of range",
         [&] {
             // A signed byte ends at 127, so 300 does not fit. netCDF still converts and stores
             // the 1 and the 3, then reports NC_ERANGE for the call as a whole.
             nc.PutVaraInt("b", {0}, {3}, {1, 300, 3});
         },
         NC_ERANGE, "PutVaraInt"},
        {"deflate in data mode", [&] { nc.DefVarDeflate("i", 1, false); }, NC_ELATEDEF,
         "DefVarDeflate"},
        {"chunking in data mode", [&] { nc.DefVarChunking("i", {1}); }, NC_ELATEDEF,
         "DefVarChunking"},
        {"negative start", [&] { nc.PutVaraFloat("i", {-1}, {1}, {1.0F}); }, NC_EINVALCOORDS,
         "PutVaraFloat"},
    };
    for (const Case& c : writes) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(Catch(c.call), IsNcException(Code::NC_ERR, c.status, NcText(c.status), c.op));
    }
    nc.Close(false);
    // netCDF wrote the values in range around the one it refused.
    const RawVar b = NcRawVar(path, "b");
    // Element 1, where 300 was to go, is left unchecked.
    EXPECT_EQ(b.bytes[0], 1);
    EXPECT_EQ(b.bytes[2], 3);

    nc.Open(path);
    // Reads address variables by id, so an unknown one reaches netCDF and comes back as
    // NC_ENOTVAR, whereas an unknown name in a write is stopped in GetId.
    const std::vector<Case> reads = {
        {"strings of an int", [&] { nc.GetVaraStrings(0, {0}, {1}); }, NC_EBADTYPE,
         "GetVaraStrings"},
        {"text of an int", [&] { nc.GetVaraText(0, {0}, {1}); }, NC_ECHAR, "GetVaraText"},
        {"strings of an unknown id", [&] { nc.GetVaraStrings(99, {0}, {1}); }, NC_ENOTVAR,
         "GetVaraStrings"},
        {"text of an unknown id", [&] { nc.GetVaraText(99, {0}, {1}); }, NC_ENOTVAR, "GetVaraText"},
        {"negative start", [&] { nc.GetVaraText(2, {-1}, {1}); }, NC_EINVALCOORDS, "GetVaraText"},
    };
    // Runs parallel to `reads`: entry k is the id that reads[k] asks for. A case added to one list
    // needs its entry at the same place in the other.
    const std::vector<std::int32_t> ids = {0, 0, 99, 99, 2};
    for (std::size_t k = 0; k < reads.size(); ++k) {
        SCOPED_TRACE(reads[k].name);
        // Read failures also name the variable by its id, which the write failures above do not: k
        // = 2 gives "variable '99' can not get values."
        const std::string sentence =
            "variable '" + std::to_string(ids[k]) + "' can not get values.";
        EXPECT_THAT(Catch(reads[k].call),
                    IsNcException(Code::NC_ERR, reads[k].status, NcText(reads[k].status, sentence),
                                  reads[k].op));
    }
    // A read-only file refuses every write, as netCDF refuses it when asked
    // directly; a closed one knows no id.
    int ro = 0;
    // `nc` still has the same file open from the reads; this second handle asks netCDF for the
    // statuses that its writes must then report.
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ro), NC_NOERR);
    const unsigned long long one = 1;
    const unsigned short ushort = 1;
    const std::size_t at[1] = {0};
    const std::size_t count[1] = {1};
    const int attStatus = nc_put_att_ulonglong(ro, 0, "u", NC_UINT64, 1, &one);
    const int varaStatus = nc_put_vara_ushort(ro, 0, at, count, &ushort);
    nc_close(ro);
    // Both direct writes must have been refused, or the two comparisons below would expect a
    // success status from an exception.
    ASSERT_NE(attStatus, NC_NOERR);
    ASSERT_NE(varaStatus, NC_NOERR);
    EXPECT_THAT(Catch([&] { nc.PutAttUInt64("i", "u", {1}); }),
                IsNcException(Code::NC_ERR, attStatus, NcText(attStatus), "PutAttUInt64"));
    EXPECT_THAT(Catch([&] { nc.PutVaraUShort("i", {0}, {1}, {1}); }),
                IsNcException(Code::NC_ERR, varaStatus, NcText(varaStatus), "PutVaraUShort"));
    nc.Close(false);
    // On a closed object the status is NC_EBADID under the method's own name: the closed file is
    // reported, not a failed lookup of "s" in GetId.
    EXPECT_THAT(Catch([&] { nc.PutVaraStrings("s", {0}, {1}, {"x"}); }),
                IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID), "PutVaraStrings"));
    EXPECT_THAT(Catch([&] { nc.PutAttStrings("s", "x", {"x"}); }),
                IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID), "PutAttStrings"));
}

}  // namespace
