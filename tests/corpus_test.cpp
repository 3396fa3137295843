// Real netCDF files read through the library and through netCDF's C
// interface over the same ids: every name, type, length, attribute value and
// (for numeric variables up to a million values) every data value must agree.
#include "TestSupport.h"

#include <netcdf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

using namespace mvtest;
using Morvane::ArrayView;
using Morvane::NcConverter;
using Morvane::NcException;

namespace {

namespace fs = std::filesystem;
using Set = ArrayView<std::int32_t>;

// Variables with more values than this are listed, not read.
constexpr std::int64_t kMaxValues = 1000000;

// What a walk saw, in walk order: a key naming the question and the answer.
struct Entry {
    // Names the question, for example "var 2 dim 0 len". ExpectSameWalk pairs entries by position
    // and compares keys first, so both walkers must build the same text in the same order.
    std::string key;
    std::string value;
};
using Walk = std::vector<Entry>;

// Both walks spell a failed call this way, so a call that fails on both sides agrees exactly when
// the status numbers are equal.
std::string Err(int status) { return "ERR " + std::to_string(status); }

template <class T>
std::string Bytes(const T* values, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(values), n * sizeof(T));
}

// The count and the lengths keep different lists from giving the same text: {"a;", "b"} becomes
// "2:2=a;;1=b;", while {"a", ";b"} becomes "2:1=a;2=;b;".
std::string Strings(const std::vector<std::string>& texts) {
    std::string s = std::to_string(texts.size()) + ":";
    for (const std::string& t : texts) s += std::to_string(t.size()) + "=" + t + ";";
    return s;
}

// UTF-8 decoding with each maximal invalid subpart replaced by U+FFFD.
std::string DecodeUtf8(const std::string& in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b = static_cast<unsigned char>(in[i]);
        std::size_t need = 0;
        // Range allowed for the next continuation byte. Some lead bytes narrow it for the second
        // byte only.
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (b < 0x80) {
            out += in[i++];
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F
            // would encode a surrogate; both ranges are cut so that such sequences count as
            // invalid.
            lo = b == 0xE0 ? 0xA0 : 0x80;
            hi = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            // F0 needs at least 90 to rule out overlong forms, and F4 at most 8F to stay within
            // U+10FFFF.
            lo = b == 0xF0 ? 0x90 : 0x80;
            hi = b == 0xF4 ? 0x8F : 0xBF;
        }
        // Counts the lead byte too. With need still 0 (a stray continuation byte, C0, C1 or F5 and
        // above) the loop does not run and just this one byte is replaced.
        std::size_t got = 1;
        while (got <= need && i + got < in.size()) {
            const auto c = static_cast<unsigned char>(in[i + got]);
            if (c < lo || c > hi) break;
            // The narrowed range held for the second byte; later bytes may be anything from 80 to
            // BF.
            lo = 0x80;
            hi = 0xBF;
            ++got;
        }
        // A complete sequence is copied as it stands. For E2 82 41, need is 2 but the loop stops
        // at 41 with got at 2, so E2 82 together give one U+FFFD.
        if (need != 0 && got == need + 1) {
            out.append(in, i, got);
        } else {
            out += "\xEF\xBF\xBD";
        }
        // The byte that broke the sequence is not skipped: it is looked at again as a possible
        // lead byte. As got is at least 1, the loop always moves on.
        i += got;
    }
    return out;
}

// ---- The element types, for both walks ----------------------------------

template <class T>
struct Num;

// Defines Num<T> with the same five calls for each element type: NcAtt and NcVar go to netCDF's C
// interface, while One, Many and Vara go to the library. The casts are needed where the
// fixed-width type and netCDF's parameter type are distinct types of the same size, such as long
// and long long. Num has no general definition, so a type without a row below does not compile.
#define MV_NUM(T, CT, sfx, Name)                                                  \
    template <>                                                                   \
    struct Num<T> {                                                               \
        static int NcAtt(int nc, int v, const char* n, T* p) {                    \
            return nc_get_att_##sfx(nc, v, n, reinterpret_cast<CT*>(p));          \
        }                                                                         \
        static int NcVar(int nc, int v, T* p) {                                   \
            return nc_get_var_##sfx(nc, v, reinterpret_cast<CT*>(p));             \
        }                                                                         \
        static T One(NcConverter& c, int v, const std::string& n) {               \
            return c.GetVarAtt##Name(v, n);                                       \
        }                                                                         \
        static std::vector<T> Many(NcConverter& c, int v, const std::string& n) { \
            return c.GetVarAtt##Name##Array(v, n);                                \
        }                                                                         \
        static std::vector<T> Vara(NcConverter& c, int v, Set s, Set n) {         \
            return c.GetVara##Name(v, s, n);                                      \
        }                                                                         \
    };
// This row, for example, pairs nc_get_att_schar and nc_get_var_schar with GetVarAttByte,
// GetVarAttByteArray and GetVaraByte.
MV_NUM(std::int8_t, signed char, schar, Byte)
MV_NUM(std::uint8_t, unsigned char, ubyte, UByte)
MV_NUM(std::int16_t, short, short, Short)
MV_NUM(std::uint16_t, unsigned short, ushort, UShort)
MV_NUM(std::int32_t, int, int, Int)
MV_NUM(std::uint32_t, unsigned int, uint, UInt)
MV_NUM(std::int64_t, long long, longlong, Int64)
MV_NUM(std::uint64_t, unsigned long long, ulonglong, UInt64)
MV_NUM(float, float, float, Float)
MV_NUM(double, double, double, Double)
#undef MV_NUM

template <class T>
struct Tag {
    using type = T;
};

// Calls f(Tag<T>) for a numeric type code; false for any other type.
template <class F>
bool WithNumeric(int type, F&& f) {
    // Turns a type code known only at run time into a compile-time type. The callable is compiled
    // for all ten types, so it must be valid for each of them.
    switch (type) {
        case NC_BYTE:
            f(Tag<std::int8_t>{});
            return true;
        case NC_UBYTE:
            f(Tag<std::uint8_t>{});
            return true;
        case NC_SHORT:
            f(Tag<std::int16_t>{});
            return true;
        case NC_USHORT:
            f(Tag<std::uint16_t>{});
            return true;
        case NC_INT:
            f(Tag<std::int32_t>{});
            return true;
        case NC_UINT:
            f(Tag<std::uint32_t>{});
            return true;
        case NC_INT64:
            f(Tag<std::int64_t>{});
            return true;
        case NC_UINT64:
            f(Tag<std::uint64_t>{});
            return true;
        case NC_FLOAT:
            f(Tag<float>{});
            return true;
        case NC_DOUBLE:
            f(Tag<double>{});
            return true;
        // NC_CHAR and NC_STRING land here too, so callers that want text must test for those codes
        // themselves.
        default:
            return false;
    }
}

// ---- The walk through netCDF's C interface ------------------------------

class NcWalker {
public:
    // An ASSERT macro would not compile here, since it returns from the function it stands in and
    // a constructor cannot return a value.
    explicit NcWalker(const std::string& path) {
        EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc_), NC_NOERR) << path;
    }
    ~NcWalker() { nc_close(nc_); }
    // A copy would hold the same netCDF id and close it a second time.
    NcWalker(const NcWalker&) = delete;
    NcWalker& operator=(const NcWalker&) = delete;

    // Dimensions first, then global attributes, then the variables with theirs. LibraryWalker::Run
    // follows the same order, and a change to one has to be made in the other.
    Walk Run() {
        int ndims = 0;
        nc_inq_ndims(nc_, &ndims);
        Add("ndims", std::to_string(ndims));
        for (int d = 0; d < ndims; ++d) {
            const std::string at = "dim " + std::to_string(d);
            char name[NC_MAX_NAME + 1] = {};
            const int st = nc_inq_dimname(nc_, d, name);
            Add(at + " name", st != NC_NOERR ? Err(st) : std::string(name));
            Add(at + " len", Len(d));
        }
        // NC_GLOBAL is -1, so these keys start with "att -1", as they do in the library's walk.
        Atts(NC_GLOBAL);
        int nvars = 0;
        nc_inq_nvars(nc_, &nvars);
        Add("nvars", std::to_string(nvars));
        for (int v = 0; v < nvars; ++v) Var(v);
        return walk_;
    }

private:
    void Add(std::string key, std::string value) {
        walk_.push_back({std::move(key), std::move(value)});
    }

    // netCDF finds an unlimited length by looking at every variable, so
    // lengths are asked once per dimension.
    int DimLen(int dimid, std::size_t& len) {
        auto it = lens_.find(dimid);
        if (it == lens_.end()) {
            std::pair<int, std::size_t> answer{0, 0};
            // The status is kept beside the length, so a failed inquiry is remembered as well and
            // not repeated.
            answer.first = nc_inq_dimlen(nc_, dimid, &answer.second);
            it = lens_.emplace(dimid, answer).first;
        }
        len = it->second.second;
        return it->second.first;
    }

    // The library reports lengths as 32-bit signed integers, so the expected length is wrapped the
    // same way: 3000000000 becomes -1294967296. Var uses the full length from DimLen for its own
    // arithmetic.
    std::string Len(int dimid) {
        std::size_t len = 0;
        const int st = DimLen(dimid, len);
        if (st != NC_NOERR) return Err(st);
        return std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(len)));
    }

    void Var(int v) {
        const std::string at = "var " + std::to_string(v);
        char name[NC_MAX_NAME + 1] = {};
        nc_type type = NC_NAT;
        int ndims = 0;
        nc_inq_varname(nc_, v, name);
        nc_inq_vartype(nc_, v, &type);
        nc_inq_varndims(nc_, v, &ndims);
        Add(at + " name", name);
        Add(at + " type", std::to_string(type));
        Add(at + " ndims", std::to_string(ndims));
        // Holds at least one element, so that a scalar variable still passes a usable pointer.
        std::vector<int> dimids(static_cast<std::size_t>(std::max(ndims, 1)));
        nc_inq_vardimid(nc_, v, dimids.data());
        // Starts at 1 because a variable without dimensions holds one value.
        std::int64_t values = 1;
        for (int p = 0; p < ndims; ++p) {
            const int id = dimids[static_cast<std::size_t>(p)];
            std::size_t len = 0;
            DimLen(id, len);
            Add(at + " dim " + std::to_string(p), std::to_string(id));
            Add(at + " dim " + std::to_string(p) + " len", Len(id));
            // The product is held at kMaxValues + 1, which is enough to mark it as too large and
            // keeps the multiplication far from overflowing. For 2 x 4194304 it is 2 after the
            // first dimension and 1000001 after the second, so the data is skipped.
            values = len > static_cast<std::size_t>(kMaxValues)
                         ? kMaxValues + 1
                         : std::min(values * static_cast<std::int64_t>(len), kMaxValues + 1);
        }
        Atts(v);
        if (values > kMaxValues) {
            // Skipped data still gets an entry, which keeps the two walks in step.
            Add(at + " data", "skipped");
            return;
        }
        const bool numeric = WithNumeric(type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            // The buffer has room for one value even when the variable is empty; the entry below
            // is built from the real count, so the spare element never shows.
            std::vector<T> data(static_cast<std::size_t>(std::max<std::int64_t>(values, 1)));
            const int st = Num<T>::NcVar(nc_, v, data.data());
            Add(at + " data",
                st != NC_NOERR ? Err(st) : Bytes(data.data(), static_cast<std::size_t>(values)));
        });
        if (!numeric) Add(at + " data", "not numeric");
    }

    // Serves both a variable and NC_GLOBAL, as netCDF's attribute calls take either as the
    // variable id. Each attribute is entered first by index, to check the order, and then by name,
    // to check its type and values.
    void Atts(int v) {
        int natts = 0;
        nc_inq_varnatts(nc_, v, &natts);
        const std::string at = "att " + std::to_string(v);
        Add(at + " count", std::to_string(natts));
        for (int a = 0; a < natts; ++a) {
            char cname[NC_MAX_NAME + 1] = {};
            nc_inq_attname(nc_, v, a, cname);
            const std::string name = cname;
            const std::string key = at + " " + name;
            Add(at + " " + std::to_string(a), name);
            nc_type type = NC_NAT;
            std::size_t len = 0;
            nc_inq_att(nc_, v, cname, &type, &len);
            Add(key + " type", std::to_string(type));
            if (type == NC_CHAR) {
                // Sized by the stored length and not by a terminator, so zero bytes inside or at
                // the end of the text take part in the comparison.
                std::string raw(len, '\0');
                const int st = nc_get_att_text(nc_, v, cname, raw.data());
                const std::string text = st != NC_NOERR ? Err(st) : DecodeUtf8(raw);
                Add(key + " text", text);
                // A char attribute read as a list of strings is expected to be a list of one.
                Add(key + " strings", st != NC_NOERR ? Err(st) : Strings({text}));
            } else if (type == NC_STRING) {
                std::vector<char*> ptrs(std::max<std::size_t>(len, 1), nullptr);
                const int st = nc_get_att_string(nc_, v, cname, ptrs.data());
                std::vector<std::string> texts;
                for (std::size_t i = 0; i < len; ++i) {
                    // A null pointer counts as an empty string. After a failed read the pointers
                    // are still the nulls set above, and the list is then replaced by the error.
                    texts.push_back(ptrs[i] == nullptr ? std::string() : DecodeUtf8(ptrs[i]));
                }
                // netCDF allocated these strings, so netCDF must free them, and only after the
                // loop above has copied them.
                if (st == NC_NOERR) nc_free_string(len, ptrs.data());
                Add(key + " strings", st != NC_NOERR ? Err(st) : Strings(texts));
                // Room for one pointer per string, plus a byte so that the buffer is never empty.
                std::vector<char> buf(len * sizeof(char*) + 1);
                // Reading strings as text is expected to fail, and the status itself is the answer
                // the library has to match.
                Add(key + " text", Err(nc_get_att_text(nc_, v, cname, buf.data())));
            } else {
                // The result is ignored on purpose of symmetry: for a type that is neither text
                // nor numeric, both walks stop at the type entry.
                WithNumeric(type, [&](auto tag) {
                    using T = typename decltype(tag)::type;
                    std::vector<T> native(std::max<std::size_t>(len, 1));
                    int st = Num<T>::NcAtt(nc_, v, cname, native.data());
                    Add(key + " values", st != NC_NOERR ? Err(st) : Bytes(native.data(), len));
                    // With no values there is no first one; "none" is matched by the library
                    // walk's own "none" for a refusal that did not come from netCDF.
                    Add(key + " first", st != NC_NOERR ? Err(st)
                                        : len == 0     ? "none"
                                                       : Bytes(native.data(), 1));
                    // Reads the same attribute again, converted to double by netCDF, to check the
                    // library's conversion as well as its native reads.
                    std::vector<double> doubles(std::max<std::size_t>(len, 1));
                    st = nc_get_att_double(nc_, v, cname, doubles.data());
                    Add(key + " doubles", st != NC_NOERR ? Err(st) : Bytes(doubles.data(), len));
                });
            }
        }
    }

    int nc_ = 0;
    // Dimension id to the status and length of its one inquiry.
    std::map<int, std::pair<int, std::size_t>> lens_;
    Walk walk_;
};

// ---- The same walk through the library ----------------------------------

template <class F>
std::string Ask(F&& f) {
    // Turns the outcome of a library call into comparable text. A netCDF error takes the form of
    // Err and can match the C walk; another NcException gets the "NATIVE " prefix, which Err never
    // produces. Exceptions of other types pass through.
    try {
        return f();
    } catch (const NcException& e) {
        if (e.Result() == Code::NC_ERR) return Err(e.NcStatus());
        return "NATIVE " + e.NcMessage();
    }
}

// Asks the library what NcWalker asks netCDF and must add the same keys in the same order. Calls
// made outside Ask let an NcException escape, which ends the walk and fails the test.
class LibraryWalker {
public:
    explicit LibraryWalker(const std::string& path) { nc_.Open(path); }

    Walk Run() {
        const std::int32_t ndims = nc_.InqDimCount();
        Add("ndims", std::to_string(ndims));
        for (std::int32_t d = 0; d < ndims; ++d) {
            const std::string at = "dim " + std::to_string(d);
            Add(at + " name", Ask([&] { return nc_.InqDimName(d); }));
            Add(at + " len", Ask([&] { return std::to_string(nc_.InqDimLen(d)); }));
        }
        // The library has separate calls for global attributes; -1 is the marker Atts uses to
        // choose them, and it makes the keys match NC_GLOBAL's.
        Atts(-1, nc_.InqGlobalAttCount());
        const std::int32_t nvars = nc_.InqVarCount();
        Add("nvars", std::to_string(nvars));
        for (std::int32_t v = 0; v < nvars; ++v) Var(v);
        nc_.Close(false);
        return walk_;
    }

private:
    void Add(std::string key, std::string value) {
        walk_.push_back({std::move(key), std::move(value)});
    }

    void Var(std::int32_t v) {
        const std::string at = "var " + std::to_string(v);
        Add(at + " name", nc_.InqVarName(v));
        const std::int32_t type = nc_.InqVarType(v);
        Add(at + " type", std::to_string(type));
        const std::int32_t ndims = nc_.InqVarDimCount(v);
        Add(at + " ndims", std::to_string(ndims));
        std::vector<std::int32_t> start;
        std::vector<std::int32_t> count;
        std::int64_t values = 1;
        for (std::int32_t p = 0; p < ndims; ++p) {
            const std::int32_t id = nc_.InqVarDimIds(v, p);
            const std::int32_t len = nc_.InqDimLen(id);
            Add(at + " dim " + std::to_string(p), std::to_string(id));
            Add(at + " dim " + std::to_string(p) + " len", std::to_string(len));
            // Zero starts and full lengths select the whole variable, to be compared with
            // nc_get_var. For a scalar both lists stay empty.
            start.push_back(0);
            count.push_back(len);
            // A negative length stands for one too large for 32 bits and counts as too many
            // values. Otherwise the product is capped as in NcWalker::Var: 2 * 4194304 is 8388608
            // and becomes 1000001.
            values = len < 0 ? kMaxValues + 1 : std::min(values * len, kMaxValues + 1);
        }
        Atts(v, nc_.InqVarAttCount(v));
        if (values > kMaxValues) {
            Add(at + " data", "skipped");
            return;
        }
        const bool numeric = WithNumeric(type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            Add(at + " data", Ask([&] {
                    const std::vector<T> data = Num<T>::Vara(nc_, v, start, count);
                    // Uses the size the library returned, so a wrong number of values shows up as
                    // a difference.
                    return Bytes(data.data(), data.size());
                }));
        });
        if (!numeric) Add(at + " data", "not numeric");
    }

    void Atts(std::int32_t v, std::int32_t natts) {
        const std::string at = "att " + std::to_string(v);
        Add(at + " count", std::to_string(natts));
        for (std::int32_t a = 0; a < natts; ++a) {
            // For -1, names, types and plain text come from the global calls. The list and numeric
            // getters below have no such branch and receive -1 as the variable id.
            const std::string name = v == -1 ? nc_.InqGlobalAttName(a) : nc_.InqVarAttName(v, a);
            const std::string key = at + " " + name;
            Add(at + " " + std::to_string(a), name);
            const std::int32_t type =
                v == -1 ? nc_.InqGlobalAttType(name) : nc_.InqVarAttType(v, name);
            Add(key + " type", std::to_string(type));
            if (type == NC_CHAR) {
                const std::string text = Ask([&] {
                    return v == -1 ? nc_.GetGlobalAttString(name) : nc_.GetVarAttString(v, name);
                });
                Add(key + " text", text);
                Add(key + " strings", Ask([&] { return Strings(nc_.GetVarAttStrings(v, name)); }));
            } else if (type == NC_STRING) {
                // Strings come before text here, the reverse of the char case, because the C walk
                // adds them in that order.
                Add(key + " strings", Ask([&] { return Strings(nc_.GetVarAttStrings(v, name)); }));
                Add(key + " text", Ask([&] { return nc_.GetVarAttString(v, name); }));
            } else {
                WithNumeric(type, [&](auto tag) {
                    using T = typename decltype(tag)::type;
                    Add(key + " values", Ask([&] {
                            const std::vector<T> all = Num<T>::Many(nc_, v, name);
                            return Bytes(all.data(), all.size());
                        }));
                    const std::string first = Ask([&] {
                        const T one = Num<T>::One(nc_, v, name);
                        return Bytes(&one, 1);
                    });
                    // Any refusal by the library itself becomes "none", whatever its message. That
                    // agrees with the C walk only for an attribute of length 0; for any other it
                    // is still reported as a difference.
                    Add(key + " first", first.rfind("NATIVE ", 0) == 0 ? "none" : first);
                    Add(key + " doubles", Ask([&] {
                            const std::vector<double> all = nc_.GetVarAttDoubleArray(v, name);
                            return Bytes(all.data(), all.size());
                        }));
                });
            }
        }
    }

    NcConverter nc_;
    Walk walk_;
};

// ---- Comparison ---------------------------------------------------------

std::string Printable(const std::string& s) {
    // Keeps failure messages readable: at most 160 bytes are shown, and bytes outside printable
    // ASCII are written in hex, so a line feed appears as \x0a.
    std::ostringstream out;
    const std::size_t shown = std::min<std::size_t>(s.size(), 160);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F) {
            out << s[i];
        } else {
            static const char* hex = "0123456789abcdef";
            out << "\\x" << hex[c >> 4] << hex[c & 15];
        }
    }
    if (shown < s.size()) out << "... (" << s.size() << " bytes)";
    return out.str();
}

void ExpectSameWalk(const Walk& expected, const Walk& actual) {
    // Stops after 20 differences, so that one systematic error does not flood the output.
    int reported = 0;
    const std::size_t n = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < n && reported < 20; ++i) {
        const Entry& e = expected[i];
        const Entry& a = actual[i];
        if (e.key == a.key && e.value == a.value) continue;
        ++reported;
        ADD_FAILURE() << "netCDF: " << Printable(e.key) << " = " << Printable(e.value)
                      << "\nlibrary: " << Printable(a.key) << " = " << Printable(a.value);
        // Once the keys differ, later positions answer different questions and comparing them
        // would only add noise.
        if (e.key != a.key) return;  // the walks went apart
    }
    // Catches a walk that matches the other as far as it goes but ends early.
    EXPECT_EQ(expected.size(), actual.size());
}

// GoogleTest accepts only letters, digits and underscores here, so "a-b.nc" becomes "a_b_nc". The
// results must also be unique, so two files may not differ in punctuation alone.
std::string TestName(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name) {
        // The cast matters because isalnum is undefined for negative values other than EOF, which
        // a plain char can hold.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

class CorpusWalk : public TempDirTest, public testing::WithParamInterface<std::string> {};

}  // namespace

TEST_P(CorpusWalk, LibraryAgreesWithNetcdf) {
    const std::string name = GetParam();
    std::string path = CorpusPath(name);
    // CDL is text, so it is first compiled to a netCDF file in the test's own path; other files
    // are read where they lie.
    if (fs::path(name).extension() == ".cdl") {
        path = Path(fs::path(name).stem().string() + ".nc");
        // A fatal failure inside a helper leaves only that helper, so it has to be checked here to
        // end the test as well.
        ASSERT_NO_FATAL_FAILURE(NcgenFile(CorpusPath(name), path));
    }
    // The walker is a temporary: its destructor closes the file at the end of this statement,
    // before the library opens the same path.
    const Walk expected = NcWalker(path).Run();
    Walk actual;
    try {
        actual = LibraryWalker(path).Run();
    } catch (const NcException& e) {
        FAIL() << e.ToString();
    }
    ASSERT_GT(expected.size(), 1U);
    ExpectSameWalk(expected, actual);
}

// Makes one test for each corpus file, so a failure names the file it belongs to.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusWalk, testing::ValuesIn(CorpusFiles()), TestName);

// The walk covers the files the manifest lists, no more and no fewer.
TEST(CorpusFilesTest, EveryListedFileIsWalked) {
    const std::string manifest = ReadFile(CorpusPath("MANIFEST.md"));
    std::set<std::string> listed;
    std::istringstream lines(manifest);
    for (std::string line; std::getline(lines, line);) {
        // Only table rows matter. From "| a.cdl | ..." the next line takes the five characters
        // between position 2 and the following space, "a.cdl"; heading and separator rows drop out
        // at the extension test.
        if (line.rfind("| ", 0) != 0) continue;
        const std::string first = line.substr(2, line.find(' ', 2) - 2);
        const std::string ext = fs::path(first).extension().string();
        if (ext == ".cdl" || ext == ".nc") listed.insert(first);
    }
    const std::vector<std::string> files = CorpusFiles();
    // Compared as sets, so order does not matter and a repeated name would pass here; the counts
    // below are taken from the list itself and would show it.
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), listed);
    // Fixed totals catch a file that vanishes from both the directory list and the manifest.
    // Adding or removing a corpus file means changing the number here or below.
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [](const std::string& f) { return f.ends_with(".cdl"); }),
              32);
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [](const std::string& f) { return f.ends_with(".nc"); }),
              7);
}
