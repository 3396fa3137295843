// Masked and unpacked reads against netCDF4-python 1.6 (python3-netcdf4),
// bit for bit: every numeric type under every combination of the masking
// and packing attributes, type mismatches among them; and the promotion
// rules of the module that decides the arithmetic's type.
#include "TestSupport.h"

#include "Cf.h"

#include <netcdf.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>

using namespace mvtest;
using Morvane::NcConverter;

namespace {

// An absolute path, so that PATH has no say in which interpreter, and with it which netCDF4
// module, gives the reference values.
const char* kPython = "/usr/bin/python3";

// Two lowercase digits per byte in memory order, so a little-endian double 1.0 reads
// 000000000000f03f. Comparing this text instead of numbers lets a NaN equal itself, shows
// different NaN bits and tells -0.0 from 0.0.
std::string Hex(const void* data, std::size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// NC_NAT is no type a stored attribute can have, so it is free to serve as a marker.
constexpr nc_type kSame = NC_NAT;  // the variable's own type
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One attribute to write. A non-null text wins: DefineVar then ignores type and values.
struct Att {
    const char* name;
    nc_type type;  // kSame: the variable's
    // Held as double whatever the stored type; RawAs converts them on writing. Integers beyond
    // 2^53 would lose digits here.
    std::vector<double> values;
    const char* text = nullptr;  // an NC_CHAR attribute instead
};

// One combination of attributes, applied to a variable of each type. The name becomes part of the
// variable's name, so it must be unique, and free of blanks because the script's output is split
// at whitespace.
struct AttSet {
    const char* name;
    std::vector<Att> atts;
    bool noFill = false;
    // For values that no integer type can hold: casting a NaN _FillValue to an integer would be
    // undefined behaviour.
    bool floatsOnly = false;
};

// Every rule alone and in company; mismatched types among them.
const std::vector<AttSet>& Sets() {
    // Values under kSame wrap into the variable's type. A _FillValue of -2 is stored as 254 in a
    // ubyte and as the same bits, fe, in a byte, which _Unsigned then makes 254 again. Fixed types
    // bring in the mismatches: 70000 does not fit a short, and 9.5 fits no integer.
    static const std::vector<AttSet> sets = {
        {"plain", {}},
        {"nofill", {}, true},
        {"fill", {{"_FillValue", kSame, {7}}}},
        {"fill_nofill", {{"_FillValue", kSame, {7}}}, true},
        {"fill_nan", {{"_FillValue", kSame, {kNaN}}}, false, true},
        {"missing2", {{"missing_value", kSame, {9, 100}}}},
        {"missing_double", {{"missing_value", NC_DOUBLE, {9}}}},
        {"missing_unsafe", {{"missing_value", NC_DOUBLE, {9.5}}}},
        {"missing_nan", {{"missing_value", NC_DOUBLE, {kNaN, 9}}}},
        {"missing_many", {{"missing_value", kSame, {1, 2, 3, 9, 100, 110}}}},
        {"missing_wide", {{"missing_value", NC_INT, {70000, 9}}}},
        {"range", {{"valid_range", kSame, {2, 110}}}},
        {"range3", {{"valid_range", kSame, {2, 110, 120}}, {"valid_min", kSame, {3}}}},
        {"minmax", {{"valid_min", kSame, {3}}, {"valid_max", NC_INT, {110}}}},
        {"range_unsafe", {{"valid_range", NC_DOUBLE, {2.5, 110}}, {"valid_max", kSame, {100}}}},
        {"range_fill", {{"valid_range", kSame, {2, 120}}, {"_FillValue", kSame, {7}}}},
        {"sf_float", {{"scale_factor", NC_FLOAT, {0.01}}}},
        {"sf_double", {{"scale_factor", NC_DOUBLE, {0.01}}}},
        {"ao_float", {{"add_offset", NC_FLOAT, {-3.5}}}},
        {"ao_double", {{"add_offset", NC_DOUBLE, {273.15}}}},
        {"sfao_float", {{"scale_factor", NC_FLOAT, {0.5}}, {"add_offset", NC_FLOAT, {10}}}},
        {"sfao_double",
         {{"scale_factor", NC_DOUBLE, {0.001}}, {"add_offset", NC_DOUBLE, {273.15}}}},
        {"sfao_mixed", {{"scale_factor", NC_FLOAT, {0.1}}, {"add_offset", NC_DOUBLE, {1e10}}}},
        {"sfao_huge", {{"scale_factor", NC_FLOAT, {0.1}}, {"add_offset", NC_DOUBLE, {1e300}}}},
        {"identity_float", {{"scale_factor", NC_FLOAT, {1}}, {"add_offset", NC_FLOAT, {0}}}},
        {"identity_short", {{"scale_factor", NC_SHORT, {1}}, {"add_offset", NC_SHORT, {0}}}},
        {"sf_short", {{"scale_factor", NC_SHORT, {3}}}},
        {"sfao_int", {{"scale_factor", NC_BYTE, {2}}, {"add_offset", NC_INT, {70000}}}},
        {"ao_ushort", {{"add_offset", NC_USHORT, {40000}}}},
        {"sf_big", {{"scale_factor", NC_DOUBLE, {1e300}}}},
        {"sf_nan", {{"scale_factor", NC_DOUBLE, {kNaN}}}},
        {"sf_two_values", {{"scale_factor", NC_FLOAT, {2, 3}}, {"add_offset", NC_FLOAT, {1}}}},
        {"sf_text", {{"scale_factor", NC_CHAR, {}, "abc"}}},
        {"unsigned",
         {{"_Unsigned", NC_CHAR, {}, "true"},
          {"_FillValue", kSame, {-2}},
          {"valid_min", kSame, {2}}}},
        {"unsigned_max",
         {{"_Unsigned", NC_CHAR, {}, "true"},
          {"valid_max", kSame, {-10}},
          {"missing_value", kSame, {-1}}}},
        {"unsigned_scale",
         {{"_Unsigned", NC_CHAR, {}, "true"},
          {"scale_factor", NC_FLOAT, {0.5}},
          {"add_offset", NC_FLOAT, {1}}}},
        {"unsigned_nofill", {{"_Unsigned", NC_CHAR, {}, "True"}}, true},
        {"all",
         {{"_FillValue", kSame, {7}},
          {"missing_value", kSame, {9}},
          {"valid_range", kSame, {2, 120}},
          {"scale_factor", NC_DOUBLE, {2}},
          {"add_offset", NC_FLOAT, {1}}}},
    };
    return sets;
}

struct VarType {
    const char* name;
    nc_type type;
};
// The numeric types of netCDF-4. A type added here also needs a case in RawAs and StoredValues,
// whose default branches treat anything unlisted as double.
const VarType kTypes[] = {{"byte", NC_BYTE},     {"ubyte", NC_UBYTE},   {"short", NC_SHORT},
                          {"ushort", NC_USHORT}, {"int", NC_INT},       {"uint", NC_UINT},
                          {"int64", NC_INT64},   {"uint64", NC_UINT64}, {"float", NC_FLOAT},
                          {"double", NC_DOUBLE}};

// `v` as a value of type T: integers wrap as numpy's casts do.
template <class T>
T From(double v) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        // Going through int64 keeps negative values defined, since a direct cast of a negative
        // double to an unsigned type is not. For uint8, -1 becomes 255 and -10 becomes 246. The
        // value must fit an int64, so NaN may not come here.
        return static_cast<T>(static_cast<std::int64_t>(v));
    }
}

// The stored values: the attributes' values and their neighbours, the
// type's extremes and its default fill, and for floats the odd ones.
template <class T>
std::vector<T> Values() {
    std::vector<T> v;
    // 110 and 111 lie on either side of one upper limit in Sets, 120 and 121 of another; 7 and 9
    // are its fill and missing values. The order matters too: the scalar variables take the
    // element at index 4, which is 7.
    for (double d : {0.0, 1.0, 2.0, 3.0, 7.0, 9.0, 100.0, 110.0, 111.0, 120.0, 121.0, -1.0, -2.0,
                     -10.0, 127.0, 5.0})
        v.push_back(From<T>(d));
    for (T e : ExtremeValues<T>()) v.push_back(e);
    // Maps T to its netCDF type at compile time. The last branch is taken by whatever matched
    // nothing before it, so a new element type needs its own line.
    const Morvane::cf::Num fill =
        Morvane::cf::DefaultFill(std::is_same_v<T, float>           ? NC_FLOAT
                                 : std::is_same_v<T, double>        ? NC_DOUBLE
                                 : std::is_same_v<T, std::int8_t>   ? NC_BYTE
                                 : std::is_same_v<T, std::uint8_t>  ? NC_UBYTE
                                 : std::is_same_v<T, std::int16_t>  ? NC_SHORT
                                 : std::is_same_v<T, std::uint16_t> ? NC_USHORT
                                 : std::is_same_v<T, std::int32_t>  ? NC_INT
                                 : std::is_same_v<T, std::uint32_t> ? NC_UINT
                                 : std::is_same_v<T, std::int64_t>  ? NC_INT64
                                                                    : NC_UINT64);
    // The fill is read from the member that matches T. A 64-bit integer fill taken through the
    // double member would be rounded, as a double holds 53 significant bits.
    if constexpr (std::is_floating_point_v<T>) {
        v.push_back(static_cast<T>(fill.f));
        // Large enough to overflow a double when the 1e300 scale factor is applied.
        v.push_back(static_cast<T>(1e30));
        v.push_back(static_cast<T>(-273.5));
    } else if constexpr (std::is_signed_v<T>) {
        v.push_back(static_cast<T>(fill.i));
    } else {
        v.push_back(static_cast<T>(fill.u));
    }
    return v;
}

// The values as T, returned as raw bytes in host order, the layout nc_put_att expects in memory.
// The string is just a byte buffer and may hold NULs, so its users need the element count
// separately.
template <class T>
std::string RawOf(const std::vector<double>& values) {
    std::vector<T> typed;
    typed.reserve(values.size());
    for (double d : values) typed.push_back(From<T>(d));
    return std::string(reinterpret_cast<const char*>(typed.data()), typed.size() * sizeof(T));
}

// Turns a type known at run time into the template argument RawOf needs.
std::string RawAs(nc_type t, const std::vector<double>& values) {
    switch (t) {
        case NC_BYTE:
            return RawOf<std::int8_t>(values);
        case NC_UBYTE:
            return RawOf<std::uint8_t>(values);
        case NC_SHORT:
            return RawOf<std::int16_t>(values);
        case NC_USHORT:
            return RawOf<std::uint16_t>(values);
        case NC_INT:
            return RawOf<std::int32_t>(values);
        case NC_UINT:
            return RawOf<std::uint32_t>(values);
        case NC_INT64:
            return RawOf<std::int64_t>(values);
        case NC_UINT64:
            return RawOf<std::uint64_t>(values);
        case NC_FLOAT:
            return RawOf<float>(values);
        default:
            return RawOf<double>(values);
    }
}

// Returns the bytes that nc_put_var takes and sets n to the number of elements, not bytes. The
// count differs between types, as floats get more special values than integers.
std::string StoredValues(nc_type t, std::size_t& n) {
    const auto raw = [&](auto values) {
        n = values.size();
        return std::string(reinterpret_cast<const char*>(values.data()),
                           values.size() * sizeof(values[0]));
    };
    switch (t) {
        case NC_BYTE:
            return raw(Values<std::int8_t>());
        case NC_UBYTE:
            return raw(Values<std::uint8_t>());
        case NC_SHORT:
            return raw(Values<std::int16_t>());
        case NC_USHORT:
            return raw(Values<std::uint16_t>());
        case NC_INT:
            return raw(Values<std::int32_t>());
        case NC_UINT:
            return raw(Values<std::uint32_t>());
        case NC_INT64:
            return raw(Values<std::int64_t>());
        case NC_UINT64:
            return raw(Values<std::uint64_t>());
        case NC_FLOAT:
            return raw(Values<float>());
        default:
            return raw(Values<double>());
    }
}

// ASSERT_EQ returns from the function it stands in, here Nc itself. A failed call is therefore
// recorded with netCDF's text, while the caller goes on to its next statement.
void Nc(int status) { ASSERT_EQ(status, NC_NOERR) << nc_strerror(status); }

// Defines `name` over `dim` (scalar for -1) with the set's attributes.
void DefineVar(int nc, const std::string& name, nc_type type, int dim, const AttSet& set) {
    int id = 0;
    // With a dimension count of 0 netCDF does not look at the dimension ids, so the -1 of a scalar
    // is never used as one.
    Nc(nc_def_var(nc, name.c_str(), type, dim < 0 ? 0 : 1, &dim, &id));
    // A flag of 1 turns filling off, and the fill value argument is then ignored.
    if (set.noFill) Nc(nc_def_var_fill(nc, id, 1, nullptr));
    for (const Att& a : set.atts) {
        if (a.text != nullptr) {
            // The length leaves out the terminator, so "true" is stored as 4 characters.
            Nc(nc_put_att_text(nc, id, a.name, std::strlen(a.text), a.text));
            continue;
        }
        // netCDF accepts a _FillValue only in the type of its variable, which is why the sets give
        // it as kSame.
        const nc_type t = a.type == kSame ? type : a.type;
        const std::string raw = RawAs(t, a.values);
        // The length is the number of values; raw holds that number times the size of the type.
        Nc(nc_put_att(nc, id, a.name, t, a.values.size(), raw.data()));
    }
}

class CfReads : public TempDirTest {};

// Writes one file with a variable for each type and attribute set, has the Python script print
// what netCDF4-python reads from it, then reads every listed variable through the library and
// compares the bits.
TEST_F(CfReads, EqualNetcdf4PythonBitForBit) {
    // Checked on its own first, so a missing module is reported as such and not as a failure of
    // the script.
    ASSERT_EQ(mvtest::Run(std::string(kPython) + " -c 'import netCDF4'").exitCode, 0)
        << "python3-netcdf4 is missing (scripts/install-deps.sh installs it)";
    const std::string path = Path("cf.nc");
    int nc = 0;
    // The classic format has neither the unsigned types beyond a byte nor 64-bit integers, so the
    // file must be netCDF-4.
    Nc(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc));
    std::map<nc_type, int> dims;
    // Keeps the bytes of each variable until all definitions are done. Its size is also the number
    // of variables the script has to report.
    std::map<std::string, std::pair<nc_type, std::string>> data;  // per variable
    int written = 0;
    for (const VarType& vt : kTypes) {
        std::size_t n = 0;
        const std::string raw = StoredValues(vt.type, n);
        int dim = 0;
        // A dimension for each type, because StoredValues gives the types different lengths.
        Nc(nc_def_dim(nc, (std::string("n_") + vt.name).c_str(), n, &dim));
        for (const AttSet& set : Sets()) {
            const bool isFloat = vt.type == NC_FLOAT || vt.type == NC_DOUBLE;
            if (set.floatsOnly && !isFloat) continue;
            const std::string name = std::string(vt.name) + "_" + set.name;
            DefineVar(nc, name, vt.type, dim, set);
            data[name] = {vt.type, raw};
            ++written;
        }
        // A scalar variable: numpy promotes its value as a scalar.
        for (const char* setName : {"sf_double", "sfao_mixed", "fill"}) {
            // The set is looked up by name; a name that Sets does not have would define no
            // variable.
            for (const AttSet& set : Sets()) {
                if (std::string(set.name) != setName) continue;
                const std::string name = std::string(vt.name) + "_scalar_" + set.name;
                DefineVar(nc, name, vt.type, -1, set);
                // Skips four elements and takes the fifth, the value 7. In the "fill" set that is
                // the _FillValue itself, so a masked scalar is covered as well.
                data[name] = {vt.type, raw.substr(4 * Morvane::cf::SizeOf(vt.type),
                                                  Morvane::cf::SizeOf(vt.type))};
            }
        }
    }
    Nc(nc_enddef(nc));
    for (const auto& [name, d] : data) {
        int id = 0;
        Nc(nc_inq_varid(nc, name.c_str(), &id));
        // The untyped call converts nothing: the bytes must already be in the variable's own type
        // and cover all of it, which is a single element for a scalar.
        Nc(nc_put_var(nc, id, d.second.data()));
    }
    // Closed before the script and the converter open the same path.
    Nc(nc_close(nc));

    // The error stream is merged in, so a Python traceback shows up in the failure message below.
    // On success each line of the output is parsed as a result.
    const CommandResult r =
        mvtest::Run(std::string(kPython) + " " +
                    ShellQuote(std::string(MORVANE_SOURCE_DIR) + "/tests/python/read_cf.py") + " " +
                    ShellQuote(path) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream lines(r.output);
    NcConverter cv;
    cv.Open(path);
    int compared = 0;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string name, dtype, d64, d32;
        // A line holds the variable, the type numpy arrived at, and the expected bytes in hex,
        // first as doubles and then as floats. A field that is absent stays empty and fails the
        // comparison.
        f >> name >> dtype >> d64 >> d32;
        SCOPED_TRACE(name + " (" + dtype + ")");
        ASSERT_NE(dtype, "error") << line;
        const std::int32_t id = cv.InqVarId(name);
        const bool scalar = cv.InqVarDimCount(id) == 0;
        // Stays empty for a scalar, which has no dimension to select from. Otherwise the whole
        // dimension is read.
        std::vector<std::int32_t> start, count;
        if (!scalar) {
            start = {0};
            count = {cv.InqDimLen(cv.InqVarDimIds(id, 0))};
        }
        const std::vector<double> d = cv.GetVaraDoubleCF(id, start, count);
        EXPECT_EQ(Hex(d.data(), d.size() * sizeof(double)), d64);
        // The overload that fills the caller's buffer must give the same bits as the one that
        // returns a vector, here with a buffer of exactly the right size.
        std::vector<double> dspan(d.size());
        cv.GetVaraDoubleCF(id, start, count, std::span<double>(dspan));
        EXPECT_EQ(Hex(dspan.data(), dspan.size() * sizeof(double)), d64);
        const std::vector<float> s = cv.GetVaraFloatCF(id, start, count);
        EXPECT_EQ(Hex(s.data(), s.size() * sizeof(float)), d32);
        // One element too many, preset to 42: the read must fill the section and leave that last
        // element alone.
        std::vector<float> sspan(s.size() + 1, 42.0F);
        cv.GetVaraFloatCF(id, start, count, std::span<float>(sspan));
        EXPECT_EQ(Hex(sspan.data(), s.size() * sizeof(float)), d32);
        EXPECT_EQ(sspan.back(), 42.0F) << "wrote past the section";
        ++compared;
    }
    // Without this count, variables that the script left out of its output would go unnoticed.
    EXPECT_EQ(compared, static_cast<int>(data.size()));
    std::cout << "[figures] CF reads equal to netCDF4-python: " << compared << " variables ("
              << written << " of one dimension)\n";
}

// netCDF4-python 1.6.2 also takes _Unsigned = "false" as unsigned (mended
// in 1.6.3); here it is signed. Text attributes never mask or unpack.
TEST_F(CfReads, UnsignedFalseIsSigned) {
    const std::string path = Path("u.nc");
    int nc = 0;
    int dim = 0;
    int id = 0;
    Nc(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc));
    Nc(nc_def_dim(nc, "n", 3, &dim));
    Nc(nc_def_var(nc, "s", NC_SHORT, 1, &dim, &id));
    Nc(nc_put_att_text(nc, id, "_Unsigned", 5, "false"));
    // Were this text taken as the number 0, the stored -1 would fall below the minimum and come
    // back as NaN.
    Nc(nc_put_att_text(nc, id, "valid_min", 1, "0"));
    // Each value settles one question: -1 would read as 65535 if taken as unsigned, -32767 is
    // netCDF's default fill for a short, and 5 is plain data.
    const short v[] = {-1, -32767, 5};
    Nc(nc_enddef(nc));
    Nc(nc_put_var_short(nc, id, v));
    Nc(nc_close(nc));
    NcConverter cv;
    cv.Open(path);
    // Id 0 is "s", the only variable in the file.
    const std::vector<double> d = cv.GetVaraDoubleCF(0, {0}, {3});
    ASSERT_EQ(d.size(), 3U);
    EXPECT_EQ(d[0], -1.0);
    EXPECT_TRUE(std::isnan(d[1])) << "the default fill masks";
    EXPECT_EQ(d[2], 5.0);
}

// The promotion rules of numpy 1.24 that decide the arithmetic's type, as
// np.result_type(array, scalar) gives them.
TEST(CfPromotion, ResultTypesAsNumpy) {
    using Morvane::cf::Num;
    // Builds a scalar of the given type with its value in the member that its kind uses. The value
    // has to be there, since numpy 1.24 looks at it and not only at the type.
    const auto scalar = [](nc_type t, double v) {
        Num s = Morvane::cf::TypeOf(t);
        if (s.kind == Num::Kind::Float) s.f = v;
        if (s.kind == Num::Kind::Int) s.i = static_cast<std::int64_t>(v);
        // 2^63 from the table is exact as a double and fits only the unsigned member; as an int64
        // it would overflow.
        if (s.kind == Num::Kind::UInt) s.u = static_cast<std::uint64_t>(v);
        return s;
    };
    // A double scalar leaves a float array at float32 when it is 0.01, but 1e300 does not fit
    // float32 and forces float64. Likewise 100 as a short fits a byte array, which stays int8,
    // while 200 as a ubyte does not and gives int16. Where the scalar is floating and the array
    // integer, the types alone decide: short with float is float32, int with float is float64.
    const struct {
        nc_type array;
        nc_type scalarType;
        double value;
        const char* expected;
    } cases[] = {
        {NC_SHORT, NC_FLOAT, 0.01, "float32"},
        {NC_SHORT, NC_DOUBLE, 0.01, "float64"},
        {NC_INT, NC_FLOAT, 0.01, "float64"},
        {NC_FLOAT, NC_DOUBLE, 0.01, "float32"},
        {NC_FLOAT, NC_DOUBLE, 1e300, "float64"},
        {NC_SHORT, NC_UBYTE, 5, "int16"},
        {NC_BYTE, NC_UBYTE, 200, "int16"},
        {NC_SHORT, NC_INT, 70000, "int32"},
        {NC_UINT64, NC_BYTE, -1, "float64"},
        {NC_USHORT, NC_BYTE, -1, "int32"},
        {NC_BYTE, NC_UINT64, 9223372036854775808.0, "float64"},
        {NC_UBYTE, NC_INT64, 5, "uint8"},
        {NC_FLOAT, NC_INT, 100000, "float64"},
        {NC_FLOAT, NC_SHORT, 5, "float32"},
        {NC_INT64, NC_FLOAT, 2.5, "float64"},
        {NC_UINT, NC_UBYTE, 3, "uint32"},
        {NC_BYTE, NC_SHORT, 100, "int8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.array) + " with " + std::to_string(c.scalarType) + " " +
                     std::to_string(c.value));
        // Compares the names as text, so a mismatch prints both dtypes in numpy's own spelling.
        EXPECT_STREQ(Morvane::cf::DtypeName(Morvane::cf::ResultType(Morvane::cf::TypeOf(c.array),
                                                                    scalar(c.scalarType, c.value))),
                     c.expected);
    }
}

}  // namespace
