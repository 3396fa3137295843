// The reference harness: the walk of Walk.cpp made with netCDF's C calls
// alone, so that a crash can be told apart as netCDF's (or HDF5's) own.
// Built as a libFuzzer target; run it with input files to replay them.
#include "Walk.h"

#include <netcdf.h>

#include <cstdint>
#include <vector>

namespace {

using mvfuzz::kMaxAtts;
using mvfuzz::kMaxDims;
using mvfuzz::kMaxVars;

// Repeats the walk of the converter with plain netCDF calls, in matching order and with the same
// bounds. WalkNc opens the file twice: one handle is walked, the other only tells attribute
// lengths. It goes through dimensions, global attributes and variables, passing each variable to
// Attributes and Sections. Those choose a C type from the netCDF type and reach the typed C
// function through Io. Most statuses are ignored, because the calls are made for their effect on
// the library and not for their results.
template <class T>
struct Io;
// Pasting the suffix picks the functions: MV_IO(short, short) yields nc_get_att_short and
// nc_get_vara_short. Io has no general definition, so a type without a line below fails to
// compile.
#define MV_IO(T, suffix)                                                         \
    template <>                                                                  \
    struct Io<T> {                                                               \
        static int Att(int nc, int v, const char* n, T* p) {                     \
            return nc_get_att_##suffix(nc, v, n, p);                             \
        }                                                                        \
        static int Vara(int nc, int v, const size_t* s, const size_t* c, T* p) { \
            return nc_get_vara_##suffix(nc, v, s, c, p);                         \
        }                                                                        \
    };
MV_IO(signed char, schar)
MV_IO(unsigned char, ubyte)
MV_IO(short, short)
MV_IO(unsigned short, ushort)
MV_IO(int, int)
MV_IO(unsigned int, uint)
MV_IO(long long, longlong)
MV_IO(unsigned long long, ulonglong)
MV_IO(float, float)
MV_IO(double, double)
#undef MV_IO

// As the library reads a numeric attribute: the length first, then storage
// for every value (one value alone when it holds one).
template <class T>
void AttValues(int nc, int v, const char* name) {
    size_t len = 0;
    if (nc_inq_attlen(nc, v, name, &len) != NC_NOERR) return;
    // Limits the storage to INT32_MAX bytes, which for double means 268435455 values.
    if (len > INT32_MAX / sizeof(T)) return;
    // At least one element, so that data() points at real storage for an empty attribute.
    std::vector<T> values(len == 0 ? 1 : len);
    // nc_get_att has no form for a single value, so this call also fills all len elements.
    Io<T>::Att(nc, v, name, values.data());  // the first value
    Io<T>::Att(nc, v, name, values.data());  // every value
}

void Attribute(int nc, int bounds, int v, const char* name) {
    nc_type type = NC_NAT;
    if (nc_inq_atttype(nc, v, name, &type) != NC_NOERR) return;
    size_t len = 0;
    // A bounds of -1 forbids value reads, while a failed length query on an open handle lets them
    // go on.
    if (bounds == -1 ||
        (nc_inq_attlen(bounds, v, name, &len) == NC_NOERR && len > mvfuzz::kMaxAttValues)) {
        return;
    }
    switch (type) {
        case NC_BYTE:
            AttValues<signed char>(nc, v, name);
            break;
        case NC_SHORT:
            AttValues<short>(nc, v, name);
            break;
        case NC_INT:
            AttValues<int>(nc, v, name);
            break;
        case NC_FLOAT:
            AttValues<float>(nc, v, name);
            break;
        case NC_DOUBLE:
            AttValues<double>(nc, v, name);
            break;
        case NC_UBYTE:
            AttValues<unsigned char>(nc, v, name);
            break;
        case NC_USHORT:
            AttValues<unsigned short>(nc, v, name);
            break;
        case NC_UINT:
            AttValues<unsigned int>(nc, v, name);
            break;
        case NC_INT64:
            AttValues<long long>(nc, v, name);
            break;
        case NC_UINT64:
            AttValues<unsigned long long>(nc, v, name);
            break;
        default:
            break;
    }
    // Asks the walked handle again, because len so far came from the bounds handle and the buffers
    // below are sized by it.
    if (nc_inq_att(nc, v, name, &type, &len) == NC_NOERR) {
        if (type == NC_CHAR && len <= INT32_MAX) {
            // netCDF adds no terminator to text; the extra element also keeps the buffer from
            // being empty.
            std::vector<char> text(len + 1);
            nc_get_att_text(nc, v, name, text.data());
        } else if (type == NC_STRING && len <= INT32_MAX / sizeof(char*)) {
            std::vector<char*> strings(len + 1);
            if (nc_get_att_string(nc, v, name, strings.data()) == NC_NOERR) {
                // netCDF allocates each string, so they must be handed back to it; the vector owns
                // only the pointers, which are filled only on success.
                nc_free_string(len, strings.data());
            }
        }
    }
    // A converting read for whatever type was found; netCDF answers with an error status where no
    // conversion exists.
    AttValues<double>(nc, v, name);
}

// bounds: the walk's second handle, -1 when it could not be opened.
void Attributes(int nc, int bounds, int v, int n) {
    // NC_MAX_NAME does not count the terminating zero.
    char name[NC_MAX_NAME + 1];
    const int last = n < kMaxAtts ? n : kMaxAtts;
    for (int a = 0; a < last; ++a) {
        if (nc_inq_attname(nc, v, a, name) == NC_NOERR) Attribute(nc, bounds, v, name);
    }
    // Valid numbers end at n - 1, so this one is just past the end.
    nc_inq_attname(nc, v, n, name);
    Attribute(nc, bounds, v, "\x01missing");
}

template <class T>
void Section(int nc, int v, const std::vector<size_t>& start, const std::vector<size_t>& count) {
    size_t n = 1;
    for (const size_t c : count) n *= c;
    // A zero count still gets one element, so a real pointer is passed.
    std::vector<T> values(n == 0 ? 1 : n);
    // As the library's two forms: a returned array and the caller's buffer.
    Io<T>::Vara(nc, v, start.data(), count.data(), values.data());
    Io<T>::Vara(nc, v, start.data(), count.data(), values.data());
}

void Sections(int nc, int v, nc_type type, const std::vector<std::int32_t>& lens) {
    const size_t nd = lens.size();
    std::vector<std::int32_t> corner(nd, 0);
    mvfuzz::Corner(lens.data(), nd, corner.data());
    // One spare element is allocated and then cut off by the resize below. Shrinking keeps the
    // capacity, so a scalar variable, with nd of 0, still has storage behind data().
    std::vector<size_t> zero(nd + 1, 0);
    std::vector<size_t> count(nd + 1, 0);
    std::vector<size_t> lastStart(nd + 1, 0);
    std::vector<size_t> one(nd + 1, 1);
    bool hasLast = true;
    for (size_t i = 0; i < nd; ++i) {
        count[i] = static_cast<size_t>(corner[i]);
        if (lens[i] == 0) hasLast = false;
        // Length 5 gives 4. Length 0 wraps to 4294967295, but hasLast is then false and the value
        // goes unused.
        lastStart[i] = static_cast<size_t>(static_cast<std::uint32_t>(lens[i]) - 1U);
    }
    zero.resize(nd), count.resize(nd), lastStart.resize(nd), one.resize(nd);
    const auto sections = [&](const std::vector<size_t>& s, const std::vector<size_t>& c) {
        // NC_DOUBLE has no case because the double read after the switch runs for any type.
        switch (type) {
            case NC_BYTE:
                Section<signed char>(nc, v, s, c);
                break;
            case NC_SHORT:
                Section<short>(nc, v, s, c);
                break;
            case NC_INT:
                Section<int>(nc, v, s, c);
                break;
            case NC_FLOAT:
                Section<float>(nc, v, s, c);
                break;
            case NC_UBYTE:
                Section<unsigned char>(nc, v, s, c);
                break;
            case NC_USHORT:
                Section<unsigned short>(nc, v, s, c);
                break;
            case NC_UINT:
                Section<unsigned int>(nc, v, s, c);
                break;
            case NC_INT64:
                Section<long long>(nc, v, s, c);
                break;
            case NC_UINT64:
                Section<unsigned long long>(nc, v, s, c);
                break;
            default:
                break;
        }
        Section<double>(nc, v, s, c);
    };
    sections(zero, count);
    if (hasLast) sections(lastStart, one);
}

void WalkNc(const char* path) {
    int nc = 0;
    // Without NC_WRITE in the mode the file is opened read-only.
    if (nc_open(path, NC_NETCDF4, &nc) != NC_NOERR) return;
    // The walk's second handle, which bounds its attribute reads.
    int bounds = 0;
    const bool bounded = nc_open(path, NC_NOWRITE, &bounds) == NC_NOERR;
    char name[NC_MAX_NAME + 1];
    int ndims = 0;
    nc_inq_ndims(nc, &ndims);
    // Starts at -1 and includes the upper limit, so ids just outside the valid range are tried
    // too.
    for (int d = -1; d <= (ndims < kMaxDims ? ndims : kMaxDims); ++d) {
        size_t len = 0;
        nc_inq_dimname(nc, d, name);
        nc_inq_dimlen(nc, d, &len);
    }
    int natts = 0;
    nc_inq_natts(nc, &natts);
    Attributes(nc, bounded ? bounds : -1, NC_GLOBAL, natts);
    int nvars = 0;
    nc_inq_nvars(nc, &nvars);
    for (int v = 0; v < (nvars < kMaxVars ? nvars : kMaxVars); ++v) {
        nc_inq_varname(nc, v, name);
        nc_type type = NC_NAT;
        int nd = 0;
        nc_inq_vartype(nc, v, &type);
        if (nc_inq_varndims(nc, v, &nd) != NC_NOERR) continue;
        // A scalar has no dimensions but still needs a valid pointer for nc_inq_vardimid.
        std::vector<int> ids(static_cast<size_t>(nd > 0 ? nd : 1));
        bool dimsOk = nc_inq_vardimid(nc, v, ids.data()) == NC_NOERR;
        std::vector<std::int32_t> lens;
        // Stops at the first dimension that fails, and the sections are then skipped.
        for (int i = 0; dimsOk && i < nd && i < 1024; ++i) {
            size_t len = 0;
            dimsOk = nc_inq_dimlen(nc, ids[static_cast<size_t>(i)], &len) == NC_NOERR;
            // Keeps the low 32 bits, the form Corner expects: 4294967301 becomes 5.
            lens.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(len)));
        }
        int vatts = 0;
        if (nc_inq_varnatts(nc, v, &vatts) == NC_NOERR)
            Attributes(nc, bounded ? bounds : -1, v, vatts);
        if (dimsOk && nd <= 1024) Sections(nc, v, type, lens);
    }
    // Variable ids end at nvars - 1, so this asks for one that does not exist.
    nc_inq_varname(nc, nvars, name);
    nc_close(nc);
    if (bounded) nc_close(bounds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // InputFile rewrites the same file for each input and returns a static string, so the pointer
    // stays valid during the walk.
    WalkNc(mvfuzz::InputFile(data, size).c_str());
    return 0;
}
