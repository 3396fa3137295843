/*
 * Compares two netCDF files for the tests at three depths: the header as ncdump prints it, the
 * values as netCDF reads them, and the stored chunks as HDF5 holds them. CompareCopies runs all
 * three and gathers the outcome in one Comparison, with text for the differences. RunTool runs a
 * copying program through the shell and captures its output, and Field computes repeatable test
 * values.
 */
#include "CopySupport.h"

#include <hdf5.h>
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace mvcopytest {
namespace {

// Carries the caller's vector through the untyped pointer of H5Lvisit; it does not own it.
struct Walk {
    std::vector<StoredChunk>* chunks;
};

// Visits every link. H5O_info_t and the address in H5L_info_t follow the
// width of `long` in the amd64 headers that the i386 build uses too (the
// i386 library lays them out with 64-bit fields), so neither is read: a link
// is a dataset when it opens as one.
herr_t VisitLink(hid_t root, const char* name, const H5L_info_t*, void* data) {
    auto* walk = static_cast<Walk*>(data);
    const hid_t d = H5Dopen2(root, name, H5P_DEFAULT);
    // Groups and named types fail to open as datasets and are passed over. Returning 0 continues
    // the visit, where a positive value would end it early.
    if (d < 0) return 0;
    const hid_t type = H5Dget_type(d);
    // Recorded because CompareCopies judges byte differences in compound data separately.
    const bool compound = H5Tget_class(type) == H5T_COMPOUND;
    H5Tclose(type);
    const hid_t dcpl = H5Dget_create_plist(d);
    if (H5Pget_layout(dcpl) == H5D_CHUNKED) {
        const hid_t space = H5Dget_space(d);
        const int nd = H5Sget_simple_extent_ndims(space);
        hsize_t n = 0;
        H5Dget_num_chunks(d, space, &n);
        for (hsize_t i = 0; i < n; ++i) {
            StoredChunk c;
            c.dataset = name;
            c.compound = compound;
            std::vector<hsize_t> at(static_cast<std::size_t>(std::max(nd, 1)));
            hsize_t size = 0;
            // The library writes a 64-bit haddr_t in both widths.
            std::uint64_t address = 0;
            // Fills in the chunk's offset, filter mask and stored size; the size is needed to make
            // room before the read.
            H5Dget_chunk_info(d, space, i, at.data(), &c.filterMask,
                              reinterpret_cast<haddr_t*>(&address), &size);
            c.address = address;
            c.at.assign(at.begin(), at.begin() + nd);
            c.bytes.resize(static_cast<std::size_t>(size));
            std::uint32_t mask = 0;
            // Reads the chunk as stored, without undoing its filters, so the comparison covers the
            // deflated bytes themselves.
            H5Dread_chunk(d, H5P_DEFAULT, at.data(), &mask, c.bytes.data());
            walk->chunks->push_back(std::move(c));
        }
        H5Sclose(space);
    }
    H5Pclose(dcpl);
    H5Dclose(d);
    return 0;
}

// Returns an empty string when both texts have the same lines. If one ends early, the missing side
// is shown as <end>.
std::string FirstDifference(const std::string& a, const std::string& b) {
    std::istringstream sa(a);
    std::istringstream sb(b);
    std::string la;
    std::string lb;
    int line = 1;
    for (;; ++line) {
        const bool ga = static_cast<bool>(std::getline(sa, la));
        const bool gb = static_cast<bool>(std::getline(sb, lb));
        if (!ga && !gb) return "";
        if (!ga || !gb || la != lb) {
            return "line " + std::to_string(line) + ":\n  nccopy:         " + (ga ? la : "<end>") +
                   "\n  morvane-nccopy: " + (gb ? lb : "<end>");
        }
    }
}

std::string ReadAll(FILE* f) {
    std::string s;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

std::string HeaderBody(const std::string& path) {
    const mvtest::CommandResult r = mvtest::Run("ncdump -hs " + mvtest::ShellQuote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Drops the first line, which holds the file's name and would differ between two copies. With
    // no newline in the output, npos + 1 wraps to 0 and the whole text stays.
    return r.output.substr(std::min(r.output.size(), r.output.find('\n') + 1));
}

// Values of two files as netCDF reads them, variable by variable (groups by
// name): what ncdump's data section prints, without printing it, which takes
// minutes for the larger corpus files. 1: equal, 0: different, -1: a type
// this does not compare (the caller compares ncdump's text).
int DataEqual(int a, int b, std::string& where) {
    int nvars = 0;
    if (nc_inq_varids(a, &nvars, nullptr) != NC_NOERR) return 0;
    std::vector<int> ids(static_cast<std::size_t>(nvars));
    nc_inq_varids(a, &nvars, ids.data());
    for (int v : ids) {
        char name[NC_MAX_NAME + 1] = {0};
        nc_type type = 0;
        int ndims = 0;
        int dims[NC_MAX_VAR_DIMS];
        nc_inq_var(a, v, name, &type, &ndims, dims, nullptr);
        int vb = 0;
        // Matched by name, so the variables may have different ids in the two files.
        if (nc_inq_varid(b, name, &vb) != NC_NOERR) {
            where = name;
            return 0;
        }
        // Starting from 1 gives a scalar its one value, while a dimension of length 0 makes the
        // product 0.
        std::size_t n = 1;
        for (int d = 0; d < ndims; ++d) {
            std::size_t len = 0;
            nc_inq_dimlen(a, dims[d], &len);
            n *= len;
        }
        int cls = 0;
        std::size_t size = 0;
        if (type > NC_MAX_ATOMIC_TYPE) {
            nc_inq_user_type(a, type, nullptr, &size, nullptr, nullptr, &cls);
            // The other user types, enum and opaque, have a fixed size and no pointers, so their
            // bytes can be compared directly.
            if (cls == NC_VLEN || cls == NC_COMPOUND) return -1;  // may hold pointers
        } else if (type == NC_STRING) {
            return -1;
        } else {
            nc_inq_type(a, type, nullptr, &size);
        }
        // Nothing to read, and the name lookup above has already shown that the variable exists in
        // both files.
        if (n == 0) continue;
        std::string va(n * size, '\0');
        // The two buffers start out with different bytes, so anything netCDF leaves unwritten
        // shows up as a difference instead of matching by chance.
        std::string vb2(n * size, '\1');
        if (nc_get_var(a, v, va.data()) != NC_NOERR || nc_get_var(b, vb, vb2.data()) != NC_NOERR ||
            va != vb2) {
            where = name;
            return 0;
        }
    }
    int ngrps = 0;
    nc_inq_grps(a, &ngrps, nullptr);
    std::vector<int> grps(static_cast<std::size_t>(ngrps));
    nc_inq_grps(a, &ngrps, grps.data());
    for (int g : grps) {
        char name[NC_MAX_NAME + 1] = {0};
        nc_inq_grpname(g, name);
        int gb = 0;
        if (nc_inq_grp_ncid(b, name, &gb) != NC_NOERR) {
            where = name;
            return 0;
        }
        const int r = DataEqual(g, gb, where);
        // Passes on both "different" and "not comparable", so a single uncomparable type in a
        // subgroup sends the caller to the text comparison unless a difference was found before
        // it.
        if (r != 1) return r;
    }
    return 1;
}

}  // namespace

std::string Utility() { return MORVANE_NCCOPY_PATH; }

std::vector<StoredChunk> StoredChunks(const std::string& path) {
    std::vector<StoredChunk> chunks;
    // Turns off HDF5's printing of errors, since VisitLink expects some of its opens to fail.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    // A negative result, such as for a missing file, is not 0 and goes on to H5Fopen, where the
    // failure is recorded.
    if (H5Fis_hdf5(path.c_str()) == 0) return chunks;  // classic formats have no chunks
    const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (f < 0) {
        ADD_FAILURE() << "HDF5 cannot open " << path;
        return chunks;
    }
    Walk walk{&chunks};
    // Visiting by name in increasing order gives two files with the same links the same order,
    // which lets CompareCopies pair chunks by index.
    H5Lvisit(f, H5_INDEX_NAME, H5_ITER_INC, VisitLink, &walk);
    H5Fclose(f);
    return chunks;
}

Comparison CompareCopies(const std::string& expected, const std::string& actual) {
    Comparison c;
    // ncdump -s is its header (-hs) and the values netCDF reads.
    const std::string he = HeaderBody(expected);
    c.dumpDiff = FirstDifference(he, HeaderBody(actual));
    // An empty header never counts as equal, so two ncdump runs without output do not pass as a
    // match.
    c.dumpsEqual = !he.empty() && c.dumpDiff.empty();
    int ncE = 0;
    int ncA = 0;
    // Starts as "different", so a file that netCDF cannot open fails the comparison.
    int same = 0;
    std::string where;
    if (nc_open(expected.c_str(), NC_NOWRITE, &ncE) == NC_NOERR) {
        if (nc_open(actual.c_str(), NC_NOWRITE, &ncA) == NC_NOERR) {
            same = DataEqual(ncE, ncA, where);
            nc_close(ncA);
        }
        nc_close(ncE);
    }
    // DataEqual met a type it does not compare, so the text of ncdump decides for the whole file.
    if (same < 0) {
        const std::string de = mvtest::NcDumpBody(expected);
        const std::string diff = FirstDifference(de, mvtest::NcDumpBody(actual));
        same = !de.empty() && diff.empty() ? 1 : 0;
        where = diff;
    }
    if (same != 1) {
        c.dumpsEqual = false;
        c.dumpDiff += "\nvalues differ: " + where;
    }
    const std::vector<StoredChunk> ce = StoredChunks(expected);
    const std::vector<StoredChunk> ca = StoredChunks(actual);
    c.chunksEqual = ce.size() == ca.size();
    if (!c.chunksEqual) {
        c.chunkDiff = std::to_string(ce.size()) + " chunks against " + std::to_string(ca.size());
    }
    // Stops at the shorter list; a difference in length has already cleared chunksEqual.
    for (std::size_t i = 0; i < std::min(ce.size(), ca.size()); ++i) {
        const StoredChunk& e = ce[i];
        const StoredChunk& a = ca[i];
        ++c.chunks;
        // Counted for information: a different address does not affect chunksEqual.
        c.addressesEqual += e.address == a.address ? 1 : 0;
        // Same place and mask but other bytes in compound data: noted in compoundDiff, where a
        // later chunk overwrites an earlier one, and chunksEqual is left alone.
        if (e.dataset == a.dataset && e.at == a.at && e.filterMask == a.filterMask &&
            e.bytes != a.bytes && e.compound) {
            c.compoundDiff = e.dataset + " chunk " + std::to_string(i);
        } else if (e.dataset != a.dataset || e.at != a.at || e.filterMask != a.filterMask ||
                   e.bytes != a.bytes) {
            // Still true at the first mismatch alone, so chunkDiff describes that one, and a
            // message about differing counts is not overwritten.
            if (c.chunksEqual) {
                std::ostringstream m;
                m << e.dataset << " chunk " << i << ": " << e.bytes.size() << " bytes, mask "
                  << e.filterMask << " against " << a.dataset << " " << a.bytes.size()
                  << " bytes, mask " << a.filterMask;
                c.chunkDiff = m.str();
            }
            c.chunksEqual = false;
        }
    }
    return c;
}

ToolRun RunTool(const std::string& tool, const std::string& options, const std::string& in,
                const std::string& out, const std::string& env) {
    ToolRun r;
    std::string errPath =
        (std::filesystem::temp_directory_path() / "morvane-stderr-XXXXXX").string();
    // Creates the file and puts its real name in place of the X's. The descriptor is not needed,
    // because the shell opens the file by name.
    const int fd = ::mkstemp(errPath.data());
    if (fd < 0) return r;
    ::close(fd);
    // env comes first so that the shell takes it as variable assignments. options is left unquoted
    // and splits into words, while the paths are quoted.
    const std::string cmd = env + " " + tool + " " + options + " " + mvtest::ShellQuote(in) + " " +
                            mvtest::ShellQuote(out) + " 2>" + mvtest::ShellQuote(errPath);
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    // Reading to the end before pclose keeps the tool from blocking on a full pipe while this side
    // waits for it.
    r.out = ReadAll(p);
    const int status = ::pclose(p);
    // Death by a signal is reported the way shells do it: signal 11 gives 139.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = mvtest::ReadFile(errPath);
    std::remove(errPath.c_str());
    return r;
}

// The value depends on nothing but the arguments, so a test can compute it again. Index 250 with
// rows of 100 is x = 50, y = 2. rowLength must not be 0.
double Field(std::size_t i, std::size_t rowLength, unsigned seed) {
    const double x = static_cast<double>(i % rowLength);
    const std::size_t row = i / rowLength;
    const double y = static_cast<double>(row);
    // A cheap deterministic noise of a few units.
    std::uint32_t h = static_cast<std::uint32_t>(i) * 2654435761U + seed * 40503U;
    h ^= h >> 15;
    // The remainder runs from 0 to 16, so the noise is a whole number from -8 to 8.
    const double noise = static_cast<double>(h % 17) - 8.0;
    return 700.0 * std::sin(x / 37.0) * std::cos(y / 23.0) + 0.5 * y + noise;
}

}  // namespace mvcopytest
