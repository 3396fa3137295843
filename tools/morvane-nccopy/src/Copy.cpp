#include "Copy.h"

#include "Chunks.h"
#include "Define.h"
#include "Delegate.h"
#include "Hdf5.h"
#include "Netcdf.h"
#include "Storage.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace mvcopy {
namespace {

// Bytes that one netCDF read or write moves for a variable that netCDF copies.
constexpr std::size_t kSlabBytes = 4U << 20;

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

// Deflated variables of fixed-size atomic types go to HDF5 chunk by chunk;
// the rest (strings, user types, contiguous and checksummed storage) netCDF
// writes, and HDF5 filters them itself.
bool OnHdf5Path(const Var& v) {
    return v.deflate && !v.fletcher32 && v.type >= NC_BYTE && v.type <= NC_UINT64 &&
           v.type != NC_STRING && !v.lens.empty();
}

class Copier {
public:
    explicit Copier(const CopyRequest& r) : req_(r) {}

    Outcome Run() {
        // CDF-5 goes to nccopy; the i386 netCDF cannot even open it.
        if (IsCdf5(req_.input)) return Outcome::Delegate;
        const int opened = nc_open(req_.input.c_str(), NC_NOWRITE, &in_.id);
        if (opened == NC_ENOTBUILT) return Outcome::Delegate;
        Nc(opened, req_.input);
        if (GoesToNccopy(in_.id, req_.level)) return Outcome::Delegate;
        Nc(nc_inq_format(in_.id, &format_), "nc_inq_format");
        netcdf4_ = format_ == NC_FORMAT_NETCDF4 || format_ == NC_FORMAT_NETCDF4_CLASSIC;
        HeldExtents held;
        if (netcdf4_) {
            // The same file netCDF holds open: HDF5 shares it between the two.
            inH5_ = H5Handle(H5Fopen(req_.input.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
            // A variable whose dataset cannot be found cannot be read right.
            if (!inH5_.Valid() || !FindHeld(in_.id, {}, held)) return Outcome::Delegate;
        }
        Nc(nc_create(req_.output.c_str(), OutputMode(format_) | NC_CLOBBER, &out_.id), req_.output);
        try {
            CopyAll(held);
            // Closed in this order: the input's datasets went with the
            // chunks, then its HDF5 file, then netCDF's.
            if (!inH5_.Close()) throw CopyError("closing " + req_.input + ": " + Hdf5Message());
            in_.Close("closing " + req_.input);
        } catch (...) {
            // A partial output must not pass for a copy. (A failure before
            // the create leaves whatever was at the path.)
            if (out_.id >= 0) nc_abort(out_.id);
            out_.id = -1;
            std::remove(req_.output.c_str());
            throw;
        }
        return Outcome::Copied;
    }

private:
    // The extent of the dataset of every variable with an unlimited
    // dimension (`unlim`: those of the enclosing groups); false for one
    // whose dataset is not where netCDF keeps it.
    bool FindHeld(int grp, std::set<int> unlim, HeldExtents& held) {
        for (int d : UnlimitedIds(grp)) unlim.insert(d);
        for (int v : VarIds(grp)) {
            int ndims = 0;
            int dims[NC_MAX_VAR_DIMS] = {0};
            Nc(nc_inq_var(grp, v, nullptr, nullptr, &ndims, dims, nullptr), "nc_inq_var");
            if (std::none_of(dims, dims + ndims, [&](int d) { return unlim.count(d) != 0; })) {
                continue;
            }
            const H5Handle dset = OpenVarDataset(inH5_.Get(), GroupPath(grp), VarName(grp, v));
            if (!dset.Valid()) return false;
            const H5Handle space(H5Dget_space(dset.Get()));
            if (!space.Valid() || H5Sget_simple_extent_ndims(space.Get()) != ndims) return false;
            std::vector<hsize_t> extent(static_cast<std::size_t>(ndims));
            if (H5Sget_simple_extent_dims(space.Get(), extent.data(), nullptr) < 0) return false;
            std::vector<std::size_t> h(extent.size());
            for (std::size_t d = 0; d < h.size(); ++d) {
                std::size_t len = 0;
                Nc(nc_inq_dimlen(grp, dims[d], &len), "nc_inq_dimlen");
                h[d] = static_cast<std::size_t>(std::min<hsize_t>(extent[d], len));
            }
            held[{grp, v}] = std::move(h);
        }
        for (int g : GroupIds(grp)) {
            if (!FindHeld(g, unlim, held)) return false;
        }
        return true;
    }

    void CopyAll(const HeldExtents& held) {
        int oldFill = 0;
        Nc(nc_set_fill(out_.id, NC_NOFILL, &oldFill), "nc_set_fill");
        vars_ = DefineCopy(in_.id, format_, out_.id, req_.level, req_.shuffle, held);
        Nc(nc_enddef(out_.id), "nc_enddef");
        std::vector<const Var*> chunked;
        std::size_t largest = 0;
        for (const Var& v : vars_) {
            if (!OnHdf5Path(v)) {
                CopyThroughNetcdf(v);
                continue;
            }
            chunked.push_back(&v);
            int storage = 0;
            std::vector<std::size_t> shape(v.lens.size());
            Nc(nc_inq_var_chunking(v.outGrp, v.outVar, &storage, shape.data()), v.name);
            std::size_t bytes = v.elemSize;
            for (std::size_t c : shape) bytes *= c;
            largest = std::max(largest, bytes);
        }
        out_.Close("closing " + req_.output);
        ChunkPlan plan;
        plan.threads = req_.threads;
        plan.budget = req_.budget != 0 ? req_.budget : DefaultBudget(req_.threads, largest);
        plan.netcdf4Input = netcdf4_;
        WriteChunks(req_.output, chunked, inH5_.Get(), plan);
    }

    void CopyThroughNetcdf(const Var& v) {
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
        std::vector<unsigned char> scratch;
        std::vector<std::size_t> start(nd, 0);
        for (;;) {
            std::vector<std::size_t> c(count);
            for (std::size_t d = 0; d < nd; ++d) c[d] = std::min(count[d], v.lens[d] - start[d]);
            std::vector<std::size_t> held = HeldCount(v, start.data(), c.data());
            if (v.varLength) {
                // No fill to copy: what the input holds is written, and the
                // rest reads back as netCDF's fill, as from the input.
                std::size_t n = 1;
                for (std::size_t h : held) n *= h;
                if (n > 0) {
                    // Null pointers where netCDF leaves the buffer (chunks of
                    // a NOFILL variable never written).
                    std::fill(buf.begin(), buf.end(), 0);
                    Nc(nc_get_vara(v.inGrp, v.inVar, start.data(), held.data(), buf.data()),
                       "reading " + v.name);
                    const int put =
                        nc_put_vara(v.outGrp, v.outVar, start.data(), held.data(), buf.data());
                    nc_reclaim_data(v.inGrp, v.type, buf.data(), n);
                    Nc(put, "writing " + v.name);
                }
            } else {
                if (held != c && scratch.empty()) scratch.resize(buf.size());
                ReadBlock(v, start.data(), c.data(), buf.data(), scratch.data());
                Nc(nc_put_vara(v.outGrp, v.outVar, start.data(), c.data(), buf.data()),
                   "writing " + v.name);
            }
            // Next slab, last dimension fastest.
            if (nd == 0) return;
            std::size_t d = nd;
            while (d > 0) {
                --d;
                start[d] += count[d];
                if (start[d] < v.lens[d]) break;
                start[d] = 0;
                if (d == 0) return;
            }
        }
    }

    const CopyRequest& req_;
    // Destroyed in reverse: the input's HDF5 file before netCDF's.
    NcFile in_;
    H5Handle inH5_;  // the input through HDF5: extents, stored chunks
    NcFile out_;
    int format_ = 0;
    bool netcdf4_ = false;
    std::vector<Var> vars_;
};

}  // namespace

Outcome Copy(const CopyRequest& request) { return Copier(request).Run(); }

}  // namespace mvcopy
