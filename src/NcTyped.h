// The ten numeric element types and netCDF's typed calls for each: one list,
// one dispatch. Nothing here raises.
#pragma once

#include "Netcdf.h"

#include <cstddef>
#include <cstdint>

namespace Morvane {

// X(T, Name, type code, netCDF's C type, suffix of netCDF's typed calls):
// Name is the operations' suffix (GetVaraInt, PutAttUByte ...).
#define MORVANE_NUMERIC_TYPES(X)                                       \
    X(std::int8_t, Byte, NC_BYTE, signed char, schar)                  \
    X(std::uint8_t, UByte, NC_UBYTE, unsigned char, ubyte)             \
    X(std::int16_t, Short, NC_SHORT, short, short)                     \
    X(std::uint16_t, UShort, NC_USHORT, unsigned short, ushort)        \
    X(std::int32_t, Int, NC_INT, int, int)                             \
    X(std::uint32_t, UInt, NC_UINT, unsigned int, uint)                \
    X(std::int64_t, Int64, NC_INT64, long long, longlong)              \
    X(std::uint64_t, UInt64, NC_UINT64, unsigned long long, ulonglong) \
    X(float, Float, NC_FLOAT, float, float)                            \
    X(double, Double, NC_DOUBLE, double, double)

/// netCDF's calls for element type `T`. The fixed-width types have the size
/// and representation of netCDF's C types, so the pointers are cast.
template <class T>
struct NcTyped;

// Each use writes one full specialization, with the suffix pasted into the call names: for
// std::int8_t, GetVara calls nc_get_vara_schar. The methods return netCDF's status unchanged, so
// the caller must test it. The start, count and stride arrays need one entry for each dimension of
// the variable, and the buffer must hold the product of the counts: {2, 3} needs 6 elements.
// GetAtt takes no length, so its buffer must already fit the whole attribute. PutAtt passes the
// row's type code, so the attribute is stored with the type of T.
#define MORVANE_NC_TYPED(T, Name, code, CT, suffix)                                           \
    template <>                                                                               \
    struct NcTyped<T> {                                                                       \
        static_assert(sizeof(T) == sizeof(CT));                                               \
        static constexpr nc_type type = code;                                                 \
        static int GetVara(int nc, int v, const std::size_t* s, const std::size_t* c, T* p) { \
            return nc_get_vara_##suffix(nc, v, s, c, reinterpret_cast<CT*>(p));               \
        }                                                                                     \
        static int PutVara(int nc, int v, const std::size_t* s, const std::size_t* c,         \
                           const T* p) {                                                      \
            return nc_put_vara_##suffix(nc, v, s, c, reinterpret_cast<const CT*>(p));         \
        }                                                                                     \
        static int GetVars(int nc, int v, const std::size_t* s, const std::size_t* c,         \
                           const std::ptrdiff_t* st, T* p) {                                  \
            return nc_get_vars_##suffix(nc, v, s, c, st, reinterpret_cast<CT*>(p));           \
        }                                                                                     \
        static int PutVars(int nc, int v, const std::size_t* s, const std::size_t* c,         \
                           const std::ptrdiff_t* st, const T* p) {                            \
            return nc_put_vars_##suffix(nc, v, s, c, st, reinterpret_cast<const CT*>(p));     \
        }                                                                                     \
        static int GetAtt(int nc, int v, const char* name, T* p) {                            \
            return nc_get_att_##suffix(nc, v, name, reinterpret_cast<CT*>(p));                \
        }                                                                                     \
        static int PutAtt(int nc, int v, const char* name, std::size_t n, const T* p) {       \
            return nc_put_att_##suffix(nc, v, name, code, n, reinterpret_cast<const CT*>(p)); \
        }                                                                                     \
    };
// Specializes the template for the rows of the list only; any other type, such as bool, leaves
// NcTyped<T> incomplete and fails to compile. A new row also needs its suffix in
// MORVANE_NETCDF_TYPES in Netcdf.h: without a wrapper there, the unqualified call would find
// netCDF's global function, if it has one, and run without the lock. The casts matter even at
// equal size, since std::int64_t is long on 64-bit Linux while netCDF's call takes long long*.
MORVANE_NUMERIC_TYPES(MORVANE_NC_TYPED)
#undef MORVANE_NC_TYPED

}  // namespace Morvane
