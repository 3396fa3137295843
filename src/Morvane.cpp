// NcConverter: every operation, and every place where the library raises
// NcException, so that File is always this file's base name and Line the
// line of the raising statement. What raises nothing lives in the modules
// around it (Sizes, NcTyped, Paths, ChunkCache, Text, Process, Replacement).
#include <Morvane/NcConverter.h>

#include "AllocHook.h"
#include "Cf.h"
#include "NcTyped.h"
#include "Paths.h"
#include "Process.h"
#include "Replacement.h"
#include "Sizes.h"
#include "Strided.h"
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
#include <iterator>
#include <limits>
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
std::string VarFill(std::int32_t varid) {
    return "varid '" + Str(varid) + "' can not inquire variable fill. ";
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

// netCDF converts no text to numbers (NC_ECHAR); the CF reads refuse it
// before anything is read, with the numeric reads' refusals.
int CfReadStatus(nc_type type) noexcept {
    return type == NC_CHAR ? NC_ECHAR : NumericReadStatus(type);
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
        nc_type type = NC_NAT;  // the variable's
    };
    // A section without a stride set.
    static constexpr std::size_t kNoStrides = SIZE_MAX;

    template <class T>
    static std::vector<T> NewArray(std::size_t count, std::size_t bytes);
    static char* NameStorage(NcConverter& self);
    // The variable's dimension count and type; the sets must have one entry
    // per dimension, or netCDF would read past them.
    static nc_type CheckSets(NcConverter& self, std::int32_t varid, std::size_t starts,
                             std::size_t counts, SectionForm form, const char* func,
                             std::size_t strides = kNoStrides);
    // netCDF's refusal of the variable's type for a read, 0 for none.
    using TypeStatus = int (*)(nc_type) noexcept;
    template <class Room>
    static Section PrepareSection(NcConverter& self, std::int32_t varid, const std::string* varname,
                                  ArrayView<std::int32_t> startset,
                                  ArrayView<std::int32_t> countset, std::int32_t elementSize,
                                  SectionForm form, TypeStatus typeStatus, const char* func,
                                  Room&& room, std::size_t strides = kNoStrides);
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

    // ---- Values: CF reads and strided sections (defined in their section) ----
    // One attribute's values for the CF rules: inline up to 128 bytes.
    struct CfStore {
        alignas(8) unsigned char inline_[128];
        CBuffer<unsigned char> heap;
    };
    static void ReadCfAttribute(NcConverter& self, std::int32_t varid, const char* name,
                                cf::Attribute& att, CfStore& store, const char* func);
    template <class Out>
    static void ReadCf(NcConverter& self, std::int32_t varid, const Section& s, std::size_t n,
                       bool scalar, Out* out, const char* func);
    template <class Out>
    static std::vector<Out> GetVaraCF(NcConverter& self, std::int32_t varid,
                                      ArrayView<std::int32_t> startset,
                                      ArrayView<std::int32_t> countset, const char* func);
    template <class Out>
    static void GetVaraCFInto(NcConverter& self, std::int32_t varid,
                              ArrayView<std::int32_t> startset, ArrayView<std::int32_t> countset,
                              std::span<Out> out, const char* func);
    // The stride set for netCDF; an entry below 1 raises, naming the
    // variable as `who`.
    static CBuffer<std::ptrdiff_t> StrideArray(ArrayView<std::int32_t> strideset,
                                               const std::string& who, const char* func);
    template <class T>
    static void ReadStrided(NcConverter& self, std::int32_t varid, const Section& s,
                            const std::ptrdiff_t* strides, std::size_t n, T* out, const char* func);
    template <class T>
    static std::vector<T> GetVars(NcConverter& self, std::int32_t varid,
                                  ArrayView<std::int32_t> startset,
                                  ArrayView<std::int32_t> countset,
                                  ArrayView<std::int32_t> strideset, const char* func);
    template <class T>
    static void GetVarsInto(NcConverter& self, std::int32_t varid, ArrayView<std::int32_t> startset,
                            ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                            std::span<T> out, const char* func);
    template <class T>
    static void PutVars(NcConverter& self, const std::string& varname,
                        ArrayView<std::int32_t> startset, ArrayView<std::int32_t> countset,
                        ArrayView<std::int32_t> strideset, ArrayView<T> values, const char* func);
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
                                     std::size_t counts, SectionForm form, const char* func,
                                     std::size_t strides) {
    int ndims = 0;
    nc_type type = NC_NAT;
    const int stat = nc_inq_var(self.ncid, varid, nullptr, &type, &ndims, nullptr, nullptr);
    if (form == SectionForm::Write) {
        check_err(stat, MV_AT(func));
    } else {
        check_err(stat, MV_AT(func), [&] { return sentence::Values(varid); });
    }
    const auto n = static_cast<std::size_t>(ndims);
    if (strides != kNoStrides && (starts != n || counts != n || strides != n)) {
        RaiseNative(MV_AT(func), "variable '" + Str(varid) + "' has " + Str(ndims) +
                                     " dimensions, not " + std::to_string(starts) + " start, " +
                                     std::to_string(counts) + " count and " +
                                     std::to_string(strides) + " stride entries.");
    }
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
    SectionForm form, TypeStatus typeStatus, const char* func, Room&& room, std::size_t strides) {
    Section s{ToUnmanagedSizeArray(startset), ToUnmanagedSizeArray(countset)};
    const SectionMeasure measure = MeasureSection({countset.data(), countset.size()}, elementSize);
    std::size_t bytes = 0;
    if (form == SectionForm::ReturnedVector) bytes = Malloc(measure.bytes, measure.exactBytes);
    const nc_type type =
        CheckSets(self, varid, startset.size(), countset.size(), form, func, strides);
    s.type = type;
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
    const std::string narrow = text::ToThreadNarrow(path);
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
    const std::string narrow = text::ToThreadNarrow(path);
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
    // A path holding a NUL has no narrow form either: Create and Open refused it.
    if (!ncpath_narrow) {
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
    if (code != 0 || !target.CopyIsRegularFile())
        RaiseManage(MV_AT(MV_FUNC("Compress")), code, "", cmd);
    target.Commit();
}

std::int32_t NcConverter::Execute(const std::string& cmd, const std::string& script,
                                  const std::vector<std::string>& args, int fd3) {
    const process::RunResult r = process::RunShell(script, args, fd3);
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

// ---- Values: fill, masked and unpacked reads, strided sections ----------------------

void NcConverter::DefVarFill(const std::string& varname, bool noFill) {
    const std::int32_t varid = GetId(varname, variable_ids);
    // No value: the fill is the _FillValue attribute's, or netCDF's default.
    check_err(nc_def_var_fill(ncid, varid, noFill ? 1 : 0, nullptr), MV_AT(MV_FUNC("DefVarFill")));
}

// netCDF gives a fill value only for a filled variable, and a string's as a
// string: the value is the _FillValue attribute's, else the type's default.
NcFill NcConverter::InqVarFill(std::int32_t varid) {
    const char* func = MV_FUNC("InqVarFill");
    const auto said = [&] { return sentence::VarFill(varid); };
    nc_type type = NC_NAT;
    int noFill = 0;
    check_err(nc_inq_var_fill(ncid, varid, &noFill, nullptr), MV_AT(func), said);
    check_err(nc_inq_vartype(ncid, varid, &type), MV_AT(func), said);
    NcFill fill{noFill == 0, std::numeric_limits<double>::quiet_NaN()};
    const bool numeric = type <= NC_MAX_ATOMIC_TYPE && NumericReadStatus(type) == NC_NOERR;
    if (type == NC_CHAR) {
        fill.value = NC_FILL_CHAR;
    } else if (numeric) {
        fill.value = cf::ToDouble(cf::DefaultFill(type));
    }
    nc_type attType = NC_NAT;
    std::size_t len = 0;
    const int stat = nc_inq_att(ncid, varid, "_FillValue", &attType, &len);
    if (stat == NC_ENOTATT || len != 1) return fill;
    check_err(stat, MV_AT(func), said);
    if (attType == NC_CHAR) {
        char c = 0;
        check_err(nc_get_att_text(ncid, varid, "_FillValue", &c), MV_AT(func), said);
        fill.value = static_cast<unsigned char>(c);
    } else if (NumericReadStatus(attType) == NC_NOERR) {
        check_err(nc_get_att_double(ncid, varid, "_FillValue", &fill.value), MV_AT(func), said);
    }
    return fill;
}

void NcConverter::Impl::ReadCfAttribute(NcConverter& self, std::int32_t varid, const char* name,
                                        cf::Attribute& att, CfStore& store, const char* func) {
    nc_type type = NC_NAT;
    std::size_t len = 0;
    const int stat = nc_inq_att(self.ncid, varid, name, &type, &len);
    if (stat == NC_ENOTATT) return;
    check_err(stat, MV_AT(func), [&] { return sentence::Values(varid); });
    att.present = true;
    att.type = type;
    att.count = len;
    std::size_t size = 0;
    if (type == NC_CHAR) {
        size = 1;
    } else if (type == NC_STRING && len == 1) {
        // Only "_Unsigned" looks at text: one string is read as its text.
        char* text = nullptr;
        check_err(nc_get_att_string(self.ncid, varid, name, &text), MV_AT(func),
                  [&] { return sentence::Values(varid); });
        const std::size_t n = text != nullptr ? std::strlen(text) : 0;
        att.type = NC_CHAR;
        att.count = std::min(n, sizeof(store.inline_));
        if (att.count != 0) std::memcpy(store.inline_, text, att.count);
        if (n > sizeof(store.inline_)) att.count = 0;
        nc_free_string(1, &text);
        att.values = store.inline_;
        return;
    } else if (type <= NC_MAX_ATOMIC_TYPE && NumericReadStatus(type) == NC_NOERR) {
        size = cf::SizeOf(type);
    } else {
        return;  // no rule reads other types
    }
    if (len > static_cast<std::size_t>(INT32_MAX) / size) {
        RaiseMalloc(MV_AT(MV_FUNC("Malloc")),
                    static_cast<std::int64_t>(len) * static_cast<std::int64_t>(size));
    }
    const std::size_t bytes = len * size;
    unsigned char* into = store.inline_;
    if (bytes > sizeof(store.inline_)) {
        store.heap.reset(static_cast<unsigned char*>(detail::SysMalloc(bytes)));
        if (!store.heap) RaiseMalloc(MV_AT(MV_FUNC("Malloc")), static_cast<std::int64_t>(bytes));
        into = store.heap.get();
    }
    if (len != 0) {
        check_err(nc_get_att(self.ncid, varid, name, into), MV_AT(func),
                  [&] { return sentence::Values(varid); });
    }
    att.values = into;
}

// The attributes are read once, the stored values in their own type (into
// the result's memory where they are no wider, unpacked from the last down),
// then masked and unpacked in one loop.
template <class Out>
void NcConverter::Impl::ReadCf(NcConverter& self, std::int32_t varid, const Section& s,
                               std::size_t n, bool scalar, Out* out, const char* func) {
    cf::Attributes atts;
    CfStore stores[8];
    const struct {
        const char* name;
        cf::Attribute* att;
    } wanted[] = {{"_Unsigned", &atts.unsignedFlag},   {"missing_value", &atts.missingValue},
                  {"_FillValue", &atts.fillValue},     {"valid_range", &atts.validRange},
                  {"valid_min", &atts.validMin},       {"valid_max", &atts.validMax},
                  {"scale_factor", &atts.scaleFactor}, {"add_offset", &atts.addOffset}};
    for (std::size_t k = 0; k < std::size(wanted); ++k)
        ReadCfAttribute(self, varid, wanted[k].name, *wanted[k].att, stores[k], func);
    int noFill = 0;
    check_err(nc_inq_var_fill(self.ncid, varid, &noFill, nullptr), MV_AT(func),
              [&] { return sentence::Values(varid); });
    const cf::Plan plan = cf::MakePlan(s.type, atts, noFill == 0, scalar);
    const std::size_t stored = cf::SizeOf(s.type);
    std::uint64_t none = 0;
    void* into = out;
    CBuffer<unsigned char> wider;
    if (n == 0) {
        into = &none;
    } else if (stored > sizeof(Out)) {
        // Wider stored values (doubles read as floats) take a buffer of their own.
        const std::uint64_t bytes = static_cast<std::uint64_t>(n) * stored;
        wider.reset(static_cast<unsigned char*>(
            bytes <= SIZE_MAX ? detail::SysMalloc(static_cast<std::size_t>(bytes)) : nullptr));
        if (!wider) RaiseMalloc(MV_AT(MV_FUNC("Malloc")), static_cast<std::int64_t>(bytes));
        into = wider.get();
    }
    check_err(nc_get_vara(self.ncid, varid, s.start.get(), s.count.get(), into), MV_AT(func),
              [&] { return sentence::Values(varid); });
    if (n != 0) cf::Apply(plan, into, n, out);
}

template <class Out>
std::vector<Out> NcConverter::Impl::GetVaraCF(NcConverter& self, std::int32_t varid,
                                              ArrayView<std::int32_t> startset,
                                              ArrayView<std::int32_t> countset, const char* func) {
    std::vector<Out> values;
    const Section s = PrepareSection(
        self, varid, nullptr, startset, countset, sizeof(Out), SectionForm::ReturnedVector,
        CfReadStatus, func, [&](const SectionMeasure& m, std::size_t bytes) {
            values = NewArray<Out>(static_cast<std::size_t>(m.count), bytes);
            return values.size();
        });
    ReadCf(self, varid, s, values.size(), countset.empty(), values.data(), func);
    return values;
}

template <class Out>
void NcConverter::Impl::GetVaraCFInto(NcConverter& self, std::int32_t varid,
                                      ArrayView<std::int32_t> startset,
                                      ArrayView<std::int32_t> countset, std::span<Out> out,
                                      const char* func) {
    std::uint64_t n = 0;
    const Section s = PrepareSection(self, varid, nullptr, startset, countset, sizeof(Out),
                                     SectionForm::CallersSpan, CfReadStatus, func,
                                     [&](const SectionMeasure& m, std::size_t) {
                                         n = m.transfer;
                                         return out.size();
                                     });
    ReadCf(self, varid, s, static_cast<std::size_t>(n), countset.empty(), out.data(), func);
}

std::vector<double> NcConverter::GetVaraDoubleCF(std::int32_t varid,
                                                 ArrayView<std::int32_t> startset,
                                                 ArrayView<std::int32_t> countset) {
    return Impl::GetVaraCF<double>(*this, varid, startset, countset, MV_FUNC("GetVaraDoubleCF"));
}
void NcConverter::GetVaraDoubleCF(std::int32_t varid, ArrayView<std::int32_t> startset,
                                  ArrayView<std::int32_t> countset, std::span<double> out) {
    Impl::GetVaraCFInto(*this, varid, startset, countset, out, MV_FUNC("GetVaraDoubleCF"));
}
std::vector<float> NcConverter::GetVaraFloatCF(std::int32_t varid, ArrayView<std::int32_t> startset,
                                               ArrayView<std::int32_t> countset) {
    return Impl::GetVaraCF<float>(*this, varid, startset, countset, MV_FUNC("GetVaraFloatCF"));
}
void NcConverter::GetVaraFloatCF(std::int32_t varid, ArrayView<std::int32_t> startset,
                                 ArrayView<std::int32_t> countset, std::span<float> out) {
    Impl::GetVaraCFInto(*this, varid, startset, countset, out, MV_FUNC("GetVaraFloatCF"));
}

NcConverter::CBuffer<std::ptrdiff_t> NcConverter::Impl::StrideArray(
    ArrayView<std::int32_t> strideset, const std::string& who, const char* func) {
    for (const std::int32_t st : strideset) {
        if (st < 1)
            RaiseNative(MV_AT(func),
                        "variable '" + who + "' stride " + Str(st) + " is not positive.");
    }
    const std::size_t bytes = strideset.size() * sizeof(std::ptrdiff_t);
    CBuffer<std::ptrdiff_t> buf(static_cast<std::ptrdiff_t*>(detail::SysMalloc(bytes)));
    if (!buf) RaiseMalloc(MV_AT(MV_FUNC("Malloc")), static_cast<std::int64_t>(bytes));
    for (std::size_t i = 0; i < strideset.size(); ++i) buf[i] = strideset[i];
    return buf;
}

// netCDF's strided read goes value by value; the bounding section read in
// blocks through a bounded buffer and subsampled is many times faster. A
// section reaching past a dimension is left to netCDF, which reports it.
template <class T>
void NcConverter::Impl::ReadStrided(NcConverter& self, std::int32_t varid, const Section& s,
                                    const std::ptrdiff_t* strides, std::size_t n, T* out,
                                    const char* func) {
    const auto said = [&] { return sentence::Values(varid); };
    int ndims = 0;
    int dimids[strided::kMaxDims];
    check_err(nc_inq_varndims(self.ncid, varid, &ndims), MV_AT(func), said);
    const auto nd = static_cast<std::size_t>(ndims);
    strided::Plan plan;
    std::size_t count[strided::kMaxDims];
    std::size_t stride[strided::kMaxDims];
    std::size_t ext[strided::kMaxDims];
    if (n != 0 && nd != 0 && nd <= strided::kMaxDims) {
        check_err(nc_inq_vardimid(self.ncid, varid, dimids), MV_AT(func), said);
        bool inside = true;
        for (std::size_t d = 0; d < nd; ++d) {
            count[d] = s.count[d];
            stride[d] = static_cast<std::size_t>(strides[d]);
            // In 64 bits: the 32-bit size type would wrap.
            const std::uint64_t bound = (std::uint64_t{count[d]} - 1) * stride[d] + 1;
            std::size_t len = 0;
            check_err(nc_inq_dimlen(self.ncid, dimids[d], &len), MV_AT(func), said);
            inside = inside && s.start[d] <= len && bound <= len - s.start[d];
            ext[d] = static_cast<std::size_t>(bound);
        }
        if (inside) plan = strided::PlanRead({count, nd}, {stride, nd}, sizeof(T));
    }
    T none{};
    if (!plan.blocks) {
        check_err(NcTyped<T>::GetVars(self.ncid, varid, s.start.get(), s.count.get(), strides,
                                      n != 0 ? out : &none),
                  MV_AT(func), said);
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(plan.bufferValues) * sizeof(T);
    const CBuffer<T> buffer(static_cast<T*>(detail::SysMalloc(bytes)));
    if (!buffer) RaiseMalloc(MV_AT(MV_FUNC("Malloc")), static_cast<std::int64_t>(bytes));
    const std::size_t k = plan.k;
    std::size_t outStep[strided::kMaxDims];
    std::size_t step = 1;
    for (std::size_t d = nd; d-- > 0;) {
        outStep[d] = step;
        step *= count[d];
    }
    std::size_t bstart[strided::kMaxDims];
    std::size_t bcount[strided::kMaxDims];
    std::size_t idx[strided::kMaxDims] = {};
    for (std::size_t d = k + 1; d < nd; ++d) {
        bstart[d] = s.start[d];
        bcount[d] = ext[d];
    }
    for (;;) {
        std::size_t to = 0;
        for (std::size_t d = 0; d < k; ++d) {
            bstart[d] = s.start[d] + idx[d] * stride[d];
            bcount[d] = 1;
            to += idx[d] * outStep[d];
        }
        for (std::uint64_t j = 0; j < count[k]; j += plan.perBlock) {
            const std::uint64_t rows = std::min<std::uint64_t>(plan.perBlock, count[k] - j);
            bstart[k] = s.start[k] + static_cast<std::size_t>(j) * stride[k];
            bcount[k] = static_cast<std::size_t>((rows - 1) * stride[k] + 1);
            check_err(NcTyped<T>::GetVara(self.ncid, varid, bstart, bcount, buffer.get()),
                      MV_AT(func), said);
            strided::Subsample(buffer.get(), {count, nd}, {stride, nd}, {ext, nd}, k, rows,
                               out + to + static_cast<std::size_t>(j) * outStep[k]);
        }
        bool more = false;
        for (std::size_t d = k; d > 0 && !more;) {
            --d;
            if (++idx[d] < count[d]) {
                more = true;
            } else {
                idx[d] = 0;
            }
        }
        if (!more) break;
    }
}

template <class T>
std::vector<T> NcConverter::Impl::GetVars(NcConverter& self, std::int32_t varid,
                                          ArrayView<std::int32_t> startset,
                                          ArrayView<std::int32_t> countset,
                                          ArrayView<std::int32_t> strideset, const char* func) {
    const CBuffer<std::ptrdiff_t> strides = StrideArray(strideset, Str(varid), func);
    std::vector<T> values;
    const Section s = PrepareSection(
        self, varid, nullptr, startset, countset, sizeof(T), SectionForm::ReturnedVector,
        NumericReadStatus, func,
        [&](const SectionMeasure& m, std::size_t bytes) {
            values = NewArray<T>(static_cast<std::size_t>(m.count), bytes);
            return values.size();
        },
        strideset.size());
    ReadStrided(self, varid, s, strides.get(), values.size(), values.data(), func);
    return values;
}

template <class T>
void NcConverter::Impl::GetVarsInto(NcConverter& self, std::int32_t varid,
                                    ArrayView<std::int32_t> startset,
                                    ArrayView<std::int32_t> countset,
                                    ArrayView<std::int32_t> strideset, std::span<T> out,
                                    const char* func) {
    const CBuffer<std::ptrdiff_t> strides = StrideArray(strideset, Str(varid), func);
    std::uint64_t n = 0;
    const Section s = PrepareSection(
        self, varid, nullptr, startset, countset, sizeof(T), SectionForm::CallersSpan,
        NumericReadStatus, func,
        [&](const SectionMeasure& m, std::size_t) {
            n = m.transfer;
            return out.size();
        },
        strideset.size());
    ReadStrided(self, varid, s, strides.get(), static_cast<std::size_t>(n), out.data(), func);
}

template <class T>
void NcConverter::Impl::PutVars(NcConverter& self, const std::string& varname,
                                ArrayView<std::int32_t> startset, ArrayView<std::int32_t> countset,
                                ArrayView<std::int32_t> strideset, ArrayView<T> values,
                                const char* func) {
    const std::int32_t varid = GetId(varname, self.variable_ids);
    if (values.empty()) throw std::out_of_range("no values to write to \"" + varname + "\"");
    const CBuffer<std::ptrdiff_t> strides = StrideArray(strideset, varname, func);
    const Section s = PrepareSection(
        self, varid, &varname, startset, countset, sizeof(T), SectionForm::Write, nullptr, func,
        [&](const SectionMeasure&, std::size_t) { return values.size(); }, strideset.size());
    check_err(NcTyped<T>::PutVars(self.ncid, varid, s.start.get(), s.count.get(), strides.get(),
                                  values.data()),
              MV_AT(func));
}

#define MV_VARS(T, Name, ...)                                                                     \
    std::vector<T> NcConverter::GetVars##Name(                                                    \
        std::int32_t varid, ArrayView<std::int32_t> startset, ArrayView<std::int32_t> countset,   \
        ArrayView<std::int32_t> strideset) {                                                      \
        return Impl::GetVars<T>(*this, varid, startset, countset, strideset,                      \
                                MV_FUNC("GetVars" #Name));                                        \
    }                                                                                             \
    void NcConverter::GetVars##Name(std::int32_t varid, ArrayView<std::int32_t> startset,         \
                                    ArrayView<std::int32_t> countset,                             \
                                    ArrayView<std::int32_t> strideset, std::span<T> out) {        \
        Impl::GetVarsInto<T>(*this, varid, startset, countset, strideset, out,                    \
                             MV_FUNC("GetVars" #Name));                                           \
    }                                                                                             \
    void NcConverter::PutVars##Name(const std::string& varname, ArrayView<std::int32_t> startset, \
                                    ArrayView<std::int32_t> countset,                             \
                                    ArrayView<std::int32_t> strideset, ArrayView<T> values) {     \
        Impl::PutVars(*this, varname, startset, countset, strideset, values,                      \
                      MV_FUNC("PutVars" #Name));                                                  \
    }
MORVANE_NUMERIC_TYPES(MV_VARS)
#undef MV_VARS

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
        narrow = text::ToThreadNarrow(path);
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
