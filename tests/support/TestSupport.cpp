/*
 * Gives the converter's tests their common tools: scratch directories, shell commands and child
 * processes, netCDF access through the C library itself, leak measurements, and checks on a raised
 * NcException. Fixtures such as CDL text go through WriteFile, ncgen and Run, and the Nc...
 * readers then inspect results without using the code under test. ExpectRaisingLine compares an
 * exception with an index of raising statements, read once from the source of Morvane.cpp. The
 * allocation hook keeps its counters in one global record, which each new ScopedAllocHook resets,
 * so hooks must not overlap.
 */
#include "TestSupport.h"

#include "AllocHook.h"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <malloc.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace mvtest {

// mkdtemp writes the final name into tmpl in place, so dir is assigned only after it succeeds.
// TearDown relies on that: an empty dir means there is nothing to remove.
void TempDirTest::SetUp() {
    std::string tmpl = (fs::temp_directory_path() / "morvane-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
}

void TempDirTest::TearDown() {
    if (dir.empty()) return;
    // The error_code overloads keep a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    // Tests may make files unwritable; give write access back first.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // A directory gets its permissions back before the next increment descends into it, so a
        // locked subtree opens level by level. A failure here does not end the walk, because
        // increment resets ec before the loop tests it.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(dir, ec);
}

std::string TempDirTest::Path(const std::string& name) const { return dir + "/" + name; }

// Sorted because directory order is unspecified; tests can then compare against a fixed list.
// Subdirectories are listed but not entered.
std::vector<std::string> TempDirTest::Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the command through the shell with stderr merged into the output. The redirection is
// appended to the text, so in a list such as "a; b" it binds to b alone.
CommandResult Run(const std::string& command) {
    CommandResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    // Comes after reading to the end of the output: closing the pipe earlier could kill a command
    // that is still writing. A shell that did not exit normally is reported as -1.
    const int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string ShellQuote(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and the quoting reopened: it's becomes 'it'\''s'.
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

// The assertion leaves only this function; a caller that needs the file must check for a fatal
// failure itself.
void NcgenFile(const std::string& cdlPath, const std::string& outPath) {
    const CommandResult r =
        Run("ncgen -k nc4 -o " + ShellQuote(outPath) + " " + ShellQuote(cdlPath));
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

void NcgenText(const std::string& cdl, const std::string& outPath) {
    const std::string cdlPath = outPath + ".cdl";
    WriteFile(cdlPath, cdl);
    NcgenFile(cdlPath, outPath);
    // Reached even when ncgen failed, so the temporary CDL file does not show up in Entries().
    std::remove(cdlPath.c_str());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Catches a path that could not be opened, since the stream is then already in a failed state.
    ASSERT_TRUE(out.good()) << path;
}

// A missing file and an empty one both give an empty string; use Exists to tell them apart.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string CorpusPath(const std::string& name) {
    std::string path = std::string(MORVANE_CORPUS_DIR) + "/" + name;
    // Not fatal: the path is returned all the same, and the caller's own use of it fails next.
    if (!Exists(path)) ADD_FAILURE() << "test data missing: " << path;
    return path;
}

// The mode is set after writing because a stream creates files without execute permission.
void WriteScript(const std::string& path, const std::string& body) {
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

// Returns the whole variable flattened, converted to int by netCDF. A file that does not open or a
// variable that is not there fails the test and gives an empty vector.
std::vector<int> NcReadInts(const std::string& path, const std::string& var) {
    int nc = 0;
    int id = 0;
    int ndims = 0;
    std::vector<int> values;
    if (nc_open(path.c_str(), NC_NOWRITE, &nc) != NC_NOERR) {
        ADD_FAILURE() << "netCDF cannot open " << path;
        return values;
    }
    if (nc_inq_varid(nc, var.c_str(), &id) == NC_NOERR &&
        nc_inq_varndims(nc, id, &ndims) == NC_NOERR) {
        std::vector<int> dimids(static_cast<std::size_t>(ndims));
        nc_inq_vardimid(nc, id, dimids.data());
        // Starting at 1 makes a scalar, which has no dimensions, read as one value; dimensions 2
        // and 3 give 6.
        std::size_t n = 1;
        for (int d : dimids) {
            std::size_t len = 0;
            nc_inq_dimlen(nc, d, &len);
            n *= len;
        }
        values.resize(n);
        EXPECT_EQ(nc_get_var_int(nc, id, values.data()), NC_NOERR);
    } else {
        ADD_FAILURE() << "no variable " << var << " in " << path;
    }
    nc_close(nc);
    return values;
}

// Returns -1 when the file does not open, and 0 both for an uncompressed variable and for a name
// that is not found. It adds no test failure itself.
int NcDeflateLevel(const std::string& path, const std::string& var) {
    int nc = 0;
    int id = 0;
    int shuffle = 0;
    int deflate = 0;
    int level = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &nc) != NC_NOERR) return -1;
    if (nc_inq_varid(nc, var.c_str(), &id) == NC_NOERR)
        nc_inq_var_deflate(nc, id, &shuffle, &deflate, &level);
    nc_close(nc);
    return deflate != 0 ? level : 0;
}

std::vector<NcDimInfo> NcDims(const std::string& path) {
    std::vector<NcDimInfo> dims;
    int nc = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &nc) != NC_NOERR) {
        ADD_FAILURE() << "netCDF cannot open " << path;
        return dims;
    }
    int ndims = 0;
    // netCDF reports -1 when there is no unlimited dimension, which matches no d below.
    int unlimited = -1;
    nc_inq_ndims(nc, &ndims);
    nc_inq_unlimdim(nc, &unlimited);
    for (int d = 0; d < ndims; ++d) {
        char name[NC_MAX_NAME + 1] = {};
        NcDimInfo info;
        EXPECT_EQ(nc_inq_dim(nc, d, name, &info.len), NC_NOERR);
        info.name = name;
        info.unlimited = d == unlimited;
        dims.push_back(info);
    }
    nc_close(nc);
    return dims;
}

// Variable ids run from 0 in order of definition, so the result keeps that order; each entry lists
// its dimension names from slowest to fastest varying.
std::vector<NcVarInfo> NcVars(const std::string& path) {
    std::vector<NcVarInfo> vars;
    int nc = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &nc) != NC_NOERR) {
        ADD_FAILURE() << "netCDF cannot open " << path;
        return vars;
    }
    int nvars = 0;
    nc_inq_nvars(nc, &nvars);
    for (int v = 0; v < nvars; ++v) {
        char name[NC_MAX_NAME + 1] = {};
        nc_type type = NC_NAT;
        int ndims = 0;
        // Sized for the highest rank netCDF allows, as nc_inq_var writes every id without being
        // told the room.
        int dimids[NC_MAX_VAR_DIMS] = {};
        NcVarInfo info;
        EXPECT_EQ(nc_inq_var(nc, v, name, &type, &ndims, dimids, &info.natts), NC_NOERR);
        info.name = name;
        info.type = type;
        for (int d = 0; d < ndims; ++d) {
            char dimname[NC_MAX_NAME + 1] = {};
            nc_inq_dimname(nc, dimids[d], dimname);
            info.dims.emplace_back(dimname);
        }
        vars.push_back(info);
    }
    nc_close(nc);
    return vars;
}

// A missing variable or attribute is not a test failure here: the netCDF code goes into status, so
// tests can also assert absence. Each step runs only while status is still NC_NOERR.
NcAttInfo NcInqAtt(const std::string& path, const std::string& var, const std::string& att) {
    NcAttInfo info;
    int nc = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &nc) != NC_NOERR) {
        ADD_FAILURE() << "netCDF cannot open " << path;
        info.status = NC_EBADID;
        return info;
    }
    int varid = NC_GLOBAL;
    // An empty var leaves varid at NC_GLOBAL and so asks for a global attribute.
    if (!var.empty()) info.status = nc_inq_varid(nc, var.c_str(), &varid);
    nc_type type = NC_NAT;
    if (info.status == NC_NOERR) info.status = nc_inq_att(nc, varid, att.c_str(), &type, &info.len);
    if (info.status == NC_NOERR) {
        info.type = type;
        std::size_t size = 0;
        nc_inq_type(nc, type, nullptr, &size);
        // nc_get_att copies the values in the attribute's own type without conversion, so three
        // doubles need 24 bytes.
        info.bytes.resize(info.len * size);
        EXPECT_EQ(nc_get_att(nc, varid, att.c_str(), info.bytes.data()), NC_NOERR);
    }
    nc_close(nc);
    return info;
}

namespace {

// A check_err or Raise... call of src/Morvane.cpp: the function it stands
// in, the line of its MV_AT and its whole text.
struct RaisingStatement {
    std::string function;
    int line = 0;
    std::string text;
};

// Tells whether a statement can begin on the line after this one. Blank lines, preprocessor lines
// and // comments count as boundaries; a line ending in a comma or an open parenthesis does not.
bool EndsStatement(const std::string& line) {
    const std::size_t last = line.find_last_not_of(" \t");
    if (last == std::string::npos) return true;
    const std::size_t first = line.find_first_not_of(" \t");
    return line[last] == ';' || line[last] == '{' || line[last] == '}' || line[first] == '#' ||
           line.compare(first, 2, "//") == 0;
}

// The name of the function a definition at the start of a line defines:
// the identifier before its first '('.
std::string DefinedFunction(const std::string& line) {
    // The line must contain a '('; RaisingStatements checks that first.
    const std::size_t paren = line.find('(');
    std::size_t from = paren;
    // Stops at the ':' of a qualifier, so "void NcConverter::Open(" gives "Open". Members of the
    // same name in NcConverter and NcGroup therefore share one entry name and need a fragment to
    // tell them apart.
    while (from > 0 && (std::isalnum(static_cast<unsigned char>(line[from - 1])) != 0 ||
                        line[from - 1] == '_')) {
        --from;
    }
    return line.substr(from, paren - from);
}

// Built on first use and kept for the whole run. If the source cannot be read the list is empty,
// and ExpectRaisingLine then fails on its count of hits.
const std::vector<RaisingStatement>& RaisingStatements() {
    static const std::vector<RaisingStatement> statements = [] {
        std::vector<std::string> lines;
        std::ifstream in(std::string(MORVANE_SOURCE_DIR) + "/src/Morvane.cpp");
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        std::vector<RaisingStatement> found;
        // Holds until the next definition is met, so each MV_AT is credited to the last member
        // defined above it.
        std::string function;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            // Definitions are recognised by starting in the first column; indented calls,
            // directives and comments are passed over.
            if (!l.empty() && l[0] != ' ' && l[0] != '#' && l[0] != '/' &&
                l.find('(') != std::string::npos &&
                (l.find("NcConverter::") != std::string::npos ||
                 l.find("NcGroup::") != std::string::npos)) {
                function = DefinedFunction(l);
            }
            // The macro's own definition raises nothing and must not be counted.
            if (l.find("MV_AT(") == std::string::npos || l.find("#define") != std::string::npos)
                continue;
            // The MV_AT may stand in the middle of a call spread over several lines. Going back to
            // the last boundary and forward to the first ';' collects the whole text, so a
            // fragment may come from any of its lines.
            std::size_t from = i;
            while (from > 0 && !EndsStatement(lines[from - 1])) --from;
            std::size_t to = i;
            while (to + 1 < lines.size() && lines[to].find(';') == std::string::npos) ++to;
            RaisingStatement s;
            s.function = function;
            // i counts from 0, line numbers in the exception from 1.
            s.line = static_cast<int>(i + 1);
            for (std::size_t k = from; k <= to; ++k) s.text += lines[k] + "\n";
            found.push_back(std::move(s));
        }
        return found;
    }();
    return statements;
}

}  // namespace

// `where` is a function name, optionally followed by ": " and a piece of the raising statement.
// "NewArray" alone is enough when that function has a single raising statement; otherwise the
// fragment has to pick one.
void ExpectRaisingLine(const Morvane::NcException& e, const std::string& where) {
    const std::size_t colon = where.find(": ");
    const std::string function = where.substr(0, colon);
    // An empty fragment is found in every text, so the function name alone decides.
    const std::string fragment = colon == std::string::npos ? "" : where.substr(colon + 2);
    std::vector<const RaisingStatement*> hits;
    for (const RaisingStatement& s : RaisingStatements()) {
        if (s.function == function && s.text.find(fragment) != std::string::npos)
            hits.push_back(&s);
    }
    // Must be fatal, since hits[0] is used below.
    ASSERT_EQ(hits.size(), 1u) << "raising statements of src/Morvane.cpp for \"" << where
                               << "\" (it must name exactly one)";
    EXPECT_EQ(e.File(), "Morvane.cpp");
    EXPECT_EQ(e.Line(), hits[0]->line) << "raised at line " << e.Line() << "; \"" << where
                                       << "\" raises at line " << hits[0]->line << ":\n"
                                       << hits[0]->text;
}

std::string NcText(int status, const std::string& sentence) {
    std::string text = nc_strerror(status);
    if (!sentence.empty()) text += "\r\n\t\t" + sentence;
    return text;
}

std::string Missing(const std::string& name) { return "\"" + name + "\" does not exist."; }

std::string CanNotMalloc(long long bytes) {
    return "can not malloc " + std::to_string(bytes) + ".";
}

namespace detail {

// Checks every property without stopping at the first mismatch, so one failure message shows all
// differences. The line only has to be positive here; ExpectRaisingLine pins it down.
bool NcExceptionMatcher::MatchAndExplain(const Morvane::NcException& e,
                                         ::testing::MatchResultListener* listener) const {
    // "NcGroup::Name" names a member of NcGroup, any other name NcConverter's.
    const std::string func =
        (op_.rfind("NcGroup::", 0) == 0 ? "Morvane::" : "Morvane::NcConverter::") + op_;
    bool ok = true;
    // ok doubles as the "nothing reported yet" flag for the comma, so it is cleared only after the
    // separator has been decided.
    const auto mismatch = [&](const std::string& what) {
        if (!ok) *listener << ", ";
        *listener << what;
        ok = false;
    };
    // An absent Result differs from any expected value, so it is a mismatch too.
    if (e.Result() != result_) {
        mismatch("Result " + (e.Result() ? std::to_string(static_cast<int>(*e.Result()))
                                         : std::string("absent")));
    }
    if (e.NcStatus() != status_) mismatch("NcStatus " + std::to_string(e.NcStatus()));
    ::testing::StringMatchResultListener why;
    if (!message_.MatchAndExplain(e.NcMessage(), &why)) {
        mismatch("NcMessage \"" + e.NcMessage().substr(0, 500) + "\" " + why.str());
    }
    if (e.Func() != func) mismatch("Func " + e.Func());
    if (e.File() != "Morvane.cpp") mismatch("File " + e.File());
    if (e.Line() <= 0) mismatch("Line " + std::to_string(e.Line()));
    return ok;
}

void NcExceptionMatcher::DescribeTo(std::ostream* os) const {
    *os << "an NcException with Result " << static_cast<int>(result_) << ", NcStatus " << status_
        << ", Func " << (op_.rfind("NcGroup::", 0) == 0 ? "Morvane::" : "Morvane::NcConverter::")
        << op_ << ", File Morvane.cpp and an NcMessage that ";
    message_.DescribeTo(os);
}

}  // namespace detail

namespace {
// Filled from inside the allocation path, so it has a fixed size and never allocates. Calls past
// the 64th are still counted and still raise `largest`, but their sizes are not kept.
struct AllocRecord {
    ScopedAllocHook::Fail fail = ScopedAllocHook::Fail::kNone;
    // The number of a call, counted from 1, for kOnly and kFromOn; a size in bytes for kOfSize.
    long long n = 0;
    int calls = 0;
    std::size_t largest = 0;
    std::array<std::size_t, 64> sizes{};
};
// Global because the hook is a plain function without a context argument.
AllocRecord allocRecord;

// Returns true for a request that is to fail. With n = 3, kOnly fails the third call, kFromOn the
// third and all later ones, and kOfSize each request for exactly 3 bytes.
bool RecordAndFail(std::size_t bytes) noexcept {
    AllocRecord& r = allocRecord;
    if (r.calls < static_cast<int>(r.sizes.size()))
        r.sizes[static_cast<std::size_t>(r.calls)] = bytes;
    // Counted before the switch, which makes the first call number 1; failed requests count as
    // well.
    ++r.calls;
    r.largest = std::max(r.largest, bytes);
    switch (r.fail) {
        case ScopedAllocHook::Fail::kNone:
            return false;
        case ScopedAllocHook::Fail::kOnly:
            return r.calls == r.n;
        case ScopedAllocHook::Fail::kFromOn:
            return r.calls >= r.n;
        case ScopedAllocHook::Fail::kOfSize:
            return static_cast<long long>(bytes) == r.n;
    }
    return false;
}
}  // namespace

ScopedAllocHook::ScopedAllocHook(Fail fail, long long n) {
    // The record is reset and set up before the hook is installed, so the first recorded call
    // already sees the right mode.
    allocRecord = AllocRecord();
    allocRecord.fail = fail;
    allocRecord.n = n;
    Morvane::detail::SetAllocFailHook(&RecordAndFail);
}

ScopedAllocHook::~ScopedAllocHook() { Disarm(); }

// Only removes the hook. The record stays, so Calls, Sizes and Largest can be read afterwards, and
// a second call from the destructor does no harm.
void ScopedAllocHook::Disarm() noexcept { Morvane::detail::SetAllocFailHook(nullptr); }

int ScopedAllocHook::Calls() const noexcept { return allocRecord.calls; }

// Holds at most the first 64 sizes: after 70 calls, Calls() gives 70 and this vector 64 entries.
std::vector<std::size_t> ScopedAllocHook::Sizes() const {
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(allocRecord.calls),
                                         allocRecord.sizes.size());
    return std::vector<std::size_t>(allocRecord.sizes.begin(),
                                    allocRecord.sizes.begin() + static_cast<std::ptrdiff_t>(n));
}

std::size_t ScopedAllocHook::Largest() const noexcept { return allocRecord.largest; }

void NcWriteInts(const std::string& path, const std::string& var, const std::vector<int>& values) {
    int nc = 0;
    int dim = 0;
    int id = 0;
    // Fatal, as nothing below works without an open file; the later checks are not, so that
    // nc_close is still reached.
    ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR) << path;
    // An empty vector passes length 0, which is NC_UNLIMITED: the dimension then becomes an
    // unlimited one without records.
    EXPECT_EQ(nc_def_dim(nc, "n", values.size(), &dim), NC_NOERR);
    EXPECT_EQ(nc_def_var(nc, var.c_str(), NC_INT, 1, &dim, &id), NC_NOERR);
    EXPECT_EQ(nc_enddef(nc), NC_NOERR);
    if (!values.empty()) EXPECT_EQ(nc_put_var_int(nc, id, values.data()), NC_NOERR);
    EXPECT_EQ(nc_close(nc), NC_NOERR);
}

int OpenFdCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n - 1;  // the iterator's own descriptor
}

}  // namespace mvtest

// The sanitizer runtime's own name.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace mvtest {

std::size_t HeapInUse() {
    // The weak symbol is null unless a sanitizer runtime is linked in. That runtime replaces
    // malloc, so glibc's own figures would not cover its blocks.
    if (__sanitizer_get_current_allocated_bytes != nullptr)
        return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 m = ::mallinfo2();
    // Blocks that malloc obtains by mmap are not part of uordblks; without hblkhd, large leaks
    // would go unseen.
    return m.uordblks + m.hblkhd;
}

std::string NcDumpBody(const std::string& path) {
    const CommandResult r = Run("ncdump " + ShellQuote(path));
    if (r.exitCode != 0) {
        ADD_FAILURE() << "ncdump " << path << ": " << r.output;
        return std::string();
    }
    // The first line of a dump names the file; dropping it lets dumps of differently named files
    // compare equal.
    const std::size_t eol = r.output.find('\n');
    return eol == std::string::npos ? std::string() : r.output.substr(eol + 1);
}

MemoryDir::MemoryDir(const std::string& fallback) : path_(fallback) {
    std::string tmpl = "/dev/shm/morvane-test-XXXXXX";
    if (::access("/dev/shm", W_OK) == 0 && ::mkdtemp(tmpl.data()) != nullptr) {
        path_ = tmpl;
        // Marks the directory as owned. The destructor removes only a directory made here, never
        // the caller's fallback.
        made_ = true;
    }
}

MemoryDir::~MemoryDir() {
    if (!made_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Estimates the heap that one open and close leaves behind in the libraries, as an average over
// 200 rounds: a growth of 40000 bytes gives 200.0.
double NetcdfOpenHeapCost(const std::string& path) {
    constexpr int kOpens = 200;
    int nc = 0;
    // Warm-up, so that one-time allocations fall before the first measurement.
    for (int i = 0; i < 20; ++i) {
        if (nc_open(path.c_str(), NC_NOWRITE, &nc) == NC_NOERR) nc_close(nc);
    }
    const std::size_t before = HeapInUse();
    for (int i = 0; i < kOpens; ++i) {
        if (nc_open(path.c_str(), NC_NOWRITE, &nc) == NC_NOERR) nc_close(nc);
    }
    const std::size_t after = HeapInUse();
    // The comparison guards the unsigned subtraction, which would wrap if the heap had shrunk.
    return after > before ? static_cast<double>(after - before) / kOpens : 0.0;
}

// Runs body in a forked process, as another user if uid is not negative. Only the returned string
// comes back: changes to memory and test failures recorded in the child are lost, so body must put
// its findings into the string.
std::string InChild(const std::function<std::string()>& body, int uid, int gid) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        // The order matters: once the user id is given up, the process may no longer change its
        // groups.
        if (uid >= 0 && (::setgroups(0, nullptr) != 0 ||
                         ::setresgid(static_cast<gid_t>(gid), static_cast<gid_t>(gid),
                                     static_cast<gid_t>(gid)) != 0 ||
                         ::setresuid(static_cast<uid_t>(uid), static_cast<uid_t>(uid),
                                     static_cast<uid_t>(uid)) != 0)) {
            report = "cannot become the other user";
        } else {
            try {
                report = body();
            } catch (const std::exception& e) {
                report = std::string("uncaught: ") + e.what();
            }
        }
        std::size_t at = 0;
        while (at < report.size()) {
            // write may take only part of a long report, hence the loop over the rest.
            const ssize_t w = ::write(fds[1], report.data() + at, report.size() - at);
            if (w <= 0) break;
            at += static_cast<std::size_t>(w);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[4096];
    ssize_t got;
    // Reads to the end before waiting: a child whose report exceeds the pipe's capacity blocks
    // until it is read, and waiting first would deadlock. The end is seen only because the parent
    // has closed its own write end.
    while ((got = ::read(fds[0], buf, sizeof buf)) > 0)
        report.append(buf, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal is reported with whatever it had sent until then.
    if (!WIFEXITED(status)) return "child died: " + report;
    return report;
}

std::vector<std::string> PrivateDirsIn(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        // Matches hidden names that end in a dot and six characters, with at least one character
        // between the two dots. ".w.nc.Ab12Cd" has 12 characters and a dot at index 5, so it
        // qualifies if it is a directory.
        if (name.size() > 8 && name[0] == '.' && name[name.size() - 7] == '.' &&
            e.is_directory(ec)) {
            found.push_back(name);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Names only, to be passed to CorpusPath. A directory that cannot be read gives an empty list
// rather than an exception.
std::vector<std::string> CorpusFiles() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(MORVANE_CORPUS_DIR, ec)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".cdl" || ext == ".nc") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace mvtest

// GoogleTest finds this overload by argument-dependent lookup, so it must belong to the namespace
// of NcException; failed assertions then print the exception's text instead of its raw bytes.
void Morvane::PrintTo(const NcException& e, std::ostream* os) { *os << e.ToString(); }
