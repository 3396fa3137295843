// NcConverter: every operation, and every place where the library raises
// NcException, so that File is always this file's base name and Line the
// line of the raising statement. What raises nothing lives in the modules
// around it (Sizes, NcTyped, Paths, ChunkCache, Text, Process, Replacement).
#include <Morvane/NcConverter.h>

#include "AllocHook.h"
#include "FilterHook.h"
#include "Cf.h"
#include "Context.h"
#include "NcTyped.h"
#include "Netcdf.h"
#include "OpenFiles.h"
#include "Paths.h"
#include "Process.h"
#include "Replacement.h"
#include "Sizes.h"
#include "Strided.h"
#include "Text.h"

#if defined(MORVANE_MPI) && MORVANE_MPI == 1
#include "Parallel.h"

#include <netcdf_par.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <utility>

// The raising site: the operation's qualified name, and where a raise names
// it, in check_err's order (file, function, line).
#define MV_FUNC(op) "Morvane::NcConverter::" op
#define MV_GROUP_FUNC(op) "Morvane::NcGroup::" op
#define MV_AT(func) kFile, func, __LINE__
// The raising site of an operation that both classes have: the member that
// was called (`t` its Impl::Target).
#define MV_OP(t, op) ((t).group ? MV_GROUP_FUNC(op) : MV_FUNC(op))
// The operation's call as the caller made it, at the operation's entry: its
// arguments are only referred to, and put into words if it raises
// (context::Frame, NOTES.md "The call in an error"). Ids go in as
// context::VarId{id, varid} ... so that the words name them.
#define MV_CALL(func, ...)                                                                  \
    const auto mv_args_ = [&](context::CallText& mv_text_) { mv_text_.Args(__VA_ARGS__); }; \
    const context::Frame mv_frame_(func, mv_args_)
// The same for a section operation, whose size checks report `section`.
#define MV_SECTION_CALL(func, section, ...)                                                 \
    const auto mv_args_ = [&](context::CallText& mv_text_) { mv_text_.Args(__VA_ARGS__); }; \
    const context::Frame mv_frame_(func, mv_args_, &(section))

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
    // netCDF's refusals of a section that its dimensions do not hold.
    context::Frame::Describe(e, func, nullptr, stat == NC_EEDGE || stat == NC_EINVALCOORDS);
    throw e;
}

[[noreturn]] void RaiseNative(const char* file, const char* func, std::int32_t line,
                              std::string msg) {
    NcException e(Code::NATIVE_ERR, std::move(msg), file, func, line);
    context::Frame::Describe(e, func, nullptr, false);
    throw e;
}

// A section that the library's own checks refuse: the sizes are reported too.
[[noreturn]] void RaiseSize(const char* file, const char* func, std::int32_t line,
                            std::string msg) {
    NcException e(Code::NATIVE_ERR, std::move(msg), file, func, line);
    context::Frame::Describe(e, func, nullptr, true);
    throw e;
}

[[noreturn]] void RaiseMalloc(const char* file, const char* func, std::int32_t line,
                              std::int64_t bytes) {
    NcException e(Code::NATIVE_ERR, "can not malloc " + std::to_string(bytes) + ".", file, func,
                  line);
    char args[32];
    std::snprintf(args, sizeof args, "%lld bytes", static_cast<long long>(bytes));
    context::Frame::Describe(e, func, args, true);
    throw e;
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
    context::Frame::Describe(e, func, nullptr, false);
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
std::string DimUnlimited(std::int32_t dimid) {
    return "dimid '" + Str(dimid) + "' can not inquire dim unlimited. ";
}
std::string Group(const std::string& path) { return "group '" + path + "' can not be found."; }
std::string VarAttCount(std::int32_t varid) {
    return "varid '" + Str(varid) + "' can not inquire variable attribute count. ";
}
std::string VarStorage(std::int32_t varid, const char* what) {
    return "varid '" + Str(varid) + "' can not inquire variable " + what + ". ";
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

// A filter's definition, or in its place the tests' seam (src/FilterHook.h).
template <class Define>
int DefineFilter(int ncid, int varid, Define&& define) {
    const detail::FilterDefineHook hook = detail::GetFilterDefineHook();
    return hook != nullptr ? hook(ncid, varid) : define();
}

}  // namespace

// ---- The helpers whose names are free -------------------------------------------

struct NcConverter::FileToken {
    NcConverter* owner;
};

struct NcConverter::Impl {
    // What an operation works on: a group of the object's file (the root
    // included; `id` its ncid or group id), whether names come from the
    // object's tables (the root) or from netCDF, and whether an NcGroup
    // member asked (which names the raising site).
    struct Target {
        NcConverter& self;
        int id;
        bool root;
        bool group;
    };
    static Target Of(NcConverter& self) noexcept { return {self, self.ncid, true, false}; }
    // The group's target; a handle whose file is gone raises NC_EBADID.
    static Target Of(const NcGroup& g, const char* func);
    static NcGroup Handle(NcConverter& self, int id, const char* func);
    // The id of a variable (NcGlobal: -1) or dimension by name: from the
    // tables in the root, from netCDF elsewhere; GetId's message for none.
    static std::int32_t VarId(Target t, const std::string& name);
    static std::int32_t DimId(Target t, const std::string& name);
    static CBuffer<std::int32_t> DimIds(Target t, ArrayView<std::string> names);
    static int GroupAt(Target t, const std::string& path, const char* func);

    // The operations that NcConverter and NcGroup both have.
    static std::int32_t InqDimCount(Target t);
    static std::string InqDimName(Target t, std::int32_t dimid);
    static std::int32_t InqDimLen(Target t, std::int32_t dimid);
    static std::int64_t InqDimLength(Target t, std::int32_t dimid);
    static std::vector<std::int32_t> InqUnlimDims(Target t);
    static std::vector<std::int32_t> InqDimIds(Target t);
    static bool InqDimIsUnlimited(Target t, std::int32_t dimid);
    static std::int32_t InqGlobalAttCount(Target t);
    static std::string InqGlobalAttName(Target t, std::int32_t attid);
    static std::int32_t InqGlobalAttType(Target t, const std::string& name);
    static std::int32_t InqVarCount(Target t);
    static std::int32_t InqVarType(Target t, std::int32_t varid);
    static std::string InqVarName(Target t, std::int32_t varid);
    static std::int32_t InqVarDimCount(Target t, std::int32_t varid);
    static std::int32_t InqVarDimIds(Target t, std::int32_t varid, std::int32_t dim);
    static std::int32_t InqVarAttCount(Target t, std::int32_t varid);
    static std::string InqVarAttName(Target t, std::int32_t varid, std::int32_t attid);
    static std::int32_t InqVarAttType(Target t, std::int32_t varid, const std::string& name);
    static std::int32_t InqVarId(Target t, const std::string& name);
    static std::int32_t InqDimId(Target t, const std::string& name);
    static bool HasVarAtt(Target t, std::int32_t varid, const std::string& name);
    static bool HasGlobalAtt(Target t, const std::string& name);
    static std::string GetVarAttString(Target t, std::int32_t varid, const std::string& name);
    static std::string GetGlobalAttString(Target t, const std::string& name);
    static std::vector<std::string> GetVarAttStrings(Target t, std::int32_t varid,
                                                     const std::string& name);
    static std::string GetVaraText(Target t, std::int32_t varid, ArrayView<std::int32_t> startset,
                                   ArrayView<std::int32_t> countset);
    static std::vector<std::string> GetVaraStrings(Target t, std::int32_t varid,
                                                   ArrayView<std::int32_t> startset,
                                                   ArrayView<std::int32_t> countset);
    static void DefDim(Target t, const std::string& dimname, std::int32_t len);
    static void DefVar(Target t, const std::string& varname, NcType type,
                       ArrayView<std::string> dims);
    static void DefVarDeflate(Target t, const std::string& varname, std::int32_t level,
                              bool shuffle);
    static void DefVarChunking(Target t, const std::string& varname,
                               ArrayView<std::int32_t> chunks);
    static void PutAttText(Target t, const std::string& varname, const std::string& attname,
                           std::string_view value);
    static void PutAttStrings(Target t, const std::string& varname, const std::string& attname,
                              ArrayView<std::string> values);
    static void PutVaraText(Target t, const std::string& varname, ArrayView<std::int32_t> startset,
                            ArrayView<std::int32_t> countset, std::string_view values);
    static void PutVaraStrings(Target t, const std::string& varname,
                               ArrayView<std::int32_t> startset, ArrayView<std::int32_t> countset,
                               ArrayView<std::string> values);

    // A new file in the object: `mode` for nc_create or nc_open; `tables`
    // for the name tables afterwards (none: kept).
    enum class Tables { Fresh, FromFile, Kept };
    static void Begin(NcConverter& self, const std::string& path, bool create, int mode,
                      Tables tables, const char* func);
    template <class T>
    static int ReadAttNumbers(int id, int varid, const char* name, std::size_t len,
                              NcAttDescription& a);
    static void DescribeGroup(NcConverter& self, int id, NcGroupDescription& g, const char* func);
    static void DescribeAtts(NcConverter& self, int id, int varid, int natts,
                             std::vector<NcAttDescription>& atts, const char* func);
    static void TablesOf(NcConverter& self, int id, NameTable& dims, NameTable& vars,
                         const char* func);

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
    static nc_type CheckSets(Target t, std::int32_t varid, std::size_t starts, std::size_t counts,
                             SectionForm form, const char* func, std::size_t strides = kNoStrides);
    // netCDF's refusal of the variable's type for a read, 0 for none.
    using TypeStatus = int (*)(nc_type) noexcept;
    template <class Room>
    static Section PrepareSection(Target t, std::int32_t varid, const std::string* varname,
                                  ArrayView<std::int32_t> startset,
                                  ArrayView<std::int32_t> countset, std::int32_t elementSize,
                                  SectionForm form, TypeStatus typeStatus, const char* func,
                                  Room&& room, std::size_t strides = kNoStrides);
    // A section write: the name, the values (`held` of them), the checks of
    // PrepareSection, then `write(varid, section)` (netCDF's status).
    template <class Room, class Write>
    static void WriteSection(Target t, const std::string& varname, ArrayView<std::int32_t> startset,
                             ArrayView<std::int32_t> countset, std::int32_t elementSize,
                             std::size_t held, const char* func, Room&& room, Write&& write);
    // The pointers handed to netCDF for the first `n` strings, each valid
    // UTF-8 (repaired ones kept in `repaired`); a value holding a NUL raises.
    static CBuffer<const char*> StringPointers(ArrayView<std::string> values, std::size_t n,
                                               const std::string& owner,
                                               std::vector<std::string>& repaired,
                                               const char* func);

    template <class T>
    static std::vector<T> GetVara(Target t, std::int32_t varid, ArrayView<std::int32_t> startset,
                                  ArrayView<std::int32_t> countset, const char* func);
    template <class T>
    static void GetVaraInto(Target t, std::int32_t varid, ArrayView<std::int32_t> startset,
                            ArrayView<std::int32_t> countset, std::span<T> out, const char* func);
    template <class T>
    static void PutVara(Target t, const std::string& varname, ArrayView<std::int32_t> startset,
                        ArrayView<std::int32_t> countset, ArrayView<T> values, const char* func);

    // A numeric attribute's length, once its type is one netCDF converts.
    static std::size_t NumericAttLength(Target t, std::int32_t varid, const std::string& name,
                                        const char* narrow, const char* func);
    template <class T>
    static T GetVarAtt(Target t, std::int32_t varid, const std::string& name, const char* func);
    template <class T>
    static std::vector<T> GetVarAttArray(Target t, std::int32_t varid, const std::string& name,
                                         const char* func);
    static std::string ReadAttText(Target t, std::int32_t varid, const std::string& name,
                                   const char* func);
    // The checks every attribute write makes first: the variable's id from
    // the tables, then the attribute's name for netCDF in `name`.
    static std::int32_t AttTarget(Target t, const std::string& varname, const std::string& attname,
                                  CBuffer<char>& name, const char* func);
    template <class T>
    static void PutAtt(Target t, const std::string& varname, const std::string& attname,
                       ArrayView<T> value, const char* func);

    // Storage, renames and deletions: the members of both classes.
    static void DefVarQuantize(Target t, const std::string& varname, NcQuantize mode,
                               std::int32_t digits);
    static NcQuantization InqVarQuantize(Target t, std::int32_t varid);
    static void DefVarSzip(Target t, const std::string& varname, std::int32_t optionsMask,
                           std::int32_t pixelsPerBlock);
    static void DefVarFilter(Target t, const std::string& varname, std::uint32_t filterId,
                             ArrayView<std::uint32_t> params);
    static NcDeflate InqVarDeflate(Target t, std::int32_t varid);
    static NcChunking InqVarChunking(Target t, std::int32_t varid);
    static std::vector<NcFilter> InqVarFilters(Target t, std::int32_t varid);
    static NcEndian InqVarEndian(Target t, std::int32_t varid);
    static void SetVarChunkCache(Target t, std::int32_t varid, std::int64_t bytes,
                                 std::int64_t slots, float preemption);
    static NcChunkCache InqVarChunkCache(Target t, std::int32_t varid);
    static void RenameVar(Target t, const std::string& oldname, const std::string& newname);
    static void RenameDim(Target t, const std::string& oldname, const std::string& newname);
    static void RenameAtt(Target t, const std::string& varname, const std::string& oldname,
                          const std::string& newname);
    static void DelAtt(Target t, const std::string& varname, const std::string& attname);
    // Raises when variable `varid` lacks filter `id` after netCDF reported
    // it defined.
    static void CheckFilterApplied(Target t, std::int32_t varid, const std::string& varname,
                                   unsigned id, const char* func);
    // Files in memory: the file id netCDF gave a new in-memory or opened
    // image, taken as Create and Open take theirs.
    static void TakeMemoryFile(NcConverter& self, std::int32_t id, const std::byte* callers);
    // The bytes kept by CloseToMemory, handed to the caller.
    static std::vector<std::byte> KeptImage(NcConverter& self);
    // Raises for the renames netCDF 4.9.0 gets wrong (variable `id` renamed
    // when `isVar`, else dimension `id`), before netCDF is called.
    static void CheckRename(Target t, bool isVar, std::int32_t id, const std::string& oldname,
                            const std::string& newname, const char* utf8New, const char* func);
    // ---- Values: CF reads and strided sections (defined in their section) ----
    static void DefVarFill(Target t, const std::string& varname, bool noFill);
    static NcFill InqVarFill(Target t, std::int32_t varid);
    // One attribute's values for the CF rules: inline up to 128 bytes.
    struct CfStore {
        alignas(8) unsigned char inline_[128];
        CBuffer<unsigned char> heap;
    };
    static void ReadCfAttribute(Target t, std::int32_t varid, const char* name, cf::Attribute& att,
                                CfStore& store, const char* func);
    template <class Out>
    static void ReadCf(Target t, std::int32_t varid, const Section& s, std::size_t n, bool scalar,
                       Out* out, const char* func);
    template <class Out>
    static std::vector<Out> GetVaraCF(Target t, std::int32_t varid,
                                      ArrayView<std::int32_t> startset,
                                      ArrayView<std::int32_t> countset, const char* func);
    template <class Out>
    static void GetVaraCFInto(Target t, std::int32_t varid, ArrayView<std::int32_t> startset,
                              ArrayView<std::int32_t> countset, std::span<Out> out,
                              const char* func);
    // The stride set for netCDF; an entry below 1 raises, naming the
    // variable as `who`.
    static CBuffer<std::ptrdiff_t> StrideArray(ArrayView<std::int32_t> strideset,
                                               const std::string& who, const char* func);
    template <class T>
    static void ReadStrided(Target t, std::int32_t varid, const Section& s,
                            const std::ptrdiff_t* strides, std::size_t n, T* out, const char* func);
    template <class T>
    static std::vector<T> GetVars(Target t, std::int32_t varid, ArrayView<std::int32_t> startset,
                                  ArrayView<std::int32_t> countset,
                                  ArrayView<std::int32_t> strideset, const char* func);
    template <class T>
    static void GetVarsInto(Target t, std::int32_t varid, ArrayView<std::int32_t> startset,
                            ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                            std::span<T> out, const char* func);
    template <class T>
    static void PutVars(Target t, const std::string& varname, ArrayView<std::int32_t> startset,
                        ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset,
                        ArrayView<T> values, const char* func);
#if defined(MORVANE_MPI) && MORVANE_MPI == 1
    // The path rules of Create and Open, then netCDF's parallel create or
    // open with `open` (netCDF's status), agreed by every process first so
    // that none waits in netCDF for one that raised.
    static void BeginPar(NcConverter& self, const std::string& path, MPI_Comm comm, bool creating,
                         const char* func, const std::function<int(const char*, int*)>& open);
    static void ClosePar(NcConverter& self, bool isCompress);
    static void VarParAccess(Target t, const std::string& varname, bool collective);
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
    if (id_ != 0) files::Close(id_);
}

void NcConverter::FileId::Take(std::int32_t id) noexcept {
    const std::int32_t previous = std::exchange(id_, id);
    if (previous != 0) files::Close(previous);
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
    MV_CALL(MV_FUNC("GetId"), name);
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

nc_type NcConverter::Impl::CheckSets(Target t, std::int32_t varid, std::size_t starts,
                                     std::size_t counts, SectionForm form, const char* func,
                                     std::size_t strides) {
    int ndims = 0;
    nc_type type = NC_NAT;
    const int stat = nc_inq_var(t.id, varid, nullptr, &type, &ndims, nullptr, nullptr);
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
        RaiseSize(MV_AT(func), "variable '" + Str(varid) + "' has " + Str(ndims) +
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
    Target t, std::int32_t varid, const std::string* varname, ArrayView<std::int32_t> startset,
    ArrayView<std::int32_t> countset, std::int32_t elementSize, SectionForm form,
    TypeStatus typeStatus, const char* func, Room&& room, std::size_t strides) {
    Section s{ToUnmanagedSizeArray(startset), ToUnmanagedSizeArray(countset)};
    const SectionMeasure measure = MeasureSection({countset.data(), countset.size()}, elementSize);
    std::size_t bytes = 0;
    if (form == SectionForm::ReturnedVector) bytes = Malloc(measure.bytes, measure.exactBytes);
    const nc_type type = CheckSets(t, varid, startset.size(), countset.size(), form, func, strides);
    s.type = type;
    if (typeStatus != nullptr) {
        check_err(typeStatus(type), MV_AT(func), [&] { return sentence::Values(varid); });
    }
    const std::size_t held = room(measure, bytes);
    switch (form) {
        case SectionForm::ReturnedVector:
            if (!measure.transferFits || measure.transfer != held) {
                RaiseSize(MV_AT(func),
                          "variable '" + Str(varid) + "' count set has a negative entry.");
            }
            break;
        case SectionForm::CallersSpan:
            if (!measure.transferFits || measure.transfer > held) {
                RaiseSize(MV_AT(func), "variable '" + Str(varid) +
                                           "' section holds more values than the " +
                                           std::to_string(held) + " of the buffer.");
            }
            break;
        case SectionForm::Write:
            if (!measure.transferFits || measure.transfer > held) {
                RaiseSize(MV_AT(func), "variable \"" + *varname +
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
    t.self.chunk_cache.SizeOnce(t.id, varid, s.start.get(), s.count.get());
    // netCDF-4 leaves define mode, writing the definitions, at a section.
    if (t.self.defs_pending) *t.self.defs_pending = false;
    return s;
}

template <class T>
std::vector<T> NcConverter::Impl::GetVara(Target t, std::int32_t varid,
                                          ArrayView<std::int32_t> startset,
                                          ArrayView<std::int32_t> countset, const char* func) {
    const context::Section asked{t.id, &varid, startset, countset, sizeof(T), nullptr, false};
    MV_SECTION_CALL(func, asked, context::VarId{t.id, varid}, context::Start{startset},
                    context::Count{countset});
    std::vector<T> values;
    const Section s = PrepareSection(
        t, varid, nullptr, startset, countset, sizeof(T), SectionForm::ReturnedVector,
        NumericReadStatus, func, [&](const SectionMeasure& m, std::size_t bytes) {
            values = NewArray<T>(static_cast<std::size_t>(m.count), bytes);
            return values.size();
        });
    T none{};
    T* const into = values.empty() ? &none : values.data();
    check_err(NcTyped<T>::GetVara(t.id, varid, s.start.get(), s.count.get(), into), MV_AT(func),
              [&] { return sentence::Values(varid); });
    return values;
}

template <class T>
void NcConverter::Impl::GetVaraInto(Target t, std::int32_t varid, ArrayView<std::int32_t> startset,
                                    ArrayView<std::int32_t> countset, std::span<T> out,
                                    const char* func) {
    const std::size_t room = out.size();
    const context::Section asked{t.id, &varid, startset, countset, sizeof(T), &room, false};
    MV_SECTION_CALL(func, asked, context::VarId{t.id, varid}, context::Start{startset},
                    context::Count{countset}, context::Buffer{room});
    const Section s = PrepareSection(
        t, varid, nullptr, startset, countset, sizeof(T), SectionForm::CallersSpan,
        NumericReadStatus, func, [&](const SectionMeasure&, std::size_t) { return out.size(); });
    T none{};
    T* const into = out.empty() ? &none : out.data();
    check_err(NcTyped<T>::GetVara(t.id, varid, s.start.get(), s.count.get(), into), MV_AT(func),
              [&] { return sentence::Values(varid); });
}

template <class Room, class Write>
void NcConverter::Impl::WriteSection(Target t, const std::string& varname,
                                     ArrayView<std::int32_t> startset,
                                     ArrayView<std::int32_t> countset, std::int32_t elementSize,
                                     std::size_t held, const char* func, Room&& room,
                                     Write&& write) {
    std::int32_t varid = -1;  // known once the name is found
    const context::Section asked{t.id, &varid, startset, countset, elementSize, &held, true};
    MV_SECTION_CALL(func, asked, varname, context::Start{startset}, context::Count{countset},
                    context::Values{held});
    varid = VarId(t, varname);
    if (held == 0) throw std::out_of_range("no values to write to \"" + varname + "\"");
    const Section s = PrepareSection(t, varid, &varname, startset, countset, elementSize,
                                     SectionForm::Write, nullptr, func, room);
    check_err(write(varid, s), MV_AT(func));
}

template <class T>
void NcConverter::Impl::PutVara(Target t, const std::string& varname,
                                ArrayView<std::int32_t> startset, ArrayView<std::int32_t> countset,
                                ArrayView<T> values, const char* func) {
    WriteSection(
        t, varname, startset, countset, sizeof(T), values.size(), func,
        [&](const SectionMeasure&, std::size_t) { return values.size(); },
        [&](std::int32_t varid, const Section& s) {
            return NcTyped<T>::PutVara(t.id, varid, s.start.get(), s.count.get(), values.data());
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

// A char variable is a byte array: the bytes go as they stand.
void NcConverter::Impl::PutVaraText(Target t, const std::string& varname,
                                    ArrayView<std::int32_t> startset,
                                    ArrayView<std::int32_t> countset, std::string_view values) {
    WriteSection(
        t, varname, startset, countset, 1, values.size(), MV_OP(t, "PutVaraText"),
        [&](const SectionMeasure&, std::size_t) { return values.size(); },
        [&](std::int32_t varid, const Section& s) {
            return nc_put_vara_text(t.id, varid, s.start.get(), s.count.get(), values.data());
        });
}

void NcConverter::Impl::PutVaraStrings(Target t, const std::string& varname,
                                       ArrayView<std::int32_t> startset,
                                       ArrayView<std::int32_t> countset,
                                       ArrayView<std::string> values) {
    const char* func = MV_OP(t, "PutVaraStrings");
    std::vector<std::string> repaired;
    CBuffer<const char*> ptrs;
    WriteSection(
        t, varname, startset, countset, sizeof(const char*), values.size(), func,
        [&](const SectionMeasure& m, std::size_t) {
            // netCDF would cut a string at its NUL: refused among the values
            // it reads, before it reads any.
            const std::uint64_t n =
                m.transferFits ? std::min<std::uint64_t>(m.transfer, values.size()) : values.size();
            ptrs = StringPointers(values, static_cast<std::size_t>(n),
                                  "variable \"" + varname + "\"", repaired, func);
            return values.size();
        },
        [&](std::int32_t varid, const Section& s) {
            return nc_put_vara_string(t.id, varid, s.start.get(), s.count.get(), ptrs.get());
        });
}

// The count product of bytes; netCDF fills the returned text itself, which
// is rebuilt only when the bytes are not valid UTF-8.
std::string NcConverter::Impl::GetVaraText(Target t, std::int32_t varid,
                                           ArrayView<std::int32_t> startset,
                                           ArrayView<std::int32_t> countset) {
    const char* func = MV_OP(t, "GetVaraText");
    const context::Section asked{t.id, &varid, startset, countset, 1, nullptr, false};
    MV_SECTION_CALL(func, asked, context::VarId{t.id, varid}, context::Start{startset},
                    context::Count{countset});
    std::string value;
    const Section s = PrepareSection(
        t, varid, nullptr, startset, countset, 1, SectionForm::ReturnedVector, nullptr, func,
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
    check_err(nc_get_vara_text(t.id, varid, s.start.get(), s.count.get(),
                               value.empty() ? &none : value.data()),
              MV_AT(func), [&] { return sentence::Values(varid); });
    if (text::ValidUtf8Prefix(value.data(), value.size()) == value.size()) return value;
    return text::DecodeUtf8(value.data(), value.size());
}

std::vector<std::string> NcConverter::Impl::GetVaraStrings(Target t, std::int32_t varid,
                                                           ArrayView<std::int32_t> startset,
                                                           ArrayView<std::int32_t> countset) {
    const char* func = MV_OP(t, "GetVaraStrings");
    const context::Section asked{t.id, &varid, startset, countset, sizeof(char*), nullptr, false};
    MV_SECTION_CALL(func, asked, context::VarId{t.id, varid}, context::Start{startset},
                    context::Count{countset});
    NcStrings strings;
    const Section s = PrepareSection(
        t, varid, nullptr, startset, countset, sizeof(char*), SectionForm::ReturnedVector,
        StringReadStatus, func, [&](const SectionMeasure& m, std::size_t bytes) {
            strings.ptrs = NewArray<char*>(static_cast<std::size_t>(m.count), bytes);
            return strings.ptrs.size();
        });
    char* none = nullptr;
    check_err(nc_get_vara_string(t.id, varid, s.start.get(), s.count.get(),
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

// netCDF's create mode of each format.
int FormatMode(NcFormat format, int& mode) noexcept {
    switch (format) {
        case NcFormat::CLASSIC:
            mode = 0;
            return NC_NOERR;
        case NcFormat::OFFSET64:
            mode = NC_64BIT_OFFSET;
            return NC_NOERR;
        case NcFormat::NETCDF4:
            mode = NC_NETCDF4;
            return NC_NOERR;
        case NcFormat::NETCDF4_CLASSIC:
            mode = NC_NETCDF4 | NC_CLASSIC_MODEL;
            return NC_NOERR;
        case NcFormat::CDF5:
            mode = NC_64BIT_DATA;
            return NC_NOERR;
    }
    return NC_EINVAL;
}

// Every way to a new file: the path is kept first (also when the call then
// fails), a failure changes nothing else, and success drops what described
// the file held before (caches, group handles).
void NcConverter::Impl::Begin(NcConverter& self, const std::string& path, bool create, int mode,
                              Tables tables, const char* func) {
    self.ncpath = path;
    self.ncpath_narrow.reset();
    self.memory_file.reset();
    const std::string narrow = NetcdfPath(path);
    self.ncpath_narrow = narrow;
    NameTable dims;
    NameTable vars;
    if (tables != Tables::Kept) vars.emplace(NcGlobal, NC_GLOBAL);
    int id = 0;
    if (create) {
        check_err(files::Create(paths::AsOperand(narrow).c_str(), mode, &id), MV_AT(func));
    } else {
        check_err(OpenableStatus(narrow), MV_AT(func));
        check_err(files::Open(paths::AsOperand(narrow).c_str(), mode, &id), MV_AT(func));
    }
    if (tables == Tables::FromFile) {
        // The file is closed again should the tables fail.
        FileId opened;
        opened.Take(id);
        TablesOf(self, id, dims, vars, func);
        opened.Forget();
    }
    // A file this object still held is closed once the new one is open.
    self.ncid.Take(id);
    self.chunk_cache.Reset(id);
    self.dim_ids.Drop();
    self.groups.token_.reset();
#if defined(MORVANE_MPI) && MORVANE_MPI == 1
    // A serial file: Close must not take it for a parallel one.
    self.par_comm.Reset();
#endif
    self.defs_pending.reset();
    if (create) self.defs_pending.emplace(true);
    if (tables == Tables::Kept) return;
    self.dimension_ids = std::move(dims);
    self.variable_ids = std::move(vars);
}

// The root group's dimensions and variables under their names, for the
// name-addressed writes to a file opened for writing.
void NcConverter::Impl::TablesOf(NcConverter& self, int id, NameTable& dims, NameTable& vars,
                                 const char* func) {
    char* const name = NameStorage(self);
    int n = 0;
    check_err(nc_inq_dimids(id, &n, nullptr, 0), MV_AT(func));
    std::vector<int> ids(static_cast<std::size_t>(n));
    if (n > 0) check_err(nc_inq_dimids(id, &n, ids.data(), 0), MV_AT(func));
    for (const int d : ids) {
        check_err(nc_inq_dimname(id, d, name), MV_AT(func));
        dims.emplace(DimOrVarName(name), d);
    }
    check_err(nc_inq_nvars(id, &n), MV_AT(func));
    for (int v = 0; v < n; ++v) {
        check_err(nc_inq_varname(id, v, name), MV_AT(func));
        vars.emplace(DimOrVarName(name), v);
    }
}

void NcConverter::Create(const std::string& path) {
    MV_CALL(MV_FUNC("Create"), path);
    Impl::Begin(*this, path, true, NC_NETCDF4, Impl::Tables::Fresh, MV_FUNC("Create"));
}

void NcConverter::Create(const std::string& path, NcFormat format) {
    const char* func = MV_FUNC("Create");
    MV_CALL(func, path, format);
    int mode = 0;
    const int stat = FormatMode(format, mode);
    if (stat != NC_NOERR) {
        ncpath = path;
        check_err(stat, MV_AT(func));
    }
    Impl::Begin(*this, path, true, mode, Impl::Tables::Fresh, func);
}

void NcConverter::CreateNew(const std::string& path, NcFormat format) {
    const char* func = MV_FUNC("CreateNew");
    MV_CALL(func, path, format);
    int mode = 0;
    const int stat = FormatMode(format, mode);
    if (stat != NC_NOERR) {
        ncpath = path;
        check_err(stat, MV_AT(func));
    }
    Impl::Begin(*this, path, true, mode | NC_NOCLOBBER, Impl::Tables::Fresh, func);
}

void NcConverter::Open(const std::string& path) {
    MV_CALL(MV_FUNC("Open"), path);
    Impl::Begin(*this, path, false, NC_NETCDF4, Impl::Tables::Kept, MV_FUNC("Open"));
}

void NcConverter::OpenForWrite(const std::string& path) {
    MV_CALL(MV_FUNC("OpenForWrite"), path);
    Impl::Begin(*this, path, false, NC_WRITE, Impl::Tables::FromFile, MV_FUNC("OpenForWrite"));
}

void NcConverter::ReDef() {
    MV_CALL(MV_FUNC("ReDef"));
    check_err(nc_redef(ncid), MV_AT(MV_FUNC("ReDef")));
}

NcFormat NcConverter::InqFormat() {
    MV_CALL(MV_FUNC("InqFormat"));
    int format = 0;
    check_err(nc_inq_format(ncid, &format), MV_AT(MV_FUNC("InqFormat")));
    return static_cast<NcFormat>(format);
}

// A failed nc_close has torn the file down halfway (its HDF5 objects closed,
// sometimes the HDF5 file too): netCDF cannot close it again, and a second
// nc_close works on freed memory. The id is given up before the status is
// reported, so nothing closes it again.
void NcConverter::Close(bool isCompress) {
    if (ncid == 0) return;
    MV_CALL(MV_FUNC("Close"), isCompress);
#if defined(MORVANE_MPI) && MORVANE_MPI == 1
    if (par_comm.Get() != MPI_COMM_NULL) {
        Impl::ClosePar(*this, isCompress);
        return;
    }
#endif
    const int stat = files::Close(ncid);
    ncid.Forget();
    dim_ids.Drop();
    defs_pending.reset();
    groups.token_.reset();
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
    MV_CALL(MV_FUNC("Compress"));
    if (ncid != 0) throw std::invalid_argument("Compress: the file is still open");
    if (!ncpath) throw std::invalid_argument("Compress: no file was created or opened");
    if (memory_file) {
        throw std::filesystem::filesystem_error("Compress: not a local file", *ncpath,
                                                std::error_code(ENOTSUP, std::generic_category()));
    }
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
    MV_CALL(MV_FUNC("Execute"), cmd);
    const process::RunResult r = process::RunShell(script, args, fds);
    if (!r.errText.empty()) RaiseManage(MV_AT(MV_FUNC("Execute")), r.exitCode, r.errText, cmd);
    return r.exitCode;
}

// ---- Inquiry ----------------------------------------------------------------------

std::int32_t NcConverter::Impl::InqDimCount(Target t) {
    int n = 0;
    check_err(nc_inq_ndims(t.id, &n), MV_AT(MV_OP(t, "InqDimCount")),
              [] { return std::string("can not inquire dim count."); });
    return n;
}

std::string NcConverter::Impl::InqDimName(Target t, std::int32_t dimid) {
    MV_CALL(MV_OP(t, "InqDimName"), context::DimId{t.id, dimid});
    char* const name = NameStorage(t.self);
    check_err(nc_inq_dimname(t.id, dimid, name), MV_AT(MV_OP(t, "InqDimName")),
              [&] { return sentence::DimName(dimid); });
    return DimOrVarName(name);
}

std::int32_t NcConverter::Impl::InqDimLen(Target t, std::int32_t dimid) {
    MV_CALL(MV_OP(t, "InqDimLen"), context::DimId{t.id, dimid});
    std::size_t len = 0;
    check_err(nc_inq_dimlen(t.id, dimid, &len), MV_AT(MV_OP(t, "InqDimLen")),
              [&] { return sentence::DimLen(dimid); });
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(len));  // low 32 bits
}

std::int64_t NcConverter::Impl::InqDimLength(Target t, std::int32_t dimid) {
    MV_CALL(MV_OP(t, "InqDimLength"), context::DimId{t.id, dimid});
    std::size_t len = 0;
    check_err(nc_inq_dimlen(t.id, dimid, &len), MV_AT(MV_OP(t, "InqDimLength")),
              [&] { return sentence::DimLen(dimid); });
    return static_cast<std::int64_t>(len);
}

std::vector<std::int32_t> NcConverter::Impl::InqUnlimDims(Target t) {
    const char* func = MV_OP(t, "InqUnlimDims");
    const auto said = [] { return std::string("can not inquire unlimited dims."); };
    int n = 0;
    check_err(nc_inq_unlimdims(t.id, &n, nullptr), MV_AT(func), said);
    std::vector<std::int32_t> ids(static_cast<std::size_t>(n));
    if (n > 0) check_err(nc_inq_unlimdims(t.id, &n, ids.data()), MV_AT(func), said);
    return ids;
}

std::vector<std::int32_t> NcConverter::Impl::InqDimIds(Target t) {
    const char* func = MV_OP(t, "InqDimIds");
    const auto said = [] { return std::string("can not inquire dim ids."); };
    int n = 0;
    check_err(nc_inq_dimids(t.id, &n, nullptr, 0), MV_AT(func), said);
    std::vector<std::int32_t> ids(static_cast<std::size_t>(n));
    if (n > 0) check_err(nc_inq_dimids(t.id, &n, ids.data(), 0), MV_AT(func), said);
    return ids;
}

// netCDF-4 keeps an unlimited dimension in the group that defines it, and a
// group sees its ancestors' dimensions too: the group and then each
// ancestor is asked until one defines it.
bool NcConverter::Impl::InqDimIsUnlimited(Target t, std::int32_t dimid) {
    const char* func = MV_OP(t, "InqDimIsUnlimited");
    MV_CALL(func, context::DimId{t.id, dimid});
    const auto said = [&] { return sentence::DimUnlimited(dimid); };
    std::size_t len = 0;
    check_err(nc_inq_dimlen(t.id, dimid, &len), MV_AT(func), said);
    int group = t.id;
    for (;;) {
        int n = 0;
        check_err(nc_inq_unlimdims(group, &n, nullptr), MV_AT(func), said);
        std::vector<int> ids(static_cast<std::size_t>(std::max(n, 0)));
        if (!ids.empty()) check_err(nc_inq_unlimdims(group, &n, ids.data()), MV_AT(func), said);
        if (std::find(ids.begin(), ids.end(), dimid) != ids.end()) return true;
        int parent = 0;
        if (nc_inq_grp_parent(group, &parent) != NC_NOERR) return false;
        group = parent;
    }
}

std::int32_t NcConverter::Impl::InqGlobalAttCount(Target t) {
    int n = 0;
    check_err(nc_inq_natts(t.id, &n), MV_AT(MV_OP(t, "InqGlobalAttCount")),
              [] { return std::string("can not inquire attribute count."); });
    return n;
}

std::string NcConverter::Impl::InqGlobalAttName(Target t, std::int32_t attid) {
    MV_CALL(MV_OP(t, "InqGlobalAttName"), context::AttId{t.id, NC_GLOBAL, attid});
    char* const name = NameStorage(t.self);
    check_err(nc_inq_attname(t.id, NC_GLOBAL, attid, name), MV_AT(MV_OP(t, "InqGlobalAttName")),
              [&] { return sentence::GlobalAttributeName(attid); });
    return text::FromProcessNarrow(name);
}

std::int32_t NcConverter::Impl::InqGlobalAttType(Target t, const std::string& name) {
    return InqVarAttType(t, NC_GLOBAL, name);
}

std::int32_t NcConverter::Impl::InqVarCount(Target t) {
    int n = 0;
    check_err(nc_inq_nvars(t.id, &n), MV_AT(MV_OP(t, "InqVarCount")),
              [] { return std::string("can not inquire variables count."); });
    return n;
}

std::int32_t NcConverter::Impl::InqVarType(Target t, std::int32_t varid) {
    MV_CALL(MV_OP(t, "InqVarType"), context::VarId{t.id, varid});
    nc_type type = NC_NAT;
    check_err(nc_inq_vartype(t.id, varid, &type), MV_AT(MV_OP(t, "InqVarType")),
              [&] { return sentence::VarType(varid); });
    return type;
}

std::string NcConverter::Impl::InqVarName(Target t, std::int32_t varid) {
    MV_CALL(MV_OP(t, "InqVarName"), context::VarId{t.id, varid});
    char* const name = NameStorage(t.self);
    check_err(nc_inq_varname(t.id, varid, name), MV_AT(MV_OP(t, "InqVarName")),
              [&] { return sentence::VarName(varid); });
    return DimOrVarName(name);
}

std::int32_t NcConverter::Impl::InqVarDimCount(Target t, std::int32_t varid) {
    MV_CALL(MV_OP(t, "InqVarDimCount"), context::VarId{t.id, varid});
    int n = 0;
    check_err(nc_inq_varndims(t.id, varid, &n), MV_AT(MV_OP(t, "InqVarDimCount")),
              [&] { return sentence::VarDimCount(varid); });
    return n;
}

// A walk asks for every position of a variable in turn: its ids are kept
// for the positions that follow, which then need no netCDF call. A bad
// varid is never kept, so it still raises InqVarDimCount's sentence.
std::int32_t NcConverter::Impl::InqVarDimIds(Target t, std::int32_t varid, std::int32_t dim) {
    const char* func = MV_OP(t, "InqVarDimIds");
    MV_CALL(func, context::VarId{t.id, varid}, dim);
    DimIdCache& cache = t.self.dim_ids;
    const int* ids = cache.Find(t.id, varid);
    std::int32_t ndims = cache.Count();
    // netCDF allows at most NC_MAX_VAR_DIMS; the heap serves anything more.
    int fixed[NC_MAX_VAR_DIMS];
    std::vector<int> more;
    if (ids == nullptr) {
        ndims = InqVarDimCount(t, varid);
        int* fetched = fixed;
        if (ndims > NC_MAX_VAR_DIMS) {
            more.resize(static_cast<std::size_t>(ndims));
            fetched = more.data();
        }
        check_err(nc_inq_vardimid(t.id, varid, fetched), MV_AT(func),
                  [&] { return sentence::VarDimId(varid); });
        cache.Keep(t.id, varid, fetched, ndims);
        ids = fetched;
    }
    if (dim < 0 || dim >= ndims) {
        RaiseNative(MV_AT(func),
                    "varid '" + Str(varid) + "' has no dimension at position '" + Str(dim) + "'.");
    }
    return ids[dim];
}

std::int32_t NcConverter::Impl::InqVarAttCount(Target t, std::int32_t varid) {
    MV_CALL(MV_OP(t, "InqVarAttCount"), context::VarId{t.id, varid});
    int n = 0;
    check_err(nc_inq_varnatts(t.id, varid, &n), MV_AT(MV_OP(t, "InqVarAttCount")),
              [&] { return sentence::VarAttCount(varid); });
    return n;
}

std::string NcConverter::Impl::InqVarAttName(Target t, std::int32_t varid, std::int32_t attid) {
    MV_CALL(MV_OP(t, "InqVarAttName"), context::VarId{t.id, varid},
            context::AttId{t.id, varid, attid});
    char* const name = NameStorage(t.self);
    check_err(nc_inq_attname(t.id, varid, attid, name), MV_AT(MV_OP(t, "InqVarAttName")),
              [&] { return sentence::AttributeName(varid, attid); });
    return text::FromProcessNarrow(name);
}

std::int32_t NcConverter::Impl::InqVarAttType(Target t, std::int32_t varid,
                                              const std::string& name) {
    MV_CALL(MV_OP(t, "InqVarAttType"), context::VarId{t.id, varid}, name);
    const text::NarrowName narrow(name, text::NarrowName::Rule::Thread);
    nc_type type = NC_NAT;
    check_err(nc_inq_atttype(t.id, varid, narrow.c_str(), &type), MV_AT(MV_OP(t, "InqVarAttType")),
              [&] { return sentence::AttributeType(varid, name); });
    return type;
}

// ---- Finding by name ---------------------------------------------------------------

std::int32_t NcConverter::Impl::InqVarId(Target t, const std::string& name) {
    const char* func = MV_OP(t, "InqVarId");
    const auto said = [&] { return sentence::VarId(name); };
    check_err(NameStatus(name), MV_AT(func), said);
    const text::NarrowName narrow(name, text::NarrowName::Rule::Process);
    int id = 0;
    check_err(nc_inq_varid(t.id, narrow.c_str(), &id), MV_AT(func), said);
    return id;
}

std::int32_t NcConverter::Impl::InqDimId(Target t, const std::string& name) {
    const char* func = MV_OP(t, "InqDimId");
    const auto said = [&] { return sentence::DimId(name); };
    check_err(NameStatus(name), MV_AT(func), said);
    const text::NarrowName narrow(name, text::NarrowName::Rule::Process);
    int id = 0;
    check_err(nc_inq_dimid(t.id, narrow.c_str(), &id), MV_AT(func), said);
    return id;
}

bool NcConverter::Impl::HasVarAtt(Target t, std::int32_t varid, const std::string& name) {
    const char* func = MV_OP(t, "HasVarAtt");
    MV_CALL(func, context::VarId{t.id, varid}, name);
    const auto said = [&] { return sentence::Attribute(varid, name); };
    check_err(NameStatus(name), MV_AT(func), said);
    const text::NarrowName narrow(name, text::NarrowName::Rule::Process);
    const int stat = nc_inq_attid(t.id, varid, narrow.c_str(), nullptr);
    if (stat == NC_ENOTATT) return false;
    check_err(stat, MV_AT(func), said);
    return true;
}

bool NcConverter::Impl::HasGlobalAtt(Target t, const std::string& name) {
    return HasVarAtt(t, NC_GLOBAL, name);
}

// ---- Attribute reads --------------------------------------------------------------

std::size_t NcConverter::Impl::NumericAttLength(Target t, std::int32_t varid,
                                                const std::string& name, const char* narrow,
                                                const char* func) {
    const auto att = [&] { return sentence::Attribute(varid, name); };
    nc_type type = NC_NAT;
    std::size_t len = 0;
    check_err(nc_inq_att(t.id, varid, narrow, &type, &len), MV_AT(func), att);
    check_err(NumericReadStatus(type), MV_AT(func), att);
    return len;
}

// netCDF writes every value of an attribute, so the length is asked first
// and the storage holds them all.
template <class T>
std::vector<T> NcConverter::Impl::GetVarAttArray(Target t, std::int32_t varid,
                                                 const std::string& name, const char* func) {
    MV_CALL(func, context::VarId{t.id, varid}, name);
    const text::NarrowName narrow(name, text::NarrowName::Rule::Process);
    const std::size_t len = NumericAttLength(t, varid, name, narrow.c_str(), func);
    if (len > static_cast<std::size_t>(INT32_MAX) / sizeof(T)) {
        RaiseMalloc(MV_AT(MV_FUNC("Malloc")),
                    static_cast<std::int64_t>(len) * static_cast<std::int64_t>(sizeof(T)));
    }
    std::vector<T> values = NewArray<T>(len, len * sizeof(T));
    T none{};
    check_err(NcTyped<T>::GetAtt(t.id, varid, narrow.c_str(), len != 0 ? values.data() : &none),
              MV_AT(func), [&] { return sentence::Attribute(varid, name); });
    return values;
}

template <class T>
T NcConverter::Impl::GetVarAtt(Target t, std::int32_t varid, const std::string& name,
                               const char* func) {
    MV_CALL(func, context::VarId{t.id, varid}, name);
    const text::NarrowName narrow(name, text::NarrowName::Rule::Process);
    const std::size_t len = NumericAttLength(t, varid, name, narrow.c_str(), func);
    if (len == 1) {
        T value{};
        check_err(NcTyped<T>::GetAtt(t.id, varid, narrow.c_str(), &value), MV_AT(func),
                  [&] { return sentence::Attribute(varid, name); });
        return value;
    }
    if (len == 0) {
        RaiseNative(MV_AT(func),
                    "variable '" + Str(varid) + "' attribute '" + name + "' has no value.");
    }
    return GetVarAttArray<T>(t, varid, name, func).front();
}

// netCDF fills the returned string itself; it is rebuilt only when the bytes
// are not valid UTF-8.
std::string NcConverter::Impl::ReadAttText(Target t, std::int32_t varid, const std::string& name,
                                           const char* func) {
    MV_CALL(func, context::VarId{t.id, varid}, name);
    const text::NarrowName narrow(name, text::NarrowName::Rule::Process);
    std::size_t len = 0;
    check_err(nc_inq_attlen(t.id, varid, narrow.c_str(), &len), MV_AT(func),
              [&] { return sentence::AttributeLength(varid, name); });
    std::string value;
    bool made = len <= static_cast<std::size_t>(INT32_MAX) && !detail::AllocShouldFail(len);
    try {
        if (made) value.resize(len);
    } catch (const std::bad_alloc&) {
        made = false;
    }
    if (!made) RaiseMalloc(MV_AT(MV_FUNC("Malloc")), static_cast<std::int64_t>(len));
    check_err(nc_get_att_text(t.id, varid, narrow.c_str(), value.data()), MV_AT(func),
              [&] { return sentence::Attribute(varid, name); });
    if (text::ValidUtf8Prefix(value.data(), len) == len) return value;
    return text::DecodeUtf8(value.data(), len);
}

std::string NcConverter::Impl::GetVarAttString(Target t, std::int32_t varid,
                                               const std::string& name) {
    return ReadAttText(t, varid, name, MV_OP(t, "GetVarAttString"));
}

std::string NcConverter::Impl::GetGlobalAttString(Target t, const std::string& name) {
    return GetVarAttString(t, NC_GLOBAL, name);
}

std::vector<std::string> NcConverter::Impl::GetVarAttStrings(Target t, std::int32_t varid,
                                                             const std::string& name) {
    const char* func = MV_OP(t, "GetVarAttStrings");
    MV_CALL(func, context::VarId{t.id, varid}, name);
    const text::NarrowName narrow(name, text::NarrowName::Rule::Process);
    const auto att = [&] { return sentence::Attribute(varid, name); };
    nc_type type = NC_NAT;
    std::size_t len = 0;
    check_err(nc_inq_att(t.id, varid, narrow.c_str(), &type, &len), MV_AT(func), att);
    std::vector<std::string> result;
    if (type == NC_CHAR) {
        result.push_back(ReadAttText(t, varid, name, func));
        return result;
    }
    // netCDF refuses text reads of every other type with NC_ECHAR.
    if (type != NC_STRING) check_err(NC_ECHAR, MV_AT(func), att);
    if (len > static_cast<std::size_t>(INT32_MAX) / sizeof(char*))
        RaiseMalloc(MV_AT(MV_FUNC("Malloc")), static_cast<std::int64_t>(len * sizeof(char*)));
    NcStrings strings;
    strings.ptrs = NewArray<char*>(len, len * sizeof(char*));
    check_err(nc_get_att_string(t.id, varid, narrow.c_str(), strings.ptrs.data()), MV_AT(func),
              att);
    result.reserve(len);
    for (const char* s : strings.ptrs) {
        result.push_back(s == nullptr ? std::string() : text::DecodeUtf8(s, std::strlen(s)));
    }
    return result;
}

// ---- Definitions ------------------------------------------------------------------

void NcConverter::Impl::DefDim(Target t, const std::string& dimname, std::int32_t len) {
    const char* func = MV_OP(t, "DefDim");
    check_err(NameStatus(dimname), MV_AT(func));
    // netCDF would take a negative length as a huge size (2^64 - 5 for -5),
    // which it defines and HDF5 then cannot store.
    check_err(len < 0 ? NC_EDIMSIZE : NC_NOERR, MV_AT(func));
    const CBuffer<char> name = ToUtf8(dimname);
    int id = 0;
    // 0 is the unlimited dimension.
    check_err(nc_def_dim(t.id, name.get(), static_cast<std::size_t>(len), &id), MV_AT(func));
    t.self.dim_ids.Drop();
    if (!t.root) return;
    Held<NameTable>& dims = t.self.dimension_ids;
    if (!dims) dims.emplace();
    if (!dims->emplace(dimname, id).second) {
        throw std::invalid_argument("dimension name \"" + dimname + "\" is already registered");
    }
}

void NcConverter::Impl::DefVar(Target t, const std::string& varname, NcType type,
                               ArrayView<std::string> dims) {
    const char* func = MV_OP(t, "DefVar");
    check_err(NameStatus(varname), MV_AT(func));
    const CBuffer<char> name = ToUtf8(varname);
    const CBuffer<std::int32_t> ids = DimIds(t, dims);
    int id = 0;
    check_err(nc_def_var(t.id, name.get(), static_cast<nc_type>(type),
                         static_cast<int>(dims.size()), ids.get(), &id),
              MV_AT(func));
    t.self.dim_ids.Drop();
    // Below the root only NcGlobal is taken: netCDF refused every other
    // name in use.
    if (!t.root) {
        if (varname == NcGlobal) {
            throw std::invalid_argument("variable name \"" + varname + "\" is already registered");
        }
        return;
    }
    Held<NameTable>& vars = t.self.variable_ids;
    if (!vars) vars.emplace();
    if (!vars->emplace(varname, id).second) {
        throw std::invalid_argument("variable name \"" + varname + "\" is already registered");
    }
}

// Level 0 turns deflation off; netCDF judges every other level. netCDF 4.9
// cannot take back a deflation set before (it has no call that removes a
// filter, and a deflate request of 0 leaves it as it is): refused rather
// than reported as done.
void NcConverter::Impl::DefVarDeflate(Target t, const std::string& varname, std::int32_t level,
                                      bool shuffle) {
    const char* func = MV_OP(t, "DefVarDeflate");
    const std::int32_t varid = VarId(t, varname);
    if (level == 0) {
        int deflated = 0;
        check_err(nc_inq_var_deflate(t.id, varid, nullptr, &deflated, nullptr), MV_AT(func));
        if (deflated != 0) {
            RaiseNative(MV_AT(func), "variable \"" + varname +
                                         "\" is deflated already: netCDF cannot turn it off.");
        }
    }
    check_err(DefineFilter(t.id, varid,
                           [&] {
                               return nc_def_var_deflate(t.id, varid, shuffle ? 1 : 0,
                                                         level != 0 ? 1 : 0, level);
                           }),
              MV_AT(func));
    if (level != 0) CheckFilterApplied(t, varid, varname, H5Z_FILTER_DEFLATE, func);
    if (shuffle) CheckFilterApplied(t, varid, varname, H5Z_FILTER_SHUFFLE, func);
}

void NcConverter::Impl::DefVarChunking(Target t, const std::string& varname,
                                       ArrayView<std::int32_t> chunks) {
    const char* func = MV_OP(t, "DefVarChunking");
    const std::int32_t varid = VarId(t, varname);
    const CBuffer<std::size_t> sizes = ToUnmanagedSizeArray(chunks);
    int ndims = 0;
    check_err(nc_inq_varndims(t.id, varid, &ndims), MV_AT(func));
    // netCDF reads one size per dimension.
    if (chunks.size() != static_cast<std::size_t>(ndims)) {
        RaiseNative(MV_AT(func), "variable \"" + varname + "\" has " + Str(ndims) +
                                     " dimensions, not " + std::to_string(chunks.size()) +
                                     " chunk sizes.");
    }
    check_err(nc_def_var_chunking(t.id, varid, NC_CHUNKED, sizes.get()), MV_AT(func));
}

void NcConverter::EndDef() {
    MV_CALL(MV_FUNC("EndDef"));
    if (defs_pending) *defs_pending = false;
    check_err(nc_enddef(ncid), MV_AT(MV_FUNC("EndDef")));
}

// netCDF-4 writes the definitions at a Sync in define mode too.
void NcConverter::Sync() {
    MV_CALL(MV_FUNC("Sync"));
    if (defs_pending) *defs_pending = false;
    check_err(nc_sync(ncid), MV_AT(MV_FUNC("Sync")));
}

// ---- Attribute writes -------------------------------------------------------------

std::int32_t NcConverter::Impl::AttTarget(Target t, const std::string& varname,
                                          const std::string& attname, CBuffer<char>& name,
                                          const char* func) {
    const std::int32_t varid = VarId(t, varname);
    check_err(NameStatus(attname), MV_AT(func));
    name = ToUtf8(attname);
    return varid;
}

template <class T>
void NcConverter::Impl::PutAtt(Target t, const std::string& varname, const std::string& attname,
                               ArrayView<T> value, const char* func) {
    CBuffer<char> name;
    const std::int32_t varid = AttTarget(t, varname, attname, name, func);
    if (value.empty()) throw std::out_of_range("attribute \"" + attname + "\" has no values");
    check_err(NcTyped<T>::PutAtt(t.id, varid, name.get(), value.size(), value.data()), MV_AT(func));
}

void NcConverter::Impl::PutAttText(Target t, const std::string& varname, const std::string& attname,
                                   std::string_view value) {
    const char* func = MV_OP(t, "PutAttText");
    CBuffer<char> name;
    const std::int32_t varid = AttTarget(t, varname, attname, name, func);
    // Text is stored as valid UTF-8: bytes that are not (the counterpart of a
    // lone surrogate) become U+FFFD, so the text reads back as written.
    std::string repaired;
    if (text::ValidUtf8Prefix(value.data(), value.size()) != value.size()) {
        repaired = text::DecodeUtf8(value.data(), value.size());
        value = repaired;
    }
    const CBuffer<char> bytes = ToUnmanagedCharArray(value);
    check_err(nc_put_att_text(t.id, varid, name.get(), value.size(), bytes.get()), MV_AT(func));
}

void NcConverter::Impl::PutAttStrings(Target t, const std::string& varname,
                                      const std::string& attname, ArrayView<std::string> values) {
    const char* func = MV_OP(t, "PutAttStrings");
    CBuffer<char> name;
    const std::int32_t varid = AttTarget(t, varname, attname, name, func);
    if (values.empty()) throw std::out_of_range("attribute \"" + attname + "\" has no values");
    std::vector<std::string> repaired;
    const CBuffer<const char*> ptrs =
        StringPointers(values, values.size(), "attribute \"" + attname + "\"", repaired, func);
    check_err(nc_put_att_string(t.id, varid, name.get(), values.size(), ptrs.get()), MV_AT(func));
}

// ---- Values: fill, masked and unpacked reads, strided sections ----------------------

void NcConverter::Impl::DefVarFill(Target t, const std::string& varname, bool noFill) {
    const char* func = MV_OP(t, "DefVarFill");
    MV_CALL(func, varname, noFill);
    const std::int32_t varid = VarId(t, varname);
    // No value: the fill is the _FillValue attribute's, or netCDF's default.
    check_err(nc_def_var_fill(t.id, varid, noFill ? 1 : 0, nullptr), MV_AT(func));
}

// netCDF gives a fill value only for a filled variable, and a string's as a
// string: the value is the _FillValue attribute's, else the type's default.
NcFill NcConverter::Impl::InqVarFill(Target t, std::int32_t varid) {
    const char* func = MV_OP(t, "InqVarFill");
    MV_CALL(func, context::VarId{t.id, varid});
    const auto said = [&] { return sentence::VarFill(varid); };
    nc_type type = NC_NAT;
    int noFill = 0;
    check_err(nc_inq_var_fill(t.id, varid, &noFill, nullptr), MV_AT(func), said);
    check_err(nc_inq_vartype(t.id, varid, &type), MV_AT(func), said);
    NcFill fill{noFill == 0, std::numeric_limits<double>::quiet_NaN()};
    const bool numeric = type <= NC_MAX_ATOMIC_TYPE && NumericReadStatus(type) == NC_NOERR;
    if (type == NC_CHAR) {
        fill.value = NC_FILL_CHAR;
    } else if (numeric) {
        fill.value = cf::ToDouble(cf::DefaultFill(type));
    }
    nc_type attType = NC_NAT;
    std::size_t len = 0;
    const int stat = nc_inq_att(t.id, varid, "_FillValue", &attType, &len);
    if (stat == NC_ENOTATT || len != 1) return fill;
    check_err(stat, MV_AT(func), said);
    if (attType == NC_CHAR) {
        char c = 0;
        check_err(nc_get_att_text(t.id, varid, "_FillValue", &c), MV_AT(func), said);
        fill.value = static_cast<unsigned char>(c);
    } else if (NumericReadStatus(attType) == NC_NOERR) {
        check_err(nc_get_att_double(t.id, varid, "_FillValue", &fill.value), MV_AT(func), said);
    }
    return fill;
}

void NcConverter::Impl::ReadCfAttribute(Target t, std::int32_t varid, const char* name,
                                        cf::Attribute& att, CfStore& store, const char* func) {
    nc_type type = NC_NAT;
    std::size_t len = 0;
    const int stat = nc_inq_att(t.id, varid, name, &type, &len);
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
        check_err(nc_get_att_string(t.id, varid, name, &text), MV_AT(func),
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
        check_err(nc_get_att(t.id, varid, name, into), MV_AT(func),
                  [&] { return sentence::Values(varid); });
    }
    att.values = into;
}

// The attributes are read once, the stored values in their own type (into
// the result's memory where they are no wider, unpacked from the last down),
// then masked and unpacked in one loop.
template <class Out>
void NcConverter::Impl::ReadCf(Target t, std::int32_t varid, const Section& s, std::size_t n,
                               bool scalar, Out* out, const char* func) {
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
        ReadCfAttribute(t, varid, wanted[k].name, *wanted[k].att, stores[k], func);
    int noFill = 0;
    check_err(nc_inq_var_fill(t.id, varid, &noFill, nullptr), MV_AT(func),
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
    check_err(nc_get_vara(t.id, varid, s.start.get(), s.count.get(), into), MV_AT(func),
              [&] { return sentence::Values(varid); });
    if (n != 0) cf::Apply(plan, into, n, out);
}

template <class Out>
std::vector<Out> NcConverter::Impl::GetVaraCF(Target t, std::int32_t varid,
                                              ArrayView<std::int32_t> startset,
                                              ArrayView<std::int32_t> countset, const char* func) {
    const context::Section asked{t.id, &varid, startset, countset, sizeof(Out), nullptr, false};
    MV_SECTION_CALL(func, asked, context::VarId{t.id, varid}, context::Start{startset},
                    context::Count{countset});
    std::vector<Out> values;
    const Section s = PrepareSection(
        t, varid, nullptr, startset, countset, sizeof(Out), SectionForm::ReturnedVector,
        CfReadStatus, func, [&](const SectionMeasure& m, std::size_t bytes) {
            values = NewArray<Out>(static_cast<std::size_t>(m.count), bytes);
            return values.size();
        });
    ReadCf(t, varid, s, values.size(), countset.empty(), values.data(), func);
    return values;
}

template <class Out>
void NcConverter::Impl::GetVaraCFInto(Target t, std::int32_t varid,
                                      ArrayView<std::int32_t> startset,
                                      ArrayView<std::int32_t> countset, std::span<Out> out,
                                      const char* func) {
    const std::size_t held = out.size();
    const context::Section asked{t.id, &varid, startset, countset, sizeof(Out), &held, false};
    MV_SECTION_CALL(func, asked, context::VarId{t.id, varid}, context::Start{startset},
                    context::Count{countset});
    std::uint64_t n = 0;
    const Section s =
        PrepareSection(t, varid, nullptr, startset, countset, sizeof(Out), SectionForm::CallersSpan,
                       CfReadStatus, func, [&](const SectionMeasure& m, std::size_t) {
                           n = m.transfer;
                           return out.size();
                       });
    ReadCf(t, varid, s, static_cast<std::size_t>(n), countset.empty(), out.data(), func);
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
void NcConverter::Impl::ReadStrided(Target t, std::int32_t varid, const Section& s,
                                    const std::ptrdiff_t* strides, std::size_t n, T* out,
                                    const char* func) {
    const auto said = [&] { return sentence::Values(varid); };
    int ndims = 0;
    int dimids[strided::kMaxDims];
    check_err(nc_inq_varndims(t.id, varid, &ndims), MV_AT(func), said);
    const auto nd = static_cast<std::size_t>(ndims);
    strided::Plan plan;
    std::size_t count[strided::kMaxDims];
    std::size_t stride[strided::kMaxDims];
    std::size_t ext[strided::kMaxDims];
    if (n != 0 && nd != 0 && nd <= strided::kMaxDims) {
        check_err(nc_inq_vardimid(t.id, varid, dimids), MV_AT(func), said);
        bool inside = true;
        for (std::size_t d = 0; d < nd; ++d) {
            count[d] = s.count[d];
            stride[d] = static_cast<std::size_t>(strides[d]);
            // In 64 bits: the 32-bit size type would wrap.
            const std::uint64_t bound = (std::uint64_t{count[d]} - 1) * stride[d] + 1;
            std::size_t len = 0;
            check_err(nc_inq_dimlen(t.id, dimids[d], &len), MV_AT(func), said);
            inside = inside && s.start[d] <= len && bound <= len - s.start[d];
            ext[d] = static_cast<std::size_t>(bound);
        }
        if (inside) plan = strided::PlanRead({count, nd}, {stride, nd}, sizeof(T));
    }
    T none{};
    if (!plan.blocks) {
        check_err(NcTyped<T>::GetVars(t.id, varid, s.start.get(), s.count.get(), strides,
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
            check_err(NcTyped<T>::GetVara(t.id, varid, bstart, bcount, buffer.get()), MV_AT(func),
                      said);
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
std::vector<T> NcConverter::Impl::GetVars(Target t, std::int32_t varid,
                                          ArrayView<std::int32_t> startset,
                                          ArrayView<std::int32_t> countset,
                                          ArrayView<std::int32_t> strideset, const char* func) {
    const context::Section asked{t.id, &varid, startset, countset, sizeof(T), nullptr, false};
    MV_SECTION_CALL(func, asked, context::VarId{t.id, varid}, context::Start{startset},
                    context::Count{countset});
    const CBuffer<std::ptrdiff_t> strides = StrideArray(strideset, Str(varid), func);
    std::vector<T> values;
    const Section s = PrepareSection(
        t, varid, nullptr, startset, countset, sizeof(T), SectionForm::ReturnedVector,
        NumericReadStatus, func,
        [&](const SectionMeasure& m, std::size_t bytes) {
            values = NewArray<T>(static_cast<std::size_t>(m.count), bytes);
            return values.size();
        },
        strideset.size());
    ReadStrided(t, varid, s, strides.get(), values.size(), values.data(), func);
    return values;
}

template <class T>
void NcConverter::Impl::GetVarsInto(Target t, std::int32_t varid, ArrayView<std::int32_t> startset,
                                    ArrayView<std::int32_t> countset,
                                    ArrayView<std::int32_t> strideset, std::span<T> out,
                                    const char* func) {
    const std::size_t held = out.size();
    const context::Section asked{t.id, &varid, startset, countset, sizeof(T), &held, false};
    MV_SECTION_CALL(func, asked, context::VarId{t.id, varid}, context::Start{startset},
                    context::Count{countset});
    const CBuffer<std::ptrdiff_t> strides = StrideArray(strideset, Str(varid), func);
    std::uint64_t n = 0;
    const Section s = PrepareSection(
        t, varid, nullptr, startset, countset, sizeof(T), SectionForm::CallersSpan,
        NumericReadStatus, func,
        [&](const SectionMeasure& m, std::size_t) {
            n = m.transfer;
            return out.size();
        },
        strideset.size());
    ReadStrided(t, varid, s, strides.get(), static_cast<std::size_t>(n), out.data(), func);
}

template <class T>
void NcConverter::Impl::PutVars(Target t, const std::string& varname,
                                ArrayView<std::int32_t> startset, ArrayView<std::int32_t> countset,
                                ArrayView<std::int32_t> strideset, ArrayView<T> values,
                                const char* func) {
    std::int32_t varid = -1;  // known once the name is found
    const std::size_t held = values.size();
    const context::Section asked{t.id, &varid, startset, countset, sizeof(T), &held, true};
    MV_SECTION_CALL(func, asked, varname, context::Start{startset}, context::Count{countset},
                    context::Values{held});
    varid = VarId(t, varname);
    if (values.empty()) throw std::out_of_range("no values to write to \"" + varname + "\"");
    const CBuffer<std::ptrdiff_t> strides = StrideArray(strideset, varname, func);
    const Section s = PrepareSection(
        t, varid, &varname, startset, countset, sizeof(T), SectionForm::Write, nullptr, func,
        [&](const SectionMeasure&, std::size_t) { return values.size(); }, strideset.size());
    check_err(NcTyped<T>::PutVars(t.id, varid, s.start.get(), s.count.get(), strides.get(),
                                  values.data()),
              MV_AT(func));
}

// The members of both classes: `Class` names the class, `Func` its raising
// sites, `target` the member's target.
#define MV_VALUE_OPS_OF(Class, Func, target)                                                       \
    void Class::DefVarFill(const std::string& varname, bool noFill) {                              \
        NcConverter::Impl::DefVarFill(target(Func("DefVarFill")), varname, noFill);                \
    }                                                                                              \
    NcFill Class::InqVarFill(std::int32_t varid) {                                                 \
        return NcConverter::Impl::InqVarFill(target(Func("InqVarFill")), varid);                   \
    }                                                                                              \
    std::vector<double> Class::GetVaraDoubleCF(                                                    \
        std::int32_t varid, ArrayView<std::int32_t> startset, ArrayView<std::int32_t> countset) {  \
        return NcConverter::Impl::GetVaraCF<double>(target(Func("GetVaraDoubleCF")), varid,        \
                                                    startset, countset, Func("GetVaraDoubleCF"));  \
    }                                                                                              \
    void Class::GetVaraDoubleCF(std::int32_t varid, ArrayView<std::int32_t> startset,              \
                                ArrayView<std::int32_t> countset, std::span<double> out) {         \
        NcConverter::Impl::GetVaraCFInto(target(Func("GetVaraDoubleCF")), varid, startset,         \
                                         countset, out, Func("GetVaraDoubleCF"));                  \
    }                                                                                              \
    std::vector<float> Class::GetVaraFloatCF(std::int32_t varid, ArrayView<std::int32_t> startset, \
                                             ArrayView<std::int32_t> countset) {                   \
        return NcConverter::Impl::GetVaraCF<float>(target(Func("GetVaraFloatCF")), varid,          \
                                                   startset, countset, Func("GetVaraFloatCF"));    \
    }                                                                                              \
    void Class::GetVaraFloatCF(std::int32_t varid, ArrayView<std::int32_t> startset,               \
                               ArrayView<std::int32_t> countset, std::span<float> out) {           \
        NcConverter::Impl::GetVaraCFInto(target(Func("GetVaraFloatCF")), varid, startset,          \
                                         countset, out, Func("GetVaraFloatCF"));                   \
    }
#define MV_VARS_OF(Class, Func, target, Name, T)                                                   \
    std::vector<T> Class::GetVars##Name(std::int32_t varid, ArrayView<std::int32_t> startset,      \
                                        ArrayView<std::int32_t> countset,                          \
                                        ArrayView<std::int32_t> strideset) {                       \
        return NcConverter::Impl::GetVars<T>(target(Func("GetVars" #Name)), varid, startset,       \
                                             countset, strideset, Func("GetVars" #Name));          \
    }                                                                                              \
    void Class::GetVars##Name(std::int32_t varid, ArrayView<std::int32_t> startset,                \
                              ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset, \
                              std::span<T> out) {                                                  \
        NcConverter::Impl::GetVarsInto<T>(target(Func("GetVars" #Name)), varid, startset,          \
                                          countset, strideset, out, Func("GetVars" #Name));        \
    }                                                                                              \
    void Class::PutVars##Name(const std::string& varname, ArrayView<std::int32_t> startset,        \
                              ArrayView<std::int32_t> countset, ArrayView<std::int32_t> strideset, \
                              ArrayView<T> values) {                                               \
        NcConverter::Impl::PutVars(target(Func("PutVars" #Name)), varname, startset, countset,     \
                                   strideset, values, Func("PutVars" #Name));                      \
    }
#define MV_SELF(func) Impl::Of(*this)
#define MV_GROUP_SELF(func) NcConverter::Impl::Of(*this, func)
MV_VALUE_OPS_OF(NcConverter, MV_FUNC, MV_SELF)
MV_VALUE_OPS_OF(NcGroup, MV_GROUP_FUNC, MV_GROUP_SELF)
#define MV_CONVERTER_VARS(T, Name, ...) MV_VARS_OF(NcConverter, MV_FUNC, MV_SELF, Name, T)
#define MV_GROUP_VARS(T, Name, ...) MV_VARS_OF(NcGroup, MV_GROUP_FUNC, MV_GROUP_SELF, Name, T)
MORVANE_NUMERIC_TYPES(MV_CONVERTER_VARS)
MORVANE_NUMERIC_TYPES(MV_GROUP_VARS)
#undef MV_GROUP_VARS
#undef MV_CONVERTER_VARS
#undef MV_GROUP_SELF
#undef MV_SELF
#undef MV_VARS_OF
#undef MV_VALUE_OPS_OF

// ---- Names below the root ------------------------------------------------------------

// Below the root, names are found through netCDF in the form the
// definitions wrote them (UTF-8, invalid bytes as U+FFFD); a name netCDF
// does not find, cannot take, or that holds a NUL gets the message of a
// name missing from the tables.
std::int32_t NcConverter::Impl::VarId(Target t, const std::string& name) {
    if (t.root) return GetId(name, t.self.variable_ids);
    if (name == NcGlobal) return NC_GLOBAL;
    MV_CALL(MV_FUNC("GetId"), name);
    int id = 0;
    int stat = NameStatus(name);
    if (stat == NC_NOERR) stat = nc_inq_varid(t.id, ToUtf8(name).get(), &id);
    if (stat == NC_ENOTVAR || stat == NC_EBADNAME || stat == NC_EMAXNAME)
        RaiseNative(MV_AT(MV_FUNC("GetId")), "\"" + name + "\" does not exist.");
    check_err(stat, MV_AT(MV_FUNC("GetId")));
    return id;
}

std::int32_t NcConverter::Impl::DimId(Target t, const std::string& name) {
    MV_CALL(MV_FUNC("GetId"), name);
    int id = 0;
    int stat = NameStatus(name);
    if (stat == NC_NOERR) stat = nc_inq_dimid(t.id, ToUtf8(name).get(), &id);
    if (stat == NC_EBADDIM || stat == NC_EBADNAME || stat == NC_EMAXNAME)
        RaiseNative(MV_AT(MV_FUNC("GetId")), "\"" + name + "\" does not exist.");
    check_err(stat, MV_AT(MV_FUNC("GetId")));
    return id;
}

NcConverter::CBuffer<std::int32_t> NcConverter::Impl::DimIds(Target t,
                                                             ArrayView<std::string> names) {
    if (t.root) return NamesToIds(names, t.self.dimension_ids);
    const std::size_t bytes = names.size() * sizeof(std::int32_t);
    CBuffer<std::int32_t> buf(static_cast<std::int32_t*>(detail::SysMalloc(bytes)));
    if (!buf) RaiseMalloc(MV_AT(MV_FUNC("NamesToIds")), static_cast<std::int64_t>(bytes));
    for (std::size_t i = 0; i < names.size(); ++i) buf[i] = DimId(t, names[i]);
    return buf;
}

// ---- Groups --------------------------------------------------------------------------

NcConverter::Impl::Target NcConverter::Impl::Of(const NcGroup& g, const char* func) {
    const std::shared_ptr<FileToken> file = g.file_.lock();
    // The token lives while its object holds the file, so the owner is there.
    if (!file) check_err(NC_EBADID, MV_AT(func));
    NcConverter& self = *file->owner;
    return {self, g.id_, g.id_ == self.ncid, true};
}

// A handle of group `id` of the object's open file; the first one makes the
// token that every handle of this file shares.
NcGroup NcConverter::Impl::Handle(NcConverter& self, int id, const char* func) {
    if (self.ncid == 0) check_err(NC_EBADID, MV_AT(func));
    if (!self.groups.token_) self.groups.token_ = std::make_shared<FileToken>(FileToken{&self});
    return NcGroup(self.groups.token_, id);
}

// Absolute paths start at the root, others at `t`; "/" and "" name the
// start itself. Every step netCDF refuses is a group that cannot be found,
// and so is every step in a netCDF-3 file (whose nc_inq_grp_ncid answers
// with the file itself).
int NcConverter::Impl::GroupAt(Target t, const std::string& path, const char* func) {
    std::string_view rest = path;
    int id = t.id;
    if (!rest.empty() && rest.front() == '/') {
        id = t.self.ncid;
        rest.remove_prefix(1);
    }
    if (rest.empty()) return id;
    int format = 0;
    int stat = nc_inq_format(id, &format);
    if (stat == NC_NOERR && format != NC_FORMAT_NETCDF4) stat = NC_ENOGRP;
    for (bool more = true; more && stat == NC_NOERR;) {
        const std::size_t slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        more = slash != std::string_view::npos;
        if (more) rest.remove_prefix(slash + 1);
        int child = 0;
        stat = name.empty() || NameStatus(name) != NC_NOERR
                   ? NC_ENOGRP
                   : nc_inq_grp_ncid(id, ToUtf8(name).get(), &child);
        id = child;
    }
    if (stat != NC_NOERR) check_err(NC_ENOGRP, MV_AT(func), [&] { return sentence::Group(path); });
    return id;
}

NcGroup NcConverter::Root() {
    MV_CALL(MV_FUNC("Root"));
    return Impl::Handle(*this, ncid, MV_FUNC("Root"));
}

NcGroup NcConverter::Group(const std::string& path) {
    const char* func = MV_FUNC("Group");
    MV_CALL(func, path);
    NcGroup root = Impl::Handle(*this, ncid, func);
    return NcGroup(root.file_, Impl::GroupAt(Impl::Of(*this), path, func));
}

std::string NcGroup::Name() {
    const char* func = MV_GROUP_FUNC("Name");
    MV_CALL(func);
    const NcConverter::Impl::Target t = NcConverter::Impl::Of(*this, func);
    char* const name = NcConverter::Impl::NameStorage(t.self);
    NcConverter::check_err(nc_inq_grpname(t.id, name), MV_AT(func));
    return DimOrVarName(name);
}

std::string NcGroup::Path() {
    const char* func = MV_GROUP_FUNC("Path");
    MV_CALL(func);
    const NcConverter::Impl::Target t = NcConverter::Impl::Of(*this, func);
    std::size_t len = 0;
    NcConverter::check_err(nc_inq_grpname_full(t.id, &len, nullptr), MV_AT(func));
    std::string path(len, '\0');
    NcConverter::check_err(nc_inq_grpname_full(t.id, &len, path.data()), MV_AT(func));
    path.resize(std::min(len, std::strlen(path.c_str())));
    return text::FromProcessNarrow(path.c_str());
}

NcGroup NcGroup::Parent() {
    MV_CALL(MV_GROUP_FUNC("Parent"));
    const NcConverter::Impl::Target t = NcConverter::Impl::Of(*this, MV_GROUP_FUNC("Parent"));
    int parent = 0;
    // The root has none (NC_ENOGRP): its parent is itself.
    if (nc_inq_grp_parent(t.id, &parent) != NC_NOERR) parent = t.id;
    return NcGroup(file_, parent);
}

std::vector<NcGroup> NcGroup::Groups() {
    const char* func = MV_GROUP_FUNC("Groups");
    MV_CALL(func);
    const NcConverter::Impl::Target t = NcConverter::Impl::Of(*this, func);
    int n = 0;
    NcConverter::check_err(nc_inq_grps(t.id, &n, nullptr), MV_AT(func));
    std::vector<int> ids(static_cast<std::size_t>(n));
    if (n > 0) NcConverter::check_err(nc_inq_grps(t.id, &n, ids.data()), MV_AT(func));
    std::vector<NcGroup> groups;
    groups.reserve(ids.size());
    for (const int id : ids) groups.push_back(NcGroup(file_, id));
    return groups;
}

NcGroup NcGroup::Group(const std::string& path) {
    const char* func = MV_GROUP_FUNC("Group");
    MV_CALL(func, path);
    const NcConverter::Impl::Target t = NcConverter::Impl::Of(*this, func);
    return NcGroup(file_, NcConverter::Impl::GroupAt(t, path, func));
}

NcGroup NcGroup::DefGroup(const std::string& name) {
    const char* func = MV_GROUP_FUNC("DefGroup");
    MV_CALL(func, name);
    const NcConverter::Impl::Target t = NcConverter::Impl::Of(*this, func);
    NcConverter::check_err(NameStatus(name), MV_AT(func));
    int id = 0;
    NcConverter::check_err(nc_def_grp(t.id, NcConverter::ToUtf8(name).get(), &id), MV_AT(func));
    return NcGroup(file_, id);
}

// ---- The whole file ------------------------------------------------------------------

// The calls a careful C program makes: per group its name, dimension ids,
// one nc_inq_dim each, its unlimited ids, its variable count, one
// nc_inq_var per variable and per attribute nc_inq_attname, nc_inq_att and
// the typed read; groups depth first, root first.
NcDescription NcConverter::Describe() {
    const char* func = MV_FUNC("Describe");
    MV_CALL(func);
    NcDescription d;
    int format = 0;
    check_err(nc_inq_format(ncid, &format), MV_AT(func));
    d.format = static_cast<NcFormat>(format);
    std::vector<std::pair<int, std::string>> pending{{ncid, "/"}};
    while (!pending.empty()) {
        const auto [id, path] = std::move(pending.back());
        pending.pop_back();
        NcGroupDescription& g = d.groups.emplace_back();
        g.path = path;
        Impl::DescribeGroup(*this, id, g, func);
        int n = 0;
        check_err(nc_inq_grps(id, &n, nullptr), MV_AT(func));
        if (n == 0) continue;
        std::vector<int> children(static_cast<std::size_t>(n));
        check_err(nc_inq_grps(id, &n, children.data()), MV_AT(func));
        char* const name = Impl::NameStorage(*this);
        // Pushed last first, so that the first child is described next.
        for (auto c = children.rbegin(); c != children.rend(); ++c) {
            check_err(nc_inq_grpname(*c, name), MV_AT(func));
            const std::string child = DimOrVarName(name);
            std::string childPath = path;
            if (path != "/") childPath += '/';
            childPath += child;
            pending.emplace_back(*c, std::move(childPath));
        }
    }
    return d;
}

void NcConverter::Impl::DescribeGroup(NcConverter& self, int id, NcGroupDescription& g,
                                      const char* func) {
    char* const name = NameStorage(self);
    int n = 0;
    check_err(nc_inq_dimids(id, &n, nullptr, 0), MV_AT(func));
    std::vector<int> ids(static_cast<std::size_t>(n));
    if (n > 0) check_err(nc_inq_dimids(id, &n, ids.data(), 0), MV_AT(func));
    int nunlim = 0;
    check_err(nc_inq_unlimdims(id, &nunlim, nullptr), MV_AT(func));
    std::vector<int> unlimited(static_cast<std::size_t>(nunlim));
    if (nunlim > 0) check_err(nc_inq_unlimdims(id, &nunlim, unlimited.data()), MV_AT(func));
    g.dimensions.reserve(ids.size());
    for (const int dimid : ids) {
        std::size_t len = 0;
        check_err(nc_inq_dim(id, dimid, name, &len), MV_AT(func));
        g.dimensions.push_back(
            {DimOrVarName(name), dimid, static_cast<std::int64_t>(len),
             std::find(unlimited.begin(), unlimited.end(), dimid) != unlimited.end()});
    }
    check_err(nc_inq_nvars(id, &n), MV_AT(func));
    g.variables.resize(static_cast<std::size_t>(n));
    for (int v = 0; v < n; ++v) {
        NcVarDescription& var = g.variables[static_cast<std::size_t>(v)];
        // netCDF refuses more than NC_MAX_VAR_DIMS dimensions in classic
        // files and HDF5 more than 32, so the ids fit.
        int dimids[NC_MAX_VAR_DIMS];
        nc_type type = NC_NAT;
        int ndims = 0;
        int natts = 0;
        check_err(nc_inq_var(id, v, name, &type, &ndims, dimids, &natts), MV_AT(func));
        var.name = DimOrVarName(name);
        var.id = v;
        var.type = type;
        var.dimids.assign(dimids, dimids + ndims);
        DescribeAtts(self, id, v, natts, var.attributes, func);
    }
    check_err(nc_inq_natts(id, &n), MV_AT(func));
    DescribeAtts(self, id, NC_GLOBAL, n, g.attributes, func);
}

// An attribute's values in their own type, and as doubles; netCDF's status.
template <class T>
int NcConverter::Impl::ReadAttNumbers(int id, int varid, const char* name, std::size_t len,
                                      NcAttDescription& a) {
    if (len > static_cast<std::size_t>(INT32_MAX) / sizeof(T)) {
        RaiseMalloc(MV_AT(MV_FUNC("Malloc")),
                    static_cast<std::int64_t>(len) * static_cast<std::int64_t>(sizeof(T)));
    }
    std::vector<T>& values = a.value.emplace<std::vector<T>>(NewArray<T>(len, len * sizeof(T)));
    T none{};
    const int stat = NcTyped<T>::GetAtt(id, varid, name, values.empty() ? &none : values.data());
    if (stat == NC_NOERR) a.numbers.assign(values.begin(), values.end());
    return stat;
}

void NcConverter::Impl::DescribeAtts(NcConverter& self, int id, int varid, int natts,
                                     std::vector<NcAttDescription>& atts, const char* func) {
    char* const name = NameStorage(self);
    atts.resize(static_cast<std::size_t>(natts));
    for (int i = 0; i < natts; ++i) {
        NcAttDescription& a = atts[static_cast<std::size_t>(i)];
        check_err(nc_inq_attname(id, varid, i, name), MV_AT(func));
        a.name = text::FromProcessNarrow(name);
        nc_type type = NC_NAT;
        std::size_t len = 0;
        check_err(nc_inq_att(id, varid, name, &type, &len), MV_AT(func));
        a.type = type;
        a.length = static_cast<std::int64_t>(len);
        int stat = NC_NOERR;
        switch (type) {
#define MV_DESCRIBE_NUMBERS(T, Name, code, ...)            \
    case code:                                             \
        stat = ReadAttNumbers<T>(id, varid, name, len, a); \
        break;
            MORVANE_NUMERIC_TYPES(MV_DESCRIBE_NUMBERS)
#undef MV_DESCRIBE_NUMBERS
            case NC_CHAR: {
                std::string value;
                bool made =
                    len <= static_cast<std::size_t>(INT32_MAX) && !detail::AllocShouldFail(len);
                try {
                    if (made) value.resize(len);
                } catch (const std::bad_alloc&) {
                    made = false;
                }
                if (!made) RaiseMalloc(MV_AT(MV_FUNC("Malloc")), static_cast<std::int64_t>(len));
                stat = nc_get_att_text(id, varid, name, value.data());
                if (text::ValidUtf8Prefix(value.data(), len) != len)
                    value = text::DecodeUtf8(value.data(), len);
                a.value = std::move(value);
                break;
            }
            case NC_STRING: {
                if (len > static_cast<std::size_t>(INT32_MAX) / sizeof(char*)) {
                    RaiseMalloc(MV_AT(MV_FUNC("Malloc")),
                                static_cast<std::int64_t>(len * sizeof(char*)));
                }
                NcStrings strings;
                strings.ptrs = NewArray<char*>(len, len * sizeof(char*));
                char* none = nullptr;
                stat = nc_get_att_string(id, varid, name,
                                         strings.ptrs.empty() ? &none : strings.ptrs.data());
                std::vector<std::string> values;
                values.reserve(len);
                for (const char* str : strings.ptrs) {
                    values.push_back(str == nullptr ? std::string()
                                                    : text::DecodeUtf8(str, std::strlen(str)));
                }
                a.value = std::move(values);
                break;
            }
            default:
                break;  // a user-defined type: name, type and length only
        }
        check_err(stat, MV_AT(func), [&] { return sentence::Attribute(varid, a.name); });
    }
}

// ---- The members of both classes -----------------------------------------------------

// X(result, Name, (parameters), arguments...): the operations that
// NcConverter and NcGroup share, each a call of Impl's on the member's
// target.
#define MV_SHARED_OPS(X)                                                                           \
    X(std::int32_t, InqDimCount, ())                                                               \
    X(std::string, InqDimName, (std::int32_t dimid), dimid)                                        \
    X(std::int32_t, InqDimLen, (std::int32_t dimid), dimid)                                        \
    X(std::int64_t, InqDimLength, (std::int32_t dimid), dimid)                                     \
    X(std::vector<std::int32_t>, InqUnlimDims, ())                                                 \
    X(std::vector<std::int32_t>, InqDimIds, ())                                                    \
    X(bool, InqDimIsUnlimited, (std::int32_t dimid), dimid)                                        \
    X(std::int32_t, InqGlobalAttCount, ())                                                         \
    X(std::string, InqGlobalAttName, (std::int32_t attid), attid)                                  \
    X(std::int32_t, InqGlobalAttType, (const std::string& name), name)                             \
    X(std::int32_t, InqVarCount, ())                                                               \
    X(std::int32_t, InqVarType, (std::int32_t varid), varid)                                       \
    X(std::string, InqVarName, (std::int32_t varid), varid)                                        \
    X(std::int32_t, InqVarDimCount, (std::int32_t varid), varid)                                   \
    X(std::int32_t, InqVarDimIds, (std::int32_t varid, std::int32_t dim), varid, dim)              \
    X(std::int32_t, InqVarAttCount, (std::int32_t varid), varid)                                   \
    X(std::string, InqVarAttName, (std::int32_t varid, std::int32_t attid), varid, attid)          \
    X(std::int32_t, InqVarAttType, (std::int32_t varid, const std::string& name), varid, name)     \
    X(std::int32_t, InqVarId, (const std::string& name), name)                                     \
    X(std::int32_t, InqDimId, (const std::string& name), name)                                     \
    X(bool, HasVarAtt, (std::int32_t varid, const std::string& name), varid, name)                 \
    X(bool, HasGlobalAtt, (const std::string& name), name)                                         \
    X(std::string, GetVarAttString, (std::int32_t varid, const std::string& name), varid, name)    \
    X(std::string, GetGlobalAttString, (const std::string& name), name)                            \
    X(std::vector<std::string>, GetVarAttStrings, (std::int32_t varid, const std::string& name),   \
      varid, name)                                                                                 \
    X(std::string, GetVaraText,                                                                    \
      (std::int32_t varid, ArrayView<std::int32_t> startset, ArrayView<std::int32_t> countset),    \
      varid, startset, countset)                                                                   \
    X(std::vector<std::string>, GetVaraStrings,                                                    \
      (std::int32_t varid, ArrayView<std::int32_t> startset, ArrayView<std::int32_t> countset),    \
      varid, startset, countset)                                                                   \
    X(void, DefDim, (const std::string& dimname, std::int32_t len), dimname, len)                  \
    X(void, DefVar,                                                                                \
      (const std::string& varname, NcConverter::NcType type, ArrayView<std::string> dims),         \
      varname, type, dims)                                                                         \
    X(void, DefVarDeflate, (const std::string& varname, std::int32_t level, bool shuffle),         \
      varname, level, shuffle)                                                                     \
    X(void, DefVarChunking, (const std::string& varname, ArrayView<std::int32_t> chunks), varname, \
      chunks)                                                                                      \
    X(void, PutAttText,                                                                            \
      (const std::string& varname, const std::string& attname, std::string_view value), varname,   \
      attname, value)                                                                              \
    X(void, PutAttStrings,                                                                         \
      (const std::string& varname, const std::string& attname, ArrayView<std::string> values),     \
      varname, attname, values)                                                                    \
    X(void, PutVaraText,                                                                           \
      (const std::string& varname, ArrayView<std::int32_t> startset,                               \
       ArrayView<std::int32_t> countset, std::string_view values),                                 \
      varname, startset, countset, values)                                                         \
    X(void, PutVaraStrings,                                                                        \
      (const std::string& varname, ArrayView<std::int32_t> startset,                               \
       ArrayView<std::int32_t> countset, ArrayView<std::string> values),                           \
      varname, startset, countset, values)

#define MV_CONVERTER_OP(R, Name, Params, ...)                          \
    R NcConverter::Name Params {                                       \
        MV_CALL(MV_FUNC(#Name) __VA_OPT__(, ) __VA_ARGS__);            \
        return Impl::Name(Impl::Of(*this) __VA_OPT__(, ) __VA_ARGS__); \
    }
MV_SHARED_OPS(MV_CONVERTER_OP)
#undef MV_CONVERTER_OP

#define MV_GROUP_OP(R, Name, Params, ...)                                                 \
    R NcGroup::Name Params {                                                              \
        MV_CALL(MV_GROUP_FUNC(#Name) __VA_OPT__(, ) __VA_ARGS__);                         \
        return NcConverter::Impl::Name(NcConverter::Impl::Of(*this, MV_GROUP_FUNC(#Name)) \
                                           __VA_OPT__(, ) __VA_ARGS__);                   \
    }
MV_SHARED_OPS(MV_GROUP_OP)
#undef MV_GROUP_OP

// The typed families, for both classes: `Class` names the class, `Func` its
// raising sites, `target` the member's target.
#define MV_TYPED_OPS_OF(Class, Func, target, Name, T)                                              \
    T Class::GetVarAtt##Name(std::int32_t varid, const std::string& name) {                        \
        MV_CALL(Func("GetVarAtt" #Name), varid, name);                                             \
        return NcConverter::Impl::GetVarAtt<T>(target(Func("GetVarAtt" #Name)), varid, name,       \
                                               Func("GetVarAtt" #Name));                           \
    }                                                                                              \
    std::vector<T> Class::GetVarAtt##Name##Array(std::int32_t varid, const std::string& name) {    \
        MV_CALL(Func("GetVarAtt" #Name "Array"), varid, name);                                     \
        return NcConverter::Impl::GetVarAttArray<T>(target(Func("GetVarAtt" #Name "Array")),       \
                                                    varid, name, Func("GetVarAtt" #Name "Array")); \
    }                                                                                              \
    std::vector<T> Class::GetVara##Name(std::int32_t varid, ArrayView<std::int32_t> startset,      \
                                        ArrayView<std::int32_t> countset) {                        \
        MV_CALL(Func("GetVara" #Name), varid, startset, countset);                                 \
        return NcConverter::Impl::GetVara<T>(target(Func("GetVara" #Name)), varid, startset,       \
                                             countset, Func("GetVara" #Name));                     \
    }                                                                                              \
    void Class::GetVara##Name(std::int32_t varid, ArrayView<std::int32_t> startset,                \
                              ArrayView<std::int32_t> countset, std::span<T> out) {                \
        MV_CALL(Func("GetVara" #Name), varid, startset, countset, out);                            \
        NcConverter::Impl::GetVaraInto<T>(target(Func("GetVara" #Name)), varid, startset,          \
                                          countset, out, Func("GetVara" #Name));                   \
    }                                                                                              \
    void Class::PutAtt##Name(const std::string& varname, const std::string& attname,               \
                             ArrayView<T> value) {                                                 \
        MV_CALL(Func("PutAtt" #Name), varname, attname, value);                                    \
        NcConverter::Impl::PutAtt(target(Func("PutAtt" #Name)), varname, attname, value,           \
                                  Func("PutAtt" #Name));                                           \
    }                                                                                              \
    void Class::PutVara##Name(const std::string& varname, ArrayView<std::int32_t> startset,        \
                              ArrayView<std::int32_t> countset, ArrayView<T> values) {             \
        MV_CALL(Func("PutVara" #Name), varname, startset, countset, values);                       \
        NcConverter::Impl::PutVara(target(Func("PutVara" #Name)), varname, startset, countset,     \
                                   values, Func("PutVara" #Name));                                 \
    }
#define MV_SELF(func) Impl::Of(*this)
#define MV_GROUP_SELF(func) NcConverter::Impl::Of(*this, func)
#define MV_CONVERTER_TYPED(T, Name, ...) MV_TYPED_OPS_OF(NcConverter, MV_FUNC, MV_SELF, Name, T)
#define MV_GROUP_TYPED(T, Name, ...) MV_TYPED_OPS_OF(NcGroup, MV_GROUP_FUNC, MV_GROUP_SELF, Name, T)
MORVANE_NUMERIC_TYPES(MV_CONVERTER_TYPED)
MORVANE_NUMERIC_TYPES(MV_GROUP_TYPED)
#undef MV_GROUP_TYPED
#undef MV_CONVERTER_TYPED
#undef MV_GROUP_SELF
#undef MV_SELF
#undef MV_TYPED_OPS_OF
// ---- Storage choices and inquiries ----------------------------------------------

void NcConverter::Impl::DefVarQuantize(Target t, const std::string& varname, NcQuantize mode,
                                       std::int32_t digits) {
    MV_CALL(MV_OP(t, "DefVarQuantize"), varname, static_cast<std::int32_t>(mode), digits);
    const std::int32_t varid = VarId(t, varname);
    check_err(nc_def_var_quantize(t.id, varid, static_cast<int>(mode), digits),
              MV_AT(MV_OP(t, "DefVarQuantize")));
}

NcQuantization NcConverter::Impl::InqVarQuantize(Target t, std::int32_t varid) {
    MV_CALL(MV_OP(t, "InqVarQuantize"), context::VarId{t.id, varid});
    int mode = 0;
    int digits = 0;
    check_err(nc_inq_var_quantize(t.id, varid, &mode, &digits), MV_AT(MV_OP(t, "InqVarQuantize")),
              [&] { return sentence::VarStorage(varid, "quantization"); });
    return {static_cast<NcQuantize>(mode), digits};
}

void NcConverter::Impl::DefVarSzip(Target t, const std::string& varname, std::int32_t optionsMask,
                                   std::int32_t pixelsPerBlock) {
    MV_CALL(MV_OP(t, "DefVarSzip"), varname, optionsMask, pixelsPerBlock);
    const std::int32_t varid = VarId(t, varname);
    check_err(nc_def_var_szip(t.id, varid, optionsMask, pixelsPerBlock),
              MV_AT(MV_OP(t, "DefVarSzip")));
}

// netCDF 4.9.0 refuses a filter it cannot find (NC_ENOFILTER), but some of
// its own calls report success and define nothing when the plugin is
// missing: the variable is asked whether it has the filter.
void NcConverter::Impl::CheckFilterApplied(Target t, std::int32_t varid, const std::string& varname,
                                           unsigned id, const char* func) {
    // HDF5 keeps at most 32 filters on a variable.
    unsigned ids[32] = {};
    std::size_t n = 0;
    check_err(nc_inq_var_filter_ids(t.id, varid, &n, nullptr), MV_AT(func));
    if (n > std::size(ids)) n = 0;
    if (n != 0) check_err(nc_inq_var_filter_ids(t.id, varid, &n, ids), MV_AT(func));
    if (std::find(ids, ids + n, id) == ids + n) {
        RaiseNative(MV_AT(func), "variable \"" + varname + "\": filter " + std::to_string(id) +
                                     " was not applied.");
    }
}

void NcConverter::Impl::DefVarFilter(Target t, const std::string& varname, std::uint32_t filterId,
                                     ArrayView<std::uint32_t> params) {
    const char* func = MV_OP(t, "DefVarFilter");
    MV_CALL(func, varname, static_cast<std::int32_t>(filterId), params);
    const std::int32_t varid = VarId(t, varname);
    check_err(
        DefineFilter(
            t.id, varid,
            [&] { return nc_def_var_filter(t.id, varid, filterId, params.size(), params.data()); }),
        MV_AT(func));
    CheckFilterApplied(t, varid, varname, filterId, func);
}

bool NcConverter::FilterAvailable(std::uint32_t filterId) {
    MV_CALL(MV_FUNC("FilterAvailable"), static_cast<std::int32_t>(filterId));
    const int stat = nc_inq_filter_avail(ncid, filterId);
    if (stat == NC_ENOFILTER) return false;
    check_err(stat, MV_AT(MV_FUNC("FilterAvailable")),
              [&] { return "filter '" + std::to_string(filterId) + "' can not inquire filter."; });
    return true;
}

NcDeflate NcConverter::Impl::InqVarDeflate(Target t, std::int32_t varid) {
    MV_CALL(MV_OP(t, "InqVarDeflate"), context::VarId{t.id, varid});
    int shuffle = 0;
    int deflate = 0;
    int level = 0;
    check_err(nc_inq_var_deflate(t.id, varid, &shuffle, &deflate, &level),
              MV_AT(MV_OP(t, "InqVarDeflate")),
              [&] { return sentence::VarStorage(varid, "deflation"); });
    return {shuffle != 0, deflate != 0, deflate != 0 ? level : 0};
}

NcChunking NcConverter::Impl::InqVarChunking(Target t, std::int32_t varid) {
    const char* func = MV_OP(t, "InqVarChunking");
    MV_CALL(func, context::VarId{t.id, varid});
    const auto said = [&] { return sentence::VarStorage(varid, "chunking"); };
    int ndims = 0;
    check_err(nc_inq_varndims(t.id, varid, &ndims), MV_AT(func), said);
    // netCDF allows at most NC_MAX_VAR_DIMS; the heap serves anything more.
    std::size_t fixed[NC_MAX_VAR_DIMS];
    std::vector<std::size_t> more;
    std::size_t* sizes = fixed;
    if (ndims > NC_MAX_VAR_DIMS) {
        more.resize(static_cast<std::size_t>(ndims));
        sizes = more.data();
    }
    int storage = NC_CONTIGUOUS;
    check_err(nc_inq_var_chunking(t.id, varid, &storage, sizes), MV_AT(func), said);
    NcChunking result{static_cast<NcStorage>(storage), {}};
    if (storage == NC_CHUNKED && ndims > 0) {
        const auto n = static_cast<std::size_t>(ndims);
        result.sizes = NewArray<std::int64_t>(n, n * sizeof(std::int64_t));
        for (std::size_t i = 0; i < n; ++i) result.sizes[i] = static_cast<std::int64_t>(sizes[i]);
    }
    return result;
}

std::vector<NcFilter> NcConverter::Impl::InqVarFilters(Target t, std::int32_t varid) {
    const char* func = MV_OP(t, "InqVarFilters");
    MV_CALL(func, context::VarId{t.id, varid});
    const auto said = [&] { return sentence::VarStorage(varid, "filters"); };
    // HDF5 keeps at most 32 filters on a variable.
    unsigned ids[32] = {};
    std::size_t n = 0;
    check_err(nc_inq_var_filter_ids(t.id, varid, &n, nullptr), MV_AT(func), said);
    if (n > std::size(ids)) check_err(NC_EFILTER, MV_AT(func), said);
    if (n != 0) check_err(nc_inq_var_filter_ids(t.id, varid, &n, ids), MV_AT(func), said);
    std::vector<NcFilter> filters = NewArray<NcFilter>(n, n * sizeof(NcFilter));
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t nparams = 0;
        check_err(nc_inq_var_filter_info(t.id, varid, ids[i], &nparams, nullptr), MV_AT(func),
                  said);
        filters[i].id = ids[i];
        if (nparams == 0) continue;
        filters[i].params = NewArray<std::uint32_t>(nparams, nparams * sizeof(std::uint32_t));
        check_err(nc_inq_var_filter_info(t.id, varid, ids[i], &nparams, filters[i].params.data()),
                  MV_AT(func), said);
    }
    return filters;
}

NcEndian NcConverter::Impl::InqVarEndian(Target t, std::int32_t varid) {
    MV_CALL(MV_OP(t, "InqVarEndian"), context::VarId{t.id, varid});
    int endian = NC_ENDIAN_NATIVE;
    check_err(nc_inq_var_endian(t.id, varid, &endian), MV_AT(MV_OP(t, "InqVarEndian")),
              [&] { return sentence::VarStorage(varid, "endianness"); });
    return static_cast<NcEndian>(endian);
}

// A negative size, or one beyond the platform's size type (32-bit), would
// reach netCDF as another size: refused as netCDF refuses a bad argument.
// The library sizes the caches of the root group's variables only.
void NcConverter::Impl::SetVarChunkCache(Target t, std::int32_t varid, std::int64_t bytes,
                                         std::int64_t slots, float preemption) {
    const char* func = MV_OP(t, "SetVarChunkCache");
    MV_CALL(func, context::VarId{t.id, varid});
    const auto said = [&] { return "varid '" + Str(varid) + "' can not set chunk cache. "; };
    constexpr auto kMax = static_cast<std::uint64_t>(SIZE_MAX);
    const bool fits = bytes >= 0 && slots >= 0 && static_cast<std::uint64_t>(bytes) <= kMax &&
                      static_cast<std::uint64_t>(slots) <= kMax;
    check_err(fits ? NC_NOERR : NC_EINVAL, MV_AT(func), said);
    check_err(nc_set_var_chunk_cache(t.id, varid, static_cast<std::size_t>(bytes),
                                     static_cast<std::size_t>(slots), preemption),
              MV_AT(func), said);
    t.self.chunk_cache.SetByCaller(t.id, varid);
}

NcChunkCache NcConverter::Impl::InqVarChunkCache(Target t, std::int32_t varid) {
    MV_CALL(MV_OP(t, "InqVarChunkCache"), context::VarId{t.id, varid});
    std::size_t bytes = 0;
    std::size_t slots = 0;
    float preemption = 0;
    check_err(nc_get_var_chunk_cache(t.id, varid, &bytes, &slots, &preemption),
              MV_AT(MV_OP(t, "InqVarChunkCache")),
              [&] { return sentence::VarStorage(varid, "chunk cache"); });
    return {static_cast<std::int64_t>(bytes), static_cast<std::int64_t>(slots), preemption};
}

// ---- Files in memory ------------------------------------------------------------

void NcConverter::Impl::TakeMemoryFile(NcConverter& self, std::int32_t id,
                                       const std::byte* callers) {
    self.ncid.Take(id);
    self.chunk_cache.Reset(id);
    self.dim_ids.Drop();
    self.groups.token_.reset();
#if defined(MORVANE_MPI) && MORVANE_MPI == 1
    self.par_comm.Reset();
#endif
    self.memory_file.emplace(callers);
    self.kept_image.reset();
    self.kept_size.reset();
}

// The name is a path for netCDF's purposes (its messages, its choice of
// dispatch), so it takes the file path rule; Compress never sees it as a
// file: the object knows the file is in memory from the start.
void NcConverter::OpenMemory(const std::string& name, std::span<const std::byte> bytes) {
    const char* func = MV_FUNC("OpenMemory");
    MV_CALL(func, name, context::Bytes{bytes.size()});
    ncpath = name;
    ncpath_narrow.reset();
    memory_file.emplace(nullptr);
    const std::string narrow = text::ToThreadNarrow(name);
    ncpath_narrow = narrow;
    int id = 0;
    // Read-only: netCDF reads the caller's bytes in place and writes none.
    check_err(nc_open_mem(paths::AsOperand(narrow).c_str(), NC_NOWRITE, bytes.size(),
                          const_cast<std::byte*>(bytes.data()), &id),
              MV_AT(func));
    Impl::TakeMemoryFile(*this, id, bytes.data());
    defs_pending.reset();
}

void NcConverter::CreateInMemory(const std::string& name, NcFormat format) {
    const char* func = MV_FUNC("CreateInMemory");
    MV_CALL(func, name, format);
    ncpath = name;
    ncpath_narrow.reset();
    memory_file.emplace(nullptr);
    const std::string narrow = text::ToThreadNarrow(name);
    ncpath_narrow = narrow;
    int mode = 0;
    check_err(FormatMode(format, mode), MV_AT(func));
    NameTable dims;
    NameTable vars;
    vars.emplace(NcGlobal, NC_GLOBAL);
    int id = 0;
    check_err(nc_create_mem(paths::AsOperand(narrow).c_str(), mode, 0, &id), MV_AT(func));
    Impl::TakeMemoryFile(*this, id, nullptr);
    dimension_ids = std::move(dims);
    variable_ids = std::move(vars);
    defs_pending.emplace(true);
}

// netCDF closes a file that is not in memory as well and returns no bytes:
// refused before anything is done.
std::vector<std::byte> NcConverter::CloseToMemory() {
    const char* func = MV_FUNC("CloseToMemory");
    MV_CALL(func);
    if (ncid == 0 && kept_image) return Impl::KeptImage(*this);
    check_err(ncid != 0 && !memory_file ? NC_EINMEMORY : NC_NOERR, MV_AT(func));
    NC_memio memio{};
    // Qualified: NC_memio would bring netCDF's own function in by ADL.
    check_err(Morvane::nc_close_memio(ncid, &memio), MV_AT(func));
    ncid.Forget();
    dim_ids.Drop();
    defs_pending.reset();
    // The bytes of OpenMemory are the caller's: netCDF hands them back.
    if (memio.memory == *memory_file) {
        std::vector<std::byte> bytes = Impl::NewArray<std::byte>(memio.size, memio.size);
        if (memio.size != 0) std::memcpy(bytes.data(), memio.memory, memio.size);
        return bytes;
    }
    kept_image.reset(static_cast<std::byte*>(memio.memory));
    kept_size.emplace(memio.size);
    return Impl::KeptImage(*this);
}

std::vector<std::byte> NcConverter::Impl::KeptImage(NcConverter& self) {
    const std::size_t size = self.kept_size.value_or(0);
    std::vector<std::byte> bytes = NewArray<std::byte>(size, size);
    if (size != 0) std::memcpy(bytes.data(), self.kept_image.get(), size);
    self.kept_image.reset();
    self.kept_size.reset();
    return bytes;
}

// ---- Renames and deletions --------------------------------------------------------

// netCDF 4.9.0 keeps a netCDF-4 dimension that shares its name with a
// variable as that variable's HDF5 dimension scale, and gets the change
// wrong when a rename makes the two meet (measured in both widths, after
// EndDef, after ReDef and in a file opened for writing):
//   - a variable taking the name of its first dimension (becoming its
//     coordinate variable), by either rename: its values read back as fill,
//     also those written after the rename; in a file opened for writing
//     netCDF crashes or returns NC_EDIMSCALE and leaves a file ncdump cannot
//     read; before the first EndDef it is safe;
//   - a variable taking the name of a dimension that is not its first:
//     NC_EHDFERR and a file that no longer closes or reads, unless before the
//     first EndDef;
//   - a dimension taking the name of a variable whose first dimension it is
//     not: the same, at any moment;
//   - a scalar variable and a dimension sharing a name: a crash, at any
//     moment.
// Classic formats keep no dimension scales and are not affected; a name in
// use and a read-only file are left to netCDF's own refusal.
void NcConverter::Impl::CheckRename(Target t, bool isVar, std::int32_t id,
                                    const std::string& oldname, const std::string& newname,
                                    const char* utf8New, const char* func) {
    // A file this object did not create is writable only when opened so.
    int format = 0;
    int mode = 0;
    if (nc_inq_format_extended(t.id, &format, &mode) != NC_NOERR || (mode & NC_NETCDF4) == 0 ||
        (!t.self.defs_pending && (mode & NC_WRITE) == 0)) {
        return;
    }
    int var = -1;
    int dim = -1;
    int other = 0;
    if (isVar) {
        var = id;
        if (nc_inq_varid(t.id, utf8New, &other) == NC_NOERR ||
            nc_inq_dimid(t.id, utf8New, &dim) != NC_NOERR) {
            return;
        }
    } else {
        dim = id;
        if (nc_inq_dimid(t.id, utf8New, &other) == NC_NOERR ||
            nc_inq_varid(t.id, utf8New, &var) != NC_NOERR) {
            return;
        }
    }
    int ndims = 0;
    if (nc_inq_varndims(t.id, var, &ndims) != NC_NOERR) return;
    const std::string what =
        isVar ? "variable \"" + oldname + "\"" : "dimension \"" + oldname + "\"";
    if (ndims == 0) {
        RaiseNative(MV_AT(func), what + " would share its name with " +
                                     (isVar ? "dimension \"" + newname + "\" as a scalar"
                                            : "scalar variable \"" + newname + "\"") +
                                     ": netCDF cannot rename it so.");
    }
    std::vector<int> dimids(static_cast<std::size_t>(ndims));
    if (nc_inq_vardimid(t.id, var, dimids.data()) != NC_NOERR) return;
    const bool pending = t.self.defs_pending.value_or(false);
    if (dimids.front() == dim) {
        if (!pending) {
            RaiseNative(MV_AT(func),
                        what + " would make \"" + newname +
                            "\" a coordinate variable: netCDF cannot rename it so after the "
                            "first EndDef.");
        }
    } else if (!isVar || !pending) {
        RaiseNative(MV_AT(func), what + " would share its name with " +
                                     (isVar ? "dimension \"" : "variable \"") + newname +
                                     "\", not the variable's first dimension: netCDF cannot "
                                     "rename it so" +
                                     (isVar ? " after the first EndDef." : "."));
    }
}

void NcConverter::Impl::RenameVar(Target t, const std::string& oldname,
                                  const std::string& newname) {
    const char* func = MV_OP(t, "RenameVar");
    MV_CALL(func, oldname, newname);
    const std::int32_t varid = VarId(t, oldname);
    check_err(NameStatus(newname), MV_AT(func));
    // netCDF would rename the variable; the table, which holds the name for
    // the file's attributes, could not follow.
    if (newname == NcGlobal) {
        throw std::invalid_argument("variable name \"" + newname + "\" is already registered");
    }
    const CBuffer<char> name = ToUtf8(newname);
    CheckRename(t, true, varid, oldname, newname, name.get(), func);
    check_err(nc_rename_var(t.id, varid, name.get()), MV_AT(func));
    t.self.dim_ids.Drop();
    if (!t.root) return;
    t.self.variable_ids->erase(oldname);
    t.self.variable_ids->insert_or_assign(newname, varid);
}

void NcConverter::Impl::RenameDim(Target t, const std::string& oldname,
                                  const std::string& newname) {
    const char* func = MV_OP(t, "RenameDim");
    MV_CALL(func, oldname, newname);
    // The root's dimensions by the tables, as the definitions find them.
    const std::int32_t dimid = t.root ? GetId(oldname, t.self.dimension_ids) : DimId(t, oldname);
    check_err(NameStatus(newname), MV_AT(func));
    const CBuffer<char> name = ToUtf8(newname);
    CheckRename(t, false, dimid, oldname, newname, name.get(), func);
    check_err(nc_rename_dim(t.id, dimid, name.get()), MV_AT(func));
    t.self.dim_ids.Drop();
    if (!t.root) return;
    t.self.dimension_ids->erase(oldname);
    t.self.dimension_ids->insert_or_assign(newname, dimid);
}

void NcConverter::Impl::RenameAtt(Target t, const std::string& varname, const std::string& oldname,
                                  const std::string& newname) {
    const char* func = MV_OP(t, "RenameAtt");
    MV_CALL(func, varname, oldname, newname);
    CBuffer<char> old;
    const std::int32_t varid = AttTarget(t, varname, oldname, old, func);
    check_err(NameStatus(newname), MV_AT(func));
    const CBuffer<char> name = ToUtf8(newname);
    check_err(nc_rename_att(t.id, varid, old.get(), name.get()), MV_AT(func));
}

void NcConverter::Impl::DelAtt(Target t, const std::string& varname, const std::string& attname) {
    const char* func = MV_OP(t, "DelAtt");
    MV_CALL(func, varname, attname);
    CBuffer<char> name;
    const std::int32_t varid = AttTarget(t, varname, attname, name, func);
    check_err(nc_del_att(t.id, varid, name.get()), MV_AT(func));
}

// The storage and rename members of both classes, as MV_SHARED_OPS.
#define MV_STORAGE_OPS(X)                                                                          \
    X(void, DefVarQuantize, (const std::string& varname, NcQuantize mode, std::int32_t digits),    \
      varname, mode, digits)                                                                       \
    X(NcQuantization, InqVarQuantize, (std::int32_t varid), varid)                                 \
    X(void, DefVarSzip,                                                                            \
      (const std::string& varname, std::int32_t optionsMask, std::int32_t pixelsPerBlock),         \
      varname, optionsMask, pixelsPerBlock)                                                        \
    X(void, DefVarFilter,                                                                          \
      (const std::string& varname, std::uint32_t filterId, ArrayView<std::uint32_t> params),       \
      varname, filterId, params)                                                                   \
    X(NcDeflate, InqVarDeflate, (std::int32_t varid), varid)                                       \
    X(NcChunking, InqVarChunking, (std::int32_t varid), varid)                                     \
    X(std::vector<NcFilter>, InqVarFilters, (std::int32_t varid), varid)                           \
    X(NcEndian, InqVarEndian, (std::int32_t varid), varid)                                         \
    X(void, SetVarChunkCache,                                                                      \
      (std::int32_t varid, std::int64_t bytes, std::int64_t slots, float preemption), varid,       \
      bytes, slots, preemption)                                                                    \
    X(NcChunkCache, InqVarChunkCache, (std::int32_t varid), varid)                                 \
    X(void, RenameVar, (const std::string& oldname, const std::string& newname), oldname, newname) \
    X(void, RenameDim, (const std::string& oldname, const std::string& newname), oldname, newname) \
    X(void, RenameAtt,                                                                             \
      (const std::string& varname, const std::string& oldname, const std::string& newname),        \
      varname, oldname, newname)                                                                   \
    X(void, DelAtt, (const std::string& varname, const std::string& attname), varname, attname)

#define MV_CONVERTER_OP(R, Name, Params, ...) \
    R NcConverter::Name Params { return Impl::Name(Impl::Of(*this) __VA_OPT__(, ) __VA_ARGS__); }
MV_STORAGE_OPS(MV_CONVERTER_OP)
#undef MV_CONVERTER_OP

#define MV_GROUP_OP(R, Name, Params, ...)                                                 \
    R NcGroup::Name Params {                                                              \
        return NcConverter::Impl::Name(NcConverter::Impl::Of(*this, MV_GROUP_FUNC(#Name)) \
                                           __VA_OPT__(, ) __VA_ARGS__);                   \
    }
MV_STORAGE_OPS(MV_GROUP_OP)
#undef MV_GROUP_OP
#undef MV_STORAGE_OPS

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
    self.memory_file.reset();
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
    self.defs_pending.reset();
    self.groups.token_.reset();
}

// Every process closes; then the first process of the communicator
// compresses, while the others wait for its outcome: each returns, or raises
// what the first failing process raised, only after it.
void NcConverter::Impl::ClosePar(NcConverter& self, bool isCompress) {
    const ParComm comm = std::move(self.par_comm);
    const int stat = files::Close(self.ncid);
    self.ncid.Forget();
    self.dim_ids.Drop();
    self.defs_pending.reset();
    self.groups.token_.reset();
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
    MV_CALL(MV_FUNC("CreatePar"), path, format);
    Impl::BeginPar(*this, path, comm, true, MV_FUNC("CreatePar"), [&](const char* p, int* id) {
        return Morvane::nc_create_par(p, CreateMode(format), comm, info, id);
    });
    NameTable vars;
    vars.emplace(NcGlobal, NC_GLOBAL);
    dimension_ids = NameTable();
    variable_ids = std::move(vars);
    defs_pending.emplace(true);
}

void NcConverter::OpenPar(const std::string& path, MPI_Comm comm, MPI_Info info) {
    MV_CALL(MV_FUNC("OpenPar"), path);
    Impl::BeginPar(*this, path, comm, false, MV_FUNC("OpenPar"), [&](const char* p, int* id) {
        return Morvane::nc_open_par(p, NC_NOWRITE, comm, info, id);
    });
}

// The tables come from the file, as for OpenForWrite; should they fail, the
// file is closed again (on every process: they all read the same metadata).
void NcConverter::OpenParForWrite(const std::string& path, MPI_Comm comm, MPI_Info info) {
    const char* func = MV_FUNC("OpenParForWrite");
    Impl::BeginPar(*this, path, comm, false, func, [&](const char* p, int* id) {
        return Morvane::nc_open_par(p, NC_WRITE, comm, info, id);
    });
    NameTable dims;
    NameTable vars;
    vars.emplace(NcGlobal, NC_GLOBAL);
    try {
        parallel::Agree(par_comm.Get(), [&] { Impl::TablesOf(*this, ncid, dims, vars, func); });
    } catch (...) {
        Impl::ClosePar(*this, false);
        throw;
    }
    dimension_ids = std::move(dims);
    variable_ids = std::move(vars);
}

void NcConverter::Impl::VarParAccess(Target t, const std::string& varname, bool collective) {
    const std::int32_t varid = VarId(t, varname);
    check_err(nc_var_par_access(t.id, varid, collective ? NC_COLLECTIVE : NC_INDEPENDENT),
              MV_AT(MV_OP(t, "VarParAccess")));
}

void NcConverter::VarParAccess(const std::string& varname, bool collective) {
    MV_CALL(MV_FUNC("VarParAccess"), varname, collective);
    Impl::VarParAccess(Impl::Of(*this), varname, collective);
}

void NcGroup::VarParAccess(const std::string& varname, bool collective) {
    MV_CALL(MV_GROUP_FUNC("VarParAccess"), varname, collective);
    NcConverter::Impl::VarParAccess(NcConverter::Impl::Of(*this, MV_GROUP_FUNC("VarParAccess")),
                                    varname, collective);
}

#endif

}  // namespace Morvane
