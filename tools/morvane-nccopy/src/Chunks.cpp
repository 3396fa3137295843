#include "Chunks.h"

#include "ChunkRing.h"
#include "Codec.h"
#include "Copy.h"

#include <algorithm>
#include <cstring>

namespace mvcopy {
namespace {

// Calls `row(offsetInBlock, indexOfRow)` for each row (last dimension) of a
// `count` region at the front corner of a block of shape `shape`; offsets
// in elements.
template <class F>
void ForEachRow(const std::vector<std::size_t>& count, const std::vector<std::size_t>& shape,
                F row) {
    const std::size_t nd = count.size();
    std::size_t rows = 1;
    for (std::size_t d = 0; d + 1 < nd; ++d) rows *= count[d];
    if (nd == 0 || count[nd - 1] == 0) return;
    std::vector<std::size_t> at(nd, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        std::size_t offset = 0;
        for (std::size_t d = 0; d + 1 < nd; ++d) offset = offset * shape[d] + at[d];
        row(offset * shape[nd - 1], r);
        for (std::size_t d = nd - 1; d > 0; --d) {
            if (++at[d - 1] < count[d - 1]) break;
            at[d - 1] = 0;
        }
    }
}

// Fills the `count` region at the front of a block of `shape` with `fill`.
void FillRegion(unsigned char* out, const std::vector<std::size_t>& count,
                const std::vector<std::size_t>& shape, const std::vector<unsigned char>& fill) {
    const std::size_t size = fill.size();
    const std::size_t n = count.empty() ? 0 : count.back();
    ForEachRow(count, shape, [&](std::size_t offset, std::size_t) {
        unsigned char* p = out + offset * size;
        for (std::size_t i = 0; i < n; ++i) std::memcpy(p + i * size, fill.data(), size);
    });
}

std::size_t Product(const std::vector<std::size_t>& v) {
    std::size_t n = 1;
    for (std::size_t x : v) n *= x;
    return n;
}

// A dataset's filter pipeline, where it is shuffle (optional), then
// deflate (optional) and nothing else.
struct Filters {
    bool known = true;
    bool shuffle = false;
    int level = -1;  // deflate's; -1: none
};

Filters ReadFilters(hid_t dcpl) {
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

// The input's own dataset of a variable, when its whole chunks can be taken
// as stored and inflated on the pool: deflated, chunked as the output, the
// same element size and byte order, no other filter.
struct RawInput {
    H5Handle dset;
    Filters filters;
};

// A deflated variable's dataset in the output and how its chunks are made.
class Target final : public ChunkSink {
public:
    Target(hid_t file, hid_t input, const Var& v, bool netcdf4Input) : v_(v) {
        const std::string& name = v.name;
        // The output is closed to netCDF: the input names the group.
        dset_ = OpenVarDataset(file, GroupPath(v.inGrp), name);
        if (!dset_.Valid()) throw CopyError(name + ": no dataset in the output");
        const hid_t dset = dset_.Get();
        const H5Handle dcpl = H5Open(H5Dget_create_plist(dset), name);
        const std::size_t nd = v.lens.size();
        if (H5Pget_layout(dcpl.Get()) != H5D_CHUNKED) throw CopyError(name + ": not chunked");
        std::vector<hsize_t> shape(nd);
        if (H5Pget_chunk(dcpl.Get(), static_cast<int>(nd), shape.data()) != static_cast<int>(nd)) {
            throw CopyError(name + ": chunk shape");
        }
        // HDF5 chunks hold less than 4 GiB, so the shape fits a 32-bit size_t.
        chunk_.resize(nd);
        for (std::size_t d = 0; d < nd; ++d) chunk_[d] = static_cast<std::size_t>(shape[d]);
        const Filters out = ReadFilters(dcpl.Get());
        if (!out.known || out.level < 0) throw CopyError(name + ": unexpected filters");
        shuffle_ = out.shuffle;
        level_ = out.level;
        const H5Handle ftype = H5Open(H5Dget_type(dset), name);
        size_ = H5Tget_size(ftype.Get());
        if (size_ != v.elemSize) throw CopyError(name + ": element size");
        const H5T_order_t order = H5Tget_order(ftype.Get());
        swap_ = size_ > 1 && order == H5T_ORDER_BE;

        std::vector<hsize_t> extent(v.lens.begin(), v.lens.end());
        {
            const H5Handle space = H5Open(H5Dget_space(dset), name);
            std::vector<hsize_t> now(nd);
            H5Check(H5Sget_simple_extent_dims(space.Get(), now.data(), nullptr), name);
            if (now != extent) H5Check(H5Dset_extent(dset, extent.data()), name + ": extent");
        }
        chunkBytes_ = size_ * Product(chunk_);
        room_ = DeflateBound(chunkBytes_);
        grid_.resize(nd);
        for (std::size_t d = 0; d < nd; ++d) grid_[d] = (v.lens[d] + chunk_[d] - 1) / chunk_[d];
        if (netcdf4Input) {
            SizeInputCache();
            if (input >= 0) OpenRawInput(input, order);
        }
    }

    const std::string& Name() const override { return v_.name; }
    std::size_t Room() const { return room_; }
    const std::vector<std::size_t>& Grid() const { return grid_; }

    // Reads chunk `index` into `c`: as stored where the input's chunk lies
    // whole inside what its dataset holds, else through netCDF.
    void Read(const std::vector<std::size_t>& index, Chunk& c) const {
        const std::size_t nd = chunk_.size();
        c.offset.resize(nd);
        std::vector<std::size_t> start(nd);
        std::vector<std::size_t> count(nd);
        bool whole = true;
        bool inside = true;
        for (std::size_t d = 0; d < nd; ++d) {
            start[d] = index[d] * chunk_[d];
            count[d] = std::min(chunk_[d], v_.lens[d] - start[d]);
            c.offset[d] = start[d];
            whole = whole && count[d] == chunk_[d];
            inside = inside && start[d] + chunk_[d] <= v_.held[d];
        }
        if (whole && inside && raw_ && ReadStored(c)) return;
        unsigned char* values = c.buf[0].Data();
        c.values = 0;
        c.bytes = chunkBytes_;
        if (whole && inside) {
            if (v_.noFill) FillRegion(values, count, chunk_, v_.fill);
            Nc(nc_get_vara(v_.inGrp, v_.inVar, start.data(), count.data(), values),
               "reading " + v_.name);
            return;
        }
        // An edge or straddling chunk: the values at the front of each row,
        // netCDF's fill where the input holds none, zeros past the
        // variable's edge (as HDF5 lays out a chunk written without fill).
        std::memset(values, 0, chunkBytes_);
        const std::vector<std::size_t> held = HeldCount(v_, start.data(), count.data());
        if (held != count) FillRegion(values, count, chunk_, v_.fill);
        if (Product(held) == 0) return;
        unsigned char* dense = c.buf[1].Data();
        if (v_.noFill) FillRegion(dense, held, held, v_.fill);
        Nc(nc_get_vara(v_.inGrp, v_.inVar, start.data(), held.data(), dense), "reading " + v_.name);
        Scatter(dense, values, held, chunk_, size_);
    }

    // The byte work, on a pool thread: each step goes from one of the
    // chunk's buffers to the other, so nothing else is allocated.
    void Make(Chunk& c) const override {
        int v = c.values;
        if (c.stored) {
            const unsigned deflateBit = c.inShuffle ? 2U : 1U;
            if ((c.mask & deflateBit) == 0) {
                if (!Inflate(c.buf[v].Data(), c.bytes, c.buf[1 - v].Data(), chunkBytes_)) {
                    throw CopyError("a stored chunk does not inflate");
                }
                v = 1 - v;
                c.bytes = chunkBytes_;
            }
            if (c.bytes != chunkBytes_) throw CopyError("a stored chunk of the wrong size");
            if (c.inShuffle && (c.mask & 1U) == 0 && size_ > 1) {
                Unshuffle(c.buf[v].Data(), c.buf[1 - v].Data(), chunkBytes_, size_);
                v = 1 - v;
            }
        } else if (swap_) {
            SwapBytes(c.buf[v].Data(), chunkBytes_, size_);
        }
        if (shuffle_ && size_ > 1) {
            Shuffle(c.buf[v].Data(), c.buf[1 - v].Data(), chunkBytes_, size_);
            v = 1 - v;
        }
        const std::size_t n =
            Deflate(c.buf[v].Data(), chunkBytes_, level_, c.buf[1 - v].Data(), room_);
        if (n == 0) throw CopyError("zlib cannot deflate a chunk");
        c.values = 1 - v;
        c.bytes = n;
    }

    void Write(Chunk& c) override {
        H5Check(H5Dwrite_chunk(dset_.Get(), H5P_DEFAULT, 0, c.offset.data(), c.bytes,
                               c.buf[c.values].Data()),
                "writing " + v_.name);
    }

private:
    void OpenRawInput(hid_t input, H5T_order_t order) {
        int storage = NC_CONTIGUOUS;
        std::vector<std::size_t> inChunk(v_.lens.size());
        int shuffle = 0;
        int deflate = 0;
        int level = 0;
        if (nc_inq_var_chunking(v_.inGrp, v_.inVar, &storage, inChunk.data()) != 0 ||
            storage != NC_CHUNKED || inChunk != chunk_ ||
            nc_inq_var_deflate(v_.inGrp, v_.inVar, &shuffle, &deflate, &level) != 0 ||
            deflate == 0) {
            return;
        }
        auto raw = std::make_unique<RawInput>();
        raw->dset = OpenVarDataset(input, GroupPath(v_.inGrp), v_.name);
        if (!raw->dset.Valid()) return;
        const H5Handle dcpl(H5Dget_create_plist(raw->dset.Get()));
        const H5Handle type(H5Dget_type(raw->dset.Get()));
        if (!dcpl.Valid() || !type.Valid()) return;
        raw->filters = ReadFilters(dcpl.Get());
        if (!raw->filters.known || raw->filters.level < 0 || H5Tget_size(type.Get()) != size_ ||
            (size_ > 1 && H5Tget_order(type.Get()) != order)) {
            return;
        }
        raw_ = std::move(raw);
    }

    // Reads a whole chunk of the input as stored; false when it is not there
    // (never written: netCDF reads its fill values) or larger than a chunk
    // deflates to.
    bool ReadStored(Chunk& c) const {
        hsize_t stored = 0;
        if (H5Dget_chunk_storage_size(raw_->dset.Get(), c.offset.data(), &stored) < 0 ||
            stored == 0 || stored > room_) {
            return false;
        }
        std::uint32_t filterMask = 0;
        if (H5Dread_chunk(raw_->dset.Get(), H5P_DEFAULT, c.offset.data(), &filterMask,
                          c.buf[0].Data()) < 0) {
            return false;
        }
        c.values = 0;
        c.bytes = static_cast<std::size_t>(stored);
        c.stored = true;
        c.mask = filterMask;
        c.inShuffle = raw_->filters.shuffle;
        return true;
    }

    // Where the input's chunks differ from the output's, each input chunk
    // that an output chunk touches stays cached until its neighbours have
    // read it too, so that netCDF inflates it once.
    void SizeInputCache() const {
        int storage = NC_CONTIGUOUS;
        std::vector<std::size_t> inChunk(v_.lens.size());
        if (nc_inq_var_chunking(v_.inGrp, v_.inVar, &storage, inChunk.data()) != NC_NOERR ||
            storage != NC_CHUNKED) {
            return;
        }
        std::size_t bytes = v_.elemSize;
        std::size_t count = 1;
        bool same = true;
        for (std::size_t d = 0; d < inChunk.size(); ++d) {
            same = same && inChunk[d] == chunk_[d];
            const std::size_t along = d + 1 == inChunk.size()
                                          ? (v_.lens[d] + inChunk[d] - 1) / inChunk[d]
                                          : (chunk_[d] + inChunk[d] - 1) / inChunk[d] + 1;
            bytes *= along * inChunk[d];
            count *= along;
        }
        if (same) return;
        std::size_t have = 0;
        std::size_t elems = 0;
        float preemption = 0;
        Nc(nc_get_var_chunk_cache(v_.inGrp, v_.inVar, &have, &elems, &preemption),
           "nc_get_var_chunk_cache");
        constexpr std::size_t kCap = 256U << 20;
        bytes = std::min(bytes, kCap);
        if (bytes > have) {
            Nc(nc_set_var_chunk_cache(v_.inGrp, v_.inVar, bytes, std::max(elems, 2 * count + 1),
                                      preemption),
               "nc_set_var_chunk_cache");
        }
    }

    const Var& v_;
    H5Handle dset_;
    std::unique_ptr<RawInput> raw_;
    std::vector<std::size_t> chunk_;
    std::vector<std::size_t> grid_;
    std::size_t size_ = 0;
    std::size_t chunkBytes_ = 0;
    std::size_t room_ = 0;
    bool swap_ = false;
    bool shuffle_ = false;
    int level_ = 0;
};

}  // namespace

std::vector<std::size_t> HeldCount(const Var& v, const std::size_t* start,
                                   const std::size_t* count) {
    std::vector<std::size_t> held(v.lens.size());
    for (std::size_t d = 0; d < held.size(); ++d) {
        held[d] = start[d] >= v.held[d] ? 0 : std::min(count[d], v.held[d] - start[d]);
    }
    return held;
}

void Scatter(const unsigned char* in, unsigned char* out, const std::vector<std::size_t>& count,
             const std::vector<std::size_t>& shape, std::size_t size) {
    const std::size_t row = count.empty() ? 0 : count.back() * size;
    ForEachRow(count, shape, [&](std::size_t offset, std::size_t r) {
        std::memcpy(out + offset * size, in + r * row, row);
    });
}

void ReadBlock(const Var& v, const std::size_t* start, const std::size_t* count,
               unsigned char* dense, unsigned char* scratch) {
    const std::vector<std::size_t> shape(count, count + v.lens.size());
    const std::vector<std::size_t> held = HeldCount(v, start, count);
    if (held == shape) {
        if (v.noFill) FillRegion(dense, shape, shape, v.fill);
        Nc(nc_get_vara(v.inGrp, v.inVar, start, count, dense), "reading " + v.name);
        return;
    }
    FillRegion(dense, shape, shape, v.fill);
    if (Product(held) == 0) return;
    if (v.noFill) FillRegion(scratch, held, held, v.fill);
    Nc(nc_get_vara(v.inGrp, v.inVar, start, held.data(), scratch), "reading " + v.name);
    Scatter(scratch, dense, held, shape, v.elemSize);
}

std::size_t DefaultBudget(unsigned threads, std::size_t largestChunkBytes) {
    // In 64 bits: many threads times a large chunk passes a 32-bit size_t.
    const unsigned long long want = 2ULL * DeflateBound(largestChunkBytes) * threads;
    const unsigned long long most = static_cast<std::size_t>(-1);
    return static_cast<std::size_t>(std::max(256ULL << 20, std::min(want, most)));
}

void WriteChunks(const std::string& output, const std::vector<const Var*>& vars, hid_t input,
                 const ChunkPlan& plan) {
    if (vars.empty()) return;
    H5Handle file =
        H5Open(H5Fopen(output.c_str(), H5F_ACC_RDWR, H5P_DEFAULT), "reopening " + output);
    {
        // The ring ends before the pool: it waits for every job it gave it.
        // The datasets close as their last chunks are written.
        Pool pool(plan.threads);
        ChunkRing ring(pool, plan.budget);
        for (const Var* v : vars) {
            const auto target = std::make_shared<Target>(file.Get(), input, *v, plan.netcdf4Input);
            if (Product(v->lens) == 0) continue;
            const std::size_t nd = v->lens.size();
            std::vector<std::size_t> index(nd, 0);  // chunk coordinates in the grid
            for (bool more = true; more;) {
                Chunk& c = ring.Acquire(target->Room());
                c.sink = target;
                target->Read(index, c);
                ring.Submit();
                // Next chunk, last dimension fastest.
                more = false;
                for (std::size_t d = nd; d > 0; --d) {
                    if (++index[d - 1] < target->Grid()[d - 1]) {
                        more = true;
                        break;
                    }
                    index[d - 1] = 0;
                }
            }
        }
        ring.Finish();
    }
    if (!file.Close()) throw CopyError("closing " + output + ": " + Hdf5Message());
}

}  // namespace mvcopy
