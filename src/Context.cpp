/*
 * Turns a failing operation into words: the call as its caller made it, and how the requested
 * section compares with the variable's dimensions. Frame::Describe walks the calling thread's
 * chain of frames, has Frame::Text run a frame's stored describer, and that describer appends each
 * argument through a CallText to one shared string. SizesText then queries netCDF again for names
 * and lengths and reports the first mismatch it meets. A lookup that fails while an argument is
 * written drops only the name, and one that fails in SizesText yields an empty text.
 */
#include "Context.h"

#include "Text.h"

#include "Netcdf.h"

#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

namespace Morvane::context {

namespace {

constexpr std::string_view kQualified = "Morvane::NcConverter::";
constexpr std::string_view kNamespace = "Morvane::";
// Texts longer than this are cut in a context (their length is shown).
constexpr std::size_t kShownBytes = 64;
// Entries of an array shown before the rest is counted.
constexpr std::size_t kShownEntries = 8;
constexpr const char* kTimes = " \u00d7 ";

// "InqVarType" for NcConverter's members, "NcGroup::InqVarType" for NcGroup's.
std::string_view ShortName(const char* func) {
    std::string_view f(func);
    // The longer prefix has to be tried first: kNamespace also matches a member of NcConverter and
    // would leave "NcConverter::InqVarType".
    if (f.substr(0, kQualified.size()) == kQualified) {
        f.remove_prefix(kQualified.size());
    } else if (f.substr(0, kNamespace.size()) == kNamespace) {
        f.remove_prefix(kNamespace.size());
    }
    return f;
}

// A text in double quotes: quotes, backslashes and control bytes escaped,
// cut after kShownBytes.
void Quote(std::string& out, std::string_view v) {
    out += '"';
    const std::size_t shown = v.size() <= kShownBytes ? v.size() : kShownBytes;
    for (std::size_t i = 0; i < shown; ++i) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
        // bytes below; unsigned, they pass through unchanged.
        const auto c = static_cast<unsigned char>(v[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            // Four characters such as \x0A and the terminating NUL.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    // The length is that of the unescaped text: 70 bytes give the first 64 in quotes, then "...
    // (70 bytes)".
    if (shown < v.size()) out += "... (" + std::to_string(v.size()) + " bytes)";
}

// netCDF copies a name whole (see Morvane.cpp): room for the longest.
class NameRoom {
public:
    NameRoom() : room_(std::size_t{64} * 1024 + 1) {}
    char* get() { return room_.data(); }
    // A dimension or variable name, terminated where netCDF cuts it.
    std::string Cut() {
        room_[NC_MAX_NAME] = '\0';
        return text::FromProcessNarrow(room_.data());
    }
    // For attribute names, which may be longer than NC_MAX_NAME and so are not cut.
    std::string Whole() { return text::FromProcessNarrow(room_.data()); }

private:
    std::vector<char> room_;
};

// Goes through CallText so that a set inside a sentence reads like one in an argument list,
// including the cut after kShownEntries.
std::string Set(ArrayView<std::int32_t> set) {
    std::string s;
    CallText t(s);
    t.Arg(set);
    return s;
}

// "5 × 4096", "a scalar" for none.
std::string Product(ArrayView<std::int32_t> set) {
    if (set.empty()) return "a scalar";
    std::string s;
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (i != 0) s += kTimes;
        s += std::to_string(set[i]);
    }
    return s;
}

struct Dim {
    std::string name;
    std::size_t len = 0;
    bool unlimited = false;
};

}  // namespace

// Each argument begins with exactly one call of this, directly or through the overload it forwards
// to; a second call would write a stray comma.
void CallText::Next() {
    if (!first_) out_ += ", ";
    first_ = false;
}

// The header's ArrayView overload calls this without seeing its body, so each element type in use
// needs an instantiation in the list below, or linking fails.
template <class T>
void CallText::Numbers(const T* values, std::size_t n) {
    out_ += '{';
    for (std::size_t i = 0; i < n && i < kShownEntries; ++i) {
        if (i != 0) out_ += ", ";
        if constexpr (std::is_floating_point_v<T>) {
            char number[32];
            // Nine significant digits identify any float exactly; a double may be shown rounded.
            std::snprintf(number, sizeof number, "%.9g", static_cast<double>(values[i]));
            out_ += number;
        } else {
            out_ += std::to_string(+values[i]);
        }
    }
    // Ten entries show the first eight, then ", ... (10 entries)".
    if (n > kShownEntries) out_ += ", ... (" + std::to_string(n) + " entries)";
    out_ += '}';
}

#define MV_NUMBERS(T) template void CallText::Numbers<T>(const T*, std::size_t);
MV_NUMBERS(std::int8_t)
MV_NUMBERS(std::uint8_t)
MV_NUMBERS(std::int16_t)
MV_NUMBERS(std::uint16_t)
MV_NUMBERS(std::int32_t)
MV_NUMBERS(std::uint32_t)
MV_NUMBERS(std::int64_t)
MV_NUMBERS(std::uint64_t)
MV_NUMBERS(float)
MV_NUMBERS(double)
#undef MV_NUMBERS

void CallText::Arg(std::int32_t v) {
    Next();
    out_ += std::to_string(v);
}

void CallText::Arg(bool v) {
    Next();
    out_ += v ? "true" : "false";
}

void CallText::Arg(const std::string& v) { Arg(std::string_view(v)); }

void CallText::Arg(std::string_view v) {
    Next();
    Quote(out_, v);
}

void CallText::Arg(NcConverter::NcType v) {
    Next();
    static constexpr const char* kNames[] = {"BYTE",  "CHAR",   "SHORT",  "INT",
                                             "FLOAT", "DOUBLE", "UBYTE",  "USHORT",
                                             "UINT",  "INT64",  "UINT64", "STRING"};
    const auto code = static_cast<std::int32_t>(v);
    // The names are indexed by code - 1, so a value cast from outside the enum must not reach the
    // table; 13 is written as "NcType 13".
    if (code >= 1 && code <= 12) {
        out_ += "NcType::";
        out_ += kNames[code - 1];
    } else {
        out_ += "NcType " + std::to_string(code);
    }
}

void CallText::Arg(NcFormat v) {
    Next();
    static constexpr const char* kNames[] = {"CLASSIC", "OFFSET64", "NETCDF4", "NETCDF4_CLASSIC",
                                             "CDF5"};
    const auto code = static_cast<std::int32_t>(v);
    if (code >= 1 && code <= 5) {
        out_ += "NcFormat::";
        out_ += kNames[code - 1];
    } else {
        out_ += "NcFormat " + std::to_string(code);
    }
}

void CallText::Arg(const VarId& v) {
    Next();
    out_ += "varid " + std::to_string(v.id);
    // The global id stands for the file's or group's own attributes and has no variable name to
    // look up.
    if (v.id == NC_GLOBAL) {
        out_ += " (global)";
        return;
    }
    NameRoom name;
    // The id may itself be what the operation failed on, so a refused lookup is no error here and
    // the bare number stands.
    if (nc_inq_varname(v.ncid, v.id, name.get()) == NC_NOERR) {
        out_ += ' ';
        Quote(out_, name.Cut());
    }
}

void CallText::Arg(const DimId& v) {
    Next();
    out_ += "dimid " + std::to_string(v.id);
    NameRoom name;
    if (nc_inq_dimname(v.ncid, v.id, name.get()) == NC_NOERR) {
        out_ += ' ';
        Quote(out_, name.Cut());
    }
}

void CallText::Arg(const AttId& v) {
    Next();
    out_ += "attid " + std::to_string(v.id);
    NameRoom name;
    if (nc_inq_attname(v.ncid, v.varid, v.id, name.get()) == NC_NOERR) {
        out_ += ' ';
        Quote(out_, name.Whole());
    }
}

void CallText::Arg(const Start& v) {
    Next();
    out_ += "start ";
    // Next has already written the separator, and the nested Arg calls it again: without this
    // reset a later argument would read "start , {0, 0}". The nested call clears the flag, so the
    // argument after it gets its comma.
    first_ = true;
    Arg(v.set);
}

void CallText::Arg(const Count& v) {
    Next();
    out_ += "count ";
    first_ = true;
    Arg(v.set);
}

void CallText::Arg(const Values& v) {
    Next();
    out_ += std::to_string(v.n) + (v.n == 1 ? " value" : " values");
}

void CallText::Arg(const Buffer& v) {
    Next();
    out_ += "buffer of " + std::to_string(v.n);
}

void CallText::Arg(const Bytes& v) {
    Next();
    out_ += std::to_string(v.n) + (v.n == 1 ? " byte" : " bytes");
}

void CallText::Arg(ArrayView<std::string> v) {
    Next();
    out_ += '{';
    for (std::size_t i = 0; i < v.size() && i < kShownEntries; ++i) {
        if (i != 0) out_ += ", ";
        Quote(out_, v[i]);
    }
    if (v.size() > kShownEntries) out_ += ", ... (" + std::to_string(v.size()) + " entries)";
    out_ += '}';
}

// The checks run from the most basic to the most specific, and each relies on those before it: set
// lengths, negative counts, negative starts, bounds, then totals. The first that fails decides the
// text.
std::string SizesText(const Section& s) {
    if (s.varid == nullptr) return {};
    const int varid = *s.varid;
    int ndims = 0;
    // The upper bound also protects dimids below, which has room for NC_MAX_VAR_DIMS ids.
    if (nc_inq_varndims(s.ncid, varid, &ndims) != NC_NOERR || ndims < 0 ||
        ndims > NC_MAX_VAR_DIMS) {
        return {};
    }
    NameRoom room;
    if (nc_inq_varname(s.ncid, varid, room.get()) != NC_NOERR) return {};
    const std::string var = room.Cut();
    int dimids[NC_MAX_VAR_DIMS];
    int nunlim = 0;
    int unlimited[NC_MAX_DIMS];
    // The unlimited dimensions are asked for twice: first only their number, which is checked
    // against the array's room, then the ids themselves.
    if (nc_inq_vardimid(s.ncid, varid, dimids) != NC_NOERR ||
        nc_inq_unlimdims(s.ncid, &nunlim, nullptr) != NC_NOERR || nunlim < 0 ||
        nunlim > NC_MAX_DIMS || nc_inq_unlimdims(s.ncid, &nunlim, unlimited) != NC_NOERR) {
        return {};
    }
    std::vector<Dim> dims(static_cast<std::size_t>(ndims));
    for (std::size_t d = 0; d < dims.size(); ++d) {
        if (nc_inq_dimname(s.ncid, dimids[d], room.get()) != NC_NOERR ||
            nc_inq_dimlen(s.ncid, dimids[d], &dims[d].len) != NC_NOERR) {
            return {};
        }
        dims[d].name = room.Cut();
        for (int u = 0; u < nunlim; ++u) dims[d].unlimited |= unlimited[u] == dimids[d];
    }
    const auto dimension = [&](std::size_t d) {
        return "dimension '" + dims[d].name + "' of length " + std::to_string(dims[d].len);
    };
    // Comes before the loops below, which index both sets by dimension and would read past a
    // shorter one.
    if (s.start.size() != dims.size() || s.count.size() != dims.size()) {
        std::string text = "start " + Set(s.start) + " and count " + Set(s.count) + " for the " +
                           std::to_string(dims.size()) + " dimensions of '" + var + "'";
        for (std::size_t d = 0; d < dims.size(); ++d) {
            text += (d == 0 ? " (" : ", ") + dims[d].name + " " + std::to_string(dims[d].len);
        }
        // A scalar variable lists no dimensions, so no parenthesis was opened and none is closed.
        return dims.empty() ? text : text + ")";
    }
    const std::string counts = "count " + Product(s.count);
    // Negative entries are ruled out before the casts to unsigned further down, where -1 would
    // turn into a huge count.
    for (std::size_t d = 0; d < dims.size(); ++d) {
        if (s.count[d] < 0) {
            return counts + ": entry " + std::to_string(s.count[d]) + " for " + dimension(d) +
                   " is negative";
        }
    }
    for (std::size_t d = 0; d < dims.size(); ++d) {
        if (s.start[d] < 0) {
            return "start " + Set(s.start) + ": entry " + std::to_string(s.start[d]) + " for " +
                   dimension(d) + " is negative";
        }
    }
    for (std::size_t d = 0; d < dims.size(); ++d) {
        // Such a dimension grows to fit the write, so its present length is no limit.
        if (s.write && dims[d].unlimited) continue;
        const auto start = static_cast<std::uint64_t>(s.start[d]);
        const auto count = static_cast<std::uint64_t>(s.count[d]);
        // A start equal to the length gets through, since a count of 0 is valid there. With length
        // 10, start 11 is reported here, while start 8 with count 3 ends at 11 and is reported
        // below.
        if (start > dims[d].len) return "start " + Set(s.start) + " past " + dimension(d);
        // Cannot wrap: both come from non-negative 32-bit values.
        if (start + count > dims[d].len) {
            return counts + (start != 0 ? " from start " + Set(s.start) : std::string()) +
                   " past " + dimension(d);
        }
    }
    // Starts at 1 so that a scalar, with no counts to multiply, holds one value; counts 5 and 4096
    // give 20480.
    std::uint64_t values = 1;
    for (std::size_t d = 0; d < dims.size(); ++d) {
        if (__builtin_mul_overflow(values, static_cast<std::uint64_t>(s.count[d]), &values))
            return counts + ": more values than 64 bits count";
    }
    std::string text =
        counts + ": " + std::to_string(values) + (values == 1 ? " value" : " values");
    // With a caller's buffer or values the useful comparison is between numbers of values; the
    // byte limit below concerns an array the library would allocate.
    if (s.held != nullptr) {
        return text + (s.write ? ", " + std::to_string(*s.held) + " given"
                               : ", the buffer holds " + std::to_string(*s.held));
    }
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(values, static_cast<std::uint64_t>(s.elementSize), &bytes))
        return text + " of " + std::to_string(s.elementSize) + " bytes";
    text += " of " + std::to_string(s.elementSize) + " bytes, " + std::to_string(bytes) + " bytes";
    // Counts of 30000 and 30000 at 4 bytes each come to 3600000000 bytes, above 2147483647.
    if (bytes > static_cast<std::uint64_t>(INT32_MAX)) {
        text += ", past the " + std::to_string(INT32_MAX) + " that one section can hold";
    }
    return text;
}

std::string Frame::Text() const {
    std::string text(ShortName(func_));
    text += '(';
    CallText args(text);
    // Runs the operation's own lambda on arguments held only by reference, so it must happen while
    // the operation is still on the stack, before the exception unwinds it.
    describe_(closure_, args);
    text += ')';
    return text;
}

// Called just before the throw, while the frames are still linked. Shared operations enter two
// frames under one name, a plain one and an inner one with typed ids, so the search from the
// inside finds the one that can name the variable.
void Frame::Describe(NcException& e, const char* func, const char* siteArgs, bool sizes) noexcept {
    const Frame* inner = current_;
    if (inner == nullptr) return;
    try {
        const Frame* outer = inner;
        while (outer->outer_ != nullptr) outer = outer->outer_;
        // The operation's own frames below its entry know more (names, sets).
        const Frame* call = inner;
        while (std::strcmp(call->func_, outer->func_) != 0) call = call->outer_;
        std::string context;
        // A different name means a helper raised. If InqVarName cannot get its name storage, the
        // text becomes: Malloc(65537 bytes) in InqVarName(varid 3 "temperature").
        if (std::strcmp(func, outer->func_) != 0) {
            const Frame* own = inner;
            while (own != nullptr && std::strcmp(own->func_, func) != 0) own = own->outer_;
            if (own != nullptr) {
                context = own->Text();
            } else {
                context = ShortName(func);
                if (siteArgs != nullptr) context.append("(").append(siteArgs).append(")");
            }
            context += " in ";
        }
        context += call->Text();
        // Stored before the sizes are worked out, so a failure there still leaves the context in
        // place.
        e.Context(std::move(context));
        if (!sizes) return;
        // Helper frames carry no section, so the search goes outward to the nearest frame that has
        // one.
        for (const Frame* f = inner; f != nullptr; f = f->outer_) {
            if (f->section_ != nullptr) {
                e.Sizes(SizesText(*f->section_));
                return;
            }
        }
    } catch (...) {
        // A context that cannot be made (memory, a text with no form) is left out.
    }
}

}  // namespace Morvane::context
