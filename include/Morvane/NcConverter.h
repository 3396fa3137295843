// Morvane: one object per netCDF file.
#pragma once

#if __cplusplus < 202002L
#error "Morvane needs C++20"
#endif

#include <Morvane/NcException.h>

// The parallel flavor (Morvane::MorvaneMpi, libMorvaneMpi64) defines
// MORVANE_MPI to 1 and brings MPI's C interface.
#if defined(MORVANE_MPI) && MORVANE_MPI == 1
// MPI's C interface only: the C++ bindings (removed from MPI 3) would need a
// library of their own.
#ifndef OMPI_SKIP_MPICXX
#define OMPI_SKIP_MPICXX 1
#endif
#ifndef MPICH_SKIP_MPICXX
#define MPICH_SKIP_MPICXX 1
#endif
#include <mpi.h>
#endif

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <unordered_map>
#include <variant>
#include <vector>

namespace Morvane {

/// A read-only view of contiguous values, taken by every array parameter.
///
/// Binds to a braced list (`{0, 0}`, `{"y", "x"}`), a `std::vector`, a
/// `std::array`, a `std::span<const T>` or a pointer and a size, without a
/// copy. Like `std::span` it does not own the values: it is meant for
/// parameters, not to be stored.
template <class T>
class ArrayView {
public:
    /// An empty view.
    constexpr ArrayView() noexcept = default;
    // A braced list lives until the end of the call it is written in, which
    // is all a parameter needs.
    /// Views the values of a braced list.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
#endif
    constexpr ArrayView(std::initializer_list<T> values) noexcept
        : data_(values.begin()), size_(values.size()) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    /// Views a contiguous range of `T`: `std::vector`, `std::array`, `std::span`.
    template <class R>
        requires(std::ranges::contiguous_range<R>&& std::ranges::sized_range<R>&&
                     std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<R>>, T> &&
                 !std::is_same_v<std::remove_cvref_t<R>, ArrayView>)
    // Implicit, like std::span's; the constraint keeps ArrayView itself out,
    // so the copy and move constructors stay in charge of it.
    // NOLINTNEXTLINE(google-explicit-constructor,bugprone-forwarding-reference-overload)
    constexpr ArrayView(R&& values) noexcept
        : data_(std::ranges::data(values)), size_(std::ranges::size(values)) {}
    /// Views `size` values from `data`.
    constexpr ArrayView(const T* data, std::size_t size) noexcept : data_(data), size_(size) {}

    /// The first value (nullptr for an empty view).
    constexpr const T* data() const noexcept { return data_; }
    /// Number of values.
    constexpr std::size_t size() const noexcept { return size_; }
    /// True for no values.
    constexpr bool empty() const noexcept { return size_ == 0; }
    /// The first value, where iteration starts.
    constexpr const T* begin() const noexcept { return data_; }
    /// Past the last value, where iteration ends.
    constexpr const T* end() const noexcept { return data_ + size_; }
    /// Value `i` (unchecked).
    constexpr const T& operator[](std::size_t i) const noexcept { return data_[i]; }

private:
    const T* data_ = nullptr;
    std::size_t size_ = 0;
};

/// The formats a file is created in: netCDF's format codes, as
/// `nc_inq_format` reports them.
enum class NcFormat : std::int32_t {
    CLASSIC = 1,          ///< NC_FORMAT_CLASSIC, the original netCDF-3 format
    OFFSET64 = 2,         ///< NC_FORMAT_64BIT_OFFSET, netCDF-3 with 64-bit offsets
    NETCDF4 = 3,          ///< NC_FORMAT_NETCDF4, HDF5-based with the enhanced model
    NETCDF4_CLASSIC = 4,  ///< NC_FORMAT_NETCDF4_CLASSIC, HDF5-based, classic model
    CDF5 = 5,             ///< NC_FORMAT_CDF5, netCDF-3 with 64-bit data
};

// ---- Storage: how a variable is kept (quantization, filters, chunks) -------

/// Lossy quantization of float and double variables: netCDF's codes.
enum class NcQuantize : std::int32_t {
    NONE = 0,        ///< no quantization
    BITGROOM = 1,    ///< BitGroom, `digits` significant decimal digits
    GRANULARBR = 2,  ///< Granular BitRound, `digits` significant decimal digits
    BITROUND = 3,    ///< BitRound, `digits` significant bits
};

/// A variable's quantization, as `InqVarQuantize` reports it.
struct NcQuantization {
    NcQuantize mode = NcQuantize::NONE;  ///< NONE when not quantized
    std::int32_t digits = 0;             ///< decimal digits, or bits for BITROUND
};

/// A variable's deflation, as `InqVarDeflate` reports it.
struct NcDeflate {
    bool shuffle = false;    ///< the shuffle filter runs before deflate
    bool deflate = false;    ///< deflated
    std::int32_t level = 0;  ///< 1 to 9 when deflated
};

/// How a variable's data is laid out: netCDF's codes.
enum class NcStorage : std::int32_t {
    CHUNKED = 0,     ///< NC_CHUNKED, in chunks
    CONTIGUOUS = 1,  ///< NC_CONTIGUOUS, one block
    COMPACT = 2,     ///< NC_COMPACT, in the object header
};

/// A variable's layout, as `InqVarChunking` reports it.
struct NcChunking {
    NcStorage storage = NcStorage::CONTIGUOUS;  ///< how the data is laid out
    std::vector<std::int64_t> sizes;  ///< one chunk size per dimension when CHUNKED, else empty
};

/// One filter of a variable's pipeline, as `InqVarFilters` reports it.
struct NcFilter {
    std::uint32_t id = 0;  ///< HDF5's filter id (1 deflate, 2 shuffle, 3 fletcher32, 4 szip ...)
    std::vector<std::uint32_t> params;  ///< the filter's parameters as stored
};

/// A variable's byte order: netCDF's codes.
enum class NcEndian : std::int32_t {
    NATIVE = 0,  ///< NC_ENDIAN_NATIVE
    LITTLE = 1,  ///< NC_ENDIAN_LITTLE
    BIG = 2,     ///< NC_ENDIAN_BIG
};

/// A variable's chunk cache, as `InqVarChunkCache` reports it.
struct NcChunkCache {
    std::int64_t bytes = 0;  ///< size of the cache
    std::int64_t slots = 0;  ///< hash slots (chunks it can hold apart)
    float preemption = 0;    ///< 0 to 1: how readily fully read chunks are evicted
};
/// The process-wide lock around netCDF.
///
/// Every netCDF call the library makes holds it, for that call only (a
/// section read holds it for netCDF's read, not for the library's own checks
/// and conversions; a compression holds it while it starts the copy utility,
/// not while the utility runs). netCDF is not thread-safe: code that calls
/// netCDF (or HDF5) directly in a process that uses the library takes this
/// lock around those calls. It is recursive, so such code may call the
/// library while it holds it. The first call on a thread turns HDF5's
/// automatic error printing off on that thread.
MORVANE_API std::recursive_mutex& NetcdfLock();

class NcGroup;
struct NcDescription;

/// Whether a variable is filled, and its fill value (`NcConverter::InqVarFill`).
struct NcFill {
    bool filled;   ///< netCDF writes the fill value where nothing was written
    double value;  ///< the `_FillValue` attribute's value, else netCDF's default for the type
};

/// Creates, reads and writes one netCDF file.
///
/// Writing is addressed by name (the dimensions and variables this object
/// defined since its last `Create`); reading is addressed by the ids netCDF
/// gives out. Every failure is an `NcException`; the few standard exceptions
/// that pass through are named at each operation. Objects on different
/// threads are safe to use at once (every netCDF call holds `NetcdfLock()`);
/// one object serves one thread at a time.
class MORVANE_API NcConverter {
public:
    /// The variable types that `DefVar` names: netCDF's atomic type codes.
    /// `DefVar` passes the value to netCDF unchecked, so netCDF judges any
    /// other value put into an `NcType`.
    enum class NcType : std::int32_t {
        BYTE = 1,     ///< NC_BYTE, signed 8-bit
        CHAR = 2,     ///< NC_CHAR, text bytes
        SHORT = 3,    ///< NC_SHORT, signed 16-bit
        INT = 4,      ///< NC_INT, signed 32-bit
        FLOAT = 5,    ///< NC_FLOAT, 32-bit floating point
        DOUBLE = 6,   ///< NC_DOUBLE, 64-bit floating point
        UBYTE = 7,    ///< NC_UBYTE, unsigned 8-bit
        USHORT = 8,   ///< NC_USHORT, unsigned 16-bit
        UINT = 9,     ///< NC_UINT, unsigned 32-bit
        INT64 = 10,   ///< NC_INT64, signed 64-bit
        UINT64 = 11,  ///< NC_UINT64, unsigned 64-bit
        STRING = 12,  ///< NC_STRING, variable-length UTF-8 strings
    };
    /// The file formats (`Morvane::NcFormat`), also by this class's name.
    using NcFormat = Morvane::NcFormat;
    /// `Morvane::NcQuantize`, also by this class's name.
    using NcQuantize = Morvane::NcQuantize;
    /// `Morvane::NcQuantization`, also by this class's name.
    using NcQuantization = Morvane::NcQuantization;
    /// `Morvane::NcDeflate`, also by this class's name.
    using NcDeflate = Morvane::NcDeflate;
    /// `Morvane::NcStorage`, also by this class's name.
    using NcStorage = Morvane::NcStorage;
    /// `Morvane::NcChunking`, also by this class's name.
    using NcChunking = Morvane::NcChunking;
    /// `Morvane::NcFilter`, also by this class's name.
    using NcFilter = Morvane::NcFilter;
    /// `Morvane::NcEndian`, also by this class's name.
    using NcEndian = Morvane::NcEndian;
    /// `Morvane::NcChunkCache`, also by this class's name.
    using NcChunkCache = Morvane::NcChunkCache;

    /// The reserved variable name for the file's global attributes.
    static const std::string NcGlobal;  // "GlobalAttribute"
    /// The copy utility that compression runs: a program (found through
    /// `PATH` unless it is a path), optionally with leading arguments, that
    /// `/bin/sh` `exec`s. Shell text inserted as it stands: never build it
    /// from untrusted input.
    std::string NcCopyPath = "nccopy";
    /// The utility's deflation option without its dash ("d9" runs `-d9`);
    /// shell text inserted as it stands, so "d5 -s" adds an option: never
    /// build it from untrusted input.
    std::string DeflationLevel = "d9";

    /// @name Construction, copying and moving
    /// One object owns one file: it can be moved, not copied.
    /// @{

    /// An object that holds no file: `Create` or `Open` gives it one.
    NcConverter();
    /// Closes a file still held (no compression; errors are swallowed).
    ~NcConverter();
    /// Not copyable: one object owns one file.
    NcConverter(const NcConverter&) = delete;
    /// Not copyable: one object owns one file.
    NcConverter& operator=(const NcConverter&) = delete;
    /// The moved-from object holds no file.
    NcConverter(NcConverter&& other) noexcept;
    /// Closes the file this object holds (as the destructor does), then takes
    /// over `other`'s.
    NcConverter& operator=(NcConverter&& other) noexcept;
    /// @}

    /// @name File lifecycle
    /// A file on disk: created or opened, changed in define mode, closed,
    /// compressed.
    /// @{

    /// Creates (or replaces) a netCDF-4 file in define mode and starts fresh
    /// name tables holding only `NcGlobal`.
    /// @throws NcException NC_ERR when netCDF refuses.
    /// @throws std::invalid_argument, before netCDF is called, when the path
    ///         cannot be converted to the thread's narrow character set or
    ///         netCDF would open another path than it names (a backslash
    ///         anywhere; a leading drive letter followed by '/' or nothing).
    void Create(const std::string& path);
    /// `Create` in the given format (`Create(path)` is `NcFormat::NETCDF4`).
    /// Operations a format cannot hold (a group, an `NC_STRING`, deflation in
    /// a classic file) get netCDF's status.
    /// @throws NcException NC_ERR when netCDF refuses, NC_EINVAL for a value
    ///         that is no `NcFormat`; std::invalid_argument as for `Create`.
    void Create(const std::string& path, NcFormat format);
    /// `Create(path, format)` that refuses an existing file: NC_ERR
    /// NC_EEXIST, the file untouched.
    void CreateNew(const std::string& path, NcFormat format);
    /// Opens an existing file read-only. The name tables are kept. Objects
    /// that open the same netCDF-4 file read-only share its netCDF handle; the
    /// last of them to let go closes it.
    /// @throws NcException NC_ERR when netCDF refuses; std::invalid_argument
    ///         as for `Create`.
    void Open(const std::string& path);
    /// Opens an existing file for writing, in data mode, with `Open`'s path
    /// rules; a failed call changes only the path. The name tables start
    /// afresh from the file: `NcGlobal` and every dimension and variable of
    /// the root group under its name. Writes past the end of an unlimited
    /// dimension append.
    /// @throws NcException NC_ERR when netCDF refuses (a read-only file
    ///         included); std::invalid_argument as for `Create`.
    void OpenForWrite(const std::string& path);
    /// Back into define mode (`nc_redef`), where definitions and attribute
    /// writes add to an open file; `EndDef` leaves it.
    /// @throws NcException NC_ERR when netCDF refuses (already in define
    ///         mode, a read-only file).
    void ReDef();
    /// The open file's format.
    /// @throws NcException NC_ERR when netCDF refuses (no file).
    NcFormat InqFormat();
    /// Closes the file, if one is held, and compresses it when `isCompress`.
    /// The object holds no file afterwards, also when netCDF's close failed
    /// (netCDF cannot close such a file again).
    /// @throws NcException NC_ERR from netCDF (then nothing is compressed);
    ///         errors of `Compress`.
    void Close(bool isCompress);
    /// Rewrites the closed file at the last `Create`/`Open` path with the copy
    /// utility (`exec NcCopyPath -DeflationLevel "$1" "$2"` through
    /// `/bin/sh -c`). The utility reads the file checked through its
    /// descriptor 4 (`/proc/self/fd/4`) and writes the copy into a private
    /// directory (mode 0700) beside the file, its descriptor 3; only
    /// a complete copy, given the file's owner, group, mode and extended
    /// attributes and flushed, is renamed over the file, and only while the
    /// file is unchanged. No failure loses the data; nothing beside the file
    /// is deleted. A symlinked path is compressed where it points.
    /// @throws NcException MANAGE_ERR when the command writes to its error
    ///         stream, exits non-zero, is killed or writes no regular file.
    /// @throws std::invalid_argument when no path was ever given, the file is
    ///         still open (`ncid` not 0), or the path holds a NUL or had no
    ///         narrow form.
    /// @throws std::filesystem::filesystem_error (path1(): the path as given)
    ///         when the path is a URL (ENOTSUP) or no regular file (ENOENT,
    ///         ELOOP, EISDIR, EINVAL), an object of this process holds the file
    ///         open for writing (EBUSY), the copy could not get the file's owner
    ///         and group (EPERM), its name is too long (ENAMETOOLONG), the
    ///         file changed meanwhile (ECANCELED), or the file system refuses.
    /// @throws std::system_error when the command cannot be started.
    void Compress();
    /// @}

    /// @name Files in memory
    /// A netCDF file held in memory instead of on disk.
    /// @{

    /// Opens the netCDF image `bytes` (any format netCDF reads) read-only;
    /// `name` only names it (netCDF's messages, `Compress`'s error). netCDF
    /// reads the caller's buffer in place: it must stay alive and unchanged
    /// until the file is closed. netCDF 4.9.0 cannot modify a netCDF-4 image
    /// opened from memory (NC_ECANTWRITE), so there is no writing form.
    /// @throws NcException NC_ERR when netCDF refuses (no netCDF image:
    ///         NC_ENOTNC; no bytes: NC_EINVAL).
    void OpenMemory(const std::string& name, std::span<const std::byte> bytes);
    /// Creates a file that exists only in memory, in `format`, in define mode,
    /// with fresh name tables as `Create` starts them; `CloseToMemory`
    /// returns its bytes, `Close` discards it.
    /// @throws NcException NC_ERR when netCDF refuses, NC_EINVAL for a value
    ///         that is no `NcFormat`.
    void CreateInMemory(const std::string& name, NcFormat format);
    /// Closes the file and returns its bytes: a whole netCDF file, for
    /// `OpenMemory`, a disk or any netCDF reader.
    /// @throws NcException NC_ERR when netCDF refuses (no file: NC_EBADID),
    ///         and NC_EINMEMORY, before anything is done, for a file that is
    ///         not in memory (netCDF would close it and return nothing);
    ///         NATIVE_ERR "can not malloc {0}." when the bytes cannot be
    ///         copied: the file is closed then, and the next `CloseToMemory`
    ///         (with no file held) returns them (those of `OpenMemory` are
    ///         the caller's own).
    std::vector<std::byte> CloseToMemory();
    /// @}

#if defined(MORVANE_MPI) && MORVANE_MPI == 1
    /// @name Parallel files (the MPI flavor only)
    /// Every process of `comm` makes these calls together, as it makes every
    /// definition (netCDF's rule); section reads and writes are each
    /// process's own. The path rules of `Create` and `Open` hold on every
    /// process before netCDF is called.
    /// @{

    /// Creates (or replaces) a netCDF-4 file that every process of `comm`
    /// writes, in define mode, with fresh name tables (as `Create`).
    /// @throws NcException NC_ERR when netCDF refuses.
    /// @throws std::invalid_argument as for `Create`.
    void CreatePar(const std::string& path, MPI_Comm comm, MPI_Info info);
    /// `CreatePar` in `format`: the netCDF-4 formats; CDF5 and the classic
    /// formats only where netCDF was built with PnetCDF (else netCDF's
    /// NC_ENOTBUILT).
    void CreatePar(const std::string& path, NcFormat format, MPI_Comm comm, MPI_Info info);
    /// Opens an existing file read-only on every process of `comm`. The name
    /// tables are kept (as `Open`).
    /// @throws NcException NC_ERR when netCDF refuses, and before netCDF is
    ///         called with the statuses the serial `Open` gives (a missing
    ///         file: ENOENT; no netCDF file: NC_ENOTNC).
    void OpenPar(const std::string& path, MPI_Comm comm, MPI_Info info);
    /// Opens an existing file for writing on every process of `comm`, in
    /// data mode, with the name tables taken from the file (as
    /// `OpenForWrite`): `ReDef`, definitions and writes are then collective
    /// as after `CreatePar`.
    /// @throws NcException as `OpenPar`.
    void OpenParForWrite(const std::string& path, MPI_Comm comm, MPI_Info info);
    /// Makes the access of variable `varname` collective (true) or
    /// independent (false). netCDF's default is independent, except for
    /// filtered (deflated) variables, which it makes collective and keeps so.
    /// @throws NcException NATIVE_ERR for an unknown name; NC_ERR when netCDF
    ///         refuses.
    void VarParAccess(const std::string& varname, bool collective);
    /// @}

#endif
    /// @name Inquiry (by id)
    /// What the file holds, addressed by the ids netCDF gives out.
    /// @{

    /// Number of dimensions in the file.
    std::int32_t InqDimCount();
    /// Name of dimension `dimid` (at most 256 bytes, as netCDF keeps it).
    /// The name inquiries share one storage of 64 KiB + 1 bytes per object,
    /// made on the first of them and carried by moves.
    /// @throws NcException NATIVE_ERR "can not malloc 65537." when that
    ///         storage cannot be made; NC_ERR when netCDF refuses.
    std::string InqDimName(std::int32_t dimid);
    /// Length of dimension `dimid` (current records for the unlimited one),
    /// as its low 32 bits.
    std::int32_t InqDimLen(std::int32_t dimid);
    /// The whole length of dimension `dimid`.
    std::int64_t InqDimLength(std::int32_t dimid);
    /// Ids of the unlimited dimensions defined in the group, as netCDF
    /// orders them (netCDF-4 files may have several, classic ones one).
    std::vector<std::int32_t> InqUnlimDims();
    /// Ids of the dimensions defined in the group, its parents' left out
    /// (netCDF-4 numbers dimensions across the file, so a group's need not
    /// be 0 to `InqDimCount() - 1`).
    std::vector<std::int32_t> InqDimIds();
    /// True when dimension `dimid` (visible from the group) is unlimited.
    bool InqDimIsUnlimited(std::int32_t dimid);
    /// Number of global attributes.
    std::int32_t InqGlobalAttCount();
    /// Name of global attribute number `attid`, whole however long.
    std::string InqGlobalAttName(std::int32_t attid);
    /// Type code of global attribute `name` (same as `InqVarAttType(-1, name)`).
    std::int32_t InqGlobalAttType(const std::string& name);
    /// Number of variables.
    std::int32_t InqVarCount();
    /// Type code of variable `varid` (netCDF's: 1 byte ... 12 string).
    std::int32_t InqVarType(std::int32_t varid);
    /// Name of variable `varid` (at most 256 bytes, as netCDF keeps it).
    std::string InqVarName(std::int32_t varid);
    /// Number of dimensions of variable `varid` (0 for a scalar).
    std::int32_t InqVarDimCount(std::int32_t varid);
    /// Id of the dimension at position `dim` (from 0) of variable `varid`.
    /// @throws NcException NATIVE_ERR when `dim` is outside the variable's
    ///         dimensions.
    std::int32_t InqVarDimIds(std::int32_t varid, std::int32_t dim);
    /// Number of attributes of variable `varid` (-1: global attributes).
    std::int32_t InqVarAttCount(std::int32_t varid);
    /// Name of attribute number `attid` of variable `varid`, whole however
    /// long.
    std::string InqVarAttName(std::int32_t varid, std::int32_t attid);
    /// Type code of attribute `name` of variable `varid`.
    std::int32_t InqVarAttType(std::int32_t varid, const std::string& name);
    /// @}

    /// @name Finding by name
    /// The names are looked up in the process's narrow character set, as the
    /// attribute reads look them up; a name holding a NUL raises NC_ERR
    /// NC_EBADNAME.
    /// @{

    /// Id of the variable `name`.
    /// @throws NcException NC_ERR when netCDF finds none ("variable '{0}' can
    ///         not inquire variable id.").
    std::int32_t InqVarId(const std::string& name);
    /// Id of the dimension `name`.
    /// @throws NcException NC_ERR when netCDF finds none ("dimension '{0}' can
    ///         not inquire dim id.").
    std::int32_t InqDimId(const std::string& name);
    /// True when variable `varid` (-1: the file) has the attribute `name`.
    /// @throws NcException NC_ERR for any answer of netCDF but "no such
    ///         attribute" (a bad variable id, no file).
    bool HasVarAtt(std::int32_t varid, const std::string& name);
    /// `HasVarAtt(-1, name)`.
    bool HasGlobalAtt(const std::string& name);
    /// @}

    /// @name Attribute reads (by variable id and name)
    /// Variable id -1 addresses the file's global attributes.
    /// @{

    /// One value of a numeric attribute as `std::int8_t`, converted by netCDF.
    /// The first value when the attribute holds several.
    /// @throws NcException NC_ERR when netCDF refuses (no such attribute, a
    ///         text attribute, a value out of range; an attribute of a
    ///         user-defined type gets netCDF's NC_EBADTYPE before netCDF
    ///         reads it); NATIVE_ERR when the attribute holds no value.
    std::int8_t GetVarAttByte(std::int32_t varid, const std::string& name);
    /// One value of a numeric attribute as `std::uint8_t`, converted by netCDF.
    /// @copydetails GetVarAttByte
    std::uint8_t GetVarAttUByte(std::int32_t varid, const std::string& name);
    /// One value of a numeric attribute as `std::int16_t`, converted by netCDF.
    /// @copydetails GetVarAttByte
    std::int16_t GetVarAttShort(std::int32_t varid, const std::string& name);
    /// One value of a numeric attribute as `std::uint16_t`, converted by netCDF.
    /// @copydetails GetVarAttByte
    std::uint16_t GetVarAttUShort(std::int32_t varid, const std::string& name);
    /// One value of a numeric attribute as `std::int32_t`, converted by netCDF.
    /// @copydetails GetVarAttByte
    std::int32_t GetVarAttInt(std::int32_t varid, const std::string& name);
    /// One value of a numeric attribute as `std::uint32_t`, converted by netCDF.
    /// @copydetails GetVarAttByte
    std::uint32_t GetVarAttUInt(std::int32_t varid, const std::string& name);
    /// One value of a numeric attribute as `std::int64_t`, converted by netCDF.
    /// @copydetails GetVarAttByte
    std::int64_t GetVarAttInt64(std::int32_t varid, const std::string& name);
    /// One value of a numeric attribute as `std::uint64_t`, converted by netCDF.
    /// @copydetails GetVarAttByte
    std::uint64_t GetVarAttUInt64(std::int32_t varid, const std::string& name);
    /// One value of a numeric attribute as `float`, converted by netCDF.
    /// @copydetails GetVarAttByte
    float GetVarAttFloat(std::int32_t varid, const std::string& name);
    /// One value of a numeric attribute as `double`, converted by netCDF.
    /// @copydetails GetVarAttByte
    double GetVarAttDouble(std::int32_t varid, const std::string& name);

    /// Every value of a numeric attribute as `std::int8_t`, converted by netCDF.
    /// Empty when the attribute holds none.
    /// @throws NcException NC_ERR when netCDF refuses.
    std::vector<std::int8_t> GetVarAttByteArray(std::int32_t varid, const std::string& name);
    /// Every value of a numeric attribute as `std::uint8_t`, converted by netCDF.
    /// @copydetails GetVarAttByteArray
    std::vector<std::uint8_t> GetVarAttUByteArray(std::int32_t varid, const std::string& name);
    /// Every value of a numeric attribute as `std::int16_t`, converted by netCDF.
    /// @copydetails GetVarAttByteArray
    std::vector<std::int16_t> GetVarAttShortArray(std::int32_t varid, const std::string& name);
    /// Every value of a numeric attribute as `std::uint16_t`, converted by netCDF.
    /// @copydetails GetVarAttByteArray
    std::vector<std::uint16_t> GetVarAttUShortArray(std::int32_t varid, const std::string& name);
    /// Every value of a numeric attribute as `std::int32_t`, converted by netCDF.
    /// @copydetails GetVarAttByteArray
    std::vector<std::int32_t> GetVarAttIntArray(std::int32_t varid, const std::string& name);
    /// Every value of a numeric attribute as `std::uint32_t`, converted by netCDF.
    /// @copydetails GetVarAttByteArray
    std::vector<std::uint32_t> GetVarAttUIntArray(std::int32_t varid, const std::string& name);
    /// Every value of a numeric attribute as `std::int64_t`, converted by netCDF.
    /// @copydetails GetVarAttByteArray
    std::vector<std::int64_t> GetVarAttInt64Array(std::int32_t varid, const std::string& name);
    /// Every value of a numeric attribute as `std::uint64_t`, converted by netCDF.
    /// @copydetails GetVarAttByteArray
    std::vector<std::uint64_t> GetVarAttUInt64Array(std::int32_t varid, const std::string& name);
    /// Every value of a numeric attribute as `float`, converted by netCDF.
    /// @copydetails GetVarAttByteArray
    std::vector<float> GetVarAttFloatArray(std::int32_t varid, const std::string& name);
    /// Every value of a numeric attribute as `double`, converted by netCDF.
    /// @copydetails GetVarAttByteArray
    std::vector<double> GetVarAttDoubleArray(std::int32_t varid, const std::string& name);

    /// A text (`NC_CHAR`) attribute: exactly its bytes as UTF-8, NULs kept,
    /// invalid bytes as U+FFFD.
    /// @throws NcException NC_ERR when netCDF refuses (no such attribute, not
    ///         text; `NC_STRING` attributes are refused too).
    std::string GetVarAttString(std::int32_t varid, const std::string& name);
    /// `GetVarAttString(-1, name)`.
    std::string GetGlobalAttString(const std::string& name);
    /// Every string of an `NC_STRING` attribute, or the one text of an
    /// `NC_CHAR` attribute (as `GetVarAttString` returns it).
    /// @throws NcException NC_ERR for any other type or when netCDF refuses.
    std::vector<std::string> GetVarAttStrings(std::int32_t varid, const std::string& name);
    /// @}

    /// @name Section reads (by variable id)
    /// Rectangular sections: `startset` and `countset` hold one entry per
    /// dimension of the variable, first slowest.
    /// @{

    /// The section `startset`/`countset` of variable `varid` as `std::int8_t`.
    /// netCDF converts the values; the last dimension varies fastest.
    /// @throws NcException NATIVE_ERR when the sets do not match the
    ///         variable's dimensions or the section exceeds 2^31 - 1 bytes;
    ///         NC_ERR when netCDF refuses, and before netCDF is called for a
    ///         start entry below 0 (NC_EINVALCOORDS) or a variable of
    ///         NC_STRING or a user-defined type (NC_EBADTYPE).
    std::vector<std::int8_t> GetVaraByte(std::int32_t varid, ArrayView<std::int32_t> startset,
                                         ArrayView<std::int32_t> countset);
    /// The section `startset`/`countset` of variable `varid` as `std::uint8_t`.
    /// @copydetails GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::uint8_t> GetVaraUByte(std::int32_t varid, ArrayView<std::int32_t> startset,
                                           ArrayView<std::int32_t> countset);
    /// The section `startset`/`countset` of variable `varid` as `std::int16_t`.
    /// @copydetails GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::int16_t> GetVaraShort(std::int32_t varid, ArrayView<std::int32_t> startset,
                                           ArrayView<std::int32_t> countset);
    /// The section `startset`/`countset` of variable `varid` as `std::uint16_t`.
    /// @copydetails GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::uint16_t> GetVaraUShort(std::int32_t varid, ArrayView<std::int32_t> startset,
                                             ArrayView<std::int32_t> countset);
    /// The section `startset`/`countset` of variable `varid` as `std::int32_t`.
    /// @copydetails GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::int32_t> GetVaraInt(std::int32_t varid, ArrayView<std::int32_t> startset,
                                         ArrayView<std::int32_t> countset);
    /// The section `startset`/`countset` of variable `varid` as `std::uint32_t`.
    /// @copydetails GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::uint32_t> GetVaraUInt(std::int32_t varid, ArrayView<std::int32_t> startset,
                                           ArrayView<std::int32_t> countset);
    /// The section `startset`/`countset` of variable `varid` as `std::int64_t`.
    /// @copydetails GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::int64_t> GetVaraInt64(std::int32_t varid, ArrayView<std::int32_t> startset,
                                           ArrayView<std::int32_t> countset);
    /// The section `startset`/`countset` of variable `varid` as `std::uint64_t`.
    /// @copydetails GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::uint64_t> GetVaraUInt64(std::int32_t varid, ArrayView<std::int32_t> startset,
                                             ArrayView<std::int32_t> countset);
    /// The section `startset`/`countset` of variable `varid` as `float`.
    /// @copydetails GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<float> GetVaraFloat(std::int32_t varid, ArrayView<std::int32_t> startset,
                                    ArrayView<std::int32_t> countset);
    /// The section `startset`/`countset` of variable `varid` as `double`.
    /// @copydetails GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<double> GetVaraDouble(std::int32_t varid, ArrayView<std::int32_t> startset,
                                      ArrayView<std::int32_t> countset);

    /// The section of variable `varid` as `std::int8_t`, read into `out`.
    /// As the returning form, into the caller's memory: `out` must hold at
    /// least the section's values; the first ones are filled.
    /// @throws NcException NATIVE_ERR when `out` is too small, plus the
    ///         errors of the returning forms.
    void GetVaraByte(std::int32_t varid, ArrayView<std::int32_t> startset,
                     ArrayView<std::int32_t> countset, std::span<std::int8_t> out);
    /// The section of variable `varid` as `std::uint8_t`, read into `out`.
    /// @copydetails GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::int8_t>)
    void GetVaraUByte(std::int32_t varid, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, std::span<std::uint8_t> out);
    /// The section of variable `varid` as `std::int16_t`, read into `out`.
    /// @copydetails GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::int8_t>)
    void GetVaraShort(std::int32_t varid, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, std::span<std::int16_t> out);
    /// The section of variable `varid` as `std::uint16_t`, read into `out`.
    /// @copydetails GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::int8_t>)
    void GetVaraUShort(std::int32_t varid, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, std::span<std::uint16_t> out);
    /// The section of variable `varid` as `std::int32_t`, read into `out`.
    /// @copydetails GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::int8_t>)
    void GetVaraInt(std::int32_t varid, ArrayView<std::int32_t> startset,
                    ArrayView<std::int32_t> countset, std::span<std::int32_t> out);
    /// The section of variable `varid` as `std::uint32_t`, read into `out`.
    /// @copydetails GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::int8_t>)
    void GetVaraUInt(std::int32_t varid, ArrayView<std::int32_t> startset,
                     ArrayView<std::int32_t> countset, std::span<std::uint32_t> out);
    /// The section of variable `varid` as `std::int64_t`, read into `out`.
    /// @copydetails GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::int8_t>)
    void GetVaraInt64(std::int32_t varid, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, std::span<std::int64_t> out);
    /// The section of variable `varid` as `std::uint64_t`, read into `out`.
    /// @copydetails GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::int8_t>)
    void GetVaraUInt64(std::int32_t varid, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, std::span<std::uint64_t> out);
    /// The section of variable `varid` as `float`, read into `out`.
    /// @copydetails GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::int8_t>)
    void GetVaraFloat(std::int32_t varid, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, std::span<float> out);
    /// The section of variable `varid` as `double`, read into `out`.
    /// @copydetails GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::int8_t>)
    void GetVaraDouble(std::int32_t varid, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, std::span<double> out);

    /// The section of an `NC_CHAR` variable as text: exactly its bytes (the
    /// count product of them) as UTF-8, NULs kept, bytes that are not valid
    /// UTF-8 as U+FFFD.
    /// @throws NcException as the numeric reads; NC_ERR when netCDF refuses
    ///         (a variable of another type: NC_ECHAR).
    std::string GetVaraText(std::int32_t varid, ArrayView<std::int32_t> startset,
                            ArrayView<std::int32_t> countset);
    /// The section of an `NC_STRING` variable, one string per value.
    /// @throws NcException as the numeric reads; NC_ERR NC_EBADTYPE, before
    ///         netCDF reads anything, for a variable of any other type.
    std::vector<std::string> GetVaraStrings(std::int32_t varid, ArrayView<std::int32_t> startset,
                                            ArrayView<std::int32_t> countset);
    /// @}

    /// @name Definitions (by name)
    /// Dimensions and variables, under the names the writes then address;
    /// `EndDef` leaves define mode.
    /// @{

    /// Defines dimension `dimname` of length `len` (0: unlimited). In the
    /// names of definitions and attributes, bytes that are not valid UTF-8
    /// reach netCDF as U+FFFD; the name tables keep the name as passed.
    /// @throws NcException NC_ERR NC_EDIMSIZE for a negative length, before
    ///         netCDF is called; NC_ERR when netCDF refuses.
    void DefDim(const std::string& dimname, std::int32_t len);
    /// Defines variable `varname` of `type` over the named dimensions (first
    /// slowest; none: a scalar).
    /// @throws NcException NATIVE_ERR for a dimension this object did not
    ///         define; NC_ERR when netCDF refuses.
    /// @throws std::invalid_argument when `varname` is already registered
    ///         (the name `NcGlobal` holds), after netCDF defined the variable.
    void DefVar(const std::string& varname, NcType type, ArrayView<std::string> dims);
    /// Deflates variable `varname` as it is written: `level` 1 to 9 deflates,
    /// 0 turns deflation off; `shuffle` as given. Define mode only.
    /// @throws NcException NATIVE_ERR for an unknown name; NC_ERR when netCDF
    ///         refuses (another level, a scalar or an `NC_STRING` variable,
    ///         data mode).
    void DefVarDeflate(const std::string& varname, std::int32_t level, bool shuffle);
    /// Stores variable `varname` in chunks of `chunks` (one size per
    /// dimension). Define mode only.
    /// @throws NcException NATIVE_ERR for an unknown name or a count of sizes
    ///         that is not the variable's dimension count; NC_ERR when netCDF
    ///         refuses (zero or negative sizes, data mode).
    void DefVarChunking(const std::string& varname, ArrayView<std::int32_t> chunks);
    /// Leaves define mode.
    void EndDef();
    /// Flushes the file to disk.
    void Sync();
    /// @}

    /// @name Storage choices and inquiries
    /// How a variable is kept: quantization, filters, chunks, byte order and
    /// chunk cache.
    /// @{

    /// Quantizes float or double variable `varname` as it is written, keeping
    /// `digits` significant decimal digits (`BITGROOM`, `GRANULARBR`; 1 to 7
    /// for float, 1 to 15 for double) or bits (`BITROUND`; 1 to 23 or 1 to
    /// 52); `NONE` turns it off. Lossy: the values lose their other digits,
    /// which then deflate far better. Define mode only.
    /// @throws NcException NATIVE_ERR for an unknown name; NC_ERR when netCDF
    ///         refuses (another type: NC_EINVAL; digits out of range).
    void DefVarQuantize(const std::string& varname, NcQuantize mode, std::int32_t digits);
    /// The quantization of variable `varid` (`NONE` and 0 when there is none).
    NcQuantization InqVarQuantize(std::int32_t varid);
    /// Compresses variable `varname` with szip (`optionsMask` 32 nearest
    /// neighbour or 4 entropy coding, `pixelsPerBlock` even, at most 32).
    /// Define mode only.
    /// @throws NcException NATIVE_ERR for an unknown name; NC_ERR when netCDF
    ///         refuses.
    void DefVarSzip(const std::string& varname, std::int32_t optionsMask,
                    std::int32_t pixelsPerBlock);
    /// Adds HDF5 filter `filterId` with `params` to variable `varname`'s
    /// pipeline, then checks that the variable has it. Filters beyond 1 to 4
    /// are HDF5 plugins, found through `HDF5_PLUGIN_PATH` (read when the
    /// process first uses HDF5). Define mode only.
    /// @throws NcException NATIVE_ERR for an unknown name, or "variable
    ///         \"{0}\": filter {1} was not applied." when netCDF reported
    ///         success but the variable lacks the filter; NC_ERR when netCDF
    ///         refuses (a filter it cannot find: NC_ENOFILTER).
    void DefVarFilter(const std::string& varname, std::uint32_t filterId,
                      ArrayView<std::uint32_t> params);
    /// True when HDF5 filter `filterId` can be used in this process (asked of
    /// the open file).
    /// @throws NcException NC_ERR when netCDF refuses (no file: NC_EBADID).
    bool FilterAvailable(std::uint32_t filterId);
    /// Shuffle, deflate and level of variable `varid`.
    NcDeflate InqVarDeflate(std::int32_t varid);
    /// The layout of variable `varid` and, when chunked, its chunk sizes.
    NcChunking InqVarChunking(std::int32_t varid);
    /// Every filter of variable `varid`, in pipeline order, with its
    /// parameters.
    std::vector<NcFilter> InqVarFilters(std::int32_t varid);
    /// The byte order of variable `varid`.
    NcEndian InqVarEndian(std::int32_t varid);
    /// Gives variable `varid` a chunk cache of `bytes` with `slots` hash slots
    /// and `preemption` (0 to 1). The setting holds for this variable until
    /// the file is closed, in place of the cache the section reads and writes
    /// otherwise size themselves.
    /// @throws NcException NC_ERR when netCDF refuses, and NC_EINVAL before
    ///         netCDF is called for a negative `bytes` or `slots` or one the
    ///         platform's size type cannot hold.
    void SetVarChunkCache(std::int32_t varid, std::int64_t bytes, std::int64_t slots,
                          float preemption);
    /// The chunk cache of variable `varid`.
    NcChunkCache InqVarChunkCache(std::int32_t varid);
    /// @}

    /// @name Groups and the whole file
    /// @{

    /// The root group of the open file. The handle addresses the file this
    /// object holds now: once the object closes it, takes another, is moved
    /// from or destroyed, every member of the handle raises NC_ERR NC_EBADID.
    /// @throws NcException NC_ERR NC_EBADID when no file is open.
    NcGroup Root();
    /// The group at `path`: absolute (`/a/b`) or relative to the root
    /// (`a/b`); `/` and the empty path are the root.
    /// @throws NcException NC_ERR NC_ENOGRP "group '{0}' can not be found."
    ///         ({0} the path as passed) when there is none, in a classic file
    ///         too.
    NcGroup Group(const std::string& path);
    /// The metadata of the whole open file in one value: every group, root
    /// first, with its dimensions, variables and attributes.
    /// @throws NcException NC_ERR when netCDF refuses.
    NcDescription Describe();
    /// @}

    /// @name Attribute writes (by variable name; NcGlobal for the file)
    /// The variable is named as it was defined; `NcGlobal` names the file's
    /// global attributes.
    /// @{

    /// Writes an `NC_BYTE` attribute `attname` holding every value of `value`.
    /// @throws NcException NATIVE_ERR for an unknown variable name; NC_ERR
    ///         when netCDF refuses.
    /// @throws std::out_of_range when `value` is empty.
    void PutAttByte(const std::string& varname, const std::string& attname,
                    ArrayView<std::int8_t> value);
    /// Writes an `NC_UBYTE` attribute `attname` holding every value of `value`.
    /// @copydetails PutAttByte
    void PutAttUByte(const std::string& varname, const std::string& attname,
                     ArrayView<std::uint8_t> value);
    /// Writes an `NC_SHORT` attribute `attname` holding every value of `value`.
    /// @copydetails PutAttByte
    void PutAttShort(const std::string& varname, const std::string& attname,
                     ArrayView<std::int16_t> value);
    /// Writes an `NC_USHORT` attribute `attname` holding every value of `value`.
    /// @copydetails PutAttByte
    void PutAttUShort(const std::string& varname, const std::string& attname,
                      ArrayView<std::uint16_t> value);
    /// Writes an `NC_INT` attribute `attname` holding every value of `value`.
    /// @copydetails PutAttByte
    void PutAttInt(const std::string& varname, const std::string& attname,
                   ArrayView<std::int32_t> value);
    /// Writes an `NC_UINT` attribute `attname` holding every value of `value`.
    /// @copydetails PutAttByte
    void PutAttUInt(const std::string& varname, const std::string& attname,
                    ArrayView<std::uint32_t> value);
    /// Writes an `NC_INT64` attribute `attname` holding every value of `value`.
    /// @copydetails PutAttByte
    void PutAttInt64(const std::string& varname, const std::string& attname,
                     ArrayView<std::int64_t> value);
    /// Writes an `NC_UINT64` attribute `attname` holding every value of `value`.
    /// @copydetails PutAttByte
    void PutAttUInt64(const std::string& varname, const std::string& attname,
                      ArrayView<std::uint64_t> value);
    /// Writes an `NC_FLOAT` attribute `attname` holding every value of `value`.
    /// @copydetails PutAttByte
    void PutAttFloat(const std::string& varname, const std::string& attname,
                     ArrayView<float> value);
    /// Writes an `NC_DOUBLE` attribute `attname` holding every value of `value`.
    /// @copydetails PutAttByte
    void PutAttDouble(const std::string& varname, const std::string& attname,
                      ArrayView<double> value);
    /// Writes a text attribute: the UTF-8 bytes of `value`, no terminator.
    void PutAttText(const std::string& varname, const std::string& attname, std::string_view value);
    /// Writes an `NC_STRING` attribute: each value UTF-8, bytes that are not
    /// valid UTF-8 as U+FFFD.
    /// @throws NcException NATIVE_ERR for an unknown variable name or a value
    ///         holding a NUL; NC_ERR when netCDF refuses.
    /// @throws std::out_of_range when `values` is empty.
    void PutAttStrings(const std::string& varname, const std::string& attname,
                       ArrayView<std::string> values);
    /// @}

    /// @name Renames and deletions (by name; NcGlobal for the file)
    /// New names follow the rules of the definitions (UTF-8, U+FFFD for bytes
    /// that are not valid UTF-8; a NUL raises NC_EBADNAME); the name tables
    /// follow a rename. In netCDF-4 files netCDF 4.9.0 damages data or the
    /// file, or crashes, when a rename makes a variable and a dimension share
    /// a name, in these cases, which are refused with NATIVE_ERR before
    /// netCDF is called: the variable would take the name of its first
    /// dimension (becoming its coordinate variable) after the first `EndDef`,
    /// `Sync` or section read or write; a scalar variable and a dimension
    /// would share a name; a variable would take the name of a dimension that
    /// is not its first after that moment; a dimension would take the name of
    /// a variable whose first dimension it is not.
    /// @{

    /// Renames variable `oldname`.
    /// @throws NcException NATIVE_ERR for an unknown name or a refused case;
    ///         NC_ERR when netCDF refuses (name in use, read-only file).
    /// @throws std::invalid_argument for the name `NcGlobal` holds.
    void RenameVar(const std::string& oldname, const std::string& newname);
    /// Renames dimension `oldname`.
    /// @throws NcException as `RenameVar`.
    void RenameDim(const std::string& oldname, const std::string& newname);
    /// Renames attribute `oldname` of variable `varname` (`NcGlobal`: the
    /// file's).
    /// @throws NcException NATIVE_ERR for an unknown variable name; NC_ERR
    ///         when netCDF refuses (no such attribute, name in use).
    void RenameAtt(const std::string& varname, const std::string& oldname,
                   const std::string& newname);
    /// Deletes attribute `attname` of variable `varname` (`NcGlobal`: the
    /// file's).
    /// @throws NcException as `RenameAtt`.
    void DelAtt(const std::string& varname, const std::string& attname);
    /// @}

    /// @name Section writes (by variable name)
    /// Rectangular sections of the variable named as it was defined:
    /// `startset` and `countset` hold one entry per dimension, first slowest.
    /// @{

    /// Writes the section `startset`/`countset` of `varname` from `std::int8_t` values.
    /// netCDF reads `values` in place (last dimension fastest) and converts
    /// them to the variable's type. A value outside that type's range: netCDF
    /// writes the others and the write raises NC_ERR NC_ERANGE.
    /// @throws NcException NATIVE_ERR for an unknown name, sets that do not
    ///         match the variable's dimensions, or fewer values than the
    ///         section holds; NC_ERR when netCDF refuses, and before netCDF
    ///         is called for a start entry below 0 (NC_EINVALCOORDS).
    /// @throws std::out_of_range when `values` is empty.
    void PutVaraByte(const std::string& varname, ArrayView<std::int32_t> startset,
                     ArrayView<std::int32_t> countset, ArrayView<std::int8_t> values);
    /// Writes the section `startset`/`countset` of `varname` from `std::uint8_t` values.
    /// @copydetails PutVaraByte
    void PutVaraUByte(const std::string& varname, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::uint8_t> values);
    /// Writes the section `startset`/`countset` of `varname` from `std::int16_t` values.
    /// @copydetails PutVaraByte
    void PutVaraShort(const std::string& varname, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int16_t> values);
    /// Writes the section `startset`/`countset` of `varname` from `std::uint16_t` values.
    /// @copydetails PutVaraByte
    void PutVaraUShort(const std::string& varname, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, ArrayView<std::uint16_t> values);
    /// Writes the section `startset`/`countset` of `varname` from `std::int32_t` values.
    /// @copydetails PutVaraByte
    void PutVaraInt(const std::string& varname, ArrayView<std::int32_t> startset,
                    ArrayView<std::int32_t> countset, ArrayView<std::int32_t> values);
    /// Writes the section `startset`/`countset` of `varname` from `std::uint32_t` values.
    /// @copydetails PutVaraByte
    void PutVaraUInt(const std::string& varname, ArrayView<std::int32_t> startset,
                     ArrayView<std::int32_t> countset, ArrayView<std::uint32_t> values);
    /// Writes the section `startset`/`countset` of `varname` from `std::int64_t` values.
    /// @copydetails PutVaraByte
    void PutVaraInt64(const std::string& varname, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int64_t> values);
    /// Writes the section `startset`/`countset` of `varname` from `std::uint64_t` values.
    /// @copydetails PutVaraByte
    void PutVaraUInt64(const std::string& varname, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, ArrayView<std::uint64_t> values);
    /// Writes the section `startset`/`countset` of `varname` from `float` values.
    /// @copydetails PutVaraByte
    void PutVaraFloat(const std::string& varname, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<float> values);
    /// Writes the section `startset`/`countset` of `varname` from `double` values.
    /// @copydetails PutVaraByte
    void PutVaraDouble(const std::string& varname, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, ArrayView<double> values);
    /// Writes the section of an `NC_CHAR` variable from `values`, bytes as they
    /// stand (the count product counts bytes).
    /// @throws NcException as `PutVaraInt`.
    /// @throws std::out_of_range when `values` is empty.
    void PutVaraText(const std::string& varname, ArrayView<std::int32_t> startset,
                     ArrayView<std::int32_t> countset, std::string_view values);
    /// Writes the section of an `NC_STRING` variable, one string per value:
    /// each UTF-8, bytes that are not valid UTF-8 as U+FFFD.
    /// @throws NcException as `PutVaraInt`, and NATIVE_ERR for a value holding
    ///         a NUL (netCDF would cut it), before netCDF is called.
    /// @throws std::out_of_range when `values` is empty.
    void PutVaraStrings(const std::string& varname, ArrayView<std::int32_t> startset,
                        ArrayView<std::int32_t> countset, ArrayView<std::string> values);
    /// @}

    /// @name Values: fill, masked and unpacked reads, strided sections
    /// @{

    /// Turns filling of variable `varname` on (`noFill` false: the
    /// `_FillValue` attribute's value, else netCDF's default) or off. Define
    /// mode only.
    /// @throws NcException NATIVE_ERR for an unknown name; NC_ERR when netCDF
    ///         refuses (data mode, a variable already written).
    void DefVarFill(const std::string& varname, bool noFill);
    /// Whether variable `varid` is filled, and its fill value as a double:
    /// the `_FillValue` attribute's, else netCDF's default for the type (also
    /// for a variable without fill; NaN for strings and user-defined types).
    /// @throws NcException NC_ERR with netCDF's status for a bad id.
    NcFill InqVarFill(std::int32_t varid);

    /// The section `startset`/`countset` of variable `varid`, masked and
    /// unpacked, as doubles.
    /// As netCDF4-python 1.6 reads it by default: `missing_value`,
    /// `_FillValue` (else netCDF's default fill), `valid_range` /
    /// `valid_min` / `valid_max` mask values (quiet NaN), `scale_factor`
    /// and `add_offset` unpack them in numpy's arithmetic type, `_Unsigned =
    /// "true"` views a signed integer variable as unsigned (README, "Missing
    /// and packed data"). The attributes are read once per call. The span
    /// form takes sections of any size that fits the span (past 2 GiB in
    /// the 64-bit build).
    /// @throws NcException as `GetVaraDouble`; NC_ERR NC_ECHAR before netCDF
    ///         reads anything for an `NC_CHAR` variable.
    std::vector<double> GetVaraDoubleCF(std::int32_t varid, ArrayView<std::int32_t> startset,
                                        ArrayView<std::int32_t> countset);
    /// The masked and unpacked section as doubles, read into `out`.
    /// @copydetails GetVaraDoubleCF(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    void GetVaraDoubleCF(std::int32_t varid, ArrayView<std::int32_t> startset,
                         ArrayView<std::int32_t> countset, std::span<double> out);
    /// The masked and unpacked section as floats.
    /// @copydetails GetVaraDoubleCF(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<float> GetVaraFloatCF(std::int32_t varid, ArrayView<std::int32_t> startset,
                                      ArrayView<std::int32_t> countset);
    /// The masked and unpacked section as floats, read into `out`.
    /// @copydetails GetVaraDoubleCF(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    void GetVaraFloatCF(std::int32_t varid, ArrayView<std::int32_t> startset,
                        ArrayView<std::int32_t> countset, std::span<float> out);

    /// The strided section of variable `varid` as `std::int8_t`.
    /// Reads every `strideset[d]`-th index of each dimension d from
    /// `startset`, `countset[d]` of them (as `nc_get_vars`, much faster: the
    /// bounding section is read in blocks through a buffer of at most 16 MiB
    /// and subsampled; where that would read more than 16 times the values
    /// selected, `nc_get_vars` reads them). The checks of `GetVara<Type>`
    /// with the count product as the number of values; the span form takes
    /// sections of any size that fits the span.
    /// @throws NcException as `GetVara<Type>`, and NATIVE_ERR "variable
    ///         '{varid}' stride {value} is not positive." before anything else.
    std::vector<std::int8_t> GetVarsByte(std::int32_t varid, ArrayView<std::int32_t> startset,
                                         ArrayView<std::int32_t> countset,
                                         ArrayView<std::int32_t> strideset);
    /// The strided section of variable `varid` as `std::int8_t`, read into `out`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    void GetVarsByte(std::int32_t varid, ArrayView<std::int32_t> startset,
                     ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                     std::span<std::int8_t> out);
    /// The strided section of variable `varid` as `std::uint8_t`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::uint8_t> GetVarsUByte(std::int32_t varid, ArrayView<std::int32_t> startset,
                                           ArrayView<std::int32_t> countset,
                                           ArrayView<std::int32_t> strideset);
    /// The strided section of variable `varid` as `std::uint8_t`, read into `out`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    void GetVarsUByte(std::int32_t varid, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                      std::span<std::uint8_t> out);
    /// The strided section of variable `varid` as `std::int16_t`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::int16_t> GetVarsShort(std::int32_t varid, ArrayView<std::int32_t> startset,
                                           ArrayView<std::int32_t> countset,
                                           ArrayView<std::int32_t> strideset);
    /// The strided section of variable `varid` as `std::int16_t`, read into `out`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    void GetVarsShort(std::int32_t varid, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                      std::span<std::int16_t> out);
    /// The strided section of variable `varid` as `std::uint16_t`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::uint16_t> GetVarsUShort(std::int32_t varid, ArrayView<std::int32_t> startset,
                                             ArrayView<std::int32_t> countset,
                                             ArrayView<std::int32_t> strideset);
    /// The strided section of variable `varid` as `std::uint16_t`, read into `out`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    void GetVarsUShort(std::int32_t varid, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                       std::span<std::uint16_t> out);
    /// The strided section of variable `varid` as `std::int32_t`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::int32_t> GetVarsInt(std::int32_t varid, ArrayView<std::int32_t> startset,
                                         ArrayView<std::int32_t> countset,
                                         ArrayView<std::int32_t> strideset);
    /// The strided section of variable `varid` as `std::int32_t`, read into `out`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    void GetVarsInt(std::int32_t varid, ArrayView<std::int32_t> startset,
                    ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                    std::span<std::int32_t> out);
    /// The strided section of variable `varid` as `std::uint32_t`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::uint32_t> GetVarsUInt(std::int32_t varid, ArrayView<std::int32_t> startset,
                                           ArrayView<std::int32_t> countset,
                                           ArrayView<std::int32_t> strideset);
    /// The strided section of variable `varid` as `std::uint32_t`, read into `out`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    void GetVarsUInt(std::int32_t varid, ArrayView<std::int32_t> startset,
                     ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                     std::span<std::uint32_t> out);
    /// The strided section of variable `varid` as `std::int64_t`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::int64_t> GetVarsInt64(std::int32_t varid, ArrayView<std::int32_t> startset,
                                           ArrayView<std::int32_t> countset,
                                           ArrayView<std::int32_t> strideset);
    /// The strided section of variable `varid` as `std::int64_t`, read into `out`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    void GetVarsInt64(std::int32_t varid, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                      std::span<std::int64_t> out);
    /// The strided section of variable `varid` as `std::uint64_t`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::uint64_t> GetVarsUInt64(std::int32_t varid, ArrayView<std::int32_t> startset,
                                             ArrayView<std::int32_t> countset,
                                             ArrayView<std::int32_t> strideset);
    /// The strided section of variable `varid` as `std::uint64_t`, read into `out`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    void GetVarsUInt64(std::int32_t varid, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                       std::span<std::uint64_t> out);
    /// The strided section of variable `varid` as `float`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<float> GetVarsFloat(std::int32_t varid, ArrayView<std::int32_t> startset,
                                    ArrayView<std::int32_t> countset,
                                    ArrayView<std::int32_t> strideset);
    /// The strided section of variable `varid` as `float`, read into `out`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    void GetVarsFloat(std::int32_t varid, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                      std::span<float> out);
    /// The strided section of variable `varid` as `double`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<double> GetVarsDouble(std::int32_t varid, ArrayView<std::int32_t> startset,
                                      ArrayView<std::int32_t> countset,
                                      ArrayView<std::int32_t> strideset);
    /// The strided section of variable `varid` as `double`, read into `out`.
    /// @copydetails GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    void GetVarsDouble(std::int32_t varid, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                       std::span<double> out);
    /// Writes the strided section of `varname` from `std::int8_t` values.
    /// Writes every `strideset[d]`-th index of each dimension d from
    /// `startset`, `countset[d]` of them, from `values` (netCDF's
    /// `nc_put_vars`). The checks of `PutVara<Type>`.
    /// @throws NcException as `PutVara<Type>`, and NATIVE_ERR "variable
    ///         '{varname}' stride {value} is not positive." before netCDF is called.
    /// @throws std::out_of_range when `values` is empty.
    void PutVarsByte(const std::string& varname, ArrayView<std::int32_t> startset,
                     ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                     ArrayView<std::int8_t> values);
    /// Writes the strided section of `varname` from `std::uint8_t` values.
    /// @copydetails PutVarsByte
    void PutVarsUByte(const std::string& varname, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                      ArrayView<std::uint8_t> values);
    /// Writes the strided section of `varname` from `std::int16_t` values.
    /// @copydetails PutVarsByte
    void PutVarsShort(const std::string& varname, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                      ArrayView<std::int16_t> values);
    /// Writes the strided section of `varname` from `std::uint16_t` values.
    /// @copydetails PutVarsByte
    void PutVarsUShort(const std::string& varname, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                       ArrayView<std::uint16_t> values);
    /// Writes the strided section of `varname` from `std::int32_t` values.
    /// @copydetails PutVarsByte
    void PutVarsInt(const std::string& varname, ArrayView<std::int32_t> startset,
                    ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                    ArrayView<std::int32_t> values);
    /// Writes the strided section of `varname` from `std::uint32_t` values.
    /// @copydetails PutVarsByte
    void PutVarsUInt(const std::string& varname, ArrayView<std::int32_t> startset,
                     ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                     ArrayView<std::uint32_t> values);
    /// Writes the strided section of `varname` from `std::int64_t` values.
    /// @copydetails PutVarsByte
    void PutVarsInt64(const std::string& varname, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                      ArrayView<std::int64_t> values);
    /// Writes the strided section of `varname` from `std::uint64_t` values.
    /// @copydetails PutVarsByte
    void PutVarsUInt64(const std::string& varname, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                       ArrayView<std::uint64_t> values);
    /// Writes the strided section of `varname` from `float` values.
    /// @copydetails PutVarsByte
    void PutVarsFloat(const std::string& varname, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                      ArrayView<float> values);
    /// Writes the strided section of `varname` from `double` values.
    /// @copydetails PutVarsByte
    void PutVarsDouble(const std::string& varname, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                       ArrayView<double> values);
    /// @}

private:
    friend class NcGroup;
    // Every helper whose name is free, defined in src/Morvane.cpp: functions
    // only, so that the object's layout is all there is to see here.
    struct Impl;
    // What the group handles of one open file hold on to (weakly): it names
    // this object, and is dropped whenever the object lets go of the file,
    // takes another one, moves or ends.
    struct FileToken;
    class Token {
    public:
        Token() = default;
        Token(Token&& other) noexcept { other.token_.reset(); }
        Token& operator=(Token&& other) noexcept {
            token_.reset();
            other.token_.reset();
            return *this;
        }
        ~Token() = default;
        std::shared_ptr<FileToken> token_;
    };

    using NameTable = std::unordered_map<std::string, std::int32_t>;
    struct FreeDeleter {
        void operator()(void* p) const noexcept;
    };
    template <class T>
    using CBuffer = std::unique_ptr<T[], FreeDeleter>;

    // An optional that a move leaves empty: a moved-from object holds no
    // path and no tables.
    template <class T>
    class Held : public std::optional<T> {
    public:
        using std::optional<T>::optional;
        using std::optional<T>::operator=;
        Held() = default;
        // A moved-from optional still holds a (moved-from) value: reset it.
        Held(Held&& other) noexcept : std::optional<T>(std::move(other)) {
            other.reset();  // NOLINT(bugprone-use-after-move): empties the moved-from side
        }
        Held& operator=(Held&& other) noexcept {
            if (this != &other) {
                std::optional<T>::operator=(std::move(other));
                other.reset();  // NOLINT(bugprone-use-after-move): empties the moved-from side
            }
            return *this;
        }
    };

    // The file id, 0 for none. It owns the file: whatever it lets go of
    // unasked (destruction, a move onto it, a new file) is closed once,
    // errors swallowed; a move leaves 0 behind, so no file is closed twice.
    class FileId {
    public:
        FileId() = default;
        FileId(FileId&& other) noexcept : id_(other.id_) { other.id_ = 0; }
        FileId& operator=(FileId&& other) noexcept;
        ~FileId();
        // Implicit: the id goes straight into the netCDF calls.
        // NOLINTNEXTLINE(google-explicit-constructor)
        operator std::int32_t() const noexcept { return id_; }
        // Holds `id`, then closes the file held before.
        void Take(std::int32_t id) noexcept;
        // After nc_close, whether it succeeded or not: a failed close is
        // never retried.
        void Forget() noexcept { id_ = 0; }

    private:
        std::int32_t id_ = 0;
    };

    // Which variables of the file that netCDF gave `ncid` have had their
    // chunk cache sized (src/ChunkCache.cpp): one bit per id below 4096.
    class ChunkCacheRecord {
    public:
        void Reset(std::int32_t file) noexcept;
        // Sizes the cache of `varid` at its first section that takes part of
        // a chunk; nothing for another file's id.
        void SizeOnce(std::int32_t file, std::int32_t varid, const std::size_t* start,
                      const std::size_t* count) noexcept;
        // The caller set the cache of `varid`: it is not sized again.
        void SetByCaller(std::int32_t file, std::int32_t varid) noexcept;

    private:
        std::int32_t ncid_ = 0;
        std::bitset<4096> sized_;
    };

    // The dimension ids of the variable that InqVarDimIds was last asked
    // about, for the positions that follow; dropped whenever the file or its
    // definitions change, and by moves (both sides).
    class DimIdCache {
    public:
        DimIdCache() = default;
        DimIdCache(DimIdCache&& other) noexcept { other.Drop(); }
        DimIdCache& operator=(DimIdCache&& other) noexcept {
            Drop();
            other.Drop();
            return *this;
        }
        void Drop() noexcept { count_ = -1; }
        // The ids of `varid` of file `ncid`, or nullptr when not kept.
        const int* Find(std::int32_t file, std::int32_t varid) const noexcept {
            return count_ >= 0 && file == ncid_ && varid == varid_ ? ids_ : nullptr;
        }
        std::int32_t Count() const noexcept { return count_; }
        // Keeps `count` ids (none beyond the room: those variables are not kept).
        void Keep(std::int32_t file, std::int32_t varid, const int* ids,
                  std::int32_t count) noexcept;

    private:
        static constexpr std::int32_t kRoom = 16;
        std::int32_t ncid_ = 0;
        std::int32_t varid_ = 0;
        std::int32_t count_ = -1;
        int ids_[kRoom] = {};
    };

    static void check_err(std::int32_t stat, const char* file, const char* func, std::int32_t line);
    static void check_err(std::int32_t stat, const char* file, const char* func, std::int32_t line,
                          const std::string& msg);
    // The same with the sentence made only on failure, so that the hot path
    // formats nothing.
    template <class Sentence>
    static void check_err(std::int32_t stat, const char* file, const char* func, std::int32_t line,
                          Sentence&& sentence);
    static CBuffer<char> ToUtf8(std::string_view value);
    static CBuffer<char> ToUnmanagedCharArray(std::string_view values, bool appendNul = false);
    static CBuffer<std::size_t> ToUnmanagedSizeArray(ArrayView<std::int32_t> values);
    static std::int32_t GetId(const std::string& name, const std::optional<NameTable>& ids);
    static CBuffer<std::int32_t> NamesToIds(ArrayView<std::string> names,
                                            const std::optional<NameTable>& ids);
    // Checks a request of `bytes` (the byte count in the interface's 32-bit
    // arithmetic; `exactBytes` its true value) and returns the byte count.
    static std::size_t Malloc(std::int32_t bytes, std::int64_t exactBytes);
    std::int32_t Execute(const std::string& cmd, const std::string& script,
                         const std::vector<std::string>& args, const std::vector<int>& fds);

#if defined(MORVANE_MPI) && MORVANE_MPI == 1
    // The communicator of a parallel file (a duplicate of the caller's),
    // MPI_COMM_NULL for none; freed when the file is let go of, and a move
    // leaves none behind.
    class ParComm {
    public:
        ParComm() = default;
        ParComm(ParComm&& other) noexcept : comm_(other.comm_) { other.comm_ = MPI_COMM_NULL; }
        ParComm& operator=(ParComm&& other) noexcept;
        ~ParComm();
        MPI_Comm Get() const noexcept { return comm_; }
        // Holds `comm`, freeing the one held before.
        void Reset(MPI_Comm comm = MPI_COMM_NULL) noexcept;

    private:
        MPI_Comm comm_ = MPI_COMM_NULL;
    };

#endif
    static constexpr std::string_view enc = "UTF-8";
    FileId ncid;
    Held<std::string> ncpath;
    // `ncpath` as it was handed to netCDF (the thread's narrow character set
    // at that time); absent when it could not be made.
    Held<std::string> ncpath_narrow;
    Held<NameTable> dimension_ids;
    Held<NameTable> variable_ids;
    ChunkCacheRecord chunk_cache;
    DimIdCache dim_ids;
    // Storage of the name inquiries: 64 KiB + 1 bytes, made on the first.
    CBuffer<char> name_storage;
    // Engaged while the object holds a file it created: true until the
    // definitions first reach the file (EndDef, Sync, a section operation),
    // after which the renames netCDF gets wrong are refused.
    Held<bool> defs_pending;
    // Engaged while the last file made or opened is in memory (no local file
    // to compress): the caller's buffer of OpenMemory, which netCDF hands
    // back at CloseToMemory and which is not netCDF's to free; nullptr for
    // CreateInMemory.
    Held<const std::byte*> memory_file;
    // The bytes of a file closed to memory that could not be copied for the
    // caller: the next CloseToMemory with no file held returns them.
    CBuffer<std::byte> kept_image;
    Held<std::size_t> kept_size;
    // The group handles' hold on the open file; made by the first of them.
    Token groups;
#if defined(MORVANE_MPI) && MORVANE_MPI == 1
    ParComm par_comm;
#endif
};

/// A group of the file an `NcConverter` holds: the root (`NcConverter::Root`)
/// or one below it. A handle is a value (copy it freely) that holds no
/// pointer to the object: once the object closes the file, takes another,
/// is moved from or destroyed, every member raises NC_ERR NC_EBADID and
/// reaches no other file. A default-made handle addresses no file.
///
/// The members that address dimensions, variables and attributes are those
/// of `NcConverter` with the same names, parameters, results, checks,
/// messages and order of errors, applied to this group: ids from netCDF,
/// dimension ids visible from the group including its ancestors', and the
/// group's own attributes as its "global" ones (`NcConverter::NcGlobal` and
/// variable id -1). The name-addressed members of the root use the object's
/// name tables, exactly as the object's own do; those of any other group
/// find names through netCDF (a missing one raises `GetId`'s NATIVE_ERR
/// "\"{0}\" does not exist."). `Func()` of what they raise names the
/// group's member ("Morvane::NcGroup::GetVaraFloat").
class MORVANE_API NcGroup {
public:
    /// A handle to no file.
    NcGroup() = default;

    /// @name Group tree
    /// This group, its parent and the groups below it.
    /// @{

    /// The group's name (`/` for the root).
    std::string Name();
    /// The group's full path (`/` for the root, `/a/b` below it).
    std::string Path();
    /// The parent group; the root's is the root.
    NcGroup Parent();
    /// The groups directly below this one, in netCDF's order.
    std::vector<NcGroup> Groups();
    /// The group at `path`: relative to this one (`a/b`) or absolute (`/a/b`).
    /// @throws NcException NC_ERR NC_ENOGRP "group '{0}' can not be found."
    ///         ({0} the path as passed) when there is none.
    NcGroup Group(const std::string& path);
    /// Defines the group `name` below this one (define mode; netCDF-4 files).
    /// @throws NcException NC_ERR when netCDF refuses.
    NcGroup DefGroup(const std::string& name);
    /// @}

    /// @name Inquiry (by id)
    /// As NcConverter's members of the same names, on this group.
    /// @{

    /// @copydoc NcConverter::InqDimCount
    std::int32_t InqDimCount();
    /// @copydoc NcConverter::InqDimName
    std::string InqDimName(std::int32_t dimid);
    /// @copydoc NcConverter::InqDimLen
    std::int32_t InqDimLen(std::int32_t dimid);
    /// @copydoc NcConverter::InqDimLength
    std::int64_t InqDimLength(std::int32_t dimid);
    /// @copydoc NcConverter::InqUnlimDims
    std::vector<std::int32_t> InqUnlimDims();
    /// @copydoc NcConverter::InqDimIds
    std::vector<std::int32_t> InqDimIds();
    /// @copydoc NcConverter::InqDimIsUnlimited
    bool InqDimIsUnlimited(std::int32_t dimid);
    /// @copydoc NcConverter::InqGlobalAttCount
    std::int32_t InqGlobalAttCount();
    /// @copydoc NcConverter::InqGlobalAttName
    std::string InqGlobalAttName(std::int32_t attid);
    /// @copydoc NcConverter::InqGlobalAttType
    std::int32_t InqGlobalAttType(const std::string& name);
    /// @copydoc NcConverter::InqVarCount
    std::int32_t InqVarCount();
    /// @copydoc NcConverter::InqVarType
    std::int32_t InqVarType(std::int32_t varid);
    /// @copydoc NcConverter::InqVarName
    std::string InqVarName(std::int32_t varid);
    /// @copydoc NcConverter::InqVarDimCount
    std::int32_t InqVarDimCount(std::int32_t varid);
    /// @copydoc NcConverter::InqVarDimIds
    std::int32_t InqVarDimIds(std::int32_t varid, std::int32_t dim);
    /// @copydoc NcConverter::InqVarAttCount
    std::int32_t InqVarAttCount(std::int32_t varid);
    /// @copydoc NcConverter::InqVarAttName
    std::string InqVarAttName(std::int32_t varid, std::int32_t attid);
    /// @copydoc NcConverter::InqVarAttType
    std::int32_t InqVarAttType(std::int32_t varid, const std::string& name);
    /// @}

    /// @name Finding by name
    /// As NcConverter's members of the same names, on this group.
    /// @{

    /// @copydoc NcConverter::InqVarId
    std::int32_t InqVarId(const std::string& name);
    /// @copydoc NcConverter::InqDimId
    std::int32_t InqDimId(const std::string& name);
    /// @copydoc NcConverter::HasVarAtt
    bool HasVarAtt(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::HasGlobalAtt
    bool HasGlobalAtt(const std::string& name);
    /// @}

    /// @name Attribute reads (by variable id and name)
    /// As NcConverter's members of the same names, on this group.
    /// @{

    /// @copydoc NcConverter::GetVarAttByte
    std::int8_t GetVarAttByte(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttUByte
    std::uint8_t GetVarAttUByte(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttShort
    std::int16_t GetVarAttShort(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttUShort
    std::uint16_t GetVarAttUShort(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttInt
    std::int32_t GetVarAttInt(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttUInt
    std::uint32_t GetVarAttUInt(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttInt64
    std::int64_t GetVarAttInt64(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttUInt64
    std::uint64_t GetVarAttUInt64(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttFloat
    float GetVarAttFloat(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttDouble
    double GetVarAttDouble(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttByteArray
    std::vector<std::int8_t> GetVarAttByteArray(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttUByteArray
    std::vector<std::uint8_t> GetVarAttUByteArray(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttShortArray
    std::vector<std::int16_t> GetVarAttShortArray(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttUShortArray
    std::vector<std::uint16_t> GetVarAttUShortArray(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttIntArray
    std::vector<std::int32_t> GetVarAttIntArray(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttUIntArray
    std::vector<std::uint32_t> GetVarAttUIntArray(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttInt64Array
    std::vector<std::int64_t> GetVarAttInt64Array(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttUInt64Array
    std::vector<std::uint64_t> GetVarAttUInt64Array(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttFloatArray
    std::vector<float> GetVarAttFloatArray(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttDoubleArray
    std::vector<double> GetVarAttDoubleArray(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetVarAttString
    std::string GetVarAttString(std::int32_t varid, const std::string& name);
    /// @copydoc NcConverter::GetGlobalAttString
    std::string GetGlobalAttString(const std::string& name);
    /// @copydoc NcConverter::GetVarAttStrings
    std::vector<std::string> GetVarAttStrings(std::int32_t varid, const std::string& name);
    /// @}

    /// @name Section reads (by variable id)
    /// As NcConverter's members of the same names, on this group.
    /// @{

    /// @copydoc NcConverter::GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::int8_t> GetVaraByte(std::int32_t varid, ArrayView<std::int32_t> startset,
                                         ArrayView<std::int32_t> countset);
    /// @copydoc NcConverter::GetVaraUByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::uint8_t> GetVaraUByte(std::int32_t varid, ArrayView<std::int32_t> startset,
                                           ArrayView<std::int32_t> countset);
    /// @copydoc NcConverter::GetVaraShort(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::int16_t> GetVaraShort(std::int32_t varid, ArrayView<std::int32_t> startset,
                                           ArrayView<std::int32_t> countset);
    /// @copydoc NcConverter::GetVaraUShort(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::uint16_t> GetVaraUShort(std::int32_t varid, ArrayView<std::int32_t> startset,
                                             ArrayView<std::int32_t> countset);
    /// @copydoc NcConverter::GetVaraInt(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::int32_t> GetVaraInt(std::int32_t varid, ArrayView<std::int32_t> startset,
                                         ArrayView<std::int32_t> countset);
    /// @copydoc NcConverter::GetVaraUInt(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::uint32_t> GetVaraUInt(std::int32_t varid, ArrayView<std::int32_t> startset,
                                           ArrayView<std::int32_t> countset);
    /// @copydoc NcConverter::GetVaraInt64(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::int64_t> GetVaraInt64(std::int32_t varid, ArrayView<std::int32_t> startset,
                                           ArrayView<std::int32_t> countset);
    /// @copydoc NcConverter::GetVaraUInt64(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::uint64_t> GetVaraUInt64(std::int32_t varid, ArrayView<std::int32_t> startset,
                                             ArrayView<std::int32_t> countset);
    /// @copydoc NcConverter::GetVaraFloat(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<float> GetVaraFloat(std::int32_t varid, ArrayView<std::int32_t> startset,
                                    ArrayView<std::int32_t> countset);
    /// @copydoc NcConverter::GetVaraDouble(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<double> GetVaraDouble(std::int32_t varid, ArrayView<std::int32_t> startset,
                                      ArrayView<std::int32_t> countset);
    /// @copydoc NcConverter::GetVaraByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::int8_t>)
    void GetVaraByte(std::int32_t varid, ArrayView<std::int32_t> startset,
                     ArrayView<std::int32_t> countset, std::span<std::int8_t> out);
    /// @copydoc NcConverter::GetVaraUByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::uint8_t>)
    void GetVaraUByte(std::int32_t varid, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, std::span<std::uint8_t> out);
    /// @copydoc NcConverter::GetVaraShort(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::int16_t>)
    void GetVaraShort(std::int32_t varid, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, std::span<std::int16_t> out);
    /// @copydoc NcConverter::GetVaraUShort(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::uint16_t>)
    void GetVaraUShort(std::int32_t varid, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, std::span<std::uint16_t> out);
    /// @copydoc NcConverter::GetVaraInt(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::int32_t>)
    void GetVaraInt(std::int32_t varid, ArrayView<std::int32_t> startset,
                    ArrayView<std::int32_t> countset, std::span<std::int32_t> out);
    /// @copydoc NcConverter::GetVaraUInt(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::uint32_t>)
    void GetVaraUInt(std::int32_t varid, ArrayView<std::int32_t> startset,
                     ArrayView<std::int32_t> countset, std::span<std::uint32_t> out);
    /// @copydoc NcConverter::GetVaraInt64(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::int64_t>)
    void GetVaraInt64(std::int32_t varid, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, std::span<std::int64_t> out);
    /// @copydoc NcConverter::GetVaraUInt64(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::uint64_t>)
    void GetVaraUInt64(std::int32_t varid, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, std::span<std::uint64_t> out);
    /// @copydoc NcConverter::GetVaraFloat(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<float>)
    void GetVaraFloat(std::int32_t varid, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, std::span<float> out);
    /// @copydoc NcConverter::GetVaraDouble(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<double>)
    void GetVaraDouble(std::int32_t varid, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, std::span<double> out);
    /// @copydoc NcConverter::GetVaraText
    std::string GetVaraText(std::int32_t varid, ArrayView<std::int32_t> startset,
                            ArrayView<std::int32_t> countset);
    /// @copydoc NcConverter::GetVaraStrings
    std::vector<std::string> GetVaraStrings(std::int32_t varid, ArrayView<std::int32_t> startset,
                                            ArrayView<std::int32_t> countset);
    /// @}

    /// @name Definitions (by name)
    /// As NcConverter's members of the same names, on this group.
    /// @{

    /// @copydoc NcConverter::DefDim
    void DefDim(const std::string& dimname, std::int32_t len);
    /// @copydoc NcConverter::DefVar
    void DefVar(const std::string& varname, NcConverter::NcType type, ArrayView<std::string> dims);
    /// @copydoc NcConverter::DefVarDeflate
    void DefVarDeflate(const std::string& varname, std::int32_t level, bool shuffle);
    /// @copydoc NcConverter::DefVarChunking
    void DefVarChunking(const std::string& varname, ArrayView<std::int32_t> chunks);
    /// @}

    /// @name Attribute writes (by variable name; NcGlobal for the file)
    /// As NcConverter's members of the same names, on this group.
    /// @{

    /// @copydoc NcConverter::PutAttByte
    void PutAttByte(const std::string& varname, const std::string& attname,
                    ArrayView<std::int8_t> value);
    /// @copydoc NcConverter::PutAttUByte
    void PutAttUByte(const std::string& varname, const std::string& attname,
                     ArrayView<std::uint8_t> value);
    /// @copydoc NcConverter::PutAttShort
    void PutAttShort(const std::string& varname, const std::string& attname,
                     ArrayView<std::int16_t> value);
    /// @copydoc NcConverter::PutAttUShort
    void PutAttUShort(const std::string& varname, const std::string& attname,
                      ArrayView<std::uint16_t> value);
    /// @copydoc NcConverter::PutAttInt
    void PutAttInt(const std::string& varname, const std::string& attname,
                   ArrayView<std::int32_t> value);
    /// @copydoc NcConverter::PutAttUInt
    void PutAttUInt(const std::string& varname, const std::string& attname,
                    ArrayView<std::uint32_t> value);
    /// @copydoc NcConverter::PutAttInt64
    void PutAttInt64(const std::string& varname, const std::string& attname,
                     ArrayView<std::int64_t> value);
    /// @copydoc NcConverter::PutAttUInt64
    void PutAttUInt64(const std::string& varname, const std::string& attname,
                      ArrayView<std::uint64_t> value);
    /// @copydoc NcConverter::PutAttFloat
    void PutAttFloat(const std::string& varname, const std::string& attname,
                     ArrayView<float> value);
    /// @copydoc NcConverter::PutAttDouble
    void PutAttDouble(const std::string& varname, const std::string& attname,
                      ArrayView<double> value);
    /// @copydoc NcConverter::PutAttText
    void PutAttText(const std::string& varname, const std::string& attname, std::string_view value);
    /// @copydoc NcConverter::PutAttStrings
    void PutAttStrings(const std::string& varname, const std::string& attname,
                       ArrayView<std::string> values);
    /// @}

    /// @name Section writes (by variable name)
    /// As NcConverter's members of the same names, on this group.
    /// @{

    /// @copydoc NcConverter::PutVaraByte
    void PutVaraByte(const std::string& varname, ArrayView<std::int32_t> startset,
                     ArrayView<std::int32_t> countset, ArrayView<std::int8_t> values);
    /// @copydoc NcConverter::PutVaraUByte
    void PutVaraUByte(const std::string& varname, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::uint8_t> values);
    /// @copydoc NcConverter::PutVaraShort
    void PutVaraShort(const std::string& varname, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int16_t> values);
    /// @copydoc NcConverter::PutVaraUShort
    void PutVaraUShort(const std::string& varname, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, ArrayView<std::uint16_t> values);
    /// @copydoc NcConverter::PutVaraInt
    void PutVaraInt(const std::string& varname, ArrayView<std::int32_t> startset,
                    ArrayView<std::int32_t> countset, ArrayView<std::int32_t> values);
    /// @copydoc NcConverter::PutVaraUInt
    void PutVaraUInt(const std::string& varname, ArrayView<std::int32_t> startset,
                     ArrayView<std::int32_t> countset, ArrayView<std::uint32_t> values);
    /// @copydoc NcConverter::PutVaraInt64
    void PutVaraInt64(const std::string& varname, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int64_t> values);
    /// @copydoc NcConverter::PutVaraUInt64
    void PutVaraUInt64(const std::string& varname, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, ArrayView<std::uint64_t> values);
    /// @copydoc NcConverter::PutVaraFloat
    void PutVaraFloat(const std::string& varname, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<float> values);
    /// @copydoc NcConverter::PutVaraDouble
    void PutVaraDouble(const std::string& varname, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, ArrayView<double> values);
    /// @copydoc NcConverter::PutVaraText
    void PutVaraText(const std::string& varname, ArrayView<std::int32_t> startset,
                     ArrayView<std::int32_t> countset, std::string_view values);
    /// @copydoc NcConverter::PutVaraStrings
    void PutVaraStrings(const std::string& varname, ArrayView<std::int32_t> startset,
                        ArrayView<std::int32_t> countset, ArrayView<std::string> values);
    /// @}

    /// @name Storage choices and inquiries
    /// As NcConverter's members of the same names, on this group.
    /// @{

    /// @copydoc NcConverter::DefVarQuantize
    void DefVarQuantize(const std::string& varname, NcQuantize mode, std::int32_t digits);
    /// @copydoc NcConverter::InqVarQuantize
    NcQuantization InqVarQuantize(std::int32_t varid);
    /// @copydoc NcConverter::DefVarSzip
    void DefVarSzip(const std::string& varname, std::int32_t optionsMask,
                    std::int32_t pixelsPerBlock);
    /// @copydoc NcConverter::DefVarFilter
    void DefVarFilter(const std::string& varname, std::uint32_t filterId,
                      ArrayView<std::uint32_t> params);
    /// @copydoc NcConverter::InqVarDeflate
    NcDeflate InqVarDeflate(std::int32_t varid);
    /// @copydoc NcConverter::InqVarChunking
    NcChunking InqVarChunking(std::int32_t varid);
    /// @copydoc NcConverter::InqVarFilters
    std::vector<NcFilter> InqVarFilters(std::int32_t varid);
    /// @copydoc NcConverter::InqVarEndian
    NcEndian InqVarEndian(std::int32_t varid);
    /// @copybrief NcConverter::SetVarChunkCache
    ///
    /// On a group: the library sizes the caches of the root group's variables
    /// only, so elsewhere netCDF's cache stands unless set here.
    /// @copydetails NcConverter::SetVarChunkCache
    void SetVarChunkCache(std::int32_t varid, std::int64_t bytes, std::int64_t slots,
                          float preemption);
    /// @copydoc NcConverter::InqVarChunkCache
    NcChunkCache InqVarChunkCache(std::int32_t varid);
    /// @}

    /// @name Renames and deletions (by name; NcGlobal for the file)
    /// As NcConverter's members of the same names, on this group.
    /// @{

    /// @copydoc NcConverter::RenameVar
    void RenameVar(const std::string& oldname, const std::string& newname);
    /// @copydoc NcConverter::RenameDim
    void RenameDim(const std::string& oldname, const std::string& newname);
    /// @copydoc NcConverter::RenameAtt
    void RenameAtt(const std::string& varname, const std::string& oldname,
                   const std::string& newname);
    /// @copydoc NcConverter::DelAtt
    void DelAtt(const std::string& varname, const std::string& attname);
    /// @}

    /// @name Values: fill, masked and unpacked reads, strided sections
    /// As NcConverter's members of the same names, on this group.
    /// @{

    /// @copydoc NcConverter::DefVarFill
    void DefVarFill(const std::string& varname, bool noFill);
    /// @copydoc NcConverter::InqVarFill
    NcFill InqVarFill(std::int32_t varid);
    /// @copydoc NcConverter::GetVaraDoubleCF(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<double> GetVaraDoubleCF(std::int32_t varid, ArrayView<std::int32_t> startset,
                                        ArrayView<std::int32_t> countset);
    /// @copydoc NcConverter::GetVaraDoubleCF(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<double>)
    void GetVaraDoubleCF(std::int32_t varid, ArrayView<std::int32_t> startset,
                         ArrayView<std::int32_t> countset, std::span<double> out);
    /// @copydoc NcConverter::GetVaraFloatCF(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<float> GetVaraFloatCF(std::int32_t varid, ArrayView<std::int32_t> startset,
                                      ArrayView<std::int32_t> countset);
    /// @copydoc NcConverter::GetVaraFloatCF(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<float>)
    void GetVaraFloatCF(std::int32_t varid, ArrayView<std::int32_t> startset,
                        ArrayView<std::int32_t> countset, std::span<float> out);
    /// @copydoc NcConverter::GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::int8_t> GetVarsByte(std::int32_t varid, ArrayView<std::int32_t> startset,
                                         ArrayView<std::int32_t> countset,
                                         ArrayView<std::int32_t> strideset);
    /// @copydoc NcConverter::GetVarsByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::int8_t>)
    void GetVarsByte(std::int32_t varid, ArrayView<std::int32_t> startset,
                     ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                     std::span<std::int8_t> out);
    /// @copydoc NcConverter::GetVarsUByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::uint8_t> GetVarsUByte(std::int32_t varid, ArrayView<std::int32_t> startset,
                                           ArrayView<std::int32_t> countset,
                                           ArrayView<std::int32_t> strideset);
    /// @copydoc NcConverter::GetVarsUByte(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::uint8_t>)
    void GetVarsUByte(std::int32_t varid, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                      std::span<std::uint8_t> out);
    /// @copydoc NcConverter::GetVarsShort(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::int16_t> GetVarsShort(std::int32_t varid, ArrayView<std::int32_t> startset,
                                           ArrayView<std::int32_t> countset,
                                           ArrayView<std::int32_t> strideset);
    /// @copydoc NcConverter::GetVarsShort(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::int16_t>)
    void GetVarsShort(std::int32_t varid, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                      std::span<std::int16_t> out);
    /// @copydoc NcConverter::GetVarsUShort(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::uint16_t> GetVarsUShort(std::int32_t varid, ArrayView<std::int32_t> startset,
                                             ArrayView<std::int32_t> countset,
                                             ArrayView<std::int32_t> strideset);
    /// @copydoc NcConverter::GetVarsUShort(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::uint16_t>)
    void GetVarsUShort(std::int32_t varid, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                       std::span<std::uint16_t> out);
    /// @copydoc NcConverter::GetVarsInt(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::int32_t> GetVarsInt(std::int32_t varid, ArrayView<std::int32_t> startset,
                                         ArrayView<std::int32_t> countset,
                                         ArrayView<std::int32_t> strideset);
    /// @copydoc NcConverter::GetVarsInt(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::int32_t>)
    void GetVarsInt(std::int32_t varid, ArrayView<std::int32_t> startset,
                    ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                    std::span<std::int32_t> out);
    /// @copydoc NcConverter::GetVarsUInt(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::uint32_t> GetVarsUInt(std::int32_t varid, ArrayView<std::int32_t> startset,
                                           ArrayView<std::int32_t> countset,
                                           ArrayView<std::int32_t> strideset);
    /// @copydoc NcConverter::GetVarsUInt(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::uint32_t>)
    void GetVarsUInt(std::int32_t varid, ArrayView<std::int32_t> startset,
                     ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                     std::span<std::uint32_t> out);
    /// @copydoc NcConverter::GetVarsInt64(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::int64_t> GetVarsInt64(std::int32_t varid, ArrayView<std::int32_t> startset,
                                           ArrayView<std::int32_t> countset,
                                           ArrayView<std::int32_t> strideset);
    /// @copydoc NcConverter::GetVarsInt64(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::int64_t>)
    void GetVarsInt64(std::int32_t varid, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                      std::span<std::int64_t> out);
    /// @copydoc NcConverter::GetVarsUInt64(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<std::uint64_t> GetVarsUInt64(std::int32_t varid, ArrayView<std::int32_t> startset,
                                             ArrayView<std::int32_t> countset,
                                             ArrayView<std::int32_t> strideset);
    /// @copydoc NcConverter::GetVarsUInt64(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<std::uint64_t>)
    void GetVarsUInt64(std::int32_t varid, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                       std::span<std::uint64_t> out);
    /// @copydoc NcConverter::GetVarsFloat(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<float> GetVarsFloat(std::int32_t varid, ArrayView<std::int32_t> startset,
                                    ArrayView<std::int32_t> countset,
                                    ArrayView<std::int32_t> strideset);
    /// @copydoc NcConverter::GetVarsFloat(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<float>)
    void GetVarsFloat(std::int32_t varid, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                      std::span<float> out);
    /// @copydoc NcConverter::GetVarsDouble(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>)
    std::vector<double> GetVarsDouble(std::int32_t varid, ArrayView<std::int32_t> startset,
                                      ArrayView<std::int32_t> countset,
                                      ArrayView<std::int32_t> strideset);
    /// @copydoc NcConverter::GetVarsDouble(std::int32_t, ArrayView<std::int32_t>, ArrayView<std::int32_t>, ArrayView<std::int32_t>, std::span<double>)
    void GetVarsDouble(std::int32_t varid, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                       std::span<double> out);
    /// @copydoc NcConverter::PutVarsByte
    void PutVarsByte(const std::string& varname, ArrayView<std::int32_t> startset,
                     ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                     ArrayView<std::int8_t> values);
    /// @copydoc NcConverter::PutVarsUByte
    void PutVarsUByte(const std::string& varname, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                      ArrayView<std::uint8_t> values);
    /// @copydoc NcConverter::PutVarsShort
    void PutVarsShort(const std::string& varname, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                      ArrayView<std::int16_t> values);
    /// @copydoc NcConverter::PutVarsUShort
    void PutVarsUShort(const std::string& varname, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                       ArrayView<std::uint16_t> values);
    /// @copydoc NcConverter::PutVarsInt
    void PutVarsInt(const std::string& varname, ArrayView<std::int32_t> startset,
                    ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                    ArrayView<std::int32_t> values);
    /// @copydoc NcConverter::PutVarsUInt
    void PutVarsUInt(const std::string& varname, ArrayView<std::int32_t> startset,
                     ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                     ArrayView<std::uint32_t> values);
    /// @copydoc NcConverter::PutVarsInt64
    void PutVarsInt64(const std::string& varname, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                      ArrayView<std::int64_t> values);
    /// @copydoc NcConverter::PutVarsUInt64
    void PutVarsUInt64(const std::string& varname, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                       ArrayView<std::uint64_t> values);
    /// @copydoc NcConverter::PutVarsFloat
    void PutVarsFloat(const std::string& varname, ArrayView<std::int32_t> startset,
                      ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                      ArrayView<float> values);
    /// @copydoc NcConverter::PutVarsDouble
    void PutVarsDouble(const std::string& varname, ArrayView<std::int32_t> startset,
                       ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                       ArrayView<double> values);
    /// @}

#if defined(MORVANE_MPI) && MORVANE_MPI == 1
    /// @name Parallel files (the MPI flavor only)
    /// As NcConverter's member of the same name, on this group.
    /// @{

    /// @copydoc NcConverter::VarParAccess
    void VarParAccess(const std::string& varname, bool collective);
    /// @}
#endif

private:
    friend class NcConverter;
    friend struct NcConverter::Impl;
    NcGroup(std::weak_ptr<NcConverter::FileToken> file, std::int32_t id) noexcept
        : file_(std::move(file)), id_(id) {}
    std::weak_ptr<NcConverter::FileToken> file_;
    std::int32_t id_ = 0;
};

/// The values of an attribute in their own type: `std::monostate` for an
/// attribute of a user-defined type, text (`NC_CHAR`) as one UTF-8 string,
/// `NC_STRING` values as strings.
using NcAttValue =
    std::variant<std::monostate, std::vector<std::int8_t>, std::vector<std::uint8_t>,
                 std::vector<std::int16_t>, std::vector<std::uint16_t>, std::vector<std::int32_t>,
                 std::vector<std::uint32_t>, std::vector<std::int64_t>, std::vector<std::uint64_t>,
                 std::vector<float>, std::vector<double>, std::string, std::vector<std::string>>;

/// An attribute, as `NcConverter::Describe` finds it.
struct NcAttDescription {
    /// The attribute's name.
    std::string name;
    /// netCDF's type code (1 byte ... 12 string; a user-defined type's id).
    std::int32_t type = 0;
    /// Number of values (bytes for text).
    std::int64_t length = 0;
    /// Numeric values converted to double (empty for any other type).
    std::vector<double> numbers;
    /// The values in their own type (`std::monostate` for user-defined types).
    NcAttValue value;
};

/// A dimension, as `NcConverter::Describe` finds it.
struct NcDimDescription {
    /// The dimension's name.
    std::string name;
    /// Its id.
    std::int32_t id = 0;
    /// The whole length (current records for an unlimited dimension).
    std::int64_t length = 0;
    /// True for an unlimited dimension.
    bool unlimited = false;
};

/// A variable, as `NcConverter::Describe` finds it.
struct NcVarDescription {
    /// The variable's name.
    std::string name;
    /// Its id.
    std::int32_t id = 0;
    /// netCDF's type code: an `NcConverter::NcType` value or a user-defined
    /// type's id.
    std::int32_t type = 0;
    /// Dimension ids, first slowest (they may be an ancestor group's).
    std::vector<std::int32_t> dimids;
    /// Its attributes, in netCDF's order.
    std::vector<NcAttDescription> attributes;
};

/// A group, as `NcConverter::Describe` finds it.
struct NcGroupDescription {
    /// Full path: `/` for the root.
    std::string path;
    /// The dimensions defined in this group (not its ancestors').
    std::vector<NcDimDescription> dimensions;
    /// The variables defined in this group.
    std::vector<NcVarDescription> variables;
    /// The group's own attributes (the root's are the global ones).
    std::vector<NcAttDescription> attributes;
};

/// The metadata of a whole file: its format and every group, root first,
/// then each group's children depth first in netCDF's order.
struct NcDescription {
    /// The file's format.
    NcFormat format = NcFormat::NETCDF4;
    /// Every group, root first.
    std::vector<NcGroupDescription> groups;
};

}  // namespace Morvane
