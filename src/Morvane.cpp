// NcConverter: every operation, and every place where the library raises
// NcException (so File is always this file's base name).
#include <Morvane/NcConverter.h>

#include "AllocHook.h"
#include "Paths.h"
#include "Process.h"
#include "Replacement.h"
#include "Text.h"

#include <netcdf.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>

#define MV_FUNC(op) "Morvane::NcConverter::" op
#define MV_SITE(op) kFile, MV_FUNC(op), __LINE__

namespace Morvane {

// ---- Allocation seam ----------------------------------------------------

namespace detail {
namespace {
std::atomic<AllocFailHook> allocFailHook{nullptr};
}

void SetAllocFailHook(AllocFailHook hook) noexcept { allocFailHook.store(hook); }

bool AllocShouldFail(std::size_t bytes) noexcept {
    const AllocFailHook hook = allocFailHook.load(std::memory_order_relaxed);
    return hook != nullptr && hook(bytes);
}

void* SysMalloc(std::size_t bytes) noexcept {
    if (AllocShouldFail(bytes)) return nullptr;
    return std::malloc(bytes);
}
}  // namespace detail

namespace {

constexpr const char* kFile = "Morvane.cpp";
using Code = NcException::NcCode;

[[noreturn]] void RaiseNative(std::string msg, const char* func, std::int32_t line) {
    throw NcException(Code::NATIVE_ERR, std::move(msg), kFile, func, line);
}

[[noreturn]] void RaiseMalloc(std::int64_t bytes, const char* func, std::int32_t line) {
    RaiseNative("can not malloc " + std::to_string(bytes) + ".", func, line);
}

std::string Str(std::int32_t v) { return std::to_string(v); }

// The element count of a count set: wrapped to 32 bits signed as the
// interface counts, and its true value.
struct ElementCount {
    std::int32_t wrapped = 1;
    std::int64_t exact = 1;
    bool overflow = false;
};

ElementCount CountElements(ArrayView<std::int32_t> countset) noexcept {
    ElementCount n;
    std::uint32_t w = 1;
    for (const std::int32_t c : countset) {
        w *= static_cast<std::uint32_t>(c);
        if (!n.overflow &&
            __builtin_mul_overflow(n.exact, static_cast<std::int64_t>(c), &n.exact)) {
            n.overflow = true;
        }
    }
    n.wrapped = static_cast<std::int32_t>(w);
    return n;
}

// How many values netCDF transfers for a count set: the product of the
// entries as netCDF's size type sees them (a negative entry is huge).
// Returns false when the product does not fit in 64 bits.
bool NcElements(ArrayView<std::int32_t> countset, std::uint64_t& product) noexcept {
    product = 1;
    bool overflow = false;
    for (const std::int32_t c : countset) {
        if (c == 0) {
            product = 0;
            return true;
        }
        const auto n = static_cast<std::uint64_t>(static_cast<std::size_t>(c));
        if (!overflow && __builtin_mul_overflow(product, n, &product)) overflow = true;
    }
    return !overflow;
}

// netCDF's typed calls, chosen by element type.
template <class T>
struct NcIo;

#define MV_NC_IO(T, CT, suffix)                                                               \
    template <>                                                                               \
    struct NcIo<T> {                                                                          \
        static int GetVara(int nc, int v, const std::size_t* s, const std::size_t* c, T* p) { \
            return nc_get_vara_##suffix(nc, v, s, c, reinterpret_cast<CT*>(p));               \
        }                                                                                     \
        static int GetAtt(int nc, int v, const char* name, T* p) {                            \
            return nc_get_att_##suffix(nc, v, name, reinterpret_cast<CT*>(p));                \
        }                                                                                     \
    };
MV_NC_IO(std::int8_t, signed char, schar)
MV_NC_IO(std::uint8_t, unsigned char, ubyte)
MV_NC_IO(std::int16_t, short, short)
MV_NC_IO(std::uint16_t, unsigned short, ushort)
MV_NC_IO(std::int32_t, int, int)
MV_NC_IO(std::uint32_t, unsigned int, uint)
MV_NC_IO(std::int64_t, long long, longlong)
MV_NC_IO(std::uint64_t, unsigned long long, ulonglong)
MV_NC_IO(float, float, float)
MV_NC_IO(double, double, double)
#undef MV_NC_IO

int PutAtt(int nc, int v, const char* name, nc_type type, std::size_t n, const std::int16_t* p) {
    return nc_put_att_short(nc, v, name, type, n, p);
}
int PutAtt(int nc, int v, const char* name, nc_type type, std::size_t n, const std::int32_t* p) {
    return nc_put_att_int(nc, v, name, type, n, p);
}
int PutAtt(int nc, int v, const char* name, nc_type type, std::size_t n, const float* p) {
    return nc_put_att_float(nc, v, name, type, n, p);
}
int PutAtt(int nc, int v, const char* name, nc_type type, std::size_t n, const double* p) {
    return nc_put_att_double(nc, v, name, type, n, p);
}
int PutVara(int nc, int v, const std::size_t* s, const std::size_t* c, const std::int32_t* p) {
    return nc_put_vara_int(nc, v, s, c, p);
}
int PutVara(int nc, int v, const std::size_t* s, const std::size_t* c, const std::int16_t* p) {
    return nc_put_vara_short(nc, v, s, c, p);
}

// netCDF reads a name up to its first NUL, so a name holding one would
// define or find another name: refused as netCDF refuses a bad name.
int NameStatus(const std::string& name) noexcept {
    return name.find('\0') == std::string::npos ? NC_NOERR : NC_EBADNAME;
}

// A negative start entry reaches netCDF as a huge index. On the unlimited
// dimension netCDF-4 first sets the dimension's length to start + count,
// which wraps (-1 + 1 is 0: every record gone), and only then fails (the
// 32-bit build reports success). Refused as netCDF refuses a start past the
// dimension.
int StartStatus(ArrayView<std::int32_t> startset) noexcept {
    return std::any_of(startset.begin(), startset.end(), [](std::int32_t s) { return s < 0; })
               ? NC_EINVALCOORDS
               : NC_NOERR;
}

// netCDF converts no user-defined type (vlen, opaque, enum, compound) to a
// number: it refuses with NC_EBADTYPE, an enum read as its own base type
// included, but a section read first reads the whole section and leaks the
// vlen and string data in it. NC_STRING takes the same path.
int NumericReadStatus(nc_type type) noexcept {
    return type == NC_STRING || type > NC_MAX_ATOMIC_TYPE ? NC_EBADTYPE : NC_NOERR;
}

// netCDF's open of a FIFO waits for a writer that never comes; a FIFO is no
// netCDF file.
int OpenableStatus(const std::string& path) noexcept {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) ? NC_ENOTNC : NC_NOERR;
}

// Owns netCDF's strings of an NC_STRING attribute read.
// netCDF copies the strings one by one and, when a copy fails, returns
// without releasing the earlier ones: the pointers start out null, so every
// string it made is released on every path.
struct NcStrings {
    std::vector<char*> ptrs;
    ~NcStrings() {
        if (!ptrs.empty()) nc_free_string(ptrs.size(), ptrs.data());
    }
};

}  // namespace

// ---- Status check ---------------------------------------------------------

void NcConverter::RaiseNcError(std::int32_t stat, const char* file, const char* func,
                               std::int32_t line, const std::string* msg) {
    NcException e;
    e.Result(Code::NC_ERR);
    e.NcStatus(stat);
    std::string status = text::FromProcessNarrow(nc_strerror(stat));
    e.NcMessage(msg != nullptr ? status + "\r\n\t\t" + *msg : std::move(status));
    e.File(text::FromProcessNarrow(file));
    e.Func(text::FromProcessNarrow(func));
    e.Line(line);
    throw e;
}

void NcConverter::check_err(std::int32_t stat, const char* file, const char* func,
                            std::int32_t line) {
    if (stat != NC_NOERR) RaiseNcError(stat, file, func, line, nullptr);
}

void NcConverter::check_err(std::int32_t stat, const char* file, const char* func,
                            std::int32_t line, const std::string& msg) {
    if (stat != NC_NOERR) RaiseNcError(stat, file, func, line, &msg);
}

template <class Sentence>
    requires std::is_invocable_r_v<std::string, Sentence>
void NcConverter::check_err(std::int32_t stat, const char* file, const char* func,
                            std::int32_t line, Sentence&& sentence) {
    if (stat != NC_NOERR) [[unlikely]] {
        const std::string msg = sentence();
        RaiseNcError(stat, file, func, line, &msg);
    }
}

// ---- Object ---------------------------------------------------------------

const std::string NcConverter::NcGlobal = "GlobalAttribute";

void NcConverter::FreeDeleter::operator()(void* p) const noexcept { std::free(p); }

NcConverter::NcConverter() = default;

NcConverter::~NcConverter() { CloseQuietly(); }

NcConverter::NcConverter(NcConverter&& other) noexcept
    : NcCopyPath(std::move(other.NcCopyPath)),
      DeflationLevel(std::move(other.DeflationLevel)),
      ncid(std::exchange(other.ncid, 0)),
      ncpath(std::exchange(other.ncpath, std::nullopt)),
      ncpath_narrow(std::exchange(other.ncpath_narrow, std::nullopt)),
      dimension_ids(std::exchange(other.dimension_ids, std::nullopt)),
      variable_ids(std::exchange(other.variable_ids, std::nullopt)),
      cache_ncid(std::exchange(other.cache_ncid, 0)),
      name_storage(std::move(other.name_storage)) {
    std::copy(std::begin(other.cache_sized), std::end(other.cache_sized), std::begin(cache_sized));
}

NcConverter& NcConverter::operator=(NcConverter&& other) noexcept {
    if (this != &other) {
        CloseQuietly();
        NcCopyPath = std::move(other.NcCopyPath);
        DeflationLevel = std::move(other.DeflationLevel);
        ncid = std::exchange(other.ncid, 0);
        ncpath = std::exchange(other.ncpath, std::nullopt);
        ncpath_narrow = std::exchange(other.ncpath_narrow, std::nullopt);
        dimension_ids = std::exchange(other.dimension_ids, std::nullopt);
        variable_ids = std::exchange(other.variable_ids, std::nullopt);
        cache_ncid = std::exchange(other.cache_ncid, 0);
        std::copy(std::begin(other.cache_sized), std::end(other.cache_sized),
                  std::begin(cache_sized));
        name_storage = std::move(other.name_storage);
    }
    return *this;
}

// A netCDF-4 file that is never closed keeps only what HDF5 happened to
// flush, so a file still held is closed; a destructor cannot report.
void NcConverter::CloseQuietly() noexcept {
    if (ncid != 0) {
        nc_close(ncid);
        ncid = 0;
    }
}

// ---- Helpers --------------------------------------------------------------

NcConverter::CBuffer<char> NcConverter::ToUnmanagedCharArray(std::string_view values,
                                                             bool appendNul) {
    const std::size_t bytes = values.size() + (appendNul ? 1 : 0);
    if (bytes > static_cast<std::size_t>(INT32_MAX)) {
        RaiseMalloc(static_cast<std::int64_t>(bytes), MV_FUNC("ToUnmanagedCharArray"), __LINE__);
    }
    CBuffer<char> buf(static_cast<char*>(detail::SysMalloc(bytes)));
    if (!buf) {
        RaiseMalloc(static_cast<std::int64_t>(bytes), MV_FUNC("ToUnmanagedCharArray"), __LINE__);
    }
    if (!values.empty()) std::memcpy(buf.get(), values.data(), values.size());
    if (appendNul) buf[values.size()] = '\0';
    return buf;
}

// Caller text is UTF-8 already: its bytes and one NUL. Bytes that are not
// valid UTF-8 become U+FFFD, as the lookups hand them to netCDF, so a name
// written with them is found again.
NcConverter::CBuffer<char> NcConverter::ToUtf8(std::string_view value) {
    if (text::ValidUtf8Prefix(value.data(), value.size()) == value.size()) {
        return ToUnmanagedCharArray(value, true);
    }
    return ToUnmanagedCharArray(text::DecodeUtf8(value.data(), value.size()), true);
}

NcConverter::CBuffer<std::size_t> NcConverter::ToUnmanagedSizeArray(
    ArrayView<std::int32_t> values) {
    const std::size_t bytes = values.size() * sizeof(std::size_t);
    CBuffer<std::size_t> buf(static_cast<std::size_t*>(detail::SysMalloc(bytes)));
    if (!buf)
        RaiseMalloc(static_cast<std::int64_t>(bytes), MV_FUNC("ToUnmanagedSizeArray"), __LINE__);
    // Conversion to the unsigned size type is modular: -1 becomes SIZE_MAX.
    for (std::size_t i = 0; i < values.size(); ++i) buf[i] = static_cast<std::size_t>(values[i]);
    return buf;
}

std::int32_t NcConverter::GetId(const std::string& name, const std::optional<NameTable>& ids) {
    if (ids) {
        const auto it = ids->find(name);
        if (it != ids->end()) return it->second;
    }
    RaiseNative("\"" + name + "\" does not exist.", MV_FUNC("GetId"), __LINE__);
}

NcConverter::CBuffer<std::int32_t> NcConverter::NamesToIds(ArrayView<std::string> names,
                                                           const std::optional<NameTable>& ids) {
    const std::size_t bytes = names.size() * sizeof(std::int32_t);
    CBuffer<std::int32_t> buf(static_cast<std::int32_t*>(detail::SysMalloc(bytes)));
    if (!buf) RaiseMalloc(static_cast<std::int64_t>(bytes), MV_FUNC("NamesToIds"), __LINE__);
    for (std::size_t i = 0; i < names.size(); ++i) buf[i] = GetId(names[i], ids);
    return buf;
}

std::size_t NcConverter::Malloc(std::int32_t typeSize, std::int32_t count, std::int64_t exactCount,
                                bool countOverflow) {
    const auto bytes32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(typeSize) *
                                                   static_cast<std::uint32_t>(count));
    if (bytes32 < 0) RaiseMalloc(bytes32, MV_FUNC("Malloc"), __LINE__);
    // A count past 2^31 - 1 may wrap to a small or zero size: report the
    // true byte count instead of allocating less than netCDF writes.
    std::int64_t bytes = 0;
    if (countOverflow ||
        __builtin_mul_overflow(exactCount, static_cast<std::int64_t>(typeSize), &bytes)) {
        RaiseMalloc(exactCount < 0 ? INT64_MIN : INT64_MAX, MV_FUNC("Malloc"), __LINE__);
    }
    if (bytes != bytes32) RaiseMalloc(bytes, MV_FUNC("Malloc"), __LINE__);
    return static_cast<std::size_t>(bytes32);
}

// Storage of a returned array; netCDF writes straight into it.
template <class T>
std::vector<T> NcConverter::NewArray(std::size_t count, std::size_t bytes) {
    if (detail::AllocShouldFail(bytes)) {
        RaiseMalloc(static_cast<std::int64_t>(bytes), MV_FUNC("Malloc"), __LINE__);
    }
    try {
        return std::vector<T>(count);
    } catch (const std::bad_alloc&) {
        RaiseMalloc(static_cast<std::int64_t>(bytes), MV_FUNC("Malloc"), __LINE__);
    }
}

// Start and count sets must have one entry per dimension of the variable,
// or netCDF would read past them.
void NcConverter::CheckSets(std::int32_t varid, std::size_t starts, std::size_t counts,
                            const char* func, bool withSentence) {
    int ndims = 0;
    nc_type type = NC_NAT;
    const int stat = nc_inq_var(ncid, varid, nullptr, &type, &ndims, nullptr, nullptr);
    if (withSentence) {
        check_err(stat, kFile, func, __LINE__,
                  [&] { return "variable '" + Str(varid) + "' can not get values."; });
    } else {
        check_err(stat, kFile, func, __LINE__);
    }
    const auto n = static_cast<std::size_t>(ndims);
    if (starts != n || counts != n) {
        RaiseNative("variable '" + Str(varid) + "' has " + Str(ndims) + " dimensions, not " +
                        std::to_string(starts) + " start and " + std::to_string(counts) +
                        " count entries.",
                    func, __LINE__);
    }
    if (withSentence) {
        check_err(NumericReadStatus(type), kFile, func, __LINE__,
                  [&] { return "variable '" + Str(varid) + "' can not get values."; });
    }
}

// ---- File lifecycle -------------------------------------------------------

void NcConverter::Create(const std::string& path) {
    ncpath = path;
    ncpath_narrow.reset();
    const std::string narrow = text::ToThreadNarrow(path);
    ncpath_narrow = narrow;
    NameTable dims;
    NameTable vars;
    vars.emplace(NcGlobal, NC_GLOBAL);
    int id = 0;
    check_err(nc_create(paths::AsOperand(narrow).c_str(), NC_NETCDF4, &id), MV_SITE("Create"));
    // A file this object still held would otherwise never be closed.
    const int previous = std::exchange(ncid, id);
    dimension_ids = std::move(dims);
    variable_ids = std::move(vars);
    if (previous != 0) nc_close(previous);
}

namespace {
// Largest chunk cache that a variable is given.
constexpr std::uint64_t kChunkCacheCap = std::uint64_t{64} << 20;

// netCDF's default chunk cache of a variable (16 MiB) holds less than one row
// of the chunks that nccopy gives a large variable (about 1366 x 1366), so a
// read in bands of rows decompresses every chunk once per band. A chunked
// variable whose row of chunks (all chunks at one position along the first
// dimension) is larger gets a cache that holds it, up to the cap, at its
// first read that takes part of a chunk: a read of whole chunks gains
// nothing from a cache, and a larger one costs it a little. The per-variable
// call leaves the process-wide default alone; a failure only leaves netCDF's
// default in place. Returns false while the variable still waits for such a
// read.
bool SizeChunkCache(int nc, int v, const std::size_t* start, const std::size_t* count) noexcept {
    int ndims = 0;
    if (nc_inq_varndims(nc, v, &ndims) != NC_NOERR || ndims < 1 || ndims > NC_MAX_VAR_DIMS)
        return true;
    int storage = NC_CONTIGUOUS;
    std::size_t chunks[NC_MAX_VAR_DIMS];
    if (nc_inq_var_chunking(nc, v, &storage, chunks) != NC_NOERR || storage != NC_CHUNKED)
        return true;
    int dimids[NC_MAX_VAR_DIMS];
    nc_type type = NC_NAT;
    std::size_t typeSize = 0;
    if (nc_inq_vardimid(nc, v, dimids) != NC_NOERR || nc_inq_vartype(nc, v, &type) != NC_NOERR ||
        nc_inq_type(nc, type, nullptr, &typeSize) != NC_NOERR) {
        return true;
    }
    std::uint64_t need = typeSize;
    std::uint64_t nchunks = 1;
    bool fits = need != 0;
    bool wholeChunks = true;
    for (int d = 0; d < ndims && fits; ++d) {
        const std::uint64_t chunk = chunks[d];
        std::size_t len = 0;
        if (chunk == 0 || nc_inq_dimlen(nc, dimids[d], &len) != NC_NOERR) return true;
        const std::uint64_t across =
            d == 0 ? 1 : std::max<std::uint64_t>(1, (len + chunk - 1) / chunk);
        fits = !__builtin_mul_overflow(need, chunk, &need) &&
               !__builtin_mul_overflow(need, across, &need) &&
               !__builtin_mul_overflow(nchunks, across, &nchunks) && need <= kChunkCacheCap;
        wholeChunks = wholeChunks && start[d] % chunk == 0 &&
                      (count[d] % chunk == 0 || start[d] + count[d] == len);
    }
    std::size_t size = 0;
    std::size_t nelems = 0;
    float preemption = 0;
    if (!fits || nc_get_var_chunk_cache(nc, v, &size, &nelems, &preemption) != NC_NOERR ||
        need <= size) {
        return true;
    }
    if (wholeChunks) return false;
    // HDF5 evicts a chunk whose hash slot another one takes: keep slots
    // plentiful. Chunks that one read used whole go first (preemption 1): a
    // whole read then needs no more cache than before, and bands keep the
    // chunks they have only partly read.
    const std::size_t slots =
        std::max<std::size_t>(nelems, static_cast<std::size_t>(nchunks) * 10 + 1);
    nc_set_var_chunk_cache(nc, v, static_cast<std::size_t>(need), slots, 1.0f);
    return true;
}
}  // namespace

// Done at the reads of a variable, not at Open: any inquiry of a variable
// makes netCDF load its metadata, which Open alone does not.
void NcConverter::SizeChunkCacheOnce(std::int32_t varid, const std::size_t* start,
                                     const std::size_t* count) noexcept {
    if (ncid != cache_ncid || varid < 0 || varid >= 64 * 64) return;
    std::uint64_t& word = cache_sized[varid / 64];
    const std::uint64_t bit = std::uint64_t{1} << (varid % 64);
    if ((word & bit) == 0 && SizeChunkCache(ncid, varid, start, count)) word |= bit;
}

void NcConverter::Open(const std::string& path) {
    ncpath = path;
    ncpath_narrow.reset();
    const std::string narrow = text::ToThreadNarrow(path);
    ncpath_narrow = narrow;
    int id = 0;
    check_err(OpenableStatus(narrow), MV_SITE("Open"));
    check_err(nc_open(paths::AsOperand(narrow).c_str(), NC_NETCDF4, &id), MV_SITE("Open"));
    const int previous = std::exchange(ncid, id);
    if (previous != 0) nc_close(previous);
    cache_ncid = id;
    std::fill(std::begin(cache_sized), std::end(cache_sized), 0);
}

void NcConverter::Close(bool isCompress) {
    if (ncid == 0) return;
    check_err(nc_close(ncid), MV_SITE("Close"));
    ncid = 0;
    if (isCompress) Compress();
}

// The utility reads the file and writes its copy into a private directory
// beside it, which it gets as its descriptor 3 (so that nobody who may write
// the file's directory can redirect the copy by renaming entries there).
// Only a complete copy (exit 0, nothing on the error stream, a regular file)
// gets the file's owner, mode and attributes, is flushed and renamed over
// the file, and only while the file is still the one that was read. Nothing
// in the file's own directory is deleted, so no failure, no death of this
// process and no other compression costs the data.
void NcConverter::Compress() {
    if (ncid != 0) throw std::invalid_argument("Compress: the file is still open");
    if (!ncpath) throw std::invalid_argument("Compress: no file was created or opened");
    if (ncpath->find('\0') != std::string::npos || !ncpath_narrow) {
        throw std::invalid_argument("Compress: the path has no form netCDF could open");
    }
    Replacement target(*ncpath_narrow, *ncpath);
    const std::string read =
        target.Source() == *ncpath_narrow ? *ncpath : text::FromThreadNarrow(target.Source());
    // The private directory is the utility's descriptor 3.
    constexpr std::string_view kInPrivate = "/proc/self/fd/3/";
    const std::string option = NcCopyPath + " -" + DeflationLevel;
    const std::string cmd = option + " \"" + read + "\" \"" + std::string(kInPrivate) +
                            text::FromThreadNarrow(target.CopyName()) + "\"";
    const std::int32_t code =
        Execute(cmd, "exec " + option + " \"$1\" \"$2\"",
                {paths::AsOperand(target.Source()), std::string(kInPrivate) + target.CopyName()},
                target.PrivateDir());
    if (code != 0 || !target.CopyIsRegularFile()) {
        NcException e;
        e.Result(Code::MANAGE_ERR);
        e.NcMessage("execute error(" + Str(code) + ":).[" + cmd + "]");
        e.File(kFile);
        e.Func(MV_FUNC("Compress"));
        e.Line(__LINE__);
        throw e;
    }
    target.Commit();
}

std::int32_t NcConverter::Execute(const std::string& cmd, const std::string& script,
                                  const std::vector<std::string>& args, int fd3) {
    process::RunResult r = process::RunShell(script, args, fd3);
    if (!r.errText.empty()) {
        NcException e;
        e.Result(Code::MANAGE_ERR);
        e.NcMessage("execute error(" + Str(r.exitCode) + ":" + r.errText + ").[" + cmd + "]");
        e.File(kFile);
        e.Func(MV_FUNC("Execute"));
        e.Line(__LINE__);
        throw e;
    }
    return r.exitCode;
}

// ---- Inquiry --------------------------------------------------------------

namespace {
// netCDF copies an attribute name read from an HDF5 file whole (strcpy),
// however long: HDF5 stores it with a 16-bit length, so it fits in 64 KiB and
// a NUL.
constexpr std::size_t kNameStorage = std::size_t{64} * 1024 + 1;

// netCDF-4 cuts a longer dimension or variable name of an HDF5 file at
// NC_MAX_NAME bytes without a terminator, and what follows comes from its
// stack.
std::string DimOrVarName(char* name) {
    name[NC_MAX_NAME] = '\0';
    return text::FromProcessNarrow(name);
}
}  // namespace

char* NcConverter::NameStorage() {
    if (!name_storage) {
        name_storage.reset(static_cast<char*>(detail::SysMalloc(kNameStorage)));
        if (!name_storage) {
            RaiseMalloc(static_cast<std::int64_t>(kNameStorage), MV_FUNC("Malloc"), __LINE__);
        }
    }
    return name_storage.get();
}

std::int32_t NcConverter::InqDimCount() {
    int n = 0;
    check_err(nc_inq_ndims(ncid, &n), MV_SITE("InqDimCount"),
              [] { return std::string("can not inquire dim count."); });
    return n;
}

std::string NcConverter::InqDimName(std::int32_t dimid) {
    char* const name = NameStorage();
    check_err(nc_inq_dimname(ncid, dimid, name), MV_SITE("InqDimName"),
              [&] { return "dimid '" + Str(dimid) + "' can not inquire dim name. "; });
    return DimOrVarName(name);
}

std::int32_t NcConverter::InqDimLen(std::int32_t dimid) {
    std::size_t len = 0;
    check_err(nc_inq_dimlen(ncid, dimid, &len), MV_SITE("InqDimLen"),
              [&] { return "dimid '" + Str(dimid) + "' can not inquire dim len. "; });
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(len));  // low 32 bits
}

std::int32_t NcConverter::InqGlobalAttCount() {
    int n = 0;
    check_err(nc_inq_natts(ncid, &n), MV_SITE("InqGlobalAttCount"),
              [] { return std::string("can not inquire attribute count."); });
    return n;
}

std::string NcConverter::InqGlobalAttName(std::int32_t attid) {
    char* const name = NameStorage();
    check_err(nc_inq_attname(ncid, NC_GLOBAL, attid, name), MV_SITE("InqGlobalAttName"),
              [&] { return "attribute '" + Str(attid) + "' can not inquire attribute name."; });
    return text::FromProcessNarrow(name);
}

std::int32_t NcConverter::InqGlobalAttType(const std::string& name) {
    return InqVarAttType(NC_GLOBAL, name);
}

std::int32_t NcConverter::InqVarCount() {
    int n = 0;
    check_err(nc_inq_nvars(ncid, &n), MV_SITE("InqVarCount"),
              [] { return std::string("can not inquire variables count."); });
    return n;
}

std::int32_t NcConverter::InqVarType(std::int32_t varid) {
    nc_type type = NC_NAT;
    check_err(nc_inq_vartype(ncid, varid, &type), MV_SITE("InqVarType"),
              [&] { return "varid '" + Str(varid) + "' can not inquire variable type. "; });
    return type;
}

std::string NcConverter::InqVarName(std::int32_t varid) {
    char* const name = NameStorage();
    check_err(nc_inq_varname(ncid, varid, name), MV_SITE("InqVarName"),
              [&] { return "varid '" + Str(varid) + "' can not inquire variable name. "; });
    return DimOrVarName(name);
}

std::int32_t NcConverter::InqVarDimCount(std::int32_t varid) {
    int n = 0;
    check_err(nc_inq_varndims(ncid, varid, &n), MV_SITE("InqVarDimCount"), [&] {
        return "varid '" + Str(varid) + "' can not inquire variable dimension count. ";
    });
    return n;
}

std::int32_t NcConverter::InqVarDimIds(std::int32_t varid, std::int32_t dim) {
    const std::int32_t ndims = InqVarDimCount(varid);
    // netCDF allows at most NC_MAX_VAR_DIMS; the heap serves anything more.
    int fixed[NC_MAX_VAR_DIMS];
    std::vector<int> more;
    int* ids = fixed;
    if (ndims > NC_MAX_VAR_DIMS) {
        more.resize(static_cast<std::size_t>(ndims));
        ids = more.data();
    }
    check_err(nc_inq_vardimid(ncid, varid, ids), MV_SITE("InqVarDimIds"),
              [&] { return "varid '" + Str(varid) + "' can not inquire variable dimension id. "; });
    if (dim < 0 || dim >= ndims) {
        RaiseNative("varid '" + Str(varid) + "' has no dimension at position '" + Str(dim) + "'.",
                    MV_FUNC("InqVarDimIds"), __LINE__);
    }
    return ids[dim];
}

std::int32_t NcConverter::InqVarAttCount(std::int32_t varid) {
    int n = 0;
    check_err(nc_inq_varnatts(ncid, varid, &n), MV_SITE("InqVarAttCount"), [&] {
        return "varid '" + Str(varid) + "' can not inquire variable attribute count. ";
    });
    return n;
}

std::string NcConverter::InqVarAttName(std::int32_t varid, std::int32_t attid) {
    char* const name = NameStorage();
    check_err(nc_inq_attname(ncid, varid, attid, name), MV_SITE("InqVarAttName"), [&] {
        return "variable '" + Str(varid) + "' attribute '" + Str(attid) +
               "' can not inquire attribute name.";
    });
    return text::FromProcessNarrow(name);
}

std::int32_t NcConverter::InqVarAttType(std::int32_t varid, const std::string& name) {
    const text::NarrowName narrow(name, text::NarrowName::Rule::Thread);
    nc_type type = NC_NAT;
    check_err(nc_inq_atttype(ncid, varid, narrow.c_str(), &type), MV_SITE("InqVarAttType"), [&] {
        return "variable '" + Str(varid) + "' attribute '" + name +
               "' can not inquire attribute type.";
    });
    return type;
}

// ---- Attribute reads ------------------------------------------------------

namespace {
std::string AttSentence(std::int32_t varid, const std::string& name) {
    return "variable '" + Str(varid) + "' attribute '" + name + "' can not inquire attribute.";
}
}  // namespace

// netCDF writes every value of an attribute, so the length is asked first
// and the storage holds them all.
template <class T>
std::vector<T> NcConverter::GetVarAttArrayAs(std::int32_t varid, const std::string& name,
                                             const char* func) {
    const text::NarrowName narrow(name, text::NarrowName::Rule::Process);
    const auto sentence = [&] { return AttSentence(varid, name); };
    nc_type type = NC_NAT;
    std::size_t len = 0;
    check_err(nc_inq_att(ncid, varid, narrow.c_str(), &type, &len), kFile, func, __LINE__,
              sentence);
    check_err(NumericReadStatus(type), kFile, func, __LINE__, sentence);
    if (len > static_cast<std::size_t>(INT32_MAX) / sizeof(T)) {
        RaiseMalloc(static_cast<std::int64_t>(len) * static_cast<std::int64_t>(sizeof(T)),
                    MV_FUNC("Malloc"), __LINE__);
    }
    std::vector<T> values = NewArray<T>(len, len * sizeof(T));
    T none{};
    check_err(NcIo<T>::GetAtt(ncid, varid, narrow.c_str(), len != 0 ? values.data() : &none), kFile,
              func, __LINE__, sentence);
    return values;
}

template <class T>
T NcConverter::GetVarAttAs(std::int32_t varid, const std::string& name, const char* func) {
    const text::NarrowName narrow(name, text::NarrowName::Rule::Process);
    const auto sentence = [&] { return AttSentence(varid, name); };
    nc_type type = NC_NAT;
    std::size_t len = 0;
    check_err(nc_inq_att(ncid, varid, narrow.c_str(), &type, &len), kFile, func, __LINE__,
              sentence);
    check_err(NumericReadStatus(type), kFile, func, __LINE__, sentence);
    if (len == 1) {
        T value{};
        check_err(NcIo<T>::GetAtt(ncid, varid, narrow.c_str(), &value), kFile, func, __LINE__,
                  sentence);
        return value;
    }
    if (len == 0) {
        RaiseNative("variable '" + Str(varid) + "' attribute '" + name + "' has no value.", func,
                    __LINE__);
    }
    return GetVarAttArrayAs<T>(varid, name, func).front();
}

#define MV_ATT_READS(T, Name)                                                        \
    T NcConverter::GetVarAtt##Name(std::int32_t varid, const std::string& name) {    \
        return GetVarAttAs<T>(varid, name, MV_FUNC("GetVarAtt" #Name));              \
    }                                                                                \
    std::vector<T> NcConverter::GetVarAtt##Name##Array(std::int32_t varid,           \
                                                       const std::string& name) {    \
        return GetVarAttArrayAs<T>(varid, name, MV_FUNC("GetVarAtt" #Name "Array")); \
    }
MV_ATT_READS(std::int8_t, Byte)
MV_ATT_READS(std::uint8_t, UByte)
MV_ATT_READS(std::int16_t, Short)
MV_ATT_READS(std::uint16_t, UShort)
MV_ATT_READS(std::int32_t, Int)
MV_ATT_READS(std::uint32_t, UInt)
MV_ATT_READS(std::int64_t, Int64)
MV_ATT_READS(std::uint64_t, UInt64)
MV_ATT_READS(float, Float)
MV_ATT_READS(double, Double)
#undef MV_ATT_READS

// netCDF fills the returned string itself; it is rebuilt only when the bytes
// are not valid UTF-8.
std::string NcConverter::ReadAttText(std::int32_t varid, const std::string& name,
                                     const char* func) {
    const text::NarrowName narrow(name, text::NarrowName::Rule::Process);
    std::size_t len = 0;
    check_err(nc_inq_attlen(ncid, varid, narrow.c_str(), &len), kFile, func, __LINE__, [&] {
        return "variable '" + Str(varid) + "' attribute '" + name +
               "' can not inquire attribute length.";
    });
    if (len > static_cast<std::size_t>(INT32_MAX) || detail::AllocShouldFail(len)) {
        RaiseMalloc(static_cast<std::int64_t>(len), MV_FUNC("Malloc"), __LINE__);
    }
    std::string value;
    try {
        value.resize(len);
    } catch (const std::bad_alloc&) {
        RaiseMalloc(static_cast<std::int64_t>(len), MV_FUNC("Malloc"), __LINE__);
    }
    check_err(nc_get_att_text(ncid, varid, narrow.c_str(), value.data()), kFile, func, __LINE__,
              [&] { return AttSentence(varid, name); });
    if (text::ValidUtf8Prefix(value.data(), len) == len) return value;
    return text::DecodeUtf8(value.data(), len);
}

std::string NcConverter::GetVarAttString(std::int32_t varid, const std::string& name) {
    return ReadAttText(varid, name, MV_FUNC("GetVarAttString"));
}

std::string NcConverter::GetGlobalAttString(const std::string& name) {
    return GetVarAttString(NC_GLOBAL, name);
}

std::vector<std::string> NcConverter::GetVarAttStrings(std::int32_t varid,
                                                       const std::string& name) {
    const char* func = MV_FUNC("GetVarAttStrings");
    const text::NarrowName narrow(name, text::NarrowName::Rule::Process);
    const auto sentence = [&] { return AttSentence(varid, name); };
    nc_type type = NC_NAT;
    std::size_t len = 0;
    check_err(nc_inq_att(ncid, varid, narrow.c_str(), &type, &len), kFile, func, __LINE__,
              sentence);
    std::vector<std::string> result;
    if (type == NC_CHAR) {
        result.push_back(ReadAttText(varid, name, func));
        return result;
    }
    // netCDF refuses text reads of every other type with NC_ECHAR.
    if (type != NC_STRING) check_err(NC_ECHAR, kFile, func, __LINE__, sentence);
    if (len > static_cast<std::size_t>(INT32_MAX) / sizeof(char*)) {
        RaiseMalloc(static_cast<std::int64_t>(len * sizeof(char*)), MV_FUNC("Malloc"), __LINE__);
    }
    NcStrings strings;
    strings.ptrs = NewArray<char*>(len, len * sizeof(char*));
    check_err(nc_get_att_string(ncid, varid, narrow.c_str(), strings.ptrs.data()), kFile, func,
              __LINE__, sentence);
    result.reserve(len);
    for (const char* s : strings.ptrs) {
        result.push_back(s == nullptr ? std::string() : text::DecodeUtf8(s, std::strlen(s)));
    }
    return result;
}

// ---- Section reads --------------------------------------------------------

template <class T>
std::vector<T> NcConverter::GetVaraAs(std::int32_t varid, ArrayView<std::int32_t> startset,
                                      ArrayView<std::int32_t> countset, const char* func) {
    const CBuffer<std::size_t> start = ToUnmanagedSizeArray(startset);
    const CBuffer<std::size_t> count = ToUnmanagedSizeArray(countset);
    const ElementCount n = CountElements(countset);
    const std::size_t bytes =
        Malloc(static_cast<std::int32_t>(sizeof(T)), n.wrapped, n.exact, n.overflow);
    CheckSets(varid, startset.size(), countset.size(), func, true);
    std::vector<T> values = NewArray<T>(static_cast<std::size_t>(n.wrapped), bytes);
    // netCDF transfers the product of the counts as its size type sees them;
    // negative entries (whose product may still be positive) would make it
    // write past the array.
    std::uint64_t transfer = 0;
    if (!NcElements(countset, transfer) || transfer != values.size()) {
        RaiseNative("variable '" + Str(varid) + "' count set has a negative entry.", func,
                    __LINE__);
    }
    const auto sentence = [&] { return "variable '" + Str(varid) + "' can not get values."; };
    check_err(StartStatus(startset), kFile, func, __LINE__, sentence);
    SizeChunkCacheOnce(varid, start.get(), count.get());
    T none{};
    T* const into = values.empty() ? &none : values.data();
    check_err(NcIo<T>::GetVara(ncid, varid, start.get(), count.get(), into), kFile, func, __LINE__,
              sentence);
    return values;
}

template <class T>
void NcConverter::GetVaraInto(std::int32_t varid, ArrayView<std::int32_t> startset,
                              ArrayView<std::int32_t> countset, std::span<T> out,
                              const char* func) {
    const CBuffer<std::size_t> start = ToUnmanagedSizeArray(startset);
    const CBuffer<std::size_t> count = ToUnmanagedSizeArray(countset);
    CheckSets(varid, startset.size(), countset.size(), func, true);
    std::uint64_t transfer = 0;
    if (!NcElements(countset, transfer) || transfer > out.size()) {
        RaiseNative("variable '" + Str(varid) + "' section holds more values than the " +
                        std::to_string(out.size()) + " of the buffer.",
                    func, __LINE__);
    }
    const auto sentence = [&] { return "variable '" + Str(varid) + "' can not get values."; };
    check_err(StartStatus(startset), kFile, func, __LINE__, sentence);
    SizeChunkCacheOnce(varid, start.get(), count.get());
    T none{};
    T* const into = out.empty() ? &none : out.data();
    check_err(NcIo<T>::GetVara(ncid, varid, start.get(), count.get(), into), kFile, func, __LINE__,
              sentence);
}

#define MV_VARA_READS(T, Name)                                                                    \
    std::vector<T> NcConverter::GetVara##Name(                                                    \
        std::int32_t varid, ArrayView<std::int32_t> startset, ArrayView<std::int32_t> countset) { \
        return GetVaraAs<T>(varid, startset, countset, MV_FUNC("GetVara" #Name));                 \
    }                                                                                             \
    void NcConverter::GetVara##Name(std::int32_t varid, ArrayView<std::int32_t> startset,         \
                                    ArrayView<std::int32_t> countset, std::span<T> out) {         \
        GetVaraInto<T>(varid, startset, countset, out, MV_FUNC("GetVara" #Name));                 \
    }
MV_VARA_READS(std::int8_t, Byte)
MV_VARA_READS(std::uint8_t, UByte)
MV_VARA_READS(std::int16_t, Short)
MV_VARA_READS(std::uint16_t, UShort)
MV_VARA_READS(std::int32_t, Int)
MV_VARA_READS(std::uint32_t, UInt)
MV_VARA_READS(std::int64_t, Int64)
MV_VARA_READS(std::uint64_t, UInt64)
MV_VARA_READS(float, Float)
MV_VARA_READS(double, Double)
#undef MV_VARA_READS

// ---- Definitions ----------------------------------------------------------

void NcConverter::DefDim(const std::string& dimname, std::int32_t len) {
    check_err(NameStatus(dimname), MV_SITE("DefDim"));
    const CBuffer<char> name = ToUtf8(dimname);
    int id = 0;
    // The length is sign-extended (or taken as unsigned in 32 bits): -1 is
    // the largest size, 0 the unlimited dimension.
    check_err(nc_def_dim(ncid, name.get(), static_cast<std::size_t>(len), &id), MV_SITE("DefDim"));
    if (!dimension_ids) dimension_ids.emplace();
    if (!dimension_ids->emplace(dimname, id).second) {
        throw std::invalid_argument("dimension name \"" + dimname + "\" is already registered");
    }
}

void NcConverter::DefVar(const std::string& varname, NcType type, ArrayView<std::string> dims) {
    check_err(NameStatus(varname), MV_SITE("DefVar"));
    const CBuffer<char> name = ToUtf8(varname);
    const CBuffer<std::int32_t> ids = NamesToIds(dims, dimension_ids);
    int id = 0;
    check_err(nc_def_var(ncid, name.get(), static_cast<nc_type>(type),
                         static_cast<int>(dims.size()), ids.get(), &id),
              MV_SITE("DefVar"));
    if (!variable_ids) variable_ids.emplace();
    if (!variable_ids->emplace(varname, id).second) {
        throw std::invalid_argument("variable name \"" + varname + "\" is already registered");
    }
}

void NcConverter::EndDef() { check_err(nc_enddef(ncid), MV_SITE("EndDef")); }

void NcConverter::Sync() { check_err(nc_sync(ncid), MV_SITE("Sync")); }

// ---- Attribute writes -----------------------------------------------------

template <class T>
void NcConverter::PutAttAs(const std::string& varname, const std::string& attname,
                           ArrayView<T> value, std::int32_t type, const char* func) {
    const std::int32_t varid = GetId(varname, variable_ids);
    check_err(NameStatus(attname), kFile, func, __LINE__);
    const CBuffer<char> name = ToUtf8(attname);
    if (value.empty()) throw std::out_of_range("attribute \"" + attname + "\" has no values");
    check_err(PutAtt(ncid, varid, name.get(), type, value.size(), value.data()), kFile, func,
              __LINE__);
}

void NcConverter::PutAttShort(const std::string& varname, const std::string& attname,
                              ArrayView<std::int16_t> value) {
    PutAttAs(varname, attname, value, NC_SHORT, MV_FUNC("PutAttShort"));
}

void NcConverter::PutAttInt(const std::string& varname, const std::string& attname,
                            ArrayView<std::int32_t> value) {
    PutAttAs(varname, attname, value, NC_INT, MV_FUNC("PutAttInt"));
}

void NcConverter::PutAttFloat(const std::string& varname, const std::string& attname,
                              ArrayView<float> value) {
    PutAttAs(varname, attname, value, NC_FLOAT, MV_FUNC("PutAttFloat"));
}

void NcConverter::PutAttDouble(const std::string& varname, const std::string& attname,
                               ArrayView<double> value) {
    PutAttAs(varname, attname, value, NC_DOUBLE, MV_FUNC("PutAttDouble"));
}

void NcConverter::PutAttText(const std::string& varname, const std::string& attname,
                             std::string_view value) {
    const std::int32_t varid = GetId(varname, variable_ids);
    check_err(NameStatus(attname), MV_SITE("PutAttText"));
    const CBuffer<char> name = ToUtf8(attname);
    // Text is stored as valid UTF-8: bytes that are not (the counterpart of a
    // lone surrogate) become U+FFFD, so the text reads back as written.
    std::string repaired;
    if (text::ValidUtf8Prefix(value.data(), value.size()) != value.size()) {
        repaired = text::DecodeUtf8(value.data(), value.size());
        value = repaired;
    }
    const CBuffer<char> bytes = ToUnmanagedCharArray(value);
    check_err(nc_put_att_text(ncid, varid, name.get(), value.size(), bytes.get()),
              MV_SITE("PutAttText"));
}

// ---- Section writes -------------------------------------------------------

template <class T>
void NcConverter::PutVaraAs(const std::string& varname, ArrayView<std::int32_t> startset,
                            ArrayView<std::int32_t> countset, ArrayView<T> values,
                            const char* func) {
    const std::int32_t varid = GetId(varname, variable_ids);
    if (values.empty()) throw std::out_of_range("no values to write to \"" + varname + "\"");
    const CBuffer<std::size_t> start = ToUnmanagedSizeArray(startset);
    const CBuffer<std::size_t> count = ToUnmanagedSizeArray(countset);
    CheckSets(varid, startset.size(), countset.size(), func, false);
    std::uint64_t needed = 0;
    if (!NcElements(countset, needed) || needed > values.size()) {
        RaiseNative("variable \"" + varname + "\" section needs more values than the " +
                        std::to_string(values.size()) + " given.",
                    func, __LINE__);
    }
    check_err(StartStatus(startset), kFile, func, __LINE__);
    check_err(PutVara(ncid, varid, start.get(), count.get(), values.data()), kFile, func, __LINE__);
}

void NcConverter::PutVaraInt(const std::string& varname, ArrayView<std::int32_t> startset,
                             ArrayView<std::int32_t> countset, ArrayView<std::int32_t> values) {
    PutVaraAs(varname, startset, countset, values, MV_FUNC("PutVaraInt"));
}

void NcConverter::PutVaraShort(const std::string& varname, ArrayView<std::int32_t> startset,
                               ArrayView<std::int32_t> countset, ArrayView<std::int16_t> values) {
    PutVaraAs(varname, startset, countset, values, MV_FUNC("PutVaraShort"));
}

}  // namespace Morvane
