/*
 * Drives the read interface of NcConverter over a file whose content may be damaged, and counts
 * the calls made and the calls that raised. Walk makes one Walker for the path, and Run takes it
 * through dimensions, global attributes and then each variable with its attributes and data.
 * Library calls pass through Try, which absorbs the expected exceptions so that one failure does
 * not end the walk. Two limits keep memory small: a second netCDF handle tells attribute lengths
 * before values are read, and Corner shrinks sections to kMaxValues.
 */
#include "Walk.h"

#include <Morvane/NcConverter.h>

#include <netcdf.h>

#include <new>
#include <stdexcept>
#include <vector>

namespace mvfuzz {

using Morvane::NcConverter;

namespace {

// Serves one file: the handles and the counters it updates belong to a single Run.
class Walker {
public:
    explicit Walker(WalkStats& stats) : stats_(stats) {}

    // Runs one call; the read interface's documented failures are expected.
    template <class F>
    bool Try(F&& f) {
        // Counted before the call, so a call that throws something unexpected is included when the
        // exception leaves the walk.
        ++stats_.calls;
        try {
            f();
            return true;
        } catch (const Morvane::NcException&) {
        } catch (const std::invalid_argument&) {  // a name that is not valid text
        } catch (const std::bad_alloc&) {
        }
        // Reached only from the handlers, as success returns inside the try block.
        ++stats_.raised;
        return false;
    }

    void Run(const std::string& path) {
        // A file that does not open leaves opened false, with one call and one raise counted.
        if (!Try([&] { nc_.Open(path); })) return;
        stats_.opened = true;
        // A handle of the walk's own, only to bound the attribute reads.
        bounded_ = nc_open(path.c_str(), NC_NOWRITE, &bounds_) == NC_NOERR;
        Dimensions();
        Attributes(-1, -1);
        Variables();
        Try([&] { nc_.Close(false); });
        if (bounded_) nc_close(bounds_);
    }

private:
    void Dimensions() {
        std::int32_t n = 0;
        // If this raises, n stays 0 and the loop below still tries the ids -1 and 0.
        Try([&] { n = nc_.InqDimCount(); });
        const std::int32_t last = n < kMaxDims ? n : kMaxDims;
        // Both ends are included on purpose: with 3 dimensions the ids run from -1 to 3, so the
        // first and the last are invalid. The cap keeps a huge claimed count from stretching the
        // loop.
        for (std::int32_t d = -1; d <= last; ++d) {
            Try([&] { (void)nc_.InqDimName(d); });
            Try([&] { (void)nc_.InqDimLen(d); });
        }
    }

    template <class One, class All>
    void Numeric(One one, All all, std::int32_t varid, const std::string& name) {
        // The accessors arrive as member pointers, one for a single value and one for the whole
        // array, so each type code needs just one line in Attribute.
        Try([&] { (void)(nc_.*one)(varid, name); });
        Try([&] { (void)(nc_.*all)(varid, name); });
    }

    void Attribute(std::int32_t varid, const std::string& name) {
        std::int32_t type = 0;
        const bool global = varid == -1;
        // When the type cannot be found, as for an absent name, there is nothing further to read.
        if (!Try([&] {
                type = global ? nc_.InqGlobalAttType(name) : nc_.InqVarAttType(varid, name);
            })) {
            return;
        }
        // Values are read only where their number is known to be small.
        std::size_t len = 0;
        // Without the second handle no values are read. If the handle is open but the length query
        // fails, the reads go ahead; 65536 values still pass and 65537 do not.
        if (!bounded_ || (nc_inq_attlen(bounds_, varid, name.c_str(), &len) == NC_NOERR &&
                          len > kMaxAttValues)) {
            return;
        }
        // The cases are netCDF's numeric type codes, from 1 for NC_BYTE to 11 for NC_UINT64. Char
        // (2) and string (12) fall to the default and are covered by the text reads below.
        switch (type) {
            case 1:
                Numeric(&NcConverter::GetVarAttByte, &NcConverter::GetVarAttByteArray, varid, name);
                break;
            case 3:
                Numeric(&NcConverter::GetVarAttShort, &NcConverter::GetVarAttShortArray, varid,
                        name);
                break;
            case 4:
                Numeric(&NcConverter::GetVarAttInt, &NcConverter::GetVarAttIntArray, varid, name);
                break;
            case 5:
                Numeric(&NcConverter::GetVarAttFloat, &NcConverter::GetVarAttFloatArray, varid,
                        name);
                break;
            case 6:
                Numeric(&NcConverter::GetVarAttDouble, &NcConverter::GetVarAttDoubleArray, varid,
                        name);
                break;
            case 7:
                Numeric(&NcConverter::GetVarAttUByte, &NcConverter::GetVarAttUByteArray, varid,
                        name);
                break;
            case 8:
                Numeric(&NcConverter::GetVarAttUShort, &NcConverter::GetVarAttUShortArray, varid,
                        name);
                break;
            case 9:
                Numeric(&NcConverter::GetVarAttUInt, &NcConverter::GetVarAttUIntArray, varid, name);
                break;
            case 10:
                Numeric(&NcConverter::GetVarAttInt64, &NcConverter::GetVarAttInt64Array, varid,
                        name);
                break;
            case 11:
                Numeric(&NcConverter::GetVarAttUInt64, &NcConverter::GetVarAttUInt64Array, varid,
                        name);
                break;
            default:
                break;
        }
        // Text reads of every type (refused except for char and string), and
        // one converting numeric read (refused for text and user types).
        if (global) Try([&] { (void)nc_.GetGlobalAttString(name); });
        Try([&] { (void)nc_.GetVarAttString(varid, name); });
        Try([&] { (void)nc_.GetVarAttStrings(varid, name); });
        Try([&] { (void)nc_.GetVarAttDouble(varid, name); });
    }

    // varid -1: the global attributes; `count` -1: ask for their number.
    void Attributes(std::int32_t varid, std::int32_t count) {
        // For globals n stays -1 if the count raises, which leaves the loop empty.
        std::int32_t n = count;
        if (varid == -1) Try([&] { n = nc_.InqGlobalAttCount(); });
        const std::int32_t last = n < kMaxAtts ? n : kMaxAtts;
        for (std::int32_t a = 0; a < last; ++a) {
            std::string name;
            const bool ok = varid == -1 ? Try([&] { name = nc_.InqGlobalAttName(a); })
                                        : Try([&] { name = nc_.InqVarAttName(varid, a); });
            // Without a name there is nothing to look up, so a failed name query skips just that
            // attribute.
            if (ok) Attribute(varid, name);
        }
        // An attribute number past the end and a name that is not there.
        Try([&] { (void)nc_.InqVarAttName(varid, n); });
        Attribute(varid, "\x01missing");
    }

    template <class T, class Read, class ReadInto>
    void Section(Read read, ReadInto into, std::int32_t varid,
                 const std::vector<std::int32_t>& start, const std::vector<std::int32_t>& count) {
        // First the form that returns a vector, then below the form that fills a caller's span,
        // with the same section.
        Try([&] { (void)(nc_.*read)(varid, start, count); });
        std::uint64_t n = 1;
        // An empty count, as for a scalar, leaves n at 1, and a zero in it gives an empty buffer.
        // The product stays small because callers pass either the corner or all ones.
        for (const std::int32_t c : count) n *= static_cast<std::uint32_t>(c);
        std::vector<T> buf(static_cast<std::size_t>(n));  // at most kMaxValues
        Try([&] { (nc_.*into)(varid, start, count, std::span<T>(buf)); });
    }

    void Sections(std::int32_t varid, std::int32_t type, const std::vector<std::int32_t>& lens) {
        const std::size_t nd = lens.size();
        std::vector<std::int32_t> zero(nd, 0);
        std::vector<std::int32_t> corner(nd, 0);
        // Lengths 10, 721, 1440 give counts 1, 2, 1440: the last dimension uses 1440 of 4096, the
        // remaining budget of 2 goes to the middle one, and 1 is left for the first. That reads
        // 2880 values.
        Corner(lens.data(), nd, corner.data());
        // The last value alone (where every dimension has one).
        std::vector<std::int32_t> lastStart(nd, 0);
        std::vector<std::int32_t> one(nd, 1);
        bool hasLast = true;
        for (std::size_t i = 0; i < nd; ++i) {
            // A dimension of length 0 has no last index, so the second section is dropped.
            if (lens[i] == 0) hasLast = false;
            // Subtracts as unsigned because lengths are the low 32 bits and may look negative:
            // INT32_MIN stands for 2147483648 and gives 2147483647, where signed subtraction would
            // overflow.
            lastStart[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(lens[i]) - 1U);
        }
        const auto sections = [&](const std::vector<std::int32_t>& s,
                                  const std::vector<std::int32_t>& c) {
// GetVara names are overloaded, so the casts pick the two wanted signatures; template deduction
// could not choose between them.
#define MV_SECTION(T, Name)                                                                     \
    Section<T>(                                                                                 \
        static_cast<std::vector<T> (NcConverter::*)(                                            \
            std::int32_t, Morvane::ArrayView<std::int32_t>, Morvane::ArrayView<std::int32_t>)>( \
            &NcConverter::GetVara##Name),                                                       \
        static_cast<void (NcConverter::*)(std::int32_t, Morvane::ArrayView<std::int32_t>,       \
                                          Morvane::ArrayView<std::int32_t>, std::span<T>)>(     \
            &NcConverter::GetVara##Name),                                                       \
        varid, s, c)
            // Type 6, double, has no case since the converting read after the switch handles it as
            // well.
            switch (type) {
                case 1:
                    MV_SECTION(std::int8_t, Byte);
                    break;
                case 3:
                    MV_SECTION(std::int16_t, Short);
                    break;
                case 4:
                    MV_SECTION(std::int32_t, Int);
                    break;
                case 5:
                    MV_SECTION(float, Float);
                    break;
                case 7:
                    MV_SECTION(std::uint8_t, UByte);
                    break;
                case 8:
                    MV_SECTION(std::uint16_t, UShort);
                    break;
                case 9:
                    MV_SECTION(std::uint32_t, UInt);
                    break;
                case 10:
                    MV_SECTION(std::int64_t, Int64);
                    break;
                case 11:
                    MV_SECTION(std::uint64_t, UInt64);
                    break;
                default:
                    break;
            }
            // Converted by netCDF (refused for text, strings and user types).
            MV_SECTION(double, Double);
#undef MV_SECTION
        };
        sections(zero, corner);
        if (hasLast) sections(lastStart, one);
        // Sets that do not match the variable's dimensions.
        std::vector<std::int32_t> more(nd + 1, 0);
        // One entry too many, with zero counts, so the number of dimensions is what is wrong here.
        Try([&] { (void)nc_.GetVaraInt(varid, more, more); });
    }

    void Variables() {
        std::int32_t n = 0;
        Try([&] { n = nc_.InqVarCount(); });
        const std::int32_t last = n < kMaxVars ? n : kMaxVars;
        for (std::int32_t v = 0; v < last; ++v) {
            Try([&] { (void)nc_.InqVarName(v); });
            std::int32_t type = 0;
            std::int32_t nd = 0;
            std::int32_t natts = 0;
            // On failure type stays 0, which matches no case in Sections, leaving the double read.
            Try([&] { type = nc_.InqVarType(v); });
            if (!Try([&] { nd = nc_.InqVarDimCount(v); })) continue;
            std::vector<std::int32_t> lens;
            bool dimsOk = true;
            // The limit of 1024 stops a damaged dimension count from growing lens; such a variable
            // gets no section reads, as lens would be incomplete.
            for (std::int32_t i = 0; i < nd && i < 1024; ++i) {
                std::int32_t id = 0;
                std::int32_t len = 0;
                // dimsOk stands last so that later dimensions are still queried after one has
                // failed, while a single failure keeps it false.
                dimsOk = Try([&] { id = nc_.InqVarDimIds(v, i); }) &&
                         Try([&] { len = nc_.InqDimLen(id); }) && dimsOk;
                lens.push_back(len);
            }
            // Valid positions are 0 to nd - 1, so this call and the next ask just outside either
            // end.
            Try([&] { (void)nc_.InqVarDimIds(v, nd); });
            Try([&] { (void)nc_.InqVarDimIds(v, -1); });
            if (Try([&] { natts = nc_.InqVarAttCount(v); })) Attributes(v, natts);
            if (dimsOk && nd <= 1024) Sections(v, type, lens);
        }
        // Ids past the end.
        Try([&] { (void)nc_.InqVarName(n); });
        // -2 is neither a variable id nor the -1 used for globals.
        Try([&] { (void)nc_.InqVarType(-2); });
        Try([&] { (void)nc_.GetVaraInt(n, {}, {}); });
    }

    // Refers to the caller's counters, which must outlive the Walker.
    WalkStats& stats_;
    NcConverter nc_;
    bool bounded_ = false;
    // Holds a usable id only while bounded_ is true.
    int bounds_ = 0;
};

}  // namespace

// The temporary Walker is gone before stats is returned, so its reference never dangles.
WalkStats Walk(const std::string& path) {
    WalkStats stats;
    Walker(stats).Run(path);
    return stats;
}

}  // namespace mvfuzz
