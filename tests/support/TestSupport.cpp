#include "TestSupport.h"

#include <netcdf.h>

#include <algorithm>
#include <array>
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

void TempDirTest::SetUp() {
    std::string tmpl = (fs::temp_directory_path() / "morvane-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
}

void TempDirTest::TearDown() {
    if (dir.empty()) return;
    std::error_code ec;
    // Tests may make files unwritable; give write access back first.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(dir, ec);
}

std::string TempDirTest::Path(const std::string& name) const { return dir + "/" + name; }

std::vector<std::string> TempDirTest::Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

CommandResult Run(const std::string& command) {
    CommandResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    const int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string ShellQuote(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

void NcgenFile(const std::string& cdlPath, const std::string& outPath) {
    const CommandResult r =
        Run("ncgen -k nc4 -o " + ShellQuote(outPath) + " " + ShellQuote(cdlPath));
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

void NcgenText(const std::string& cdl, const std::string& outPath) {
    const std::string cdlPath = outPath + ".cdl";
    WriteFile(cdlPath, cdl);
    NcgenFile(cdlPath, outPath);
    std::remove(cdlPath.c_str());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string CorpusPath(const std::string& name) {
    std::string path = std::string(MORVANE_CORPUS_DIR) + "/" + name;
    if (!Exists(path)) ADD_FAILURE() << "test data missing: " << path;
    return path;
}

void WriteScript(const std::string& path, const std::string& body) {
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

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

NcAttInfo NcInqAtt(const std::string& path, const std::string& var, const std::string& att) {
    NcAttInfo info;
    int nc = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &nc) != NC_NOERR) {
        ADD_FAILURE() << "netCDF cannot open " << path;
        info.status = NC_EBADID;
        return info;
    }
    int varid = NC_GLOBAL;
    if (!var.empty()) info.status = nc_inq_varid(nc, var.c_str(), &varid);
    nc_type type = NC_NAT;
    if (info.status == NC_NOERR) info.status = nc_inq_att(nc, varid, att.c_str(), &type, &info.len);
    if (info.status == NC_NOERR) {
        info.type = type;
        std::size_t size = 0;
        nc_inq_type(nc, type, nullptr, &size);
        info.bytes.resize(info.len * size);
        EXPECT_EQ(nc_get_att(nc, varid, att.c_str(), info.bytes.data()), NC_NOERR);
    }
    nc_close(nc);
    return info;
}

void ExpectNcErr(const Morvane::NcException& e, int status, const std::string& op) {
    EXPECT_EQ(e.Result(), Code::NC_ERR);
    EXPECT_EQ(e.NcStatus(), status);
    EXPECT_EQ(e.NcMessage(), nc_strerror(status));
    EXPECT_EQ(e.File(), "Morvane.cpp");
    EXPECT_EQ(e.Func(), "Morvane::NcConverter::" + op);
    EXPECT_GT(e.Line(), 0);
}

void ExpectMissingName(const Morvane::NcException& e, const std::string& name) {
    EXPECT_EQ(e.Result(), Code::NATIVE_ERR);
    EXPECT_EQ(e.NcStatus(), 0);
    EXPECT_EQ(e.NcMessage(), "\"" + name + "\" does not exist.");
    EXPECT_EQ(e.File(), "Morvane.cpp");
    EXPECT_EQ(e.Func(), "Morvane::NcConverter::GetId");
}

std::string LibrarySourceLine(int line) {
    std::ifstream in(std::string(MORVANE_SOURCE_DIR) + "/src/Morvane.cpp");
    std::string text;
    for (int i = 1; i <= line && std::getline(in, text); ++i) {
        if (i == line) return text;
    }
    return std::string();
}

void ExpectRaisingLine(const Morvane::NcException& e, const std::string& op) {
    ASSERT_GT(e.Line(), 0);
    const std::string here = LibrarySourceLine(e.Line());
    ASSERT_FALSE(here.empty()) << "line " << e.Line() << " is not in src/Morvane.cpp";
    const std::string both = LibrarySourceLine(e.Line() - 1) + "\n" + here;
    const bool names = here.find(op) != std::string::npos ||
                       both.find("check_err") != std::string::npos ||
                       both.find("Raise") != std::string::npos;
    EXPECT_TRUE(names) << "line " << e.Line() << " of src/Morvane.cpp does not raise for " << op
                       << ":\n"
                       << both;
}

void NcWriteInts(const std::string& path, const std::string& var, const std::vector<int>& values) {
    int nc = 0;
    int dim = 0;
    int id = 0;
    ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR) << path;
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

extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace mvtest {

std::size_t HeapInUse() {
    if (__sanitizer_get_current_allocated_bytes != nullptr)
        return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

std::string NcDumpBody(const std::string& path) {
    const CommandResult r = Run("ncdump " + ShellQuote(path));
    if (r.exitCode != 0) {
        ADD_FAILURE() << "ncdump " << path << ": " << r.output;
        return std::string();
    }
    const std::size_t eol = r.output.find('\n');
    return eol == std::string::npos ? std::string() : r.output.substr(eol + 1);
}

MemoryDir::MemoryDir(const std::string& fallback) : path_(fallback) {
    std::string tmpl = "/dev/shm/morvane-test-XXXXXX";
    if (::access("/dev/shm", W_OK) == 0 && ::mkdtemp(tmpl.data()) != nullptr) {
        path_ = tmpl;
        made_ = true;
    }
}

MemoryDir::~MemoryDir() {
    if (!made_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

double NetcdfOpenHeapCost(const std::string& path) {
    constexpr int kOpens = 200;
    int nc = 0;
    for (int i = 0; i < 20; ++i) {
        if (nc_open(path.c_str(), NC_NOWRITE, &nc) == NC_NOERR) nc_close(nc);
    }
    const std::size_t before = HeapInUse();
    for (int i = 0; i < kOpens; ++i) {
        if (nc_open(path.c_str(), NC_NOWRITE, &nc) == NC_NOERR) nc_close(nc);
    }
    const std::size_t after = HeapInUse();
    return after > before ? static_cast<double>(after - before) / kOpens : 0.0;
}

void ExpectNcErrSentence(const Morvane::NcException& e, int status, const std::string& op,
                         const std::string& sentence) {
    EXPECT_EQ(e.Result(), Code::NC_ERR);
    EXPECT_EQ(e.NcStatus(), status);
    EXPECT_EQ(e.NcMessage(), std::string(nc_strerror(status)) + "\r\n\t\t" + sentence);
    EXPECT_EQ(e.File(), "Morvane.cpp");
    EXPECT_EQ(e.Func(), "Morvane::NcConverter::" + op);
    ExpectRaisingLine(e, op);
}

std::string InChild(const std::function<std::string()>& body, int uid, int gid) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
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
    while ((got = ::read(fds[0], buf, sizeof buf)) > 0)
        report.append(buf, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return "child died: " + report;
    return report;
}

std::vector<std::string> PrivateDirsIn(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 8 && name[0] == '.' && name[name.size() - 7] == '.' &&
            e.is_directory(ec)) {
            found.push_back(name);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace mvtest
