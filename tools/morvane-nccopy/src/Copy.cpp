#include "Copy.h"

#include "Codec.h"

#include <hdf5.h>
#include <netcdf.h>
#include <netcdf_filter.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace mvcopy {
namespace {

// Bytes that one netCDF read or write moves for a variable that netCDF copies.
constexpr std::size_t kSlabBytes = 4U << 20;
// The smallest input chunk that nccopy carries over to a fixed-size variable.
constexpr std::size_t kKeptChunkBytes = 8192;

void Nc(int status, const std::string& what) {
    if (status != NC_NOERR) throw CopyError(what + ": " + nc_strerror(status));
}

template <class T>
void H5(T result, const std::string& what) {
    if (result < 0) throw CopyError(what + ": HDF5 error");
}

std::string VarName(int grp, int var) {
    char name[NC_MAX_NAME + 1] = {0};
    Nc(nc_inq_varname(grp, var, name), "nc_inq_varname");
    return name;
}

// The ids netCDF lists for a group (variables, dimensions, subgroups ...):
// asked once for the count, once for the ids.
template <class F>
std::vector<int> Ids(F inquire, const char* what) {
    int n = 0;
    Nc(inquire(&n, nullptr), what);
    std::vector<int> ids(static_cast<std::size_t>(n));
    if (n > 0) Nc(inquire(&n, ids.data()), what);
    return ids;
}

std::vector<int> VarIds(int grp) {
    return Ids([grp](int* n, int* ids) { return nc_inq_varids(grp, n, ids); }, "nc_inq_varids");
}
std::vector<int> DimIds(int grp) {
    return Ids([grp](int* n, int* ids) { return nc_inq_dimids(grp, n, ids, 0); }, "nc_inq_dimids");
}
std::vector<int> GroupIds(int grp) {
    return Ids([grp](int* n, int* ids) { return nc_inq_grps(grp, n, ids); }, "nc_inq_grps");
}
std::vector<int> TypeIds(int grp) {
    return Ids([grp](int* n, int* ids) { return nc_inq_typeids(grp, n, ids); }, "nc_inq_typeids");
}
std::vector<int> UnlimitedIds(int grp) {
    return Ids([grp](int* n, int* ids) { return nc_inq_unlimdims(grp, n, ids); },
               "nc_inq_unlimdims");
}

// Closes an HDF5 object on every path; HDF5 keeps a file open while any of
// its objects is.
class Hid {
public:
    using Closer = herr_t (*)(hid_t);
    Hid(hid_t id, Closer close, const std::string& what) : id_(id), close_(close) {
        if (id < 0) throw CopyError(what + ": HDF5 error");
    }
    ~Hid() {
        if (id_ >= 0) close_(id_);
    }
    Hid(const Hid&) = delete;
    Hid& operator=(const Hid&) = delete;
    hid_t Get() const { return id_; }
    /// Closes now and reports whether HDF5 could (a file's close flushes it).
    bool Close() {
        const herr_t r = close_(id_);
        id_ = -1;
        return r >= 0;
    }

private:
    hid_t id_;
    Closer close_;
};

class NcFile {
public:
    NcFile() = default;
    ~NcFile() {
        if (id >= 0) nc_close(id);
    }
    NcFile(const NcFile&) = delete;
    NcFile& operator=(const NcFile&) = delete;
    void Close(const std::string& what) {
        const int r = nc_close(id);
        id = -1;
        Nc(r, what);
    }
    int id = -1;
};

// A variable of the input and its copy.
struct Var {
    int inGrp = 0;
    int inVar = 0;
    int outGrp = 0;
    int outVar = 0;
    nc_type type = 0;
    std::size_t elemSize = 0;
    std::vector<std::size_t> lens;  // the input's dimension lengths
    bool deflate = false;
    bool fletcher32 = false;
    bool varLength = false;  // strings or vlens somewhere in the type
};

class Copier {
public:
    explicit Copier(const CopyRequest& r) : req_(r) {}

    Outcome Run() {
        // CDF-5 goes to nccopy; the i386 netCDF cannot even open it.
        if (IsCdf5(req_.input)) return Outcome::Delegate;
        const int opened = nc_open(req_.input.c_str(), NC_NOWRITE, &in_.id);
        if (opened == NC_ENOTBUILT) return Outcome::Delegate;
        Nc(opened, req_.input);
        int formatx = 0;
        int mode = 0;
        Nc(nc_inq_format_extended(in_.id, &formatx, &mode), "nc_inq_format_extended");
        Nc(nc_inq_format(in_.id, &format_), "nc_inq_format");
        if ((formatx != NC_FORMATX_NC3 && formatx != NC_FORMATX_NC_HDF5) ||
            format_ == NC_FORMAT_CDF5 || !Supported(in_.id)) {
            return Outcome::Delegate;
        }
        innc4_ = format_ == NC_FORMAT_NETCDF4 || format_ == NC_FORMAT_NETCDF4_CLASSIC;
        // nccopy -d makes every input netCDF-4, classic ones in the classic model.
        const int outMode =
            format_ == NC_FORMAT_NETCDF4 ? NC_NETCDF4 : NC_NETCDF4 | NC_CLASSIC_MODEL;
        Nc(nc_create(req_.output.c_str(), outMode | NC_CLOBBER, &out_.id), req_.output);
        try {
            CopyAll();
        } catch (...) {
            // A partial output must not pass for a copy. (A failure before
            // the create leaves whatever was at the path.)
            if (out_.id >= 0) nc_abort(out_.id);
            out_.id = -1;
            std::remove(req_.output.c_str());
            throw;
        }
        in_.Close("closing " + req_.input);
        return Outcome::Copied;
    }

private:
    void CopyAll() {
        int oldFill = 0;
        Nc(nc_set_fill(out_.id, NC_NOFILL, &oldFill), "nc_set_fill");
        CopyGroup(in_.id, out_.id);
        Nc(nc_enddef(out_.id), "nc_enddef");
        for (const Var& v : vars_) {
            if (!OnHdf5Path(v)) CopyThroughNetcdf(v);
        }
        out_.Close("closing " + req_.output);
        WriteChunks();
    }

    static bool IsCdf5(const std::string& path) {
        char magic[4] = {0, 0, 0, 0};
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) return false;
        const std::size_t got = std::fread(magic, 1, sizeof magic, f);
        std::fclose(f);
        return got == sizeof magic && std::memcmp(magic, "CDF\5", 4) == 0;
    }

    // Filters and settings that nccopy carries over and this copy does not,
    // and dimensions too long for this width's size_t (the 64-bit nccopy
    // copies them).
    bool Supported(int grp) {
        for (int d : DimIds(grp)) {
            std::size_t len = 0;
            const int status = nc_inq_dimlen(grp, d, &len);
            if (status == NC_EDIMSIZE) return false;
            Nc(status, "nc_inq_dimlen");
        }
        for (int v : VarIds(grp)) {
            std::size_t n = 0;
            if (nc_inq_var_filter_ids(grp, v, &n, nullptr) == NC_NOERR && n > 0) {
                std::vector<unsigned> fids(n);
                Nc(nc_inq_var_filter_ids(grp, v, &n, fids.data()), "nc_inq_var_filter_ids");
                for (unsigned f : fids) {
                    if (f != H5Z_FILTER_DEFLATE && f != H5Z_FILTER_SHUFFLE &&
                        f != H5Z_FILTER_FLETCHER32) {
                        return false;
                    }
                }
            }
            int quantize = NC_NOQUANTIZE;
            if (nc_inq_var_quantize(grp, v, &quantize, nullptr) == NC_NOERR &&
                quantize != NC_NOQUANTIZE) {
                return false;
            }
        }
        for (int g : GroupIds(grp)) {
            if (!Supported(g)) return false;
        }
        return true;
    }

    nc_type OutType(nc_type t) const {
        if (t <= NC_MAX_ATOMIC_TYPE) return t;
        const auto it = types_.find(t);
        if (it == types_.end()) throw CopyError("type " + std::to_string(t) + " not defined");
        return it->second;
    }

    bool HasVarLength(int grp, nc_type t) {
        if (t == NC_STRING) return true;
        if (t <= NC_MAX_ATOMIC_TYPE) return false;
        int cls = 0;
        nc_type base = 0;
        std::size_t nfields = 0;
        Nc(nc_inq_user_type(grp, t, nullptr, nullptr, &base, &nfields, &cls), "nc_inq_user_type");
        if (cls == NC_VLEN) return true;
        if (cls != NC_COMPOUND) return false;
        for (std::size_t f = 0; f < nfields; ++f) {
            nc_type ft = 0;
            Nc(nc_inq_compound_fieldtype(grp, t, static_cast<int>(f), &ft),
               "nc_inq_compound_fieldtype");
            if (HasVarLength(grp, ft)) return true;
        }
        return false;
    }

    void CopyType(int inGrp, nc_type t, int outGrp) {
        char name[NC_MAX_NAME + 1] = {0};
        std::size_t size = 0;
        nc_type base = 0;
        std::size_t nfields = 0;
        int cls = 0;
        Nc(nc_inq_user_type(inGrp, t, name, &size, &base, &nfields, &cls), "nc_inq_user_type");
        nc_type made = 0;
        switch (cls) {
            case NC_OPAQUE:
                Nc(nc_def_opaque(outGrp, size, name, &made), name);
                break;
            case NC_VLEN:
                Nc(nc_def_vlen(outGrp, name, OutType(base), &made), name);
                break;
            case NC_ENUM: {
                Nc(nc_def_enum(outGrp, OutType(base), name, &made), name);
                std::vector<unsigned char> value(16);
                for (std::size_t i = 0; i < nfields; ++i) {
                    char member[NC_MAX_NAME + 1] = {0};
                    Nc(nc_inq_enum_member(inGrp, t, static_cast<int>(i), member, value.data()),
                       "nc_inq_enum_member");
                    Nc(nc_insert_enum(outGrp, made, member, value.data()), member);
                }
                break;
            }
            case NC_COMPOUND: {
                Nc(nc_def_compound(outGrp, size, name, &made), name);
                for (std::size_t i = 0; i < nfields; ++i) {
                    char field[NC_MAX_NAME + 1] = {0};
                    std::size_t offset = 0;
                    nc_type ft = 0;
                    int ndims = 0;
                    int dims[NC_MAX_VAR_DIMS] = {0};
                    Nc(nc_inq_compound_field(inGrp, t, static_cast<int>(i), field, &offset, &ft,
                                             &ndims, dims),
                       "nc_inq_compound_field");
                    if (ndims > 0) {
                        Nc(nc_insert_array_compound(outGrp, made, field, offset, OutType(ft), ndims,
                                                    dims),
                           field);
                    } else {
                        Nc(nc_insert_compound(outGrp, made, field, offset, OutType(ft)), field);
                    }
                }
                break;
            }
            default:
                throw CopyError(std::string("type ") + name + " of unknown class");
        }
        types_[t] = made;
    }

    void CopyAtts(int inGrp, int inVar, int outGrp, int outVar, int natts) {
        for (int a = 0; a < natts; ++a) {
            char name[NC_MAX_NAME + 1] = {0};
            Nc(nc_inq_attname(inGrp, inVar, a, name), "nc_inq_attname");
            Nc(nc_copy_att(inGrp, inVar, name, outGrp, outVar), name);
        }
    }

    void CopyGroup(int inGrp, int outGrp) {
        for (int t : TypeIds(inGrp)) CopyType(inGrp, t, outGrp);

        const std::vector<int> unlim = UnlimitedIds(inGrp);
        for (int d : DimIds(inGrp)) {
            char name[NC_MAX_NAME + 1] = {0};
            std::size_t len = 0;
            Nc(nc_inq_dim(inGrp, d, name, &len), "nc_inq_dim");
            const bool isUnlim = std::find(unlim.begin(), unlim.end(), d) != unlim.end();
            int made = 0;
            Nc(nc_def_dim(outGrp, name, isUnlim ? NC_UNLIMITED : len, &made), name);
            dims_[d] = made;
            if (isUnlim) unlimited_.insert(d);
        }

        for (int v : VarIds(inGrp)) CopyVar(inGrp, v, outGrp);

        int ngatts = 0;
        Nc(nc_inq_varnatts(inGrp, NC_GLOBAL, &ngatts), "nc_inq_varnatts");
        CopyAtts(inGrp, NC_GLOBAL, outGrp, NC_GLOBAL, ngatts);

        for (int g : GroupIds(inGrp)) {
            char name[NC_MAX_NAME + 1] = {0};
            Nc(nc_inq_grpname(g, name), "nc_inq_grpname");
            int made = 0;
            Nc(nc_def_grp(outGrp, name, &made), name);
            CopyGroup(g, made);
        }
    }

    // nccopy -dN's storage: a variable with an unlimited dimension keeps the
    // input's chunk shape (netCDF's default shape when the input had none);
    // a fixed-size one keeps the input's chunks of 8192 bytes or more, and
    // otherwise gets netCDF's default chunking when deflated and is
    // contiguous when not; a scalar stays contiguous and undeflated. Fill is
    // off (nc_set_fill above), the byte order stays the input's.
    void CopyVar(int inGrp, int v, int outGrp) {
        char name[NC_MAX_NAME + 1] = {0};
        nc_type type = 0;
        int ndims = 0;
        int dimIds[NC_MAX_VAR_DIMS] = {0};
        int natts = 0;
        Nc(nc_inq_var(inGrp, v, name, &type, &ndims, dimIds, &natts), "nc_inq_var");
        Var var;
        var.inGrp = inGrp;
        var.inVar = v;
        var.outGrp = outGrp;
        var.type = type;
        Nc(nc_inq_type(inGrp, type, nullptr, &var.elemSize), "nc_inq_type");
        var.varLength = HasVarLength(inGrp, type);
        int outDims[NC_MAX_VAR_DIMS] = {0};
        bool hasUnlim = false;
        for (int d = 0; d < ndims; ++d) {
            std::size_t len = 0;
            Nc(nc_inq_dimlen(inGrp, dimIds[d], &len), "nc_inq_dimlen");
            var.lens.push_back(len);
            const auto it = dims_.find(dimIds[d]);
            if (it == dims_.end()) throw CopyError(std::string(name) + ": dimension not defined");
            outDims[d] = it->second;
            hasUnlim = hasUnlim || unlimited_.count(dimIds[d]) != 0;
        }
        Nc(nc_def_var(outGrp, name, OutType(type), ndims, outDims, &var.outVar), name);
        CopyAtts(inGrp, v, outGrp, var.outVar, natts);
        if (ndims > 0) {
            var.deflate = req_.level > 0 && !var.varLength;
            int storage = NC_CONTIGUOUS;
            std::vector<std::size_t> chunks(static_cast<std::size_t>(ndims));
            if (innc4_) Nc(nc_inq_var_chunking(inGrp, v, &storage, chunks.data()), name);
            std::size_t chunkBytes = var.elemSize;
            for (std::size_t c : chunks) chunkBytes *= c;
            const bool keep =
                innc4_ && storage == NC_CHUNKED && (hasUnlim || chunkBytes >= kKeptChunkBytes);
            if (keep) {
                Nc(nc_def_var_chunking(outGrp, var.outVar, NC_CHUNKED, chunks.data()), name);
            } else if (!hasUnlim && !var.deflate) {
                Nc(nc_def_var_chunking(outGrp, var.outVar, NC_CONTIGUOUS, nullptr), name);
            }
            if (var.deflate) {
                Nc(nc_def_var_deflate(outGrp, var.outVar, req_.shuffle ? 1 : 0, 1, req_.level),
                   name);
            }
            if (innc4_) {
                int fletcher = 0;
                Nc(nc_inq_var_fletcher32(inGrp, v, &fletcher), name);
                if (fletcher != 0) {
                    Nc(nc_def_var_fletcher32(outGrp, var.outVar, fletcher), name);
                    var.fletcher32 = true;
                }
            }
        }
        if (innc4_) {
            int endian = NC_ENDIAN_NATIVE;
            Nc(nc_inq_var_endian(inGrp, v, &endian), name);
            if (endian != NC_ENDIAN_NATIVE) Nc(nc_def_var_endian(outGrp, var.outVar, endian), name);
        }
        vars_.push_back(std::move(var));
    }

    // Deflated variables of fixed-size atomic types go to HDF5 chunk by
    // chunk; the rest (strings, user types, contiguous and checksummed
    // storage) netCDF writes, and HDF5 filters them itself.
    static bool OnHdf5Path(const Var& v) {
        return v.deflate && !v.fletcher32 && v.type >= NC_BYTE && v.type <= NC_UINT64 &&
               v.type != NC_STRING && !v.lens.empty();
    }

    void CopyThroughNetcdf(const Var& v) {
        const std::string name = VarName(v.inGrp, v.inVar);
        std::size_t total = 1;
        for (std::size_t l : v.lens) total *= l;
        if (total == 0) return;
        // Slabs of whole trailing rows, as many as fit kSlabBytes (at least one
        // element).
        const std::size_t nd = v.lens.size();
        std::vector<std::size_t> count(v.lens);
        std::size_t bytes = v.elemSize;
        std::size_t split = nd;  // dimensions from `split` on are whole
        while (split > 0 && bytes * v.lens[split - 1] <= kSlabBytes) {
            bytes *= v.lens[split - 1];
            --split;
        }
        if (split > 0) {
            count[split - 1] = std::max<std::size_t>(1, kSlabBytes / bytes);
            count[split - 1] = std::min(count[split - 1], v.lens[split - 1]);
            for (std::size_t d = 0; d + 1 < split; ++d) count[d] = 1;
        }
        std::size_t slabElems = 1;
        for (std::size_t c : count) slabElems *= c;
        std::vector<unsigned char> buf(slabElems * v.elemSize);
        std::vector<std::size_t> start(nd, 0);
        for (;;) {
            std::vector<std::size_t> c(count);
            std::size_t n = 1;
            for (std::size_t d = 0; d < nd; ++d) {
                c[d] = std::min(count[d], v.lens[d] - start[d]);
                n *= c[d];
            }
            Nc(nc_get_vara(v.inGrp, v.inVar, start.data(), c.data(), buf.data()),
               "reading " + name);
            const int put = nc_put_vara(v.outGrp, v.outVar, start.data(), c.data(), buf.data());
            if (v.varLength) nc_reclaim_data(v.inGrp, v.type, buf.data(), n);
            Nc(put, "writing " + name);
            // Next slab, last dimension fastest.
            std::size_t d = nd;
            while (d > 0) {
                --d;
                start[d] += count[d];
                if (start[d] < v.lens[d]) break;
                start[d] = 0;
                if (d == 0) return;
            }
            if (nd == 0) return;
        }
    }

    struct Target;

    // One chunk in flight: its raw values, then its deflated bytes.
    struct Slot {
        std::shared_ptr<Target> target;  // the variable it belongs to
        std::vector<unsigned char> raw;
        std::vector<unsigned char> out;
        std::vector<hsize_t> offset;
        bool stored = false;     // `raw` holds the input's chunk as stored
        bool inShuffle = false;  // ... shuffled by the input's pipeline
        unsigned mask = 0;       // ... with these of its filters skipped
        bool busy = false;
        bool done = false;
        bool failed = false;
    };

    // Waits for every job of the pool on every path, so that no job outlives
    // the slots it works on.
    struct InFlight {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Slot> slots;
        ~InFlight() {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] {
                return std::none_of(slots.begin(), slots.end(),
                                    [](const Slot& s) { return s.busy && !s.done; });
            });
        }
    };

    void WriteChunks() {
        std::vector<const Var*> deferred;
        for (const Var& v : vars_) {
            if (OnHdf5Path(v)) deferred.push_back(&v);
        }
        if (deferred.empty()) return;
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        Hid file(H5Fopen(req_.output.c_str(), H5F_ACC_RDWR, H5P_DEFAULT), H5Fclose,
                 "reopening " + req_.output);
        {
            Pool pool(req_.threads);
            WriteAllChunks(file.Get(), deferred, pool);
        }
        inFile_.reset();  // before netCDF closes the input it shares
        if (!file.Close()) throw CopyError("closing " + req_.output + ": HDF5 error");
    }

    std::string GroupPath(int grp) {
        std::size_t len = 0;
        Nc(nc_inq_grpname_full(grp, &len, nullptr), "nc_inq_grpname_full");
        std::string path(len, '\0');
        Nc(nc_inq_grpname_full(grp, &len, path.data()), "nc_inq_grpname_full");
        path.resize(std::strlen(path.c_str()));
        return path;
    }

    // netCDF names the dataset of a variable that shares a dimension's name
    // without being its coordinate variable _nc4_non_coord_<name>.
    hid_t OpenDataset(hid_t group, const std::string& name) {
        const std::string hidden = "_nc4_non_coord_" + name;
        if (H5Lexists(group, hidden.c_str(), H5P_DEFAULT) > 0) {
            return H5Dopen2(group, hidden.c_str(), H5P_DEFAULT);
        }
        return H5Dopen2(group, name.c_str(), H5P_DEFAULT);
    }

    // A dataset's filter pipeline, where it is shuffle (optional), then
    // deflate (optional) and nothing else.
    struct Filters {
        bool known = true;
        bool shuffle = false;
        int level = -1;  // deflate's; -1: none
    };

    static Filters ReadFilters(hid_t dcpl) {
        Filters f;
        const int n = H5Pget_nfilters(dcpl);
        for (int i = 0; i < n; ++i) {
            unsigned flags = 0;
            std::size_t nvalues = 4;
            unsigned values[4] = {0, 0, 0, 0};
            unsigned config = 0;
            const H5Z_filter_t id = H5Pget_filter2(dcpl, static_cast<unsigned>(i), &flags, &nvalues,
                                                   values, 0, nullptr, &config);
            if (id == H5Z_FILTER_SHUFFLE && i == 0) {
                f.shuffle = true;
            } else if (id == H5Z_FILTER_DEFLATE && f.level < 0 && nvalues >= 1) {
                f.level = static_cast<int>(values[0]);
            } else {
                f.known = false;
            }
        }
        return f;
    }

    // The input's own dataset of a variable, when its whole chunks can be
    // taken as stored and inflated on the pool: deflated, chunked as the
    // output, the same element size and byte order, no other filter.
    struct RawInput {
        std::unique_ptr<Hid> group;
        std::unique_ptr<Hid> dset;
        Filters filters;
    };

    std::unique_ptr<RawInput> OpenRawInput(const Var& v, const std::string& name,
                                           const std::vector<std::size_t>& chunk, std::size_t size,
                                           H5T_order_t order) {
        int storage = NC_CONTIGUOUS;
        std::vector<std::size_t> inChunk(v.lens.size());
        int shuffle = 0;
        int deflate = 0;
        int level = 0;
        if (!innc4_ || nc_inq_var_chunking(v.inGrp, v.inVar, &storage, inChunk.data()) != 0 ||
            storage != NC_CHUNKED || inChunk != chunk ||
            nc_inq_var_deflate(v.inGrp, v.inVar, &shuffle, &deflate, &level) != 0 || deflate == 0) {
            return nullptr;
        }
        if (!inFile_) {
            // The same file netCDF holds open: HDF5 shares it between the two.
            const hid_t f = H5Fopen(req_.input.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
            if (f < 0) return nullptr;
            inFile_ = std::make_unique<Hid>(f, H5Fclose, req_.input);
        }
        auto raw = std::make_unique<RawInput>();
        const hid_t g = H5Gopen2(inFile_->Get(), GroupPath(v.inGrp).c_str(), H5P_DEFAULT);
        if (g < 0) return nullptr;
        raw->group = std::make_unique<Hid>(g, H5Gclose, name);
        const hid_t d = OpenDataset(g, name);
        if (d < 0) return nullptr;
        raw->dset = std::make_unique<Hid>(d, H5Dclose, name);
        Hid dcpl(H5Dget_create_plist(d), H5Pclose, name);
        Hid type(H5Dget_type(d), H5Tclose, name);
        raw->filters = ReadFilters(dcpl.Get());
        if (!raw->filters.known || raw->filters.level < 0 || H5Tget_size(type.Get()) != size ||
            (size > 1 && H5Tget_order(type.Get()) != order)) {
            return nullptr;
        }
        return raw;
    }

    // Reads a whole chunk of the input as stored; false when it is not there
    // (never written: netCDF reads its fill values).
    static bool ReadStoredChunk(const RawInput& in, const std::vector<hsize_t>& offset,
                                std::vector<unsigned char>& bytes, unsigned& mask) {
        hsize_t stored = 0;
        if (H5Dget_chunk_storage_size(in.dset->Get(), offset.data(), &stored) < 0 || stored == 0) {
            return false;
        }
        bytes.resize(static_cast<std::size_t>(stored));
        std::uint32_t filterMask = 0;
        if (H5Dread_chunk(in.dset->Get(), H5P_DEFAULT, offset.data(), &filterMask, bytes.data()) <
            0) {
            return false;
        }
        mask = filterMask;
        return true;
    }

    // A deflated variable's dataset in the output, open while any of its
    // chunks is in flight, and how its chunks are made.
    struct Target {
        std::string name;
        std::unique_ptr<Hid> group;
        std::unique_ptr<Hid> dset;
        std::unique_ptr<RawInput> rawIn;
        std::vector<std::size_t> chunk;
        std::vector<std::size_t> grid;
        std::size_t size = 0;
        std::size_t chunkBytes = 0;
        bool swap = false;
        bool shuffle = false;
        int level = 0;
    };

    // Opens the variable's dataset, checks the pipeline netCDF gave it and
    // extends it to the input's lengths; none when it has no values.
    std::shared_ptr<Target> OpenTarget(hid_t file, const Var& v) {
        auto t = std::make_shared<Target>();
        t->name = VarName(v.inGrp, v.inVar);
        const std::string& name = t->name;
        const hid_t g = H5Gopen2(file, GroupPath(v.inGrp).c_str(), H5P_DEFAULT);
        t->group = std::make_unique<Hid>(g, H5Gclose, name);
        t->dset = std::make_unique<Hid>(OpenDataset(g, name), H5Dclose, name);
        const hid_t dset = t->dset->Get();
        Hid dcpl(H5Dget_create_plist(dset), H5Pclose, name);
        const std::size_t nd = v.lens.size();
        if (H5Pget_layout(dcpl.Get()) != H5D_CHUNKED) throw CopyError(name + ": not chunked");
        std::vector<hsize_t> shape(nd);
        if (H5Pget_chunk(dcpl.Get(), static_cast<int>(nd), shape.data()) != static_cast<int>(nd)) {
            throw CopyError(name + ": chunk shape");
        }
        // HDF5 chunks hold less than 4 GiB, so the shape fits a 32-bit size_t.
        t->chunk.resize(nd);
        for (std::size_t d = 0; d < nd; ++d) t->chunk[d] = static_cast<std::size_t>(shape[d]);
        const Filters out = ReadFilters(dcpl.Get());
        if (!out.known || out.level < 0) throw CopyError(name + ": unexpected filters");
        t->shuffle = out.shuffle;
        t->level = out.level;
        Hid ftype(H5Dget_type(dset), H5Tclose, name);
        t->size = H5Tget_size(ftype.Get());
        if (t->size != v.elemSize) throw CopyError(name + ": element size");
        t->swap = t->size > 1 && H5Tget_order(ftype.Get()) == H5T_ORDER_BE;

        std::size_t values = 1;
        std::vector<hsize_t> extent(nd);
        for (std::size_t d = 0; d < nd; ++d) {
            extent[d] = v.lens[d];
            values *= v.lens[d];
        }
        if (values == 0) return nullptr;
        {
            Hid space(H5Dget_space(dset), H5Sclose, name);
            std::vector<hsize_t> now(nd);
            H5(H5Sget_simple_extent_dims(space.Get(), now.data(), nullptr), name);
            if (now != extent) H5(H5Dset_extent(dset, extent.data()), name + ": extent");
        }
        t->chunkBytes = t->size;
        t->grid.resize(nd);
        for (std::size_t d = 0; d < nd; ++d) {
            t->chunkBytes *= t->chunk[d];
            t->grid[d] = (v.lens[d] + t->chunk[d] - 1) / t->chunk[d];
        }
        SizeInputCache(v, t->chunk);
        t->rawIn = OpenRawInput(v, name, t->chunk, t->size, H5Tget_order(ftype.Get()));
        return t;
    }

    // Reads chunk `index` of `v` into a slot: as stored where the input
    // allows, else through netCDF.
    void ReadChunk(const Var& v, const Target& t, const std::vector<std::size_t>& index, Slot& s,
                   std::vector<unsigned char>& dense) {
        const std::size_t nd = v.lens.size();
        s.raw.resize(t.chunkBytes);
        s.offset.resize(nd);
        std::vector<std::size_t> start(nd);
        std::vector<std::size_t> count(nd);
        bool whole = true;
        for (std::size_t d = 0; d < nd; ++d) {
            start[d] = index[d] * t.chunk[d];
            count[d] = std::min<std::size_t>(t.chunk[d], v.lens[d] - start[d]);
            s.offset[d] = start[d];
            whole = whole && count[d] == t.chunk[d];
        }
        // Whole chunks of a deflated input of the same shape are inflated on
        // the pool; an input's edge chunk is not taken as stored, since what
        // lies past the edge is its writer's.
        s.stored = whole && t.rawIn && ReadStoredChunk(*t.rawIn, s.offset, s.raw, s.mask);
        if (s.stored) {
            s.inShuffle = t.rawIn->filters.shuffle;
        } else if (whole) {
            Nc(nc_get_vara(v.inGrp, v.inVar, start.data(), count.data(), s.raw.data()),
               "reading " + t.name);
        } else {
            // An edge chunk: the values at the front of each row, zeros after
            // them, as HDF5 lays out a chunk written without fill.
            std::size_t n = 1;
            for (std::size_t c : count) n *= c;
            dense.resize(n * t.size);
            Nc(nc_get_vara(v.inGrp, v.inVar, start.data(), count.data(), dense.data()),
               "reading " + t.name);
            std::fill(s.raw.begin(), s.raw.end(), 0);
            Scatter(dense.data(), s.raw.data(), count, t.chunk, t.size);
        }
    }

    // The byte work of one chunk, on a pool thread.
    static void MakeChunk(Slot& s) {
        const Target& t = *s.target;
        bool ok = true;
        if (s.stored) {
            ok = Unfilter(s, t.chunkBytes, t.size);
        } else if (t.swap) {
            SwapBytes(s.raw.data(), s.raw.size(), t.size);
        }
        if (ok && t.shuffle && t.size > 1) {
            // The shuffled copy replaces the values, so a slot holds two
            // chunks only while shuffling.
            std::vector<unsigned char> shuffled(s.raw.size());
            Shuffle(s.raw.data(), shuffled.data(), s.raw.size(), t.size);
            s.raw.swap(shuffled);
        }
        s.failed = !(ok && Deflate(s.raw.data(), s.raw.size(), t.level, s.out));
    }

    // Every chunk of every deflated variable, in order, through one ring of
    // slots: the pool deflates across variable boundaries, the main thread
    // reads and writes.
    void WriteAllChunks(hid_t file, const std::vector<const Var*>& vars, Pool& pool) {
        InFlight flight;
        // One chunk in flight per thread and one being read: with each
        // slot's raw values and deflated bytes, memory stays within about
        // two chunks per thread.
        flight.slots.resize(static_cast<std::size_t>(pool.Threads()) + 1);
        std::vector<unsigned char> dense;
        std::size_t next = 0;
        auto finish = [&flight](Slot& s) {
            {
                std::unique_lock<std::mutex> lock(flight.mutex);
                flight.changed.wait(lock, [&] { return s.done; });
            }
            s.busy = false;
            const std::shared_ptr<Target> t = std::move(s.target);
            if (s.failed) throw CopyError(t->name + ": a chunk does not inflate or deflate");
            H5(H5Dwrite_chunk(t->dset->Get(), H5P_DEFAULT, 0, s.offset.data(), s.out.size(),
                              s.out.data()),
               "writing " + t->name);
        };
        for (const Var* v : vars) {
            std::shared_ptr<Target> target = OpenTarget(file, *v);
            if (!target) continue;
            const std::size_t nd = v->lens.size();
            std::vector<std::size_t> index(nd, 0);  // chunk coordinates in the grid
            for (bool more = true; more;) {
                Slot& s = flight.slots[next % flight.slots.size()];
                ++next;
                if (s.busy) finish(s);
                ReadChunk(*v, *target, index, s, dense);
                s.target = target;
                s.busy = true;
                s.done = false;
                s.failed = false;
                Slot* slot = &s;
                pool.Submit([slot, &flight] {
                    MakeChunk(*slot);
                    // Notified under the lock: once it is released the
                    // waiting thread may end the flight.
                    const std::lock_guard<std::mutex> lock(flight.mutex);
                    slot->done = true;
                    flight.changed.notify_all();
                });
                // Next chunk, last dimension fastest.
                more = false;
                for (std::size_t d = nd; d > 0; --d) {
                    if (++index[d - 1] < target->grid[d - 1]) {
                        more = true;
                        break;
                    }
                    index[d - 1] = 0;
                }
            }
        }
        // The rest, in order.
        for (std::size_t k = 0; k < flight.slots.size(); ++k) {
            Slot& s = flight.slots[(next + k) % flight.slots.size()];
            if (s.busy) finish(s);
        }
    }

    // Undoes the input's pipeline on a stored chunk: inflate, then unshuffle
    // (a set bit of the mask marks a filter the chunk skipped).
    static bool Unfilter(Slot& s, std::size_t chunkBytes, std::size_t size) {
        const unsigned deflateBit = s.inShuffle ? 2U : 1U;
        if ((s.mask & deflateBit) == 0) {
            std::vector<unsigned char> plain(chunkBytes);
            if (!Inflate(s.raw.data(), s.raw.size(), plain.data(), plain.size())) return false;
            s.raw.swap(plain);
        }
        if (s.raw.size() != chunkBytes) return false;
        if (s.inShuffle && (s.mask & 1U) == 0 && size > 1) {
            std::vector<unsigned char> plain(chunkBytes);
            Unshuffle(s.raw.data(), plain.data(), chunkBytes, size);
            s.raw.swap(plain);
        }
        return true;
    }

    // Copies a dense block of `count` into a chunk of shape `chunk`.
    static void Scatter(const unsigned char* in, unsigned char* out,
                        const std::vector<std::size_t>& count,
                        const std::vector<std::size_t>& chunk, std::size_t size) {
        const std::size_t nd = count.size();
        const std::size_t row = count[nd - 1] * size;
        std::size_t rows = 1;
        for (std::size_t d = 0; d + 1 < nd; ++d) rows *= count[d];
        std::vector<std::size_t> at(nd, 0);
        for (std::size_t r = 0; r < rows; ++r) {
            std::size_t offset = 0;
            for (std::size_t d = 0; d + 1 < nd; ++d) offset = offset * chunk[d] + at[d];
            offset = offset * chunk[nd - 1] * size;
            std::memcpy(out + offset, in + r * row, row);
            for (std::size_t d = nd - 1; d > 0; --d) {
                if (++at[d - 1] < count[d - 1]) break;
                at[d - 1] = 0;
            }
        }
    }

    // Where the input's chunks differ from the output's, each input chunk
    // that an output chunk touches stays cached until its neighbours have
    // read it too, so that netCDF inflates it once.
    void SizeInputCache(const Var& v, const std::vector<std::size_t>& outChunk) {
        if (!innc4_) return;
        int storage = NC_CONTIGUOUS;
        std::vector<std::size_t> inChunk(v.lens.size());
        if (nc_inq_var_chunking(v.inGrp, v.inVar, &storage, inChunk.data()) != NC_NOERR ||
            storage != NC_CHUNKED) {
            return;
        }
        std::size_t bytes = v.elemSize;
        std::size_t count = 1;
        bool same = true;
        for (std::size_t d = 0; d < inChunk.size(); ++d) {
            same = same && inChunk[d] == outChunk[d];
            const std::size_t along = d + 1 == inChunk.size()
                                          ? (v.lens[d] + inChunk[d] - 1) / inChunk[d]
                                          : (outChunk[d] + inChunk[d] - 1) / inChunk[d] + 1;
            bytes *= along * inChunk[d];
            count *= along;
        }
        if (same) return;
        std::size_t have = 0;
        std::size_t elems = 0;
        float preemption = 0;
        Nc(nc_get_var_chunk_cache(v.inGrp, v.inVar, &have, &elems, &preemption),
           "nc_get_var_chunk_cache");
        constexpr std::size_t kCap = 256U << 20;
        bytes = std::min(bytes, kCap);
        if (bytes > have) {
            Nc(nc_set_var_chunk_cache(v.inGrp, v.inVar, bytes, std::max(elems, 2 * count + 1),
                                      preemption),
               "nc_set_var_chunk_cache");
        }
    }

    const CopyRequest& req_;
    NcFile in_;
    std::unique_ptr<Hid> inFile_;  // the input through HDF5, for stored chunks
    NcFile out_;
    int format_ = 0;
    bool innc4_ = false;
    std::map<nc_type, nc_type> types_;
    std::map<int, int> dims_;
    std::set<int> unlimited_;
    std::vector<Var> vars_;
};

}  // namespace

Outcome Copy(const CopyRequest& request) { return Copier(request).Run(); }

}  // namespace mvcopy
