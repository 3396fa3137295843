// NcConverter: every operation, and every place where the library raises
// NcException, so that File is always this file's base name and Line the
// line of the raising statement. What raises nothing lives in the modules
// around it (Sizes, NcTyped, Paths, ChunkCache, Text, Process, Replacement).
#include <Morvane/NcConverter.h>

#include "AllocHook.h"
#include "NcTyped.h"
#include "Paths.h"
#include "Process.h"
#include "Replacement.h"
#include "Sizes.h"
#include "Text.h"

#include <netcdf.h>
#if defined(MORVANE_MPI) && MORVANE_MPI == 1
#include "Parallel.h"

#include <netcdf_par.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <utility>

// The raising site: the operation's qualified name, and where a raise names
// it, in check_err's order (file, function, line).
#define MV_FUNC(op) "Morvane::NcConverter::" op
#define MV_AT(func) kFile, func, __LINE__

namespace Morvane {
namespace {

constexpr const char* kFile = "Morvane.cpp";
static_assert(std::string_view(__FILE_NAME__) == kFile, "File must name this file");

using Code = NcException::NcCode;

std::string Str(std::int32_t v) { return std::to_string(v); }

// ---- Raising ------------------------------------------------------------------

[[noreturn]] void RaiseNcError(std::int32_t stat, const char* file, const char* func,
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

[[noreturn]] void RaiseNative(const char* file, const char* func, std::int32_t line,
                              std::string msg) {
    throw NcException(Code::NATIVE_ERR, std::move(msg), file, func, line);
}

[[noreturn]] void RaiseMalloc(const char* file, const char* func, std::int32_t line,
                              std::int64_t bytes) {
    RaiseNative(file, func, line, "can not malloc " + std::to_string(bytes) + ".");
}

// The copy utility failed: its exit code and what it wrote to its error
// stream, then the command line.
[[noreturn]] void RaiseManage(const char* file, const char* func, std::int32_t line,
                              std::int32_t code, const std::string& errText,
                              const std::string& cmd) {
    NcException e;
    e.Result(Code::MANAGE_ERR);
    e.NcMessage("execute error(" + Str(code) + ":" + errText + ").[" + cmd + "]");
    e.File(file);
    e.Func(func);
    e.Line(line);
    throw e;
}

// ---- The operations' sentences ---------------------------------------------------

namespace sentence {
std::string Values(std::int32_t varid) {
    return "variable '" + Str(varid) + "' can not get values.";
}
std::string Attribute(std::int32_t varid, const std::string& name) {
    return "variable '" + Str(varid) + "' attribute '" + name + "' can not inquire attribute.";
}
std::string AttributeLength(std::int32_t varid, const std::string& name) {
    return "variable '" + Str(varid) + "' attribute '" + name +
           "' can not inquire attribute length.";
}
std::string AttributeType(std::int32_t varid, const std::string& name) {
    return "variable '" + Str(varid) + "' attribute '" + name + "' can not inquire attribute type.";
}
std::string AttributeName(std::int32_t varid, std::int32_t attid) {
    return "variable '" + Str(varid) + "' attribute '" + Str(attid) +
           "' can not inquire attribute name.";
}
std::string GlobalAttributeName(std::int32_t attid) {
    return "attribute '" + Str(attid) + "' can not inquire attribute name.";
}
std::string DimName(std::int32_t dimid) {
    return "dimid '" + Str(dimid) + "' can not inquire dim name. ";
}
std::string DimLen(std::int32_t dimid) {
    return "dimid '" + Str(dimid) + "' can not inquire dim len. ";
}
std::string VarType(std::int32_t varid) {
    return "varid '" + Str(varid) + "' can not inquire variable type. ";
}
std::string VarName(std::int32_t varid) {
    return "varid '" + Str(varid) + "' can not inquire variable name. ";
}
std::string VarDimCount(std::int32_t varid) {
    return "varid '" + Str(varid) + "' can not inquire variable dimension count. ";
}
std::string VarDimId(std::int32_t varid) {
    return "varid '" + Str(varid) + "' can not inquire variable dimension id. ";
}
std::string VarId(const std::string& name) {
    return "variable '" + name + "' can not inquire variable id.";
}
std::string DimId(const std::string& name) {
    return "dimension '" + name + "' can not inquire dim id.";
}
std::string VarAttCount(std::int32_t varid) {
    return "varid '" + Str(varid) + "' can not inquire variable attribute count. ";
}
}  // namespace sentence

// ---- What netCDF would do wrong, refused before it is called ------------------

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

// netCDF reads strings only from NC_STRING variables; anything else is
// refused before it reads.
int StringReadStatus(nc_type type) noexcept { return type == NC_STRING ? NC_NOERR : NC_EBADTYPE; }

// netCDF's open of a FIFO waits for a writer that never comes; a FIFO is no
// netCDF file.
int OpenableStatus(const std::string& path) noexcept {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) ? NC_ENOTNC : NC_NOERR;
}

// The path as netCDF gets it: in the thread's narrow character set, and
// refused (before netCDF sees it) where netCDF would open another path than
// it names, so that Compress and every check of the library work on the file
// netCDF opened. Every way to a file (Create, Open ...) takes its path here.
std::string NetcdfPath(const std::string& path) {
    std::string narrow = text::ToThreadNarrow(path);
    if (paths::NetcdfRewrites(narrow)) {
        throw std::invalid_argument("path \"" + path +
                                    "\": netCDF would turn its backslash or drive letter into "
                                    "another path");
    }
    return narrow;
}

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

// Owns netCDF's strings of an NC_STRING read.
// netCDF copies the strings one by one and, when a copy fails, returns
// without releasing the earlier ones: the pointers start out null, so every
// string it made is released on every path.
struct NcStrings {
    std::vector<char*> ptrs;
    ~NcStrings() {
        if (!ptrs.empty()) nc_free_string(ptrs.size(), ptrs.data());
    }
};

// The forms of the section operations: each checks its arguments in its own
// order (NcConverter::Impl::PrepareSection).
enum class SectionForm { ReturnedVector, CallersSpan, Write };

}  // namespace

// ---- The helpers whose names are free -------------------------------------------

struct NcConverter::Impl {
    struct Section {
        CBuffer<std::size_t> start;
        CBuffer<std::size_t> count;
    };

    template <class T>
    static std::vector<T> NewArray(std::size_t count, std::size_t bytes);
    static char* NameStorage(NcConverter& self);
    // The variable's dimension count and type; the sets must have one entry
    // per dimension, or netCDF would read past them.
    static nc_type CheckSets(NcConverter& self, std::int32_t varid, std::size_t starts,
                             std::size_t counts, SectionForm form, const char* func);
    // netCDF's refusal of the variable's type for a read, 0 for none.
    using TypeStatus = int (*)(nc_type) noexcept;
    template <class Room>
    static Section PrepareSection(NcConverter& self, std::int32_t varid, const std::string* varname,
                                  ArrayView<std::int32_t> startset,
                                  ArrayView<std::int32_t> countset, std::int32_t elementSize,
                                  SectionForm form, TypeStatus typeStatus, const char* func,
                                  Room&& room);
    // A section write: the name, the values (`held` of them), the checks of
    // PrepareSection, then `write(varid, section)` (netCDF's status).
    template <class Room, class Write>
    static void WriteSection(NcConverter& self, const std::string& varname,
                             ArrayView<std::int32_t> startset, ArrayView<std::int32_t> countset,
                             std::int32_t elementSize, std::size_t held, const char* func,
                             Room&& room, Write&& write);
    // The pointers handed to netCDF for the first `n` strings, each valid
    // UTF-8 (repaired ones kept in `repaired`); a value holding a NUL raises.
    static CBuffer<const char*> StringPointers(ArrayView<std::string> values, std::size_t n,
                                               const std::string& owner,
                                               std::vector<std::string>& repaired,
                                               const char* func);

    template <class T>
    static std::vector<T> GetVara(NcConverter& self, std::int32_t varid,
                                  ArrayView<std::int32_t> startset,
                                  ArrayView<std::int32_t> countset, const char* func);
    template <class T>
    static void GetVaraInto(NcConverter& self, std::int32_t varid, ArrayView<std::int32_t> startset,
                            ArrayView<std::int32_t> countset, std::span<T> out, const char* func);
    template <class T>
    static void PutVara(NcConverter& self, const std::string& varname,
                        ArrayView<std::int32_t> startset, ArrayView<std::int32_t> countset,
                        ArrayView<T> values, const char* func);

    // A numeric attribute's length, once its type is one netCDF converts.
    static std::size_t NumericAttLength(NcConverter& self, std::int32_t varid,
                                        const std::string& name, const char* narrow,
                                        const char* func);
    template <class T>
    static T GetVarAtt(NcConverter& self, std::int32_t varid, const std::string& name,
                       const char* func);
    template <class T>
    static std::vector<T> GetVarAttArray(NcConverter& self, std::int32_t varid,
                                         const std::string& name, const char* func);
    static std::string ReadAttText(NcConverter& self, std::int32_t varid, const std::string& name,
                                   const char* func);
    // The checks every attribute write makes first: the variable's id from
    // the tables, then the attribute's name for netCDF in `name`.
    static std::int32_t AttTarget(NcConverter& self, const std::string& varname,
                                  const std::string& attname, CBuffer<char>& name,
                                  const char* func);
    template <class T>
    static void PutAtt(NcConverter& self, const std::string& varname, const std::string& attname,
                       ArrayView<T> value, const char* func);
#if defined(MORVANE_MPI) && MORVANE_MPI == 1
    // The path rules of Create and Open, then netCDF's parallel create or
    // open with `open` (netCDF's status), agreed by every process first so
    // that none waits in netCDF for one that raised.
    static void BeginPar(NcConverter& self, const std::string& path, MPI_Comm comm, bool creating,
                         const char* func, const std::function<int(const char*, int*)>& open);
    static void ClosePar(NcConverter& self, bool isCompress);
#endif
};

// ---- Status check -----------------------------------------------------------------

void NcConverter::check_err(std::int32_t stat, const char* file, const char* func,
                            std::int32_t line) {
    if (stat != NC_NOERR) RaiseNcError(stat, file, func, line, nullptr);
}

void NcConverter::check_err(std::int32_t stat, const char* file, const char* func,
                            std::int32_t line, const std::string& msg) {
    if (stat != NC_NOERR) RaiseNcError(stat, file, func, line, &msg);
}

template <class Sentence>
void NcConverter::check_err(std::int32_t stat, const char* file, const char* func,
                            std::int32_t line, Sentence&& sentence) {
    static_assert(std::is_invocable_r_v<std::string, Sentence>);
    if (stat != NC_NOERR) [[unlikely]] {
        const std::string msg = sentence();
        RaiseNcError(stat, file, func, line, &msg);
    }
}

// ---- Object -----------------------------------------------------------------------

const std::string NcConverter::NcGlobal = "GlobalAttribute";

void NcConverter::FreeDeleter::operator()(void* p) const noexcept { std::free(p); }

// A netCDF-4 file that is never closed keeps only what HDF5 happened to
// flush, so a file let go of is closed; nothing here can report.
NcConverter::FileId& NcConverter::FileId::operator=(FileId&& other) noexcept {
    if (this != &other) Take(std::exchange(other.id_, 0));
    return *this;
}

NcConverter::FileId::~FileId() {
    if (id_ != 0) nc_close(id_);
}

void NcConverter::FileId::Take(std::int32_t id) noexcept {
    const std::int32_t previous = std::exchange(id_, id);
    if (previous != 0) nc_close(previous);
}

void NcConverter::DimIdCache::Keep(std::int32_t file, std::int32_t varid, const int* ids,
                                   std::int32_t count) noexcept {
    count_ = -1;
    if (count > kRoom) return;
    std::copy(ids, ids + count, ids_);
    ncid_ = file;
    varid_ = varid;
    count_ = count;
}

NcConverter::NcConverter() = default;
NcConverter::~NcConverter() = default;
// Each member moves itself: the file id and the optional fields leave
// nothing behind, the chunk-cache record goes with the file it describes.
NcConverter::NcConverter(NcConverter&& other) noexcept = default;
NcConverter& NcConverter::operator=(NcConverter&& other) noexcept = default;

// ---- Helpers ----------------------------------------------------------------------

NcConverter::CBuffer<char> NcConverter::ToUnmanagedCharArray(std::string_view values,
                                                             bool appendNul) {
    const std::size_t bytes = values.size() + (appendNul ? 1 : 0);
    // Byte counts are 32-bit signed on the interface: a larger one fails
    // as an allocation does.
    CBuffer<char> buf(bytes <= static_cast<std::size_t>(INT32_MAX)
                          ? static_cast<char*>(detail::SysMalloc(bytes))
                          : nullptr);
    if (!buf) RaiseMalloc(MV_AT(MV_FUNC("ToUnmanagedCharArray")), static_cast<std::int64_t>(bytes));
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
    if (!buf) RaiseMalloc(MV_AT(MV_FUNC("ToUnmanagedSizeArray")), static_cast<std::int64_t>(bytes));
    // Conversion to the unsigned size type is modular: -1 becomes SIZE_MAX.
    for (std::size_t i = 0; i < values.size(); ++i) buf[i] = static_cast<std::size_t>(values[i]);
    return buf;
}

std::int32_t NcConverter::GetId(const std::string& name, const std::optional<NameTable>& ids) {
    if (ids) {
        const auto it = ids->find(name);
        if (it != ids->end()) return it->second;
    }
    RaiseNative(MV_AT(MV_FUNC("GetId")), "\"" + name + "\" does not exist.");
}

NcConverter::CBuffer<std::int32_t> NcConverter::NamesToIds(ArrayView<std::string> names,
                                                           const std::optional<NameTable>& ids) {
    const std::size_t bytes = names.size() * sizeof(std::int32_t);
    CBuffer<std::int32_t> buf(static_cast<std::int32_t*>(detail::SysMalloc(bytes)));
    if (!buf) RaiseMalloc(MV_AT(MV_FUNC("NamesToIds")), static_cast<std::int64_t>(bytes));
    for (std::size_t i = 0; i < names.size(); ++i) buf[i] = GetId(names[i], ids);
    return buf;
}

std::size_t NcConverter::Malloc(std::int32_t bytes, std::int64_t exactBytes) {
    // A negative byte count is a failed allocation. A count past 2^31 - 1
    // may wrap to a small or zero size: the true byte count is reported
    // instead of allocating less than netCDF writes.
    if (bytes < 0 || exactBytes != bytes)
        RaiseMalloc(MV_AT(MV_FUNC("Malloc")), bytes < 0 ? bytes : exactBytes);
    return static_cast<std::size_t>(bytes);
}

// Storage of a returned array; netCDF writes straight into it.
template <class T>
std::vector<T> NcConverter::Impl::NewArray(std::size_t count, std::size_t bytes) {
    std::vector<T> values;
    bool made = !detail::AllocShouldFail(bytes);
    try {
        if (made) values.resize(count);
    } catch (const std::bad_alloc&) {
        made = false;
    }
    if (!made) RaiseMalloc(MV_AT(MV_FUNC("Malloc")), static_cast<std::int64_t>(bytes));
    return values;
}

char* NcConverter::Impl::NameStorage(NcConverter& self) {
    if (!self.name_storage) {
        self.name_storage.reset(static_cast<char*>(detail::SysMalloc(kNameStorage)));
        if (!self.name_storage)
            RaiseMalloc(MV_AT(MV_FUNC("Malloc")), static_cast<std::int64_t>(kNameStorage));
    }
    return self.name_storage.get();
}

// ---- Sections ----------------------------------------------------------------------

nc_type NcConverter::Impl::CheckSets(NcConverter& self, std::int32_t varid, std::size_t starts,
                                     std::size_t counts, SectionForm form, const char* func) {
    int ndims = 0;
    nc_type type = NC_NAT;
    const int stat = nc_inq_var(self.ncid, varid, nullptr, &type, &ndims, nullptr, nullptr);
    if (form == SectionForm::Write) {
        check_err(stat, MV_AT(func));
    } else {
        check_err(stat, MV_AT(func), [&] { return sentence::Values(varid); });
    }
    const auto n = static_cast<std::size_t>(ndims);
    if (starts != n || counts != n) {
        RaiseNative(MV_AT(func), "variable '" + Str(varid) + "' has " + Str(ndims) +
                                     " dimensions, not " + std::to_string(starts) + " start and " +
                                     std::to_string(counts) + " count entries.");
    }
    return type;
}

// Every section operation's checks, in each form's order:
//   returned vector: size arrays, byte count, variable, set lengths, type,
//                    result storage, transfer = room, start;
//   caller's span:   size arrays, variable, set lengths, type,
//                    transfer <= room, start;
//   write:           size arrays, variable, set lengths, transfer <= room,
//                    start (the name and the empty values came first).
// Then the variable's chunk cache is sized for sections like this one.
// `room(measure, bytes)` makes the values' storage where a form has one and
// returns how many values it holds. netCDF transfers the product of the
// counts as its size type sees them: negative entries (whose product may
// still be positive) would make it go past the values.
template <class Room>
NcConverter::Impl::Section NcConverter::Impl::PrepareSection(
    NcConverter& self, std::int32_t varid, const std::string* varname,
    ArrayView<std::int32_t> startset, ArrayView<std::int32_t> countset, std::int32_t elementSize,
    SectionForm form, TypeStatus typeStatus, const char* func, Room&& room) {
    Section s{ToUnmanagedSizeArray(startset), ToUnmanagedSizeArray(countset)};
    const SectionMeasure measure = MeasureSection({countset.data(), countset.size()}, elementSize);
    std::size_t bytes = 0;
    if (form == SectionForm::ReturnedVector) bytes = Malloc(measure.bytes, measure.exactBytes);
    const nc_type type = CheckSets(self, varid, startset.size(), countset.size(), form, func);
    if (typeStatus != nullptr) {
        check_err(typeStatus(type), MV_AT(func), [&] { return sentence::Values(varid); });
    }
    const std::size_t held = room(measure, bytes);
    switch (form) {
        case SectionForm::ReturnedVector:
            if (!measure.transferFits || measure.transfer != held) {
                RaiseNative(MV_AT(func),
                            "variable '" + Str(varid) + "' count set has a negative entry.");
            }
            break;
        case SectionForm::CallersSpan:
            if (!measure.transferFits || measure.transfer > held) {
                RaiseNative(MV_AT(func), "variable '" + Str(varid) +
                                             "' section holds more values than the " +
                                             std::to_string(held) + " of the buffer.");
            }
            break;
        case SectionForm::Write:
            if (!measure.transferFits || measure.transfer > held) {
                RaiseNative(MV_AT(func), "variable \"" + *varname +
                                             "\" section needs more values than the " +
                                             std::to_string(held) + " given.");
            }
            break;
    }
    if (form == SectionForm::Write) {
        check_err(StartStatus(startset), MV_AT(func));
    } else {
        check_err(StartStatus(startset), MV_AT(func), [&] { return sentence::Values(varid); });
    }
    self.chunk_cache.SizeOnce(self.ncid, varid, s.start.get(), s.count.get());
    return s;
}

template <class T>
std::vector<T> NcConverter::Impl::GetVara(NcConverter& self, std::int32_t varid,
                                          ArrayView<std::int32_t> startset,
                                          ArrayView<std::int32_t> countset, const char* func) {
    std::vector<T> values;
    const Section s = PrepareSection(
        self, varid, nullptr, startset, countset, sizeof(T), SectionForm::ReturnedVector,
        NumericReadStatus, func, [&](const SectionMeasure& m, std::size_t bytes) {
            values = NewArray<T>(static_cast<std::size_t>(m.count), bytes);
            return values.size();
        });
    T none{};
    T* const into = values.empty() ? &none : values.data();
    check_err(NcTyped<T>::GetVara(self.ncid, varid, s.start.get(), s.count.get(), into),
              MV_AT(func), [&] { return sentence::Values(varid); });
    return values;
}

template <class T>
void NcConverter::Impl::GetVaraInto(NcConverter& self, std::int32_t varid,
                                    ArrayView<std::int32_t> startset,
                                    ArrayView<std::int32_t> countset, std::span<T> out,
                                    const char* func) {
    const Section s = PrepareSection(
        self, varid, nullptr, startset, countset, sizeof(T), SectionForm::CallersSpan,
        NumericReadStatus, func, [&](const SectionMeasure&, std::size_t) { return out.size(); });
    T none{};
    T* const into = out.empty() ? &none : out.data();
    check_err(NcTyped<T>::GetVara(self.ncid, varid, s.start.get(), s.count.get(), into),
              MV_AT(func), [&] { return sentence::Values(varid); });
}

template <class Room, class Write>
void NcConverter::Impl::WriteSection(NcConverter& self, const std::string& varname,
                                     ArrayView<std::int32_t> startset,
                                     ArrayView<std::int32_t> countset, std::int32_t elementSize,
                                     std::size_t held, const char* func, Room&& room,
                                     Write&& write) {
    const std::int32_t varid = GetId(varname, self.variable_ids);
    if (held == 0) throw std::out_of_range("no values to write to \"" + varname + "\"");
    const Section s = PrepareSection(self, varid, &varname, startset, countset, elementSize,
                                     SectionForm::Write, nullptr, func, room);
    check_err(write(varid, s), MV_AT(func));
}

template <class T>
void NcConverter::Impl::PutVara(NcConverter& self, const std::string& varname,
                                ArrayView<std::int32_t> startset, ArrayView<std::int32_t> countset,
                                ArrayView<T> values, const char* func) {
    WriteSection(
        self, varname, startset, countset, sizeof(T), values.size(), func,
        [&](const SectionMeasure&, std::size_t) { return values.size(); },
        [&](std::int32_t varid, const Section& s) {
            return NcTyped<T>::PutVara(self.ncid, varid, s.start.get(), s.count.get(),
                                       values.data());
        });
}

NcConverter::CBuffer<const char*> NcConverter::Impl::StringPointers(
    ArrayView<std::string> values, std::size_t n, const std::string& owner,
    std::vector<std::string>& repaired, const char* func) {
    for (std::size_t i = 0; i < n; ++i) {
        if (values[i].find('\0') != std::string::npos) {
            RaiseNative(MV_AT(func),
                        owner + " value " + std::to_string(i) + " holds a NUL character.");
        }
    }
    const std::size_t bytes = n * sizeof(const char*);
    CBuffer<const char*> ptrs(static_cast<const char**>(detail::SysMalloc(bytes)));
    if (!ptrs) RaiseMalloc(MV_AT(MV_FUNC("Malloc")), static_cast<std::int64_t>(bytes));
    repaired.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& v = values[i];
        if (text::ValidUtf8Prefix(v.data(), v.size()) == v.size()) {
            ptrs[i] = v.c_str();
        } else {
            ptrs[i] = repaired.emplace_back(text::DecodeUtf8(v.data(), v.size())).c_str();
        }
    }
    return ptrs;
}

#define MV_VARA_READS(T, Name, ...)                                                               \
    std::vector<T> NcConverter::GetVara##Name(                                                    \
        std::int32_t varid, ArrayView<std::int32_t> startset, ArrayView<std::int32_t> countset) { \
        return Impl::GetVara<T>(*this, varid, startset, countset, MV_FUNC("GetVara" #Name));      \
    }                                                                                             \
    void NcConverter::GetVara##Name(std::int32_t varid, ArrayView<std::int32_t> startset,         \
                                    ArrayView<std::int32_t> countset, std::span<T> out) {         \
        Impl::GetVaraInto<T>(*this, varid, startset, countset, out, MV_FUNC("GetVara" #Name));    \
    }
MORVANE_NUMERIC_TYPES(MV_VARA_READS)
#undef MV_VARA_READS

#define MV_VARA_WRITES(T, Name, ...)                                                              \
    void NcConverter::PutVara##Name(const std::string& varname, ArrayView<std::int32_t> startset, \
                                    ArrayView<std::int32_t> countset, ArrayView<T> values) {      \
        Impl::PutVara(*this, varname, startset, countset, values, MV_FUNC("PutVara" #Name));      \
    }
MORVANE_NUMERIC_TYPES(MV_VARA_WRITES)
#undef MV_VARA_WRITES

// A char variable is a byte array: the bytes go as they stand.
void NcConverter::PutVaraText(const std::string& varname, ArrayView<std::int32_t> startset,
                              ArrayView<std::int32_t> countset, std::string_view values) {
    Impl::WriteSection(
        *this, varname, startset, countset, 1, values.size(), MV_FUNC("PutVaraText"),
        [&](const SectionMeasure&, std::size_t) { return values.size(); },
        [&](std::int32_t varid, const Impl::Section& s) {
            return nc_put_vara_text(ncid, varid, s.start.get(), s.count.get(), values.data());
        });
}

void NcConverter::PutVaraStrings(const std::string& varname, ArrayView<std::int32_t> startset,
                                 ArrayView<std::int32_t> countset, ArrayView<std::string> values) {
    const char* func = MV_FUNC("PutVaraStrings");
    std::vector<std::string> repaired;
    CBuffer<const char*> ptrs;
    Impl::WriteSection(
        *this, varname, startset, countset, sizeof(const char*), values.size(), func,
        [&](const SectionMeasure& m, std::size_t) {
            // netCDF would cut a string at its NUL: refused among the values
            // it reads, before it reads any.
            const std::uint64_t n =
                m.transferFits ? std::min<std::uint64_t>(m.transfer, values.size()) : values.size();
            ptrs = Impl::StringPointers(values, static_cast<std::size_t>(n),
                                        "variable \"" + varname + "\"", repaired, func);
            return values.size();
        },
        [&](std::int32_t varid, const Impl::Section& s) {
            return nc_put_vara_string(ncid, varid, s.start.get(), s.count.get(), ptrs.get());
        });
}

// The count product of bytes; netCDF fills the returned text itself, which
// is rebuilt only when the bytes are not valid UTF-8.
std::string NcConverter::GetVaraText(std::int32_t varid, ArrayView<std::int32_t> startset,
                                     ArrayView<std::int32_t> countset) {
    const char* func = MV_FUNC("GetVaraText");
    std::string value;
    const Impl::Section s = Impl::PrepareSection(
        *this, varid, nullptr, startset, countset, 1, SectionForm::ReturnedVector, nullptr, func,
        [&](const SectionMeasure& m, std::size_t bytes) {
            bool made = !detail::AllocShouldFail(bytes);
            try {
                if (made) value.resize(static_cast<std::size_t>(m.count));
            } catch (const std::bad_alloc&) {
                made = false;
            }
            if (!made) RaiseMalloc(MV_AT(MV_FUNC("Malloc")), static_cast<std::int64_t>(bytes));
            return value.size();
        });
    char none = 0;
    check_err(nc_get_vara_text(ncid, varid, s.start.get(), s.count.get(),
                               value.empty() ? &none : value.data()),
              MV_AT(func), [&] { return sentence::Values(varid); });
    if (text::ValidUtf8Prefix(value.data(), value.size()) == value.size()) return value;
    return text::DecodeUtf8(value.data(), value.size());
}

std::vector<std::string> NcConverter::GetVaraStrings(std::int32_t varid,
                                                     ArrayView<std::int32_t> startset,
                                                     ArrayView<std::int32_t> countset) {
    const char* func = MV_FUNC("GetVaraStrings");
    NcStrings strings;
    const Impl::Section s = Impl::PrepareSection(
        *this, varid, nullptr, startset, countset, sizeof(char*), SectionForm::ReturnedVector,
        StringReadStatus, func, [&](const SectionMeasure& m, std::size_t bytes) {
            strings.ptrs = Impl::NewArray<char*>(static_cast<std::size_t>(m.count), bytes);
            return strings.ptrs.size();
        });
    char* none = nullptr;
    check_err(nc_get_vara_string(ncid, varid, s.start.get(), s.count.get(),
                                 strings.ptrs.empty() ? &none : strings.ptrs.data()),
              MV_AT(func), [&] { return sentence::Values(varid); });
    std::vector<std::string> result;
    result.reserve(strings.ptrs.size());
    for (const char* p : strings.ptrs) {
        result.push_back(p == nullptr ? std::string() : text::DecodeUtf8(p, std::strlen(p)));
    }
    return result;
}

// ---- File lifecycle ---------------------------------------------------------------

void NcConverter::Create(const std::string& path) {
    ncpath = path;
    ncpath_narrow.reset();
    const std::string narrow = NetcdfPath(path);
    ncpath_narrow = narrow;
    NameTable dims;
    NameTable vars;
    vars.emplace(NcGlobal, NC_GLOBAL);
    int id = 0;
    check_err(nc_create(paths::AsOperand(narrow).c_str(), NC_NETCDF4, &id),
              MV_AT(MV_FUNC("Create")));
    // A file this object still held is closed once the new one is open.
    ncid.Take(id);
    chunk_cache.Reset(id);
    dim_ids.Drop();
    dimension_ids = std::move(dims);
    variable_ids = std::move(vars);
}

void NcConverter::Open(const std::string& path) {
    const char* func = MV_FUNC("Open");
    ncpath = path;
    ncpath_narrow.reset();
    const std::string narrow = NetcdfPath(path);
    ncpath_narrow = narrow;
    int id = 0;
    check_err(OpenableStatus(narrow), MV_AT(func));
    check_err(nc_open(paths::AsOperand(narrow).c_str(), NC_NETCDF4, &id), MV_AT(func));
    ncid.Take(id);
    chunk_cache.Reset(id);
    dim_ids.Drop();
}

// A failed nc_close has torn the file down halfway (its HDF5 objects closed,
// sometimes the HDF5 file too): netCDF cannot close it again, and a second
// nc_close works on freed memory. The id is given up before the status is
// reported, so nothing closes it again.
void NcConverter::Close(bool isCompress) {
    if (ncid == 0) return;
#if defined(MORVANE_MPI) && MORVANE_MPI == 1
    if (par_comm.Get() != MPI_COMM_NULL) {
        Impl::ClosePar(*this, isCompress);
        return;
    }
#endif
    const int stat = nc_close(ncid);
    ncid.Forget();
    dim_ids.Drop();
    check_err(stat, MV_AT(MV_FUNC("Close")));
    if (isCompress) Compress();
}

// The utility reads the file through a descriptor of the file that was
// checked (its descriptor 4) and writes its copy into a private directory
// beside it (its descriptor 3), so that nobody who may rename entries in the
// file's directory or above it can change what is read or where the copy
// goes. Only a complete copy (exit 0, nothing on the error stream, a regular
// file) gets the file's owner, mode and attributes, is flushed and renamed
// over the file, and only while the file is still the one that was read.
// Nothing in the file's own directory is deleted, so no failure, no death of
// this process and no other compression costs the data.
void NcConverter::Compress() {
    if (ncid != 0) throw std::invalid_argument("Compress: the file is still open");
    if (!ncpath) throw std::invalid_argument("Compress: no file was created or opened");
    // A path holding a NUL has no narrow form either: Create and Open refused it.
    if (!ncpath_narrow) {
        throw std::invalid_argument("Compress: the path has no form netCDF could open");
    }
    Replacement target(*ncpath_narrow, *ncpath);
    constexpr std::string_view kInput = "/proc/self/fd/4";
    constexpr std::string_view kInPrivate = "/proc/self/fd/3/";
    const std::string option = NcCopyPath + " -" + DeflationLevel;
    const std::string cmd = option + " \"" + std::string(kInput) + "\" \"" +
                            std::string(kInPrivate) + text::FromThreadNarrow(target.CopyName()) +
                            "\"";
    std::int32_t code = 0;
    try {
        code = Execute(cmd, "exec " + option + " \"$1\" \"$2\"",
                       {std::string(kInput), std::string(kInPrivate) + target.CopyName()},
                       {target.PrivateDir(), target.Input()});
    } catch (const NcException&) {
        // A file replaced or removed meanwhile is the failure (HDF5 cannot
        // name an open file that has no name left, and the utility fails).
        target.RequireUnchanged();
        throw;
    }
    if (code != 0 || !target.CopyIsRegularFile()) {
        target.RequireUnchanged();
        RaiseManage(MV_AT(MV_FUNC("Compress")), code, "", cmd);
    }
    target.Commit();
}

std::int32_t NcConverter::Execute(const std::string& cmd, const std::string& script,
                                  const std::vector<std::string>& args,
                                  const std::vector<int>& fds) {
    const process::RunResult r = process::RunShell(script, args, fds);
    if (!r.errText.empty()) RaiseManage(MV_AT(MV_FUNC("Execute")), r.exitCode, r.errText, cmd);
    return r.exitCode;
}

// ---- Inquiry ----------------------------------------------------------------------

std::int32_t NcConverter::InqDimCount() {
    int n = 0;
    check_err(nc_inq_ndims(ncid, &n), MV_AT(MV_FUNC("InqDimCount")),
              [] { return std::string("can not inquire dim count."); });
    return n;
}

std::string NcConverter::InqDimName(std::int32_t dimid) {
    char* const name = Impl::NameStorage(*this);
    check_err(nc_inq_dimname(ncid, dimid, name), MV_AT(MV_FUNC("InqDimName")),
              [&] { return sentence::DimName(dimid); });
    return DimOrVarName(name);
}

std::int32_t NcConverter::InqDimLen(std::int32_t dimid) {
    std::size_t len = 0;
    check_err(nc_inq_dimlen(ncid, dimid, &len), MV_AT(MV_FUNC("InqDimLen")),
              [&] { return sentence::DimLen(dimid); });
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(len));  // low 32 bits
}

std::int32_t NcConverter::InqGlobalAttCount() {
    int n = 0;
    check_err(nc_inq_natts(ncid, &n), MV_AT(MV_FUNC("InqGlobalAttCount")),
              [] { return std::string("can not inquire attribute count."); });
    return n;
}

std::string NcConverter::InqGlobalAttName(std::int32_t attid) {
    char* const name = Impl::NameStorage(*this);
    check_err(nc_inq_attname(ncid, NC_GLOBAL, attid, name), MV_AT(MV_FUNC("InqGlobalAttName")),
              [&] { return sentence::GlobalAttributeName(attid); });
    return text::FromProcessNarrow(name);
}

std::int32_t NcConverter::InqGlobalAttType(const std::string& name) {
    return InqVarAttType(NC_GLOBAL, name);
}

std::int32_t NcConverter::InqVarCount() {
    int n = 0;
    check_err(nc_inq_nvars(ncid, &n), MV_AT(MV_FUNC("InqVarCount")),
              [] { return std::string("can not inquire variables count."); });
    return n;
}

std::int32_t NcConverter::InqVarType(std::int32_t varid) {
    nc_type type = NC_NAT;
    check_err(nc_inq_vartype(ncid, varid, &type), MV_AT(MV_FUNC("InqVarType")),
              [&] { return sentence::VarType(varid); });
    return type;
}

std::string NcConverter::InqVarName(std::int32_t varid) {
    char* const name = Impl::NameStorage(*this);
    check_err(nc_inq_varname(ncid, varid, name), MV_AT(MV_FUNC("InqVarName")),
              [&] { return sentence::VarName(varid); });
    return DimOrVarName(name);
}

std::int32_t NcConverter::InqVarDimCount(std::int32_t varid) {
    int n = 0;
    check_err(nc_inq_varndims(ncid, varid, &n), MV_AT(MV_FUNC("InqVarDimCount")),
              [&] { return sentence::VarDimCount(varid); });
    return n;
}

// A walk asks for every position of a variable in turn: its ids are kept
// for the positions that follow, which then need no netCDF call. A bad
// varid is never kept, so it still raises InqVarDimCount's sentence.
std::int32_t NcConverter::InqVarDimIds(std::int32_t varid, std::int32_t dim) {
    const char* func = MV_FUNC("InqVarDimIds");
    const int* ids = dim_ids.Find(ncid, varid);
    std::int32_t ndims = dim_ids.Count();
    // netCDF allows at most NC_MAX_VAR_DIMS; the heap serves anything more.
    int fixed[NC_MAX_VAR_DIMS];
    std::vector<int> more;
    if (ids == nullptr) {
        ndims = InqVarDimCount(varid);
        int* fetched = fixed;
        if (ndims > NC_MAX_VAR_DIMS) {
            more.resize(static_cast<std::size_t>(ndims));
            fetched = more.data();
        }
        check_err(nc_inq_vardimid(ncid, varid, fetched), MV_AT(func),
                  [&] { return sentence::VarDimId(varid); });
        dim_ids.Keep(ncid, varid, fetched, ndims);
        ids = fetched;
    }
    if (dim < 0 || dim >= ndims) {
        RaiseNative(MV_AT(func),
                    "varid '" + Str(varid) + "' has no dimension at position '" + Str(dim) + "'.");
    }
    return ids[dim];
}

std::int32_t NcConverter::InqVarAttCount(std::int32_t varid) {
    int n = 0;
    check_err(nc_inq_varnatts(ncid, varid, &n), MV_AT(MV_FUNC("InqVarAttCount")),
              [&] { return sentence::VarAttCount(varid); });
    return n;
}

std::string NcConverter::InqVarAttName(std::int32_t varid, std::int32_t attid) {
    char* const name = Impl::NameStorage(*this);
    check_err(nc_inq_attname(ncid, varid, attid, name), MV_AT(MV_FUNC("InqVarAttName")),
              [&] { return sentence::AttributeName(varid, attid); });
    return text::FromProcessNarrow(name);
}

std::int32_t NcConverter::InqVarAttType(std::int32_t varid, const std::string& name) {
    const text::NarrowName narrow(name, text::NarrowName::Rule::Thread);
    nc_type type = NC_NAT;
    check_err(nc_inq_atttype(ncid, varid, narrow.c_str(), &type), MV_AT(MV_FUNC("InqVarAttType")),
              [&] { return sentence::AttributeType(varid, name); });
    return type;
}

// ---- Finding by name ---------------------------------------------------------------

std::int32_t NcConverter::InqVarId(const std::string& name) {
    const char* func = MV_FUNC("InqVarId");
    const auto said = [&] { return sentence::VarId(name); };
    check_err(NameStatus(name), MV_AT(func), said);
    const text::NarrowName narrow(name, text::NarrowName::Rule::Process);
    int id = 0;
    check_err(nc_inq_varid(ncid, narrow.c_str(), &id), MV_AT(func), said);
    return id;
}

std::int32_t NcConverter::InqDimId(const std::string& name) {
    const char* func = MV_FUNC("InqDimId");
    const auto said = [&] { return sentence::DimId(name); };
    check_err(NameStatus(name), MV_AT(func), said);
    const text::NarrowName narrow(name, text::NarrowName::Rule::Process);
    int id = 0;
    check_err(nc_inq_dimid(ncid, narrow.c_str(), &id), MV_AT(func), said);
    return id;
}

bool NcConverter::HasVarAtt(std::int32_t varid, const std::string& name) {
    const char* func = MV_FUNC("HasVarAtt");
    const auto said = [&] { return sentence::Attribute(varid, name); };
    check_err(NameStatus(name), MV_AT(func), said);
    const text::NarrowName narrow(name, text::NarrowName::Rule::Process);
    const int stat = nc_inq_attid(ncid, varid, narrow.c_str(), nullptr);
    if (stat == NC_ENOTATT) return false;
    check_err(stat, MV_AT(func), said);
    return true;
}

bool NcConverter::HasGlobalAtt(const std::string& name) { return HasVarAtt(NC_GLOBAL, name); }

// ---- Attribute reads --------------------------------------------------------------

std::size_t NcConverter::Impl::NumericAttLength(NcConverter& self, std::int32_t varid,
                                                const std::string& name, const char* narrow,
                                                const char* func) {
    const auto att = [&] { return sentence::Attribute(varid, name); };
    nc_type type = NC_NAT;
    std::size_t len = 0;
    check_err(nc_inq_att(self.ncid, varid, narrow, &type, &len), MV_AT(func), att);
    check_err(NumericReadStatus(type), MV_AT(func), att);
    return len;
}

// netCDF writes every value of an attribute, so the length is asked first
// and the storage holds them all.
template <class T>
std::vector<T> NcConverter::Impl::GetVarAttArray(NcConverter& self, std::int32_t varid,
                                                 const std::string& name, const char* func) {
    const text::NarrowName narrow(name, text::NarrowName::Rule::Process);
    const std::size_t len = NumericAttLength(self, varid, name, narrow.c_str(), func);
    if (len > static_cast<std::size_t>(INT32_MAX) / sizeof(T)) {
        RaiseMalloc(MV_AT(MV_FUNC("Malloc")),
                    static_cast<std::int64_t>(len) * static_cast<std::int64_t>(sizeof(T)));
    }
    std::vector<T> values = NewArray<T>(len, len * sizeof(T));
    T none{};
    check_err(
        NcTyped<T>::GetAtt(self.ncid, varid, narrow.c_str(), len != 0 ? values.data() : &none),
        MV_AT(func), [&] { return sentence::Attribute(varid, name); });
    return values;
}

template <class T>
T NcConverter::Impl::GetVarAtt(NcConverter& self, std::int32_t varid, const std::string& name,
                               const char* func) {
    const text::NarrowName narrow(name, text::NarrowName::Rule::Process);
    const std::size_t len = NumericAttLength(self, varid, name, narrow.c_str(), func);
    if (len == 1) {
        T value{};
        check_err(NcTyped<T>::GetAtt(self.ncid, varid, narrow.c_str(), &value), MV_AT(func),
                  [&] { return sentence::Attribute(varid, name); });
        return value;
    }
    if (len == 0) {
        RaiseNative(MV_AT(func),
                    "variable '" + Str(varid) + "' attribute '" + name + "' has no value.");
    }
    return GetVarAttArray<T>(self, varid, name, func).front();
}

#define MV_ATT_READS(T, Name, ...)                                                              \
    T NcConverter::GetVarAtt##Name(std::int32_t varid, const std::string& name) {               \
        return Impl::GetVarAtt<T>(*this, varid, name, MV_FUNC("GetVarAtt" #Name));              \
    }                                                                                           \
    std::vector<T> NcConverter::GetVarAtt##Name##Array(std::int32_t varid,                      \
                                                       const std::string& name) {               \
        return Impl::GetVarAttArray<T>(*this, varid, name, MV_FUNC("GetVarAtt" #Name "Array")); \
    }
MORVANE_NUMERIC_TYPES(MV_ATT_READS)
#undef MV_ATT_READS

// netCDF fills the returned string itself; it is rebuilt only when the bytes
// are not valid UTF-8.
std::string NcConverter::Impl::ReadAttText(NcConverter& self, std::int32_t varid,
                                           const std::string& name, const char* func) {
    const text::NarrowName narrow(name, text::NarrowName::Rule::Process);
    std::size_t len = 0;
    check_err(nc_inq_attlen(self.ncid, varid, narrow.c_str(), &len), MV_AT(func),
              [&] { return sentence::AttributeLength(varid, name); });
    std::string value;
    bool made = len <= static_cast<std::size_t>(INT32_MAX) && !detail::AllocShouldFail(len);
    try {
        if (made) value.resize(len);
    } catch (const std::bad_alloc&) {
        made = false;
    }
    if (!made) RaiseMalloc(MV_AT(MV_FUNC("Malloc")), static_cast<std::int64_t>(len));
    check_err(nc_get_att_text(self.ncid, varid, narrow.c_str(), value.data()), MV_AT(func),
              [&] { return sentence::Attribute(varid, name); });
    if (text::ValidUtf8Prefix(value.data(), len) == len) return value;
    return text::DecodeUtf8(value.data(), len);
}

std::string NcConverter::GetVarAttString(std::int32_t varid, const std::string& name) {
    return Impl::ReadAttText(*this, varid, name, MV_FUNC("GetVarAttString"));
}

std::string NcConverter::GetGlobalAttString(const std::string& name) {
    return GetVarAttString(NC_GLOBAL, name);
}

std::vector<std::string> NcConverter::GetVarAttStrings(std::int32_t varid,
                                                       const std::string& name) {
    const char* func = MV_FUNC("GetVarAttStrings");
    const text::NarrowName narrow(name, text::NarrowName::Rule::Process);
    const auto att = [&] { return sentence::Attribute(varid, name); };
    nc_type type = NC_NAT;
    std::size_t len = 0;
    check_err(nc_inq_att(ncid, varid, narrow.c_str(), &type, &len), MV_AT(func), att);
    std::vector<std::string> result;
    if (type == NC_CHAR) {
        result.push_back(Impl::ReadAttText(*this, varid, name, func));
        return result;
    }
    // netCDF refuses text reads of every other type with NC_ECHAR.
    if (type != NC_STRING) check_err(NC_ECHAR, MV_AT(func), att);
    if (len > static_cast<std::size_t>(INT32_MAX) / sizeof(char*))
        RaiseMalloc(MV_AT(MV_FUNC("Malloc")), static_cast<std::int64_t>(len * sizeof(char*)));
    NcStrings strings;
    strings.ptrs = Impl::NewArray<char*>(len, len * sizeof(char*));
    check_err(nc_get_att_string(ncid, varid, narrow.c_str(), strings.ptrs.data()), MV_AT(func),
              att);
    result.reserve(len);
    for (const char* s : strings.ptrs) {
        result.push_back(s == nullptr ? std::string() : text::DecodeUtf8(s, std::strlen(s)));
    }
    return result;
}

// ---- Definitions ------------------------------------------------------------------

void NcConverter::DefDim(const std::string& dimname, std::int32_t len) {
    const char* func = MV_FUNC("DefDim");
    check_err(NameStatus(dimname), MV_AT(func));
    // netCDF would take a negative length as a huge size (2^64 - 5 for -5),
    // which it defines and HDF5 then cannot store.
    check_err(len < 0 ? NC_EDIMSIZE : NC_NOERR, MV_AT(func));
    const CBuffer<char> name = ToUtf8(dimname);
    int id = 0;
    // 0 is the unlimited dimension.
    check_err(nc_def_dim(ncid, name.get(), static_cast<std::size_t>(len), &id), MV_AT(func));
    dim_ids.Drop();
    if (!dimension_ids) dimension_ids.emplace();
    if (!dimension_ids->emplace(dimname, id).second) {
        throw std::invalid_argument("dimension name \"" + dimname + "\" is already registered");
    }
}

void NcConverter::DefVar(const std::string& varname, NcType type, ArrayView<std::string> dims) {
    const char* func = MV_FUNC("DefVar");
    check_err(NameStatus(varname), MV_AT(func));
    const CBuffer<char> name = ToUtf8(varname);
    const CBuffer<std::int32_t> ids = NamesToIds(dims, dimension_ids);
    int id = 0;
    check_err(nc_def_var(ncid, name.get(), static_cast<nc_type>(type),
                         static_cast<int>(dims.size()), ids.get(), &id),
              MV_AT(func));
    dim_ids.Drop();
    if (!variable_ids) variable_ids.emplace();
    if (!variable_ids->emplace(varname, id).second) {
        throw std::invalid_argument("variable name \"" + varname + "\" is already registered");
    }
}

// Level 0 turns deflation off; netCDF judges every other level. netCDF 4.9
// cannot take back a deflation set before (it has no call that removes a
// filter, and a deflate request of 0 leaves it as it is): refused rather
// than reported as done.
void NcConverter::DefVarDeflate(const std::string& varname, std::int32_t level, bool shuffle) {
    const char* func = MV_FUNC("DefVarDeflate");
    const std::int32_t varid = GetId(varname, variable_ids);
    if (level == 0) {
        int deflated = 0;
        check_err(nc_inq_var_deflate(ncid, varid, nullptr, &deflated, nullptr), MV_AT(func));
        if (deflated != 0) {
            RaiseNative(MV_AT(func), "variable \"" + varname +
                                         "\" is deflated already: netCDF cannot turn it off.");
        }
    }
    check_err(nc_def_var_deflate(ncid, varid, shuffle ? 1 : 0, level != 0 ? 1 : 0, level),
              MV_AT(func));
}

void NcConverter::DefVarChunking(const std::string& varname, ArrayView<std::int32_t> chunks) {
    const char* func = MV_FUNC("DefVarChunking");
    const std::int32_t varid = GetId(varname, variable_ids);
    const CBuffer<std::size_t> sizes = ToUnmanagedSizeArray(chunks);
    int ndims = 0;
    check_err(nc_inq_varndims(ncid, varid, &ndims), MV_AT(func));
    // netCDF reads one size per dimension.
    if (chunks.size() != static_cast<std::size_t>(ndims)) {
        RaiseNative(MV_AT(func), "variable \"" + varname + "\" has " + Str(ndims) +
                                     " dimensions, not " + std::to_string(chunks.size()) +
                                     " chunk sizes.");
    }
    check_err(nc_def_var_chunking(ncid, varid, NC_CHUNKED, sizes.get()), MV_AT(func));
}

void NcConverter::EndDef() { check_err(nc_enddef(ncid), MV_AT(MV_FUNC("EndDef"))); }

void NcConverter::Sync() { check_err(nc_sync(ncid), MV_AT(MV_FUNC("Sync"))); }

// ---- Attribute writes -------------------------------------------------------------

std::int32_t NcConverter::Impl::AttTarget(NcConverter& self, const std::string& varname,
                                          const std::string& attname, CBuffer<char>& name,
                                          const char* func) {
    const std::int32_t varid = GetId(varname, self.variable_ids);
    check_err(NameStatus(attname), MV_AT(func));
    name = ToUtf8(attname);
    return varid;
}

template <class T>
void NcConverter::Impl::PutAtt(NcConverter& self, const std::string& varname,
                               const std::string& attname, ArrayView<T> value, const char* func) {
    CBuffer<char> name;
    const std::int32_t varid = AttTarget(self, varname, attname, name, func);
    if (value.empty()) throw std::out_of_range("attribute \"" + attname + "\" has no values");
    check_err(NcTyped<T>::PutAtt(self.ncid, varid, name.get(), value.size(), value.data()),
              MV_AT(func));
}

#define MV_ATT_WRITES(T, Name, ...)                                                        \
    void NcConverter::PutAtt##Name(const std::string& varname, const std::string& attname, \
                                   ArrayView<T> value) {                                   \
        Impl::PutAtt(*this, varname, attname, value, MV_FUNC("PutAtt" #Name));             \
    }
MORVANE_NUMERIC_TYPES(MV_ATT_WRITES)
#undef MV_ATT_WRITES

void NcConverter::PutAttText(const std::string& varname, const std::string& attname,
                             std::string_view value) {
    const char* func = MV_FUNC("PutAttText");
    CBuffer<char> name;
    const std::int32_t varid = Impl::AttTarget(*this, varname, attname, name, func);
    // Text is stored as valid UTF-8: bytes that are not (the counterpart of a
    // lone surrogate) become U+FFFD, so the text reads back as written.
    std::string repaired;
    if (text::ValidUtf8Prefix(value.data(), value.size()) != value.size()) {
        repaired = text::DecodeUtf8(value.data(), value.size());
        value = repaired;
    }
    const CBuffer<char> bytes = ToUnmanagedCharArray(value);
    check_err(nc_put_att_text(ncid, varid, name.get(), value.size(), bytes.get()), MV_AT(func));
}

void NcConverter::PutAttStrings(const std::string& varname, const std::string& attname,
                                ArrayView<std::string> values) {
    const char* func = MV_FUNC("PutAttStrings");
    CBuffer<char> name;
    const std::int32_t varid = Impl::AttTarget(*this, varname, attname, name, func);
    if (values.empty()) throw std::out_of_range("attribute \"" + attname + "\" has no values");
    std::vector<std::string> repaired;
    const CBuffer<const char*> ptrs = Impl::StringPointers(
        values, values.size(), "attribute \"" + attname + "\"", repaired, func);
    check_err(nc_put_att_string(ncid, varid, name.get(), values.size(), ptrs.get()), MV_AT(func));
}

// ---- Parallel files ---------------------------------------------------------------

#if defined(MORVANE_MPI) && MORVANE_MPI == 1

NcConverter::ParComm& NcConverter::ParComm::operator=(ParComm&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.comm_, MPI_COMM_NULL));
    return *this;
}

NcConverter::ParComm::~ParComm() { Reset(); }

// After MPI_Finalize nothing of MPI may be called: the duplicate is gone
// with MPI itself.
void NcConverter::ParComm::Reset(MPI_Comm comm) noexcept {
    MPI_Comm previous = std::exchange(comm_, comm);
    int finalized = 0;
    MPI_Finalized(&finalized);
    if (previous != MPI_COMM_NULL && finalized == 0) MPI_Comm_free(&previous);
}

namespace {

// netCDF's create mode of each format.
int CreateMode(NcFormat format) noexcept {
    switch (format) {
        case NcFormat::CLASSIC:
            return NC_CLOBBER;
        case NcFormat::OFFSET64:
            return NC_CLOBBER | NC_64BIT_OFFSET;
        case NcFormat::NETCDF4:
            return NC_CLOBBER | NC_NETCDF4;
        case NcFormat::NETCDF4_CLASSIC:
            return NC_CLOBBER | NC_NETCDF4 | NC_CLASSIC_MODEL;
        case NcFormat::CDF5:
            return NC_CLOBBER | NC_64BIT_DATA;
    }
    return NC_CLOBBER | static_cast<int>(format);
}

// netCDF's parallel open reports a missing file as EBADF and a directory as
// an initialisation failure: the serial open's statuses are given instead.
int ParOpenableStatus(const std::string& path) noexcept {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) ? NC_ENOTNC : NC_NOERR;
}

}  // namespace

void NcConverter::Impl::BeginPar(NcConverter& self, const std::string& path, MPI_Comm comm,
                                 bool creating, const char* func,
                                 const std::function<int(const char*, int*)>& open) {
    self.ncpath = path;
    self.ncpath_narrow.reset();
    std::string narrow;
    parallel::Agree(comm, [&] {
        narrow = NetcdfPath(path);
        if (!creating) check_err(ParOpenableStatus(narrow), MV_AT(func));
    });
    self.ncpath_narrow = narrow;
    int id = 0;
    check_err(open(paths::AsOperand(narrow).c_str(), &id), MV_AT(func));
    MPI_Comm dup = MPI_COMM_NULL;
    MPI_Comm_dup(comm, &dup);
    // A file this object still held is closed once the new one is open.
    self.ncid.Take(id);
    self.par_comm.Reset(dup);
    self.chunk_cache.Reset(id);
    self.dim_ids.Drop();
}

// Every process closes; then the first process of the communicator
// compresses, while the others wait for its outcome: each returns, or raises
// what the first failing process raised, only after it.
void NcConverter::Impl::ClosePar(NcConverter& self, bool isCompress) {
    const ParComm comm = std::move(self.par_comm);
    const int stat = nc_close(self.ncid);
    self.ncid.Forget();
    self.dim_ids.Drop();
    parallel::Agree(comm.Get(), [&] { check_err(stat, MV_AT(MV_FUNC("Close"))); });
    if (!isCompress) return;
    int rank = 0;
    MPI_Comm_rank(comm.Get(), &rank);
    parallel::Agree(comm.Get(), [&] {
        if (rank == 0) self.Compress();
    });
}

void NcConverter::CreatePar(const std::string& path, MPI_Comm comm, MPI_Info info) {
    CreatePar(path, NcFormat::NETCDF4, comm, info);
}

void NcConverter::CreatePar(const std::string& path, NcFormat format, MPI_Comm comm,
                            MPI_Info info) {
    Impl::BeginPar(*this, path, comm, true, MV_FUNC("CreatePar"), [&](const char* p, int* id) {
        return nc_create_par(p, CreateMode(format), comm, info, id);
    });
    NameTable vars;
    vars.emplace(NcGlobal, NC_GLOBAL);
    dimension_ids = NameTable();
    variable_ids = std::move(vars);
}

void NcConverter::OpenPar(const std::string& path, MPI_Comm comm, MPI_Info info) {
    Impl::BeginPar(*this, path, comm, false, MV_FUNC("OpenPar"), [&](const char* p, int* id) {
        return nc_open_par(p, NC_NOWRITE, comm, info, id);
    });
}

void NcConverter::VarParAccess(const std::string& varname, bool collective) {
    const std::int32_t varid = GetId(varname, variable_ids);
    check_err(nc_var_par_access(ncid, varid, collective ? NC_COLLECTIVE : NC_INDEPENDENT),
              MV_AT(MV_FUNC("VarParAccess")));
}

#endif

}  // namespace Morvane
