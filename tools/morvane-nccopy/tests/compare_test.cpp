// morvane-nccopy against nccopy 4.9.0: the same ncdump -s text and, for
// every chunked variable, the same chunks with the same filter masks and the
// same compressed bytes, for every corpus file that nccopy can copy and for
// files made here (every type, unlimited dimensions with 0 and many records,
// scalars, big-endian, deflated inputs, classic formats, groups, edge
// chunks), at -d1, -d5, -d9 with and without -s. Files that nccopy cannot
// deflate (NC_STRING, vlen) must copy, deflate the rest and read back the
// same through netCDF.
#include "CopySupport.h"

#include <netcdf.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>

using namespace mvtest;
using namespace mvcopytest;
namespace fs = std::filesystem;

namespace {

const char* const kOptions[] = {"-d1", "-d5", "-d9", "-s -d1", "-d5 -s", "-sd9"};

void Check(int status, const char* what) {
    ASSERT_EQ(status, NC_NOERR) << what << ": " << nc_strerror(status);
}
#define NC(call)                                       \
    do {                                               \
        ASSERT_NO_FATAL_FAILURE(Check((call), #call)); \
    } while (0)

// Writes every value of a variable from the smooth field, converted to its
// type by netCDF (nc_put_vara_double), in one call.
void PutField(int nc, int var, const std::vector<std::size_t>& lens, unsigned seed) {
    std::size_t n = 1;
    for (std::size_t l : lens) n *= l;
    if (n == 0) return;
    const std::size_t row = lens.empty() ? 1 : lens.back();
    std::vector<double> values(n);
    nc_type type = 0;
    NC(nc_inq_vartype(nc, var, &type));
    for (std::size_t i = 0; i < n; ++i) {
        double v = Field(i, row, seed);
        // Unsigned and byte types get values in their range.
        if (type == NC_BYTE) v = std::fmod(std::abs(v), 120.0);
        if (type == NC_UBYTE || type == NC_CHAR) v = std::fmod(std::abs(v), 250.0);
        if (type == NC_USHORT || type == NC_UINT || type == NC_UINT64) v = std::abs(v);
        values[i] = v;
    }
    const std::vector<std::size_t> start(lens.size(), 0);
    if (type == NC_CHAR) {
        std::vector<char> text(n);
        for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>(32 + (i % 90));
        NC(nc_put_vara_text(nc, var, start.data(), lens.data(), text.data()));
        return;
    }
    NC(nc_put_vara_double(nc, var, start.data(), lens.data(), values.data()));
}

struct VarSpec {
    std::string name;
    nc_type type;
    std::vector<std::string> dims;
    std::vector<std::size_t> chunks;  // empty: netCDF's choice
    int deflate = 0;                  // the input's own level
    bool shuffle = false;
    int endian = NC_ENDIAN_NATIVE;
    std::size_t records = 0;  // written along an unlimited first dimension
};

struct FileSpec {
    int format = NC_NETCDF4;
    std::vector<std::pair<std::string, std::size_t>> dims;  // 0: unlimited
    std::vector<VarSpec> vars;
};

void WriteSpec(const std::string& path, const FileSpec& file) {
    int nc = 0;
    NC(nc_create(path.c_str(), file.format | NC_CLOBBER, &nc));
    std::map<std::string, int> dimIds;
    std::map<std::string, std::size_t> dimLens;
    for (const auto& d : file.dims) {
        int id = 0;
        NC(nc_def_dim(nc, d.first.c_str(), d.second == 0 ? NC_UNLIMITED : d.second, &id));
        dimIds[d.first] = id;
        dimLens[d.first] = d.second;
    }
    std::vector<int> varIds;
    const bool nc4 = (file.format & NC_NETCDF4) != 0;
    for (const VarSpec& v : file.vars) {
        std::vector<int> ids;
        for (const auto& d : v.dims) ids.push_back(dimIds.at(d));
        int id = 0;
        NC(nc_def_var(nc, v.name.c_str(), v.type, static_cast<int>(ids.size()), ids.data(), &id));
        if (nc4 && !v.chunks.empty()) NC(nc_def_var_chunking(nc, id, NC_CHUNKED, v.chunks.data()));
        if (nc4 && v.deflate > 0) NC(nc_def_var_deflate(nc, id, v.shuffle, 1, v.deflate));
        if (nc4 && v.endian != NC_ENDIAN_NATIVE) NC(nc_def_var_endian(nc, id, v.endian));
        NC(nc_put_att_text(nc, id, "units", 1, "m"));
        varIds.push_back(id);
    }
    NC(nc_put_att_text(nc, NC_GLOBAL, "title", 4, "copy"));
    NC(nc_enddef(nc));
    for (std::size_t k = 0; k < file.vars.size(); ++k) {
        const VarSpec& v = file.vars[k];
        std::vector<std::size_t> lens;
        for (const auto& d : v.dims) lens.push_back(dimLens.at(d) == 0 ? v.records : dimLens.at(d));
        ASSERT_NO_FATAL_FAILURE(PutField(nc, varIds[k], lens, static_cast<unsigned>(k)));
    }
    NC(nc_close(nc));
}

const nc_type kNumericTypes[] = {NC_BYTE,  NC_CHAR,   NC_SHORT, NC_INT,   NC_FLOAT, NC_DOUBLE,
                                 NC_UBYTE, NC_USHORT, NC_UINT,  NC_INT64, NC_UINT64};

std::string TypeName(nc_type t) {
    static const char* const kNames[] = {"",       "byte",  "char",   "short", "int",   "float",
                                         "double", "ubyte", "ushort", "uint",  "int64", "uint64"};
    return kNames[t];
}

// The generated inputs, by name.
std::map<std::string, FileSpec> GeneratedCases() {
    std::map<std::string, FileSpec> cases;
    {
        // Each type, netCDF's default storage, chunks too small to keep and
        // chunks that are kept and leave edge chunks (100 x 150 in 64 x 130).
        FileSpec f;
        f.dims = {{"y", 100}, {"x", 150}};
        for (nc_type t : kNumericTypes) {
            const std::string n = TypeName(t);
            f.vars.push_back({n + "_default", t, {"y", "x"}, {}});
            f.vars.push_back({n + "_small_chunks", t, {"y", "x"}, {10, 10}});
            f.vars.push_back({n + "_edge_chunks", t, {"y", "x"}, {64, 130}});
        }
        cases["every_type"] = f;
    }
    {
        // Unlimited dimensions: none written, many records, chunks that cut
        // records and rows, a coordinate variable, a 1-D record variable.
        FileSpec f;
        f.dims = {{"time", 0}, {"y", 20}, {"x", 30}};
        f.vars.push_back({"time", NC_DOUBLE, {"time"}, {}, 0, false, NC_ENDIAN_NATIVE, 300});
        f.vars.push_back({"t", NC_SHORT, {"time", "y", "x"}, {}, 0, false, NC_ENDIAN_NATIVE, 300});
        f.vars.push_back(
            {"u", NC_INT, {"time", "y", "x"}, {7, 8, 9}, 0, false, NC_ENDIAN_NATIVE, 300});
        f.vars.push_back({"fixed", NC_FLOAT, {"y", "x"}, {}});
        cases["unlimited_many_records"] = f;
        FileSpec g;
        g.dims = {{"time", 0}, {"y", 20}, {"x", 30}};
        g.vars.push_back({"t", NC_SHORT, {"time", "y", "x"}, {}});
        g.vars.push_back({"time", NC_DOUBLE, {"time"}, {}});
        g.vars.push_back({"fixed", NC_INT, {"y", "x"}, {}});
        cases["unlimited_no_records"] = g;
    }
    {
        FileSpec f;
        f.dims = {{"y", 50}, {"x", 60}};
        for (nc_type t : kNumericTypes) f.vars.push_back({TypeName(t) + "_scalar", t, {}, {}});
        f.vars.push_back({"field", NC_DOUBLE, {"y", "x"}, {}});
        cases["scalars"] = f;
    }
    {
        FileSpec f;
        f.dims = {{"time", 0}, {"y", 64}, {"x", 80}};
        for (nc_type t : {NC_SHORT, NC_INT, NC_FLOAT, NC_DOUBLE, NC_INT64, NC_USHORT}) {
            f.vars.push_back({TypeName(t) + "_big", t, {"y", "x"}, {}, 0, false, NC_ENDIAN_BIG});
        }
        f.vars.push_back(
            {"record_big", NC_INT, {"time", "y", "x"}, {}, 0, false, NC_ENDIAN_BIG, 5});
        f.vars.push_back({"scalar_big", NC_DOUBLE, {}, {}, 0, false, NC_ENDIAN_BIG});
        f.vars.push_back({"little", NC_INT, {"y", "x"}, {}, 0, false, NC_ENDIAN_LITTLE});
        cases["big_endian"] = f;
    }
    {
        // Inputs that are deflated already, with and without shuffle, with
        // chunks that are kept (>= 8192 bytes) and that are not.
        FileSpec f;
        f.dims = {{"time", 0}, {"y", 100}, {"x", 120}};
        f.vars.push_back({"kept", NC_INT, {"y", "x"}, {50, 60}, 3, true});
        f.vars.push_back({"small", NC_SHORT, {"y", "x"}, {10, 12}, 6, false});
        f.vars.push_back({"whole", NC_DOUBLE, {"y", "x"}, {}, 1, false});
        f.vars.push_back(
            {"records", NC_FLOAT, {"time", "y", "x"}, {2, 50, 50}, 4, true, NC_ENDIAN_NATIVE, 9});
        cases["deflated_input"] = f;
    }
    for (const auto& [name, format] :
         std::map<std::string, int>{{"classic", 0},
                                    {"64bit_offset", NC_64BIT_OFFSET},
                                    {"netcdf4_classic", NC_NETCDF4 | NC_CLASSIC_MODEL}}) {
        FileSpec f;
        f.format = format;
        f.dims = {{"time", 0}, {"y", 30}, {"x", 40}};
        f.vars.push_back({"time", NC_DOUBLE, {"time"}, {}, 0, false, NC_ENDIAN_NATIVE, 12});
        f.vars.push_back({"t", NC_SHORT, {"time", "y", "x"}, {}, 0, false, NC_ENDIAN_NATIVE, 12});
        f.vars.push_back({"f", NC_FLOAT, {"y", "x"}, {}});
        f.vars.push_back({"b", NC_BYTE, {"x"}, {}});
        f.vars.push_back({"c", NC_CHAR, {"y", "x"}, {}});
        f.vars.push_back({"s", NC_INT, {}, {}});
        cases[name] = f;
    }
    return cases;
}

// Groups: nested, dimensions used from a parent, a variable named like a
// dimension without being its coordinate (netCDF's _nc4_non_coord_ dataset).
void WriteGroups(const std::string& path) {
    int nc = 0;
    NC(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc));
    int y = 0;
    int x = 0;
    NC(nc_def_dim(nc, "y", 40, &y));
    NC(nc_def_dim(nc, "x", 50, &x));
    int g1 = 0;
    int g2 = 0;
    NC(nc_def_grp(nc, "forecast", &g1));
    NC(nc_def_grp(g1, "member 1", &g2));
    int z = 0;
    NC(nc_def_dim(g1, "z", 6, &z));
    const int yx[2] = {y, x};
    const int zyx[3] = {z, y, x};
    const int xy[2] = {x, y};
    int vRoot = 0;
    int vG1 = 0;
    int vG2 = 0;
    int vClash = 0;
    NC(nc_def_var(nc, "root", NC_FLOAT, 2, yx, &vRoot));
    NC(nc_def_var(g1, "level", NC_INT, 3, zyx, &vG1));
    NC(nc_def_var(g2, "member", NC_DOUBLE, 3, zyx, &vG2));
    NC(nc_def_var(nc, "x", NC_SHORT, 2, xy, &vClash));  // not x's coordinate
    NC(nc_put_att_text(g2, NC_GLOBAL, "note", 3, "abc"));
    NC(nc_enddef(nc));
    ASSERT_NO_FATAL_FAILURE(PutField(nc, vRoot, {40, 50}, 1));
    ASSERT_NO_FATAL_FAILURE(PutField(g1, vG1, {6, 40, 50}, 2));
    ASSERT_NO_FATAL_FAILURE(PutField(g2, vG2, {6, 40, 50}, 3));
    ASSERT_NO_FATAL_FAILURE(PutField(nc, vClash, {50, 40}, 4));
    NC(nc_close(nc));
}

std::string SafeName(std::string name) {
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

class CopyCompare : public TempDirTest, public testing::WithParamInterface<std::string> {
protected:
    // Copies `input` with both utilities under each option set and compares.
    // Returns false where nccopy itself fails (the caller decides).
    bool CompareAll(const std::string& input, const std::string& label) {
        for (const char* opt : kOptions) {
            SCOPED_TRACE(opt);
            const std::string ref = Path("nccopy.nc");
            const std::string ours = Path("ours.nc");
            fs::remove(ref);
            fs::remove(ours);
            const ToolRun r = RunTool("nccopy", opt, input, ref);
            if (r.exitCode != 0) return false;
            const ToolRun m = RunTool(Utility(), opt, input, ours);
            EXPECT_EQ(m.exitCode, 0) << m.err;
            EXPECT_EQ(m.err, "");
            if (m.exitCode != 0) continue;
            const Comparison c = CompareCopies(ref, ours);
            EXPECT_TRUE(c.dumpsEqual) << c.dumpDiff;
            EXPECT_TRUE(c.chunksEqual) << c.chunkDiff;
            if (sizeof(void*) == 8) {
                EXPECT_EQ(c.compoundDiff, "");
            } else if (!c.compoundDiff.empty()) {
                std::cout << "[figures] " << c.compoundDiff
                          << ": compound values equal, stored bytes not (i386 layout)\n";
            }
            std::cout << "[figures] " << label << " " << opt << ": " << c.chunks
                      << " chunks compared, " << c.addressesEqual << " at nccopy's file address\n";
        }
        return true;
    }

    std::string Input(const std::string& name) {
        if (fs::path(name).extension() == ".cdl") {
            std::string path = Path(fs::path(name).stem().string() + ".nc");
            NcgenFile(CorpusPath(name), path);
            return path;
        }
        return CorpusPath(name);
    }
};

// Every deflatable variable of `path` is deflated at `level`; the ones of
// variable-length types and the scalars are not.
void ExpectDeflatedWherePossible(const std::string& path, int level) {
    int nc = 0;
    NC(nc_open(path.c_str(), NC_NOWRITE, &nc));
    std::function<void(int)> walk = [&](int grp) {
        int nvars = 0;
        NC(nc_inq_varids(grp, &nvars, nullptr));
        std::vector<int> ids(static_cast<std::size_t>(nvars));
        NC(nc_inq_varids(grp, &nvars, ids.data()));
        for (int v : ids) {
            nc_type type = 0;
            int ndims = 0;
            NC(nc_inq_vartype(grp, v, &type));
            NC(nc_inq_varndims(grp, v, &ndims));
            int cls = 0;
            if (type > NC_MAX_ATOMIC_TYPE) {
                NC(nc_inq_user_type(grp, type, nullptr, nullptr, nullptr, nullptr, &cls));
            }
            const bool varLength = type == NC_STRING || cls == NC_VLEN;
            int shuffle = 0;
            int deflate = 0;
            int got = 0;
            NC(nc_inq_var_deflate(grp, v, &shuffle, &deflate, &got));
            if (cls == NC_COMPOUND) continue;  // deflated unless a field is variable-length
            EXPECT_EQ(deflate != 0, ndims > 0 && !varLength) << "variable " << v;
            if (deflate != 0) {
                EXPECT_EQ(got, level);
            }
        }
        int ngrps = 0;
        NC(nc_inq_grps(grp, &ngrps, nullptr));
        std::vector<int> grps(static_cast<std::size_t>(ngrps));
        NC(nc_inq_grps(grp, &ngrps, grps.data()));
        for (int g : grps) walk(g);
    };
    walk(nc);
    NC(nc_close(nc));
}

// The data of two files as netCDF reads it: ncdump without -s, first line
// (the name) left out.
std::string DataDump(const std::string& path) {
    const CommandResult r = mvtest::Run("ncdump " + ShellQuote(path) + " | tail -n +2");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

std::vector<std::string> GeneratedNames() {
    std::vector<std::string> names;
    for (const auto& c : GeneratedCases()) names.push_back(c.first);
    names.push_back("groups");
    return names;
}

std::string ParamName(const testing::TestParamInfo<std::string>& info) {
    return SafeName(info.param);
}

class CorpusCopy : public CopyCompare {};
class GeneratedCopy : public CopyCompare {};

}  // namespace

TEST_P(CorpusCopy, SameAsNccopyOrBetter) {
    const std::string input = Input(GetParam());
    if (CompareAll(input, GetParam())) return;
    // nccopy refuses the file (NC_STRING or vlen data cannot be deflated):
    // this copy succeeds, deflates the rest and reads back the same.
    for (const char* opt : {"-d9", "-s -d1"}) {
        SCOPED_TRACE(opt);
        const std::string ours = Path("ours.nc");
        const ToolRun m = RunTool(Utility(), opt, input, ours);
        ASSERT_EQ(m.exitCode, 0) << m.err;
        EXPECT_EQ(m.err, "");
        EXPECT_EQ(DataDump(ours), DataDump(input));
        ExpectDeflatedWherePossible(ours, opt[std::string(opt).size() - 1] - '0');
    }
    std::cout << "[figures] " << GetParam() << ": nccopy fails; copied and deflated here\n";
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusCopy, testing::ValuesIn(CorpusFiles()), ParamName);

TEST_P(GeneratedCopy, SameAsNccopy) {
    const std::string input = Path("input.nc");
    if (GetParam() == "groups") {
        ASSERT_NO_FATAL_FAILURE(WriteGroups(input));
    } else {
        ASSERT_NO_FATAL_FAILURE(WriteSpec(input, GeneratedCases().at(GetParam())));
    }
    EXPECT_TRUE(CompareAll(input, GetParam())) << "nccopy failed on a generated input";
}

INSTANTIATE_TEST_SUITE_P(Generated, GeneratedCopy, testing::ValuesIn(GeneratedNames()), ParamName);

// nccopy's storage rules, each case spelled out (what the table above
// compares byte for byte): what ncdump -s reports for the copy.
TEST_F(CopyCompare, StorageRules) {
    FileSpec f;
    f.dims = {{"time", 0}, {"y", 400}, {"x", 300}, {"r", 40}, {"c", 30}};
    f.vars.push_back({"small_chunks", NC_SHORT, {"y", "x"}, {10, 10}});
    f.vars.push_back({"kept_chunks", NC_SHORT, {"y", "x"}, {64, 64}});
    f.vars.push_back({"below_8192", NC_SHORT, {"y", "x"}, {64, 63}});
    f.vars.push_back({"records", NC_INT, {"time", "r", "c"}, {}, 0, false, NC_ENDIAN_NATIVE, 3});
    f.vars.push_back({"scalar", NC_FLOAT, {}, {}});
    f.vars.push_back({"big", NC_DOUBLE, {"r", "c"}, {}, 0, false, NC_ENDIAN_BIG});
    f.vars.push_back({"deflated", NC_INT, {"r", "c"}, {}, 4, true});
    const std::string input = Path("rules.nc");
    ASSERT_NO_FATAL_FAILURE(WriteSpec(input, f));
    const struct {
        const char* option;
        const char* var;
        std::vector<std::string> expected;  // ncdump -s lines of the variable
    } cases[] = {
        {"-d9", "small_chunks", {"_ChunkSizes = 400, 300", "_DeflateLevel = 9", "_NoFill"}},
        {"-d9", "kept_chunks", {"_ChunkSizes = 64, 64", "_DeflateLevel = 9"}},
        {"-d9", "below_8192", {"_ChunkSizes = 400, 300"}},
        {"-d9", "records", {"_ChunkSizes = 1, 40, 30"}},
        {"-d9", "scalar", {"_Storage = \"contiguous\"", "_NoFill = \"true\""}},
        {"-d9", "big", {"_Endianness = \"big\"", "_DeflateLevel = 9"}},
        {"-d1", "deflated", {"_DeflateLevel = 1"}},
        {"-sd5", "deflated", {"_Shuffle = \"true\"", "_DeflateLevel = 5"}},
        {"-d0", "deflated", {"_Storage = \"contiguous\""}},
        {"-d0", "kept_chunks", {"_ChunkSizes = 64, 64"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.var);
        const std::string out = Path("rules-out.nc");
        const ToolRun m = RunTool(Utility(), c.option, input, out);
        ASSERT_EQ(m.exitCode, 0) << m.err;
        const CommandResult dump = mvtest::Run("ncdump -hs " + ShellQuote(out));
        std::string lines;
        std::istringstream in(dump.output);
        for (std::string line; std::getline(in, line);) {
            if (line.find(std::string("\t\t") + c.var + ":_") == 0) lines += line + "\n";
        }
        for (const std::string& e : c.expected) EXPECT_THAT(lines, testing::HasSubstr(e));
        if (std::string(c.var) == "scalar") {
            EXPECT_THAT(lines, testing::Not(testing::HasSubstr("Deflate")));
        }
    }
    // The output is netCDF-4, or netCDF-4 classic model for classic inputs.
    FileSpec classic;
    classic.format = 0;
    classic.dims = {{"x", 10}};
    classic.vars.push_back({"v", NC_INT, {"x"}, {}});
    ASSERT_NO_FATAL_FAILURE(WriteSpec(Path("classic.nc"), classic));
    ASSERT_EQ(RunTool(Utility(), "-d9", Path("classic.nc"), Path("classic-out.nc")).exitCode, 0);
    EXPECT_THAT(mvtest::Run("ncdump -k " + ShellQuote(Path("classic-out.nc"))).output,
                testing::HasSubstr("netCDF-4 classic model"));
}
