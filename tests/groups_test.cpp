// Groups: every variable of every group of grouped products (written by
// netCDF4-python, tests/data/make-groups.py) read through NcGroup and
// compared with netCDF's C calls; paths, parents and children; names found
// below the root; writes into groups; stale handles; and Describe() against
// a walk of netCDF's C interface over the same files and the whole corpus.
#include "TestSupport.h"

#include "Text.h"

#include <netcdf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

using namespace mvtest;
using Morvane::NcAttDescription;
using Morvane::NcConverter;
using Morvane::NcDescription;
using Morvane::NcException;
using Morvane::NcFormat;
using Morvane::NcGroup;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Type = NcConverter::NcType;
namespace fs = std::filesystem;

namespace {

// Joins with its own slash, so the macro is expected to hold the source directory without a
// trailing one.
std::string DataPath(const std::string& name) {
    return std::string(MORVANE_SOURCE_DIR) + "/tests/data/" + name;
}

const char* const kGroupFiles[] = {"groups-product.nc", "groups-beams.nc"};

// Gives the memory of n values (a count of elements, not bytes) as a string, so that comparing two
// results is bitwise: a NaN equals the same NaN, and -0.0 differs from 0.0. T has to be a plain
// type without pointers or padding for that to mean anything.
template <class T>
std::string Bytes(const T* values, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(values), n * sizeof(T));
}

// Two digits per byte, high half first, so "K" (0x4b) gives "4b". Written this way, text holding
// spaces or line breaks stays on one fact line. The cast to unsigned char matters where char is
// signed: a byte such as FF would otherwise give a negative index into digits.
std::string Hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const char c : s) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// Puts the bytes netCDF returns through the library's own decoding, because Describe() hands out
// decoded strings; without it, invalid bytes would show up as differences.
std::string Utf8(const char* bytes, std::size_t n) { return Morvane::text::DecodeUtf8(bytes, n); }

// ---- A description made through netCDF's C interface ------------------------------

// One line per fact, groups depth first, root first: what Describe() must
// hold, written independently of it.
class CDescriber {
public:
    // Borrows an open netCDF id. It is not closed here, so the caller closes it, and only after
    // Run().
    explicit CDescriber(int nc) : nc_(nc) {}
    // The first status netCDF refused a dimension with (the 32-bit build's
    // long dimension: NC_EDIMSIZE).
    int failed = NC_NOERR;

    // Lines gather in out_, which is not cleared, so one object serves one Run(). The text must
    // begin with the same format line that Text() writes.
    std::string Run() {
        int format = 0;
        nc_inq_format(nc_, &format);
        out_ << "format " << format << "\n";
        Group(nc_, "/");
        return out_.str();
    }

private:
    // Writes a group's dimensions, then its variables each followed by its attributes, then the
    // group's own attributes, and only then goes down into the subgroups. Text() has to print in
    // the same order, since the two texts are compared line by line; a change to one needs the
    // same change in the other.
    void Group(int id, const std::string& path) {
        out_ << "group " << path << "\n";
        int ndims = 0;
        // The first call gets only the count, the second fills the ids. The final 0 leaves out the
        // ancestors' dimensions, so each dimension is listed once, under the group that defines
        // it.
        EXPECT_EQ(nc_inq_dimids(id, &ndims, nullptr, 0), NC_NOERR);
        // The spare element keeps data() from being null when there are no dimensions. The same is
        // done for the other lists below.
        std::vector<int> dimids(static_cast<std::size_t>(ndims) + 1);
        nc_inq_dimids(id, &ndims, dimids.data(), 0);
        int nunlim = 0;
        nc_inq_unlimdims(id, &nunlim, nullptr);
        std::vector<int> unlim(static_cast<std::size_t>(nunlim) + 1);
        nc_inq_unlimdims(id, &nunlim, unlim.data());
        for (int i = 0; i < ndims; ++i) {
            std::vector<char> name(NC_MAX_NAME + 1);
            std::size_t len = 0;
            const int st = nc_inq_dim(id, dimids.data()[i], name.data(), &len);
            // Only the first refusal is kept, and the walk goes on with length 0. DescribeCorpus
            // later expects Describe() to raise this very status.
            if (st != NC_NOERR && failed == NC_NOERR) failed = st;
            // The search stops at nunlim, not at the end of the vector: the spare element is 0,
            // which is also a real dimension id. With no unlimited dimensions, a search through
            // the whole vector would mark dimension 0 as unlimited.
            const bool u = std::find(unlim.begin(), unlim.begin() + nunlim, dimids.data()[i]) !=
                           unlim.begin() + nunlim;
            out_ << " dim " << dimids.data()[i] << " " << name.data() << " " << len << " " << u
                 << "\n";
        }
        int nvars = 0;
        nc_inq_nvars(id, &nvars);
        for (int v = 0; v < nvars; ++v) {
            std::vector<char> name(NC_MAX_NAME + 1);
            nc_type type = NC_NAT;
            int nd = 0;
            int natts = 0;
            // The number of dimensions is needed first, to size ids before nc_inq_var fills it.
            nc_inq_varndims(id, v, &nd);
            std::vector<int> ids(static_cast<std::size_t>(nd) + 1);
            EXPECT_EQ(nc_inq_var(id, v, name.data(), &type, &nd, ids.data(), &natts), NC_NOERR);
            out_ << " var " << v << " " << name.data() << " " << type << " (";
            for (int k = 0; k < nd; ++k) out_ << ids.data()[k] << ",";
            out_ << ")\n";
            Atts(id, v, natts);
        }
        int natts = 0;
        nc_inq_natts(id, &natts);
        Atts(id, NC_GLOBAL, natts);
        int ngrps = 0;
        nc_inq_grps(id, &ngrps, nullptr);
        std::vector<int> grps(static_cast<std::size_t>(ngrps) + 1);
        nc_inq_grps(id, &ngrps, grps.data());
        for (int g = 0; g < ngrps; ++g) {
            std::size_t len = 0;
            // The length leaves out the terminating NUL: "/a" gives 2. The buffer therefore has
            // len + 1 characters, and the resize below drops the last one so that the path
            // compares and prints cleanly.
            nc_inq_grpname_full(grps.data()[g], &len, nullptr);
            std::string full(len + 1, '\0');
            nc_inq_grpname_full(grps.data()[g], &len, full.data());
            full.resize(len);
            Group(grps.data()[g], full);
        }
    }

    // Writes one line per attribute: the variable id or NC_GLOBAL, name, type and length, then the
    // value in a form chosen by type. A type past netCDF's atomic ones gets no value, which
    // matches the monostate case in Text().
    void Atts(int id, int v, int natts) {
        for (int a = 0; a < natts; ++a) {
            std::vector<char> name(64 * 1024 + 1);
            nc_inq_attname(id, v, a, name.data());
            nc_type type = NC_NAT;
            std::size_t len = 0;
            EXPECT_EQ(nc_inq_att(id, v, name.data(), &type, &len), NC_NOERR);
            out_ << "  att " << v << " " << Utf8(name.data(), std::strlen(name.data())) << " "
                 << type << " " << len;
            if (type == NC_CHAR) {
                std::string raw(len, '\0');
                nc_get_att_text(id, v, name.data(), raw.data());
                out_ << " text " << Hex(Utf8(raw.data(), raw.size()));
            } else if (type == NC_STRING) {
                // netCDF allocates the strings and the caller has to give them back, so they are
                // written out before nc_free_string. The pointers start as null, and a null one is
                // written as an empty string.
                std::vector<char*> p(len + 1, nullptr);
                nc_get_att_string(id, v, name.data(), p.data());
                out_ << " strings";
                for (std::size_t i = 0; i < len; ++i) {
                    out_ << " " << Hex(p[i] == nullptr ? "" : Utf8(p[i], std::strlen(p[i])));
                }
                nc_free_string(len, p.data());
            } else if (type <= NC_MAX_ATOMIC_TYPE) {
                // Numbers are recorded twice: as the bytes of their stored type, which loses
                // nothing, and as the doubles netCDF converts them to. Three shorts give 6 native
                // bytes (12 hex digits) and 24 bytes of doubles (48 hex digits).
                std::size_t size = 0;
                nc_inq_type(id, type, nullptr, &size);
                std::string native(len * size + 1, '\0');
                EXPECT_EQ(nc_get_att(id, v, name.data(), native.data()), NC_NOERR);
                native.resize(len * size);
                std::vector<double> d(len + 1);
                const int st = nc_get_att_double(id, v, name.data(), d.data());
                // netCDF refuses a value past a double's range (NC_ERANGE) but
                // still converts it.
                EXPECT_TRUE(st == NC_NOERR || st == NC_ERANGE) << st;
                out_ << " native " << Hex(native) << " doubles " << Hex(Bytes(d.data(), len));
            }
            out_ << "\n";
        }
    }

    int nc_;
    std::ostringstream out_;
};

// The same lines from a Describe() value.
std::string Text(const NcDescription& d) {
    // Prints the groups in the order the description lists them, so a wrong order in Describe()
    // shows up as differing lines as well.
    std::ostringstream out;
    out << "format " << static_cast<int>(d.format) << "\n";
    const auto atts = [&](int v, const std::vector<NcAttDescription>& list) {
        for (const NcAttDescription& a : list) {
            out << "  att " << v << " " << a.name << " " << a.type << " " << a.length;
            if (const auto* t = std::get_if<std::string>(&a.value)) {
                out << " text " << Hex(*t);
                // The numbers list belongs to numeric attributes; for text it is expected to stay
                // empty.
                EXPECT_TRUE(a.numbers.empty());
            } else if (const auto* s = std::get_if<std::vector<std::string>>(&a.value)) {
                out << " strings";
                for (const std::string& x : *s) out << " " << Hex(x);
            } else if (!std::holds_alternative<std::monostate>(a.value)) {
                std::string native;
                std::visit(
                    [&](const auto& values) {
                        using V = std::decay_t<decltype(values)>;
                        // std::visit compiles this lambda for each alternative of the variant,
                        // whatever the checks above found at run time. The compile-time condition
                        // keeps out monostate, which has no data(), and the two string forms,
                        // which are not plain numbers.
                        if constexpr (!std::is_same_v<V, std::monostate> &&
                                      !std::is_same_v<V, std::string> &&
                                      !std::is_same_v<V, std::vector<std::string>>) {
                            native = Bytes(values.data(), values.size());
                            EXPECT_EQ(values.size(), static_cast<std::size_t>(a.length));
                        }
                    },
                    a.value);
                // The numbers have to match nc_get_att_double bit for bit, including the results
                // netCDF gives for values out of a double's range.
                out << " native " << Hex(native) << " doubles "
                    << Hex(Bytes(a.numbers.data(), a.numbers.size()));
            }
            out << "\n";
        }
    };
    for (const auto& g : d.groups) {
        out << "group " << g.path << "\n";
        for (const auto& dim : g.dimensions) {
            out << " dim " << dim.id << " " << dim.name << " " << dim.length << " " << dim.unlimited
                << "\n";
        }
        for (const auto& v : g.variables) {
            out << " var " << v.id << " " << v.name << " " << v.type << " (";
            for (const int id : v.dimids) out << id << ",";
            out << ")\n";
            atts(v.id, v.attributes);
        }
        atts(NC_GLOBAL, g.attributes);
    }
    return out.str();
}

// Compares the two texts line by line and says where they part, which is easier to read than two
// whole texts. At most ten differences are reported: one line lost near the top shifts all those
// after it, and each would count as a difference.
void ExpectSameLines(const std::string& expected, const std::string& actual) {
    std::istringstream e(expected);
    std::istringstream a(actual);
    std::string le;
    std::string la;
    int line = 0;
    int reported = 0;
    while (reported < 10) {
        const bool more = static_cast<bool>(std::getline(e, le));
        const bool got = static_cast<bool>(std::getline(a, la));
        if (!more && !got) break;
        ++line;
        // Whether a line was read is compared as well as its text, so that a text that has ended
        // is not taken as equal to an empty line.
        if (more != got || le != la) {
            ++reported;
            ADD_FAILURE() << "line " << line << "\nnetCDF:   " << (more ? le : "(end)")
                          << "\nDescribe: " << (got ? la : "(end)");
        }
    }
}

// ---- Every variable of every group, through NcGroup and through C -------------------

template <class T, class Read>
void CompareNumeric(int gid, int v, std::size_t values, Read&& read) {
    // Reads the whole variable through netCDF in its stored type, so T must have the size of that
    // type or the call would write past the buffer; the switch in Var() pairs them. The spare
    // element again keeps data() from being null when there are no values.
    std::vector<T> expected(values + 1);
    ASSERT_EQ(nc_get_var(gid, v, expected.data()), NC_NOERR);
    expected.resize(values);
    const std::vector<T> got = read();
    // Comparing bytes also compares the number of values, since a shorter or longer result gives a
    // string of another length.
    EXPECT_EQ(Bytes(got.data(), got.size()), Bytes(expected.data(), expected.size()));
    // And converted to double by netCDF on both sides.
    (void)gid;
}

// Steps through a file with two handles at once, an NcGroup and the netCDF id of the same group,
// and compares their answers at each step. The two counters let the caller see that the walk
// really got somewhere.
class GroupWalk {
public:
    int groups = 0;
    int variables = 0;

    // g and gid must stand for the same group, though they come from two separate opens of the
    // file: the group ids may differ, while dimension and variable ids agree. The recursion keeps
    // the pairs together by going down both child lists by position.
    void Walk(NcGroup g, int gid) {
        ++groups;
        SCOPED_TRACE(g.Path());
        std::size_t len = 0;
        nc_inq_grpname_full(gid, &len, nullptr);
        std::string full(len + 1, '\0');
        nc_inq_grpname_full(gid, &len, full.data());
        full.resize(len);
        EXPECT_EQ(g.Path(), full);
        std::vector<char> name(NC_MAX_NAME + 1);
        nc_inq_grpname(gid, name.data());
        EXPECT_EQ(g.Name(), name.data());
        // Dimensions: the group's own, and the unlimited ones.
        int ndims = 0;
        nc_inq_ndims(gid, &ndims);
        // Counts the group's own dimensions only; those of the ancestors can be used from here but
        // are not counted.
        EXPECT_EQ(g.InqDimCount(), ndims);
        std::vector<int> dimids(static_cast<std::size_t>(ndims));
        nc_inq_dimids(gid, &ndims, dimids.data(), 0);
        EXPECT_EQ(g.InqDimIds(), std::vector<std::int32_t>(dimids.begin(), dimids.end()));
        int nunlim = 0;
        nc_inq_unlimdims(gid, &nunlim, nullptr);
        std::vector<int> unlim(static_cast<std::size_t>(nunlim));
        nc_inq_unlimdims(gid, &nunlim, unlim.data());
        EXPECT_EQ(g.InqUnlimDims(), std::vector<std::int32_t>(unlim.begin(), unlim.end()));
        // Global (group) attributes.
        int natts = 0;
        nc_inq_natts(gid, &natts);
        EXPECT_EQ(g.InqGlobalAttCount(), natts);
        for (int a = 0; a < natts; ++a) Att(g, gid, NC_GLOBAL, a);
        int nvars = 0;
        nc_inq_nvars(gid, &nvars);
        EXPECT_EQ(g.InqVarCount(), nvars);
        for (int v = 0; v < nvars; ++v) Var(g, gid, v);
        // Children, in netCDF's order.
        int ngrps = 0;
        nc_inq_grps(gid, &ngrps, nullptr);
        std::vector<int> grps(static_cast<std::size_t>(ngrps));
        nc_inq_grps(gid, &ngrps, grps.data());
        const std::vector<NcGroup> children = g.Groups();
        // Has to stop here on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(children.size(), grps.size());
        for (std::size_t i = 0; i < grps.size(); ++i) {
            NcGroup child = children[i];
            EXPECT_EQ(child.Parent().Path(), g.Path());
            Walk(child, grps[i]);
        }
    }

private:
    // Checks one attribute of a variable or, when v is NC_GLOBAL, of the group. Name, type,
    // presence and text are then asked through the global members. The string lists and the
    // numbers go through the variable members in both cases, so those members are also tried with
    // NC_GLOBAL as the variable id.
    void Att(NcGroup& g, int gid, int v, int a) {
        std::vector<char> cname(NC_MAX_NAME + 1);
        nc_inq_attname(gid, v, a, cname.data());
        const std::string name = cname.data();
        const std::string got = v == NC_GLOBAL ? g.InqGlobalAttName(a) : g.InqVarAttName(v, a);
        EXPECT_EQ(got, name);
        nc_type type = NC_NAT;
        std::size_t len = 0;
        nc_inq_att(gid, v, cname.data(), &type, &len);
        EXPECT_EQ(v == NC_GLOBAL ? g.InqGlobalAttType(name) : g.InqVarAttType(v, name), type);
        EXPECT_TRUE(v == NC_GLOBAL ? g.HasGlobalAtt(name) : g.HasVarAtt(v, name));
        if (type == NC_CHAR) {
            std::string raw(len, '\0');
            nc_get_att_text(gid, v, cname.data(), raw.data());
            // Compared with netCDF's bytes as they are, without the Utf8() step that CDescriber
            // takes.
            EXPECT_EQ(v == NC_GLOBAL ? g.GetGlobalAttString(name) : g.GetVarAttString(v, name),
                      raw);
        } else if (type == NC_STRING) {
            std::vector<char*> p(len, nullptr);
            nc_get_att_string(gid, v, cname.data(), p.data());
            // The strings are copied before netCDF frees its own. Building a std::string needs a
            // real pointer, so this relies on the files having no null strings.
            std::vector<std::string> expected(p.begin(), p.end());
            nc_free_string(len, p.data());
            EXPECT_EQ(g.GetVarAttStrings(v, name), expected);
        } else {
            std::vector<double> d(len);
            nc_get_att_double(gid, v, cname.data(), d.data());
            EXPECT_EQ(g.GetVarAttDoubleArray(v, name), d);
            // The single-value getter is expected to give the first value of an attribute that may
            // hold several. front() needs at least one, so a numeric attribute of length 0 cannot
            // be used here.
            EXPECT_EQ(g.GetVarAttDouble(v, name), d.front());
        }
    }

    // Checks what the group says of a variable, then reads all of it. The loop over the dimensions
    // builds start and count to cover the full extent, and the reads after the loop depend on
    // them.
    void Var(NcGroup& g, int gid, int v) {
        ++variables;
        std::vector<char> cname(NC_MAX_NAME + 1);
        nc_type type = NC_NAT;
        int nd = 0;
        int natts = 0;
        int ids[NC_MAX_VAR_DIMS];
        nc_inq_var(gid, v, cname.data(), &type, &nd, ids, &natts);
        const std::string name = cname.data();
        SCOPED_TRACE(name);
        EXPECT_EQ(g.InqVarName(v), name);
        EXPECT_EQ(g.InqVarId(name), v);
        EXPECT_EQ(g.InqVarType(v), type);
        EXPECT_EQ(g.InqVarDimCount(v), nd);
        EXPECT_EQ(g.InqVarAttCount(v), natts);
        std::vector<std::int32_t> start;
        std::vector<std::int32_t> count;
        // Begins at 1 so that a scalar, which has no dimensions, counts as one value. Lengths 3
        // and 2 give 6, and a dimension of length 0 gives 0.
        std::size_t values = 1;
        for (int k = 0; k < nd; ++k) {
            EXPECT_EQ(g.InqVarDimIds(v, k), ids[k]);
            std::size_t len = 0;
            std::vector<char> dname(NC_MAX_NAME + 1);
            nc_inq_dim(gid, ids[k], dname.data(), &len);
            // Dimensions of the ancestors are visible, by id and by name.
            EXPECT_EQ(g.InqDimName(ids[k]), dname.data());
            // netCDF searches from the group upwards, so the name leads back to the same id only
            // while no nearer group has a dimension of that name.
            EXPECT_EQ(g.InqDimId(dname.data()), ids[k]);
            EXPECT_EQ(g.InqDimLength(ids[k]), static_cast<std::int64_t>(len));
            EXPECT_EQ(g.InqDimLen(ids[k]), static_cast<std::int32_t>(len));
            int nunlim = 0;
            int unlim[NC_MAX_DIMS];
            bool unlimited = false;
            // nc_inq_unlimdims lists only the dimensions a group defines itself, but the variable
            // may use an ancestor's. The loop climbs from this group, gathering the answer, and
            // ends when the root has no parent to give.
            for (int up = gid;;) {
                nc_inq_unlimdims(up, &nunlim, unlim);
                unlimited = unlimited || std::find(unlim, unlim + nunlim, ids[k]) != unlim + nunlim;
                if (nc_inq_grp_parent(up, &up) != NC_NOERR) break;
            }
            EXPECT_EQ(g.InqDimIsUnlimited(ids[k]), unlimited);
            start.push_back(0);
            count.push_back(static_cast<std::int32_t>(len));
            values *= len;
        }
        for (int a = 0; a < natts; ++a) Att(g, gid, v, a);
        switch (type) {
// One case per numeric type: T is the C++ type, and Name completes the member's name, so Short
// calls GetVaraShort. The variable is read in its stored type and also as doubles, which must
// match netCDF's own conversion. The vector GetVaraDouble returns lives to the end of the whole
// expression, long enough for Bytes() to copy from it.
#define MV_CASE(code, T, Name)                                                               \
    case code:                                                                               \
        CompareNumeric<T>(gid, v, values, [&] { return g.GetVara##Name(v, start, count); }); \
        {                                                                                    \
            std::vector<T> into(values);                                                     \
            g.GetVara##Name(v, start, count, std::span<T>(into));                            \
            std::vector<double> d(values + 1);                                               \
            nc_get_var_double(gid, v, d.data());                                             \
            d.resize(values);                                                                \
            EXPECT_EQ(Bytes(g.GetVaraDouble(v, start, count).data(), values),                \
                      Bytes(d.data(), values));                                              \
        }                                                                                    \
        break;
            // Each code goes with the C++ type of the same size and sign. CompareNumeric() has
            // netCDF write the stored type straight into a buffer of T, so a wrong pair would
            // overrun it or misread the values.
            MV_CASE(NC_BYTE, std::int8_t, Byte)
            MV_CASE(NC_UBYTE, std::uint8_t, UByte)
            MV_CASE(NC_SHORT, std::int16_t, Short)
            MV_CASE(NC_USHORT, std::uint16_t, UShort)
            MV_CASE(NC_INT, std::int32_t, Int)
            MV_CASE(NC_UINT, std::uint32_t, UInt)
            MV_CASE(NC_INT64, std::int64_t, Int64)
            MV_CASE(NC_UINT64, std::uint64_t, UInt64)
            MV_CASE(NC_FLOAT, float, Float)
            MV_CASE(NC_DOUBLE, double, Double)
#undef MV_CASE
            case NC_CHAR: {
                // Characters come back as one string for the whole variable, with no break between
                // rows: 2 rows of 4 characters make 8.
                std::string raw(values, '\0');
                nc_get_var_text(gid, v, raw.data());
                EXPECT_EQ(g.GetVaraText(v, start, count), raw);
                break;
            }
            case NC_STRING: {
                // As with attributes, the strings belong to netCDF until nc_free_string, and
                // expected holds copies of them.
                std::vector<char*> p(values, nullptr);
                nc_get_var_string(gid, v, p.data());
                std::vector<std::string> expected(p.begin(), p.end());
                nc_free_string(values, p.data());
                EXPECT_EQ(g.GetVaraStrings(v, start, count), expected);
                break;
            }
            default:
                // Fails rather than passing over a variable, so test data with a type not listed
                // above needs a case of its own.
                ADD_FAILURE() << "unexpected type " << type;
        }
    }
};

class GroupsTest : public TempDirTest {};

// The same handle-taking call on every member, for the stale-handle table.
struct HandleCase {
    // Used both to label a failure and, after "NcGroup::", as the operation the exception must
    // name, so it has to be spelled exactly as the member reports itself.
    const char* name;
    std::function<void(NcGroup&)> op;
};

// The arguments are only placeholders and need not exist in the file. A stale handle has to be
// noticed before they are looked at; otherwise a call would end in another error, such as an
// unknown variable, and fail the table's check. A new member of NcGroup should get a row here.
std::vector<HandleCase> EveryMember() {
    return {
        {"Name", [](NcGroup& g) { g.Name(); }},
        {"Path", [](NcGroup& g) { g.Path(); }},
        {"Parent", [](NcGroup& g) { g.Parent(); }},
        {"Groups", [](NcGroup& g) { g.Groups(); }},
        {"Group", [](NcGroup& g) { g.Group("PRODUCT"); }},
        {"DefGroup", [](NcGroup& g) { g.DefGroup("x"); }},
        {"InqDimCount", [](NcGroup& g) { g.InqDimCount(); }},
        {"InqDimName", [](NcGroup& g) { g.InqDimName(0); }},
        {"InqDimLen", [](NcGroup& g) { g.InqDimLen(0); }},
        {"InqDimLength", [](NcGroup& g) { g.InqDimLength(0); }},
        {"InqUnlimDims", [](NcGroup& g) { g.InqUnlimDims(); }},
        {"InqDimIds", [](NcGroup& g) { g.InqDimIds(); }},
        {"InqDimIsUnlimited", [](NcGroup& g) { g.InqDimIsUnlimited(0); }},
        {"InqGlobalAttCount", [](NcGroup& g) { g.InqGlobalAttCount(); }},
        {"InqGlobalAttName", [](NcGroup& g) { g.InqGlobalAttName(0); }},
        {"InqGlobalAttType", [](NcGroup& g) { g.InqGlobalAttType("a"); }},
        {"InqVarCount", [](NcGroup& g) { g.InqVarCount(); }},
        {"InqVarType", [](NcGroup& g) { g.InqVarType(0); }},
        {"InqVarName", [](NcGroup& g) { g.InqVarName(0); }},
        {"InqVarDimCount", [](NcGroup& g) { g.InqVarDimCount(0); }},
        {"InqVarDimIds", [](NcGroup& g) { g.InqVarDimIds(0, 0); }},
        {"InqVarAttCount", [](NcGroup& g) { g.InqVarAttCount(0); }},
        {"InqVarAttName", [](NcGroup& g) { g.InqVarAttName(0, 0); }},
        {"InqVarAttType", [](NcGroup& g) { g.InqVarAttType(0, "a"); }},
        {"InqVarId", [](NcGroup& g) { g.InqVarId("v"); }},
        {"InqDimId", [](NcGroup& g) { g.InqDimId("x"); }},
        {"HasVarAtt", [](NcGroup& g) { g.HasVarAtt(0, "a"); }},
        {"HasGlobalAtt", [](NcGroup& g) { g.HasGlobalAtt("a"); }},
        {"GetVarAttInt", [](NcGroup& g) { g.GetVarAttInt(0, "a"); }},
        {"GetVarAttDoubleArray", [](NcGroup& g) { g.GetVarAttDoubleArray(0, "a"); }},
        {"GetVarAttString", [](NcGroup& g) { g.GetVarAttString(0, "a"); }},
        {"GetGlobalAttString", [](NcGroup& g) { g.GetGlobalAttString("a"); }},
        {"GetVarAttStrings", [](NcGroup& g) { g.GetVarAttStrings(0, "a"); }},
        {"GetVaraFloat", [](NcGroup& g) { g.GetVaraFloat(0, {0}, {1}); }},
        {"GetVaraInt64",
         [](NcGroup& g) {
             // Room for the single value asked for. This row takes the overload that fills the
             // caller's memory, where the other numeric read returns a vector.
             std::int64_t out[1];
             g.GetVaraInt64(0, {0}, {1}, std::span<std::int64_t>(out));
         }},
        {"GetVaraText", [](NcGroup& g) { g.GetVaraText(0, {0}, {1}); }},
        {"GetVaraStrings", [](NcGroup& g) { g.GetVaraStrings(0, {0}, {1}); }},
        {"DefDim", [](NcGroup& g) { g.DefDim("d", 1); }},
        {"DefVar", [](NcGroup& g) { g.DefVar("w", Type::INT, {}); }},
        {"DefVarDeflate", [](NcGroup& g) { g.DefVarDeflate("v", 1, false); }},
        {"DefVarChunking", [](NcGroup& g) { g.DefVarChunking("v", {1}); }},
        {"PutAttShort", [](NcGroup& g) { g.PutAttShort(NcConverter::NcGlobal, "a", {1}); }},
        {"PutAttText", [](NcGroup& g) { g.PutAttText(NcConverter::NcGlobal, "a", "x"); }},
        {"PutAttStrings", [](NcGroup& g) { g.PutAttStrings(NcConverter::NcGlobal, "a", {"x"}); }},
        {"PutVaraDouble", [](NcGroup& g) { g.PutVaraDouble("v", {0}, {1}, {1.0}); }},
        {"PutVaraText", [](NcGroup& g) { g.PutVaraText("v", {0}, {1}, "x"); }},
        {"PutVaraStrings", [](NcGroup& g) { g.PutVaraStrings("v", {0}, {1}, {"x"}); }},
    };
}

// Takes a copy of the handle, so it also shows that a copy of a stale handle is stale. Each call
// must give NC_EBADID under its own member's name.
void ExpectAllStale(NcGroup g) {
    for (const HandleCase& c : EveryMember()) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(Catch([&] { c.op(g); }),
                    IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID),
                                  std::string("NcGroup::") + c.name));
    }
}

}  // namespace

TEST_F(GroupsTest, EveryVariableOfEveryGroupReadsAsNetcdfHasIt) {
    for (const char* file : kGroupFiles) {
        SCOPED_TRACE(file);
        NcConverter nc;
        nc.Open(DataPath(file));
        int id = 0;
        ASSERT_EQ(nc_open(DataPath(file).c_str(), NC_NOWRITE, &id), NC_NOERR);
        GroupWalk walk;
        // Both sides start at the root: the id from nc_open is itself the root group's id.
        walk.Walk(nc.Root(), id);
        nc_close(id);
        // Lower bounds, so that a walk which finds no children or variables cannot pass by having
        // nothing to compare.
        EXPECT_GE(walk.groups, 5);
        EXPECT_GE(walk.variables, 5);
    }
}

TEST_F(GroupsTest, PathsParentsAndChildren) {
    NcConverter nc;
    nc.Open(DataPath("groups-product.nc"));
    NcGroup root = nc.Root();
    EXPECT_EQ(root.Name(), "/");
    EXPECT_EQ(root.Path(), "/");
    // The root is its own parent, so climbing with Parent() does not end in an error; a loop has
    // to stop at the path "/".
    EXPECT_EQ(root.Parent().Path(), "/");
    EXPECT_EQ(nc.Group("/").Path(), "/");
    EXPECT_EQ(nc.Group("").Path(), "/");
    std::vector<std::string> names;
    for (NcGroup g : root.Groups()) names.push_back(g.Name());
    EXPECT_THAT(names, ElementsAre("PRODUCT", "METADATA"));
    const std::string geo = "/PRODUCT/SUPPORT_DATA/GEOLOCATIONS";
    EXPECT_EQ(nc.Group(geo).Path(), geo);
    // From the object, a path means the same with or without its leading slash.
    EXPECT_EQ(nc.Group("PRODUCT/SUPPORT_DATA/GEOLOCATIONS").Path(), geo);
    NcGroup support = nc.Group("PRODUCT").Group("SUPPORT_DATA");
    EXPECT_EQ(support.Group("GEOLOCATIONS").Path(), geo);
    // A leading slash starts from the root of the file even when asked of a subgroup; without it
    // the path is taken from the group itself.
    EXPECT_EQ(support.Group("/METADATA/ALGORITHM_SETTINGS").Name(), "ALGORITHM_SETTINGS");
    EXPECT_EQ(support.Group("GEOLOCATIONS").Parent().Parent().Name(), "PRODUCT");
    // An empty path gives the group it is asked of, just as it gives the root when asked of the
    // object.
    EXPECT_EQ(support.Group("").Path(), "/PRODUCT/SUPPORT_DATA");
    // The same variable name in two groups, each the group's own.
    NcGroup product = nc.Group("PRODUCT");
    NcGroup geolocations = nc.Group(geo);
    // Reads the first two values along the last dimension. This latitude has three dimensions and
    // the one in GEOLOCATIONS has four, so the two cannot be mixed up unnoticed.
    EXPECT_EQ(product.GetVaraFloat(product.InqVarId("latitude"), {0, 0, 0}, {1, 1, 2}),
              (std::vector<float>{-8.25F, -6.75F}));
    EXPECT_EQ(geolocations.InqVarDimCount(geolocations.InqVarId("latitude")), 4);
    EXPECT_EQ(geolocations.GetGlobalAttString("comment"), "geolocation of the pixels");
    // A dimension of the root and of the parent, found from the child.
    EXPECT_EQ(geolocations.InqDimLength(geolocations.InqDimId("scanline")), 3);
    // Dimension ids are shared by the whole file, so a dimension has the same id from whichever
    // group it is found.
    EXPECT_EQ(geolocations.InqDimId("time"), nc.InqDimId("time"));
    // Lookup by name reaches the ancestors, as just shown, but the list and the count hold only
    // what the group defines, here nothing.
    EXPECT_TRUE(geolocations.InqDimIds().empty());
    EXPECT_EQ(geolocations.InqDimCount(), 0);
    // Unlimited dimensions in a subgroup: the group's, not the root's.
    NcGroup detail = nc.Group("PRODUCT/SUPPORT_DATA/DETAILED_RESULTS");
    // Checked first because the lines below use element 0.
    ASSERT_EQ(detail.InqUnlimDims().size(), 1U);
    EXPECT_TRUE(detail.InqDimIsUnlimited(detail.InqUnlimDims()[0]));
    EXPECT_EQ(detail.InqDimLength(detail.InqUnlimDims()[0]), 3);
    EXPECT_TRUE(nc.InqUnlimDims().empty());
    EXPECT_FALSE(detail.InqDimIsUnlimited(detail.InqDimId("level")));
}

TEST_F(GroupsTest, MissingGroupsRaiseNoGroup) {
    NcConverter classic;
    classic.Create(Path("classic.nc"), NcFormat::CLASSIC);
    classic.EndDef();
    NcConverter nc;
    nc.Open(DataPath("groups-product.nc"));
    // 7 letters, the NUL and the x make 9. Cut at the NUL, the name would be PRODUCT, which does
    // exist, so the refusal shows that the whole string is considered.
    const std::string nul("PRODUCT\0x", 9);
    const struct {
        const char* path;
        std::function<NcGroup()> op;
        // The operation the exception must name: "Group" when the object was asked,
        // "NcGroup::Group" when a handle was.
        const char* func;
        // The message is to quote the whole path as it was passed, not just the step that was not
        // found: "/PRODUCT/NOPE", not "NOPE".
        std::string passed;
    } cases[] = {
        {"missing", [&] { return nc.Group("NOPE"); }, "Group", "NOPE"},
        {"missing below", [&] { return nc.Group("/PRODUCT/NOPE"); }, "Group", "/PRODUCT/NOPE"},
        {"empty step", [&] { return nc.Group("PRODUCT//SUPPORT_DATA"); }, "Group",
         "PRODUCT//SUPPORT_DATA"},
        {"trailing slash", [&] { return nc.Group("PRODUCT/"); }, "Group", "PRODUCT/"},
        {"a variable's name", [&] { return nc.Group("time"); }, "Group", "time"},
        {"with a NUL", [&] { return nc.Group(nul); }, "Group", nul},
        {"relative to a group", [&] { return nc.Group("PRODUCT").Group("METADATA"); },
         "NcGroup::Group", "METADATA"},
        {"classic file", [&] { return classic.Group("a"); }, "Group", "a"},
        {"classic file, from its root", [&] { return classic.Root().Group("a/b"); },
         "NcGroup::Group", "a/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const NcException e = Catch([&] { c.op(); });
        EXPECT_THAT(
            e,
            IsNcException(Code::NC_ERR, NC_ENOGRP,
                          NcText(NC_ENOGRP, "group '" + c.passed + "' can not be found."), c.func));
        // Both ways of asking are refused at the same place, so the rules for paths do not differ
        // between the object and its handles.
        ExpectRaisingLine(e, "GroupAt");
    }
    // A classic file has its root and nothing below.
    EXPECT_EQ(classic.Root().Path(), "/");
    EXPECT_TRUE(classic.Root().Groups().empty());
    EXPECT_EQ(classic.Root().Parent().Name(), "/");
}

TEST_F(GroupsTest, NamesBelowTheRootComeFromNetcdf) {
    // A grouped file written through groups, then read by netCDF.
    const std::string path = Path("w.nc");
    {
        NcConverter nc;
        nc.Create(path);
        // Length 0 makes the dimension unlimited, as NC_UNLIMITED is 0 in netCDF. It grows when
        // records are written below.
        nc.DefDim("time", 0);
        nc.DefVar("time", Type::DOUBLE, {"time"});
        NcGroup root = nc.Root();
        NcGroup a = root.DefGroup("a");
        NcGroup b = a.DefGroup("b");
        a.DefDim("x", 3);
        // The parent's and the root's dimensions by name.
        b.DefVar("v", Type::INT, {"time", "x"});
        b.DefVar("s", Type::STRING, {"x"});
        b.DefVarDeflate("v", 5, true);
        // One chunk holds one record of time by the 3 values along x; there is one length per
        // dimension, in the variable's order.
        b.DefVarChunking("v", {1, 3});
        b.PutAttText("v", "units", "m");
        b.PutAttDouble(NcConverter::NcGlobal, "scale", {0.5, 2.0});
        a.PutAttStrings(NcConverter::NcGlobal, "tags", {"p", "q"});
        a.DefVar("time", Type::FLOAT, {"x"});  // the root's name, a's own variable
        // The root's handle uses the object's tables.
        root.DefDim("y", 2);
        root.DefVar("r", Type::SHORT, {"y"});
        // r was defined through the root's handle and is found here by name through the object,
        // which works only if the two share their record of names.
        nc.PutAttInt("r", "n", {7});
        // No table below the root: the missing-name message.
        EXPECT_THAT(Catch([&] { b.DefVar("w", Type::INT, {"nope"}); }),
                    IsNcException(Code::NATIVE_ERR, 0, Missing("nope"), "GetId"));
        EXPECT_THAT(Catch([&] { b.PutAttInt("nope", "a", {1}); }),
                    IsNcException(Code::NATIVE_ERR, 0, Missing("nope"), "GetId"));
        // r is a variable of the root. Unlike dimensions, variables are not looked for in the
        // ancestors, so from b it is missing.
        EXPECT_THAT(Catch([&] { b.PutVaraInt("r", {0}, {1}, {1}); }),
                    IsNcException(Code::NATIVE_ERR, 0, Missing("r"), "GetId"));
        // Length 2 keeps the NUL. Cut there, the name would be x, a dimension b can use, and the
        // definition would go through.
        EXPECT_THAT(Catch([&] { b.DefVar("z", Type::INT, {std::string("x\0", 2)}); }),
                    IsNcException(Code::NATIVE_ERR, 0, Missing(std::string("x\0", 2)), "GetId"));
        // NcGlobal stands for the group's own attributes in the attribute calls and cannot name a
        // new variable. The refusal is a standard exception, not an NcException, so code that
        // catches only the latter will not see it.
        EXPECT_THROW(b.DefVar(NcConverter::NcGlobal, Type::INT, {}), std::invalid_argument);
        nc.EndDef();
        // Writes two records of three values, which takes time from length 0 to 2.
        b.PutVaraInt("v", {0, 0}, {2, 3}, {1, 2, 3, 4, 5, 6});
        b.PutVaraStrings("s", {0}, {3}, {"x", "yz", ""});
        // This time is a's own variable along x, with three values. The next line writes the
        // root's time, with two records, so a mix-up of the names would go wrong in shape as well
        // as in value.
        a.PutVaraFloat("time", {0}, {3}, {0.5F, 1.5F, 2.5F});
        nc.PutVaraDouble("time", {0}, {2}, {10.0, 20.0});
        root.PutVaraShort("r", {0}, {2}, {-1, 1});
        // v was the first variable defined in b and so has id 0. Starting at record 1 skips 1, 2,
        // 3 and gives 4, 5, 6.
        EXPECT_EQ(b.GetVaraInt(0, {1, 0}, {1, 3}), (std::vector<std::int32_t>{4, 5, 6}));
        // The file is closed before netCDF opens it below, so what is checked there is what
        // reached the disk.
        nc.Close(false);
    }
    int id = 0;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR);
    int b = 0;
    ASSERT_EQ(nc_inq_grp_full_ncid(id, "/a/b", &b), NC_NOERR);
    int v = 0;
    ASSERT_EQ(nc_inq_varid(b, "v", &v), NC_NOERR);
    int data[6] = {};
    EXPECT_EQ(nc_get_var_int(b, v, data), NC_NOERR);
    EXPECT_THAT(data, ElementsAre(1, 2, 3, 4, 5, 6));
    int level = 0;
    int shuffle = 0;
    int deflate = 0;
    // netCDF returns shuffle, then deflate, then level, while DefVarDeflate above took the level
    // first: 5 and true have to come back as level 5 and shuffle 1.
    nc_inq_var_deflate(b, v, &shuffle, &deflate, &level);
    EXPECT_EQ(level, 5);
    EXPECT_EQ(shuffle, 1);
    double scale[2] = {};
    EXPECT_EQ(nc_get_att_double(b, NC_GLOBAL, "scale", scale), NC_NOERR);
    EXPECT_EQ(scale[1], 2.0);
    nc_close(id);
    EXPECT_EQ(NcReadInts(path, "r").size(), 2U);
}

TEST_F(GroupsTest, ErrorsOfGroupMembersNameTheGroupMember) {
    NcConverter nc;
    nc.Open(DataPath("groups-product.nc"));
    NcGroup product = nc.Group("PRODUCT");
    // No variable has id 99, so the start and count given do not matter: the refusal is about the
    // variable, and it is raised in CheckSets before a value is read.
    NcException e = Catch([&] { product.GetVaraFloat(99, {0}, {1}); });
    EXPECT_THAT(e, IsNcException(Code::NC_ERR, NC_ENOTVAR,
                                 NcText(NC_ENOTVAR, "variable '99' can not get values."),
                                 "NcGroup::GetVaraFloat"));
    ExpectRaisingLine(e, "CheckSets: sentence::Values");
    e = Catch([&] { product.InqDimName(99); });
    EXPECT_THAT(e, IsNcException(Code::NC_ERR, NC_EBADDIM,
                                 NcText(NC_EBADDIM, "dimid '99' can not inquire dim name. "),
                                 "NcGroup::InqDimName"));
    ExpectRaisingLine(e, "InqDimName");
    // The same member of the object names the object's.
    EXPECT_THAT(
        Catch([&] { nc.InqDimName(99); }),
        IsNcException(Code::NC_ERR, NC_EBADDIM, StartsWith(NcText(NC_EBADDIM)), "InqDimName"));
    // Variable 0 exists but has no dimension at position 5. The library finds this itself, so the
    // code is NATIVE_ERR with status 0 instead of a netCDF status.
    EXPECT_THAT(Catch([&] { product.InqVarDimIds(0, 5); }),
                IsNcException(Code::NATIVE_ERR, 0, "varid '0' has no dimension at position '5'.",
                              "NcGroup::InqVarDimIds"));
    // With an unknown variable the error comes from counting its dimensions, so it names
    // InqVarDimCount and not the member that was called.
    EXPECT_THAT(Catch([&] { product.InqVarDimIds(99, 0); }),
                IsNcException(Code::NC_ERR, NC_ENOTVAR, StartsWith(NcText(NC_ENOTVAR)),
                              "NcGroup::InqVarDimCount"));
    // Here too the name is that of the member doing the work: the global getter is reported as
    // GetVarAttString.
    EXPECT_THAT(Catch([&] { product.GetGlobalAttString("nope"); }),
                IsNcException(Code::NC_ERR, NC_ENOTATT, StartsWith(NcText(NC_ENOTATT)),
                              "NcGroup::GetVarAttString"));
    EXPECT_THAT(Catch([&] { product.InqVarId("nope"); }),
                IsNcException(Code::NC_ERR, NC_ENOTVAR,
                              NcText(NC_ENOTVAR, "variable 'nope' can not inquire variable id."),
                              "NcGroup::InqVarId"));
    // A read-only file: netCDF refuses the definitions.
    EXPECT_THAT(Catch([&] { product.DefDim("d", 1); }),
                IsNcException(Code::NC_ERR, NC_EPERM, NcText(NC_EPERM), "NcGroup::DefDim"));
    EXPECT_THAT(Catch([&] { product.DefGroup("g"); }),
                IsNcException(Code::NC_ERR, NC_EPERM, NcText(NC_EPERM), "NcGroup::DefGroup"));
    // The file is read-only here as well, yet the result is NC_EBADNAME and not NC_EPERM: the name
    // is checked before netCDF is asked to define the group.
    EXPECT_THAT(Catch([&] { product.DefGroup(std::string("g\0", 2)); }),
                IsNcException(Code::NC_ERR, NC_EBADNAME, NcText(NC_EBADNAME), "NcGroup::DefGroup"));
}

TEST_F(GroupsTest, StaleHandlesRaiseBadIdAndReachNoOtherFile) {
    const std::string product = DataPath("groups-product.nc");
    // Closed, and netCDF hands the freed id to the next file opened.
    {
        NcConverter nc;
        nc.Open(product);
        NcGroup g = nc.Group("PRODUCT");
        NcGroup root = nc.Root();
        nc.Close(false);
        NcConverter other;
        // Kept open while the old handles are tried. A handle that remembered nothing but a netCDF
        // id could reach this file through it, and then its calls would succeed or fail with
        // another status.
        other.Open(product);
        EXPECT_EQ(other.Root().InqVarCount(), 1);
        SCOPED_TRACE("closed");
        ExpectAllStale(g);
        ExpectAllStale(root);
    }
    {
        SCOPED_TRACE("the object took another file");
        NcConverter nc;
        nc.Open(product);
        NcGroup g = nc.Group("PRODUCT");
        // The path and the contents are unchanged, so the only thing that sets the old handle
        // apart is which open it came from.
        nc.Open(product);  // the same file again: a new open
        ExpectAllStale(g);
        const NcGroup copy = nc.Root();
        NcGroup same;
        same = copy;  // handles are values
        // Creating a file ends the earlier one's handles just as opening does. The handle tried
        // next was copied twice before that, and the copies go stale together with the original.
        nc.Create(Path("n.nc"));
        ExpectAllStale(same);
        EXPECT_EQ(nc.Root().Path(), "/");
    }
    {
        SCOPED_TRACE("moved from, both ways");
        NcConverter nc;
        nc.Open(product);
        NcGroup g = nc.Group("PRODUCT");
        // Moving the object ends the handles it gave out, even though the file stays open in its
        // new owner. Groups have to be asked for again from there, which the following line shows
        // to work. Move assignment below follows the same rule.
        NcConverter to(std::move(nc));
        ExpectAllStale(g);
        EXPECT_EQ(to.Group("PRODUCT").InqVarCount(), 3);
        NcGroup h = to.Root();
        NcConverter third;
        third = std::move(to);
        ExpectAllStale(h);
        EXPECT_EQ(third.Root().Groups().size(), 2U);
    }
    {
        SCOPED_TRACE("destroyed");
        // Declared outside the inner block so that it outlives the object that fills it. Using it
        // afterwards must raise an error without relying on the destroyed object.
        NcGroup g;
        {
            NcConverter nc;
            nc.Open(product);
            g = nc.Group("/PRODUCT/SUPPORT_DATA/GEOLOCATIONS");
        }
        NcConverter other;
        other.Open(DataPath("groups-beams.nc"));
        ExpectAllStale(g);
        EXPECT_EQ(other.InqVarCount(), 1);
    }
    {
        SCOPED_TRACE("made by default, or with no file open");
        ExpectAllStale(NcGroup());
        NcConverter nc;
        // With no file open, asking for the root raises at once instead of giving a handle that
        // fails later; the same goes for a named group.
        EXPECT_THAT(Catch([&] { nc.Root(); }),
                    IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID), "Root"));
        EXPECT_THAT(Catch([&] { nc.Group("a"); }),
                    IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID), "Group"));
    }
    {
        SCOPED_TRACE("a failed Open keeps the handles");
        NcConverter nc;
        nc.Open(product);
        NcGroup g = nc.Group("PRODUCT");
        // An Open that fails leaves the current file open, so the handles from it keep working. A
        // caller can try another file without losing its place.
        EXPECT_THROW(nc.Open(Path("missing.nc")), NcException);
        EXPECT_EQ(g.InqVarCount(), 3);
    }
}

TEST_F(GroupsTest, DescribeHoldsWhatNetcdfHas) {
    for (const char* file : kGroupFiles) {
        SCOPED_TRACE(file);
        NcConverter nc;
        nc.Open(DataPath(file));
        const NcDescription d = nc.Describe();
        int id = 0;
        ASSERT_EQ(nc_open(DataPath(file).c_str(), NC_NOWRITE, &id), NC_NOERR);
        // Both texts are made while both opens are live: one by walking the C interface, the other
        // from the finished description, which needs no further reading.
        ExpectSameLines(CDescriber(id).Run(), Text(d));
        nc_close(id);
    }
    // A few facts, spelled out.
    NcConverter nc;
    nc.Open(DataPath("groups-product.nc"));
    const NcDescription d = nc.Describe();
    EXPECT_EQ(d.format, NcFormat::NETCDF4);
    std::vector<std::string> paths;
    for (const auto& g : d.groups) paths.push_back(g.path);
    EXPECT_THAT(
        paths,
        ElementsAre("/", "/PRODUCT", "/PRODUCT/SUPPORT_DATA", "/PRODUCT/SUPPORT_DATA/GEOLOCATIONS",
                    "/PRODUCT/SUPPORT_DATA/DETAILED_RESULTS", "/METADATA",
                    "/METADATA/ALGORITHM_SETTINGS", "/METADATA/GRANULE_DESCRIPTION"));
    // Index 6 follows from the order checked just above, counting from 0 at "/":
    // ALGORITHM_SETTINGS is the seventh group. Index 4 further down is DETAILED_RESULTS in the
    // same way.
    const auto& algo = d.groups[6].attributes;
    ASSERT_EQ(algo.size(), 4U);
    EXPECT_EQ(std::get<std::string>(algo[0].value), "DOAS");
    EXPECT_EQ(std::get<std::vector<std::int16_t>>(algo[1].value),
              (std::vector<std::int16_t>{1, 2, 3}));
    // Integer attributes keep their stored type in value and have the same numbers as doubles
    // beside it, so a caller can use either.
    EXPECT_EQ(algo[1].numbers, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(algo[2].numbers, (std::vector<double>{0.25}));
    EXPECT_EQ(std::get<std::vector<std::string>>(algo[3].value),
              (std::vector<std::string>{"L1B_RA", "AUX_CTMFCT"}));
    const auto& detail = d.groups[4];
    ASSERT_EQ(detail.dimensions.size(), 2U);
    EXPECT_EQ(detail.dimensions[0].name, "record");
    EXPECT_TRUE(detail.dimensions[0].unlimited);
    // An unlimited dimension is described with its present length, the number of records, not with
    // the 0 it is defined by.
    EXPECT_EQ(detail.dimensions[0].length, 3);
    EXPECT_EQ(detail.variables[1].name, "profile");
    EXPECT_EQ(detail.variables[1].type, NC_SHORT);
    EXPECT_EQ(detail.variables[1].dimids.size(), 2U);
    // No file: netCDF's refusal.
    NcConverter none;
    EXPECT_THAT(Catch([&] { none.Describe(); }),
                IsNcException(Code::NC_ERR, NC_EBADID, NcText(NC_EBADID), "Describe"));
}

// Describe() of every corpus file against the C walk.
class DescribeCorpus : public TempDirTest, public testing::WithParamInterface<std::string> {};

TEST_P(DescribeCorpus, AgreesWithNetcdf) {
    const std::string name = GetParam();
    std::string path = CorpusPath(name);
    // CDL sources are first compiled by ncgen into the test's own directory; other corpus files
    // are opened where they lie. If ncgen fails, the test ends there instead of going on without a
    // file.
    if (fs::path(name).extension() == ".cdl") {
        path = Path(fs::path(name).stem().string() + ".nc");
        ASSERT_NO_FATAL_FAILURE(NcgenFile(CorpusPath(name), path));
    }
    int id = 0;
    // netCDF's answer decides what is expected: when it refuses the file, Open must raise the same
    // status and there is nothing more to compare.
    const int st = nc_open(path.c_str(), NC_NOWRITE, &id);
    NcConverter nc;
    if (st != NC_NOERR) {
        // What netCDF cannot open (the 32-bit build's long dimension) the
        // library cannot either.
        EXPECT_THAT(Catch([&] { nc.Open(path); }),
                    IsNcException(Code::NC_ERR, st, NcText(st), "Open"));
        return;
    }
    // Kept in a variable, unlike in the test above, because failed is needed after the walk.
    CDescriber c(id);
    const std::string expected = c.Run();
    nc_close(id);
    nc.Open(path);
    // The file opens, but netCDF refused one of its dimensions. Describe() must then raise that
    // first status rather than return a partial description, so the text gathered so far is not
    // compared.
    if (c.failed != NC_NOERR) {
        EXPECT_THAT(Catch([&] { nc.Describe(); }),
                    IsNcException(Code::NC_ERR, c.failed, NcText(c.failed), "Describe"));
        return;
    }
    ExpectSameLines(expected, Text(nc.Describe()));
}

// GoogleTest accepts only letters, digits and underscores in the name of a parameterized test, so
// the other characters are replaced: "a-b.nc" becomes "a_b_nc". The names also have to be unique,
// so two corpus files must not differ only in such characters.
INSTANTIATE_TEST_SUITE_P(Corpus, DescribeCorpus, testing::ValuesIn(CorpusFiles()),
                         [](const testing::TestParamInfo<std::string>& param) {
                             std::string n = param.param;
                             for (char& c : n) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values, which a plain char can have for bytes above 7F.
                                 if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
                             }
                             return n;
                         });
