// Files written by the library read by netCDF4-python (Debian's
// python3-netcdf4, auto masking and scaling off) exactly as written: the
// dtype of every variable and attribute and every value bit for bit, NaN,
// -0.0 and the infinities among them.
#include "TestSupport.h"

#include <cmath>
#include <functional>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

using namespace mvtest;
using Morvane::ArrayView;
using Morvane::NcConverter;
using Type = NcConverter::NcType;

namespace {

// Both tests work the same way: define variables in a new file, write them, close it, then hand
// its path and a text manifest to a Python script. The manifest is the expected side, built here
// from the values in memory as hexadecimal text, so no value passes through decimal formatting.
// The fixture carries the state between the steps: definitions add manifest lines, and in the
// first test they also queue the data writes, which run only after EndDef. The script must exit
// with 0 and print only "ok".
const char* kPython = "/usr/bin/python3";

// Two digits per byte, high half first, in memory order: an int16_t of 1 gives "0100" on a
// little-endian machine, which is what the "<" dtypes describe. The bytes are read as unsigned
// char because a negative char would shift to a negative index into digits.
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

// T must hold its values in itself, as numbers do. A std::string would give the bytes of the
// object and not its text, hence Hexes.
template <class T>
std::string Hex(const std::vector<T>& values) {
    return Hex(values.data(), values.size() * sizeof(T));
}

// The strings are joined by commas: {"north", "", "süd"} becomes "6e6f727468,,73c3bc64", the empty
// one leaving nothing between its commas.
std::string Hexes(const std::vector<std::string>& values) {
    std::string out;
    for (const std::string& v : values) out += (out.empty() ? "" : ",") + Hex(v.data(), v.size());
    return out;
}

class PythonReadsBack : public TempDirTest {
protected:
    // Writes T's values as variable `name` (2 x 4) and as its attribute, and
    // notes them in the manifest under numpy's `dtype`.
    template <class T>
    void Write(NcConverter& nc, const std::string& name, Type type, const char* dtype,
               void (NcConverter::*putVara)(const std::string&, ArrayView<std::int32_t>,
                                            ArrayView<std::int32_t>, ArrayView<T>),
               void (NcConverter::*putAtt)(const std::string&, const std::string&, ArrayView<T>)) {
        // Must yield exactly eight values to fill the 2 x 4 variable.
        const std::vector<T> v = ExtremeValues<T>();
        nc.DefVar(name, type, {"y", "x"});
        (nc.*putAtt)(name, "range", v);
        (nc.*putAtt)(NcConverter::NcGlobal, name, ArrayView<T>(v.data(), 1));
        // Data can only follow EndDef, so the write is queued. It keeps its own copies of name and
        // v, which are gone by then, but only a reference to nc, which must outlive the queue's
        // run.
        deferred.push_back([&nc, name, v, putVara] { (nc.*putVara)(name, {0, 0}, {2, 4}, v); });
        // Three lines for each type: the variable, its "range" attribute, and a global attribute
        // (owner "-") named after the variable that holds just the first value.
        manifest << "var " << name << " " << dtype << " " << Hex(v) << "\n"
                 << "att " << name << " range " << dtype << " " << Hex(v) << "\n"
                 << "att - " << name << " " << dtype << " " << Hex(std::vector<T>{v[0]}) << "\n";
    }
    std::ostringstream manifest;
    std::vector<std::function<void()>> deferred;
};

TEST_F(PythonReadsBack, EveryTypeAsWritten) {
    // A missing module fails the test here, before any file is made.
    ASSERT_EQ(mvtest::Run(std::string(kPython) + " -c 'import netCDF4'").exitCode, 0)
        << "python3-netcdf4 is missing (scripts/install-deps.sh installs it)";
    const std::string path = Path("all.nc");
    NcConverter nc;
    nc.Create(path);
    nc.DefDim("y", 2);
    nc.DefDim("x", 4);
    nc.DefDim("n", 3);
    // In each call T, the netCDF type and the numpy dtype must describe the same number: "|" marks
    // single bytes, which have no byte order, and "<" little-endian values.
    Write<std::int8_t>(nc, "b", Type::BYTE, "|i1", &NcConverter::PutVaraByte,
                       &NcConverter::PutAttByte);
    Write<std::uint8_t>(nc, "ub", Type::UBYTE, "|u1", &NcConverter::PutVaraUByte,
                        &NcConverter::PutAttUByte);
    Write<std::int16_t>(nc, "s", Type::SHORT, "<i2", &NcConverter::PutVaraShort,
                        &NcConverter::PutAttShort);
    Write<std::uint16_t>(nc, "us", Type::USHORT, "<u2", &NcConverter::PutVaraUShort,
                         &NcConverter::PutAttUShort);
    Write<std::int32_t>(nc, "i", Type::INT, "<i4", &NcConverter::PutVaraInt,
                        &NcConverter::PutAttInt);
    Write<std::uint32_t>(nc, "ui", Type::UINT, "<u4", &NcConverter::PutVaraUInt,
                         &NcConverter::PutAttUInt);
    Write<std::int64_t>(nc, "i64", Type::INT64, "<i8", &NcConverter::PutVaraInt64,
                        &NcConverter::PutAttInt64);
    Write<std::uint64_t>(nc, "ui64", Type::UINT64, "<u8", &NcConverter::PutVaraUInt64,
                         &NcConverter::PutAttUInt64);
    Write<float>(nc, "f", Type::FLOAT, "<f4", &NcConverter::PutVaraFloat,
                 &NcConverter::PutAttFloat);
    Write<double>(nc, "d", Type::DOUBLE, "<f8", &NcConverter::PutVaraDouble,
                  &NcConverter::PutAttDouble);
    nc.DefVar("c", Type::CHAR, {"y", "x"});
    nc.DefVar("str", Type::STRING, {"n"});
    // Puts one compressed variable under the same exact comparison.
    nc.DefVarDeflate("f", 9, true);
    // The last literal is split because a hex escape takes every hex digit after it: "\xBCd" would
    // be read as one escape.
    const std::vector<std::string> strings = {"north", "",
                                              "s\xC3\xBC"
                                              "d"};
    // 0xFF is never valid UTF-8. The manifest expects it back as U+FFFD, the bytes EF BF BD.
    nc.PutAttStrings("str", "tags", {"a", "b\xFF"});
    nc.EndDef();
    for (const auto& write : deferred) write();
    // The explicit length keeps the text going past the embedded NUL: eight characters, the rows
    // "ab\0d" and "wxyz".
    const std::string chars("ab\0dwxyz", 8);
    nc.PutVaraText("c", {0, 0}, {2, 4}, chars);
    nc.PutVaraStrings("str", {0}, {3}, strings);
    // Closed before Python opens the file, so that everything written is in it.
    nc.Close(false);
    manifest << "chars c " << Hex(chars.data(), chars.size()) << "\n"
             << "strings str " << Hexes(strings) << "\n"
             << "stratt str tags " << Hexes({"a", "b\xEF\xBF\xBD"}) << "\n";
    const std::string manifestPath = Path("manifest.txt");
    WriteFile(manifestPath, manifest.str());
    const CommandResult r =
        mvtest::Run(std::string(kPython) + " " +
                    ShellQuote(std::string(MORVANE_SOURCE_DIR) + "/tests/python/read_back.py") +
                    " " + ShellQuote(path) + " " + ShellQuote(manifestPath));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "ok\n");
}

// Quantized variables (every mode, float and double) as netCDF4-python reads
// them: the quantization it reports and every value within the digits asked.
TEST_F(PythonReadsBack, QuantizedValuesWithinTheDigitsAsked) {
    const std::string path = Path("q.nc");
    std::vector<float> f(2000);
    std::vector<double> d(2000);
    for (std::size_t i = 0; i < f.size(); ++i) {
        const double x = static_cast<double>(i);
        // Signs alternate and sizes range widely, without a zero: i = 0 gives 0.126, i = 1 about
        // -7.62, and the peak near i = 600 about 3.8e5.
        d[i] = (i % 2 == 0 ? 1 : -1) * (1e-3 + 7.77 * x * x * std::exp(-x / 300.0)) + 0.125;
        f[i] = static_cast<float>(d[i]);
    }
    // For BitRound, digits counts significant bits, for the other modes decimal digits, hence the
    // larger 9 and 20. The python field is the mode's name as the manifest gives it.
    const struct {
        const char* name;
        Morvane::NcQuantize mode;
        const char* python;
        std::int32_t digits;
        bool isFloat;
    } cases[] = {
        {"groom_f", Morvane::NcQuantize::BITGROOM, "BitGroom", 3, true},
        {"granular_f", Morvane::NcQuantize::GRANULARBR, "GranularBitRound", 2, true},
        {"round_f", Morvane::NcQuantize::BITROUND, "BitRound", 9, true},
        {"groom_d", Morvane::NcQuantize::BITGROOM, "BitGroom", 5, false},
        {"granular_d", Morvane::NcQuantize::GRANULARBR, "GranularBitRound", 7, false},
        {"round_d", Morvane::NcQuantize::BITROUND, "BitRound", 20, false},
    };
    NcConverter nc;
    nc.Create(path);
    nc.DefDim("n", 2000);
    for (const auto& c : cases) {
        nc.DefVar(c.name, c.isFloat ? Type::FLOAT : Type::DOUBLE, {"n"});
        nc.DefVarQuantize(c.name, c.mode, c.digits);
        nc.DefVarDeflate(c.name, 1, true);
        // The manifest holds the values from before quantization, so the script can measure how
        // far the stored ones have moved.
        manifest << "quant " << c.name << " " << c.python << " " << c.digits << " "
                 << (c.isFloat ? "<f4 " + Hex(f) : "<f8 " + Hex(d)) << "\n";
    }
    nc.EndDef();
    for (const auto& c : cases) {
        if (c.isFloat) {
            nc.PutVaraFloat(c.name, {0}, {2000}, f);
        } else {
            nc.PutVaraDouble(c.name, {0}, {2000}, d);
        }
    }
    nc.Close(false);
    const std::string manifestPath = Path("manifest.txt");
    WriteFile(manifestPath, manifest.str());
    const CommandResult r =
        mvtest::Run(std::string(kPython) + " " +
                    ShellQuote(std::string(MORVANE_SOURCE_DIR) + "/tests/python/read_back.py") +
                    " " + ShellQuote(path) + " " + ShellQuote(manifestPath));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "ok\n");
}

}  // namespace
