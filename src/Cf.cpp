/*
 * Turns stored netCDF values into float or double, with masked values as NaN and the rest unpacked
 * by scale and offset under numpy's type rules. MakePlan reads the attributes once and fixes the
 * view type, the masks and the type of each arithmetic step in a Plan. Apply runs that Plan over a
 * buffer, through vectorisable kernels where these give the arithmetic asked for and otherwise
 * value by value through Num, a number tagged with kind and width. A Plan can point into the
 * memory of the missing-value attribute, so that memory must outlive the Apply calls.
 */
#include "Cf.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

namespace Morvane::cf {
namespace {

using Kind = Num::Kind;

// A type is a Num whose value is ignored; Convert and WrapInt copy it and fill in the value.
Num Type(Kind k, int bytes) {
    Num t;
    t.kind = k;
    t.bytes = static_cast<std::uint8_t>(bytes);
    return t;
}

bool SameType(const Num& a, const Num& b) { return a.kind == b.kind && a.bytes == b.bytes; }

// The ranges rely on the order of netCDF's constants: NC_CHAR lies between NC_BYTE and NC_SHORT,
// hence the separate test for NC_BYTE, and NC_STRING lies above NC_UINT64.
bool IsNumeric(nc_type t) {
    return t == NC_BYTE || (t >= NC_SHORT && t <= NC_DOUBLE) || (t >= NC_UBYTE && t <= NC_UINT64);
}

// A 2-byte float has no netCDF type and comes back as NC_FLOAT.
nc_type NcTypeOf(const Num& t) {
    switch (t.kind) {
        case Kind::Int:
            return t.bytes == 1   ? NC_BYTE
                   : t.bytes == 2 ? NC_SHORT
                   : t.bytes == 4 ? NC_INT
                                  : NC_INT64;
        case Kind::UInt:
            return t.bytes == 1   ? NC_UBYTE
                   : t.bytes == 2 ? NC_USHORT
                   : t.bytes == 4 ? NC_UINT
                                  : NC_UINT64;
        case Kind::Float:
            break;
    }
    return t.bytes == 8 ? NC_DOUBLE : NC_FLOAT;
}

// The two's-complement bits of an integer value.
std::uint64_t Bits(const Num& x) {
    return x.kind == Kind::Int ? static_cast<std::uint64_t>(x.i) : x.u;
}

// An integer of type t from 64 bits, wrapped to its width.
Num WrapInt(std::uint64_t bits, const Num& t) {
    Num r = t;
    // Shifting up and back keeps the low bytes only. With one byte the shift is 56: 300 becomes 44
    // as UInt, and 200 becomes -56 as Int because the signed shift back carries the sign down.
    const unsigned shift = 64U - 8U * t.bytes;
    if (t.kind == Kind::UInt) {
        r.u = shift == 0 ? bits : (bits << shift) >> shift;
    } else {
        r.i = static_cast<std::int64_t>(bits << shift) >> shift;
    }
    return r;
}

// x86's truncating conversions, which numpy's casts compile to: a value out
// of range gives the "integer indefinite" (the lowest value).
std::int64_t Truncate32(double d) {
    // The lower bound is exclusive and one below INT32_MIN, so -2147483648.5 still truncates to
    // INT32_MIN as a value in range. NaN fails both comparisons and takes the fallback.
    return d > -2147483649.0 && d < 2147483648.0 ? static_cast<std::int64_t>(d) : INT32_MIN;
}
std::int64_t Truncate64(double d) {
    return d >= -9223372036854775808.0 && d < 9223372036854775808.0 ? static_cast<std::int64_t>(d)
                                                                    : INT64_MIN;
}

double AsDouble(const Num& x) {
    switch (x.kind) {
        case Kind::Int:
            return static_cast<double>(x.i);
        case Kind::UInt:
            return static_cast<double>(x.u);
        case Kind::Float:
            break;
    }
    return x.f;
}

// Integers go straight to float, not through double, so that they are rounded once.
float AsFloat(const Num& x) {
    switch (x.kind) {
        case Kind::Int:
            return static_cast<float>(x.i);
        case Kind::UInt:
            return static_cast<float>(x.u);
        case Kind::Float:
            break;
    }
    return static_cast<float>(x.f);
}

// numpy's min_scalar_type; `smallUnsigned` when an unsigned result would
// also fit the signed type of its size.
Num MinScalar(const Num& s, bool& smallUnsigned) {
    smallUnsigned = false;
    if (s.kind == Kind::Float) {
        const double v = s.f;
        // NaN and the infinities exist in the smallest float too, so they never widen a result;
        // 0.01 also counts as 2 bytes, 70000.0 as 4.
        if ((v > -65000 && v < 65000) || !std::isfinite(v)) return Type(Kind::Float, 2);
        if (s.bytes == 8 && !(v > -3.4e38 && v < 3.4e38)) return Type(Kind::Float, 8);
        return Type(Kind::Float, 4);
    }
    if (s.kind == Kind::Int && s.i < 0) {
        const std::int64_t v = s.i;
        if (v >= INT8_MIN) return Type(Kind::Int, 1);
        if (v >= INT16_MIN) return Type(Kind::Int, 2);
        if (v >= INT32_MIN) return Type(Kind::Int, 4);
        return Type(Kind::Int, 8);
    }
    // From here the value is not negative and is sized as unsigned: 100 gives one byte with
    // smallUnsigned true, 200 gives one byte with it false, as int8 ends at 127.
    const std::uint64_t v = s.kind == Kind::Int ? static_cast<std::uint64_t>(s.i) : s.u;
    if (v <= UINT8_MAX) {
        smallUnsigned = v <= INT8_MAX;
        return Type(Kind::UInt, 1);
    }
    if (v <= UINT16_MAX) {
        smallUnsigned = v <= INT16_MAX;
        return Type(Kind::UInt, 2);
    }
    if (v <= UINT32_MAX) {
        smallUnsigned = v <= INT32_MAX;
        return Type(Kind::UInt, 4);
    }
    smallUnsigned = v <= INT64_MAX;
    return Type(Kind::UInt, 8);
}

int Category(const Num& t) { return t.kind == Kind::Float ? 2 : 1; }

// Tags a C++ value with its type and stores it in the field that goes with the kind: f, i or u.
// The other functions read just that field.
template <class U>
Num Of(U v) {
    Num x = TypeOf(std::is_same_v<U, float>           ? NC_FLOAT
                   : std::is_same_v<U, double>        ? NC_DOUBLE
                   : std::is_same_v<U, std::int8_t>   ? NC_BYTE
                   : std::is_same_v<U, std::uint8_t>  ? NC_UBYTE
                   : std::is_same_v<U, std::int16_t>  ? NC_SHORT
                   : std::is_same_v<U, std::uint16_t> ? NC_USHORT
                   : std::is_same_v<U, std::int32_t>  ? NC_INT
                   : std::is_same_v<U, std::uint32_t> ? NC_UINT
                   : std::is_same_v<U, std::int64_t>  ? NC_INT64
                                                      : NC_UINT64);
    if constexpr (std::is_floating_point_v<U>) {
        x.f = static_cast<double>(v);
    } else if constexpr (std::is_signed_v<U>) {
        x.i = v;  // NOLINT(bugprone-signed-char-misuse): an int8_t is a number here
    } else {
        x.u = v;
    }
    return x;
}

// The reverse of Of, without conversion: x must already have the kind of U, so callers pass values
// in the view type or through Convert first.
template <class U>
U As(const Num& x) {
    if constexpr (std::is_floating_point_v<U>) {
        return static_cast<U>(x.f);
    } else if constexpr (std::is_signed_v<U>) {
        return static_cast<U>(x.i);
    } else {
        return static_cast<U>(x.u);
    }
}

// The arithmetic of one step in type t, rounded once (integers wrap).
Num Multiply(const Num& a, const Num& b, const Num& t) {
    const Num x = Convert(a, t);
    const Num y = Convert(b, t);
    // The product is taken on unsigned 64-bit values, where overflow is defined, and then cut to
    // the width: int8 100 * 3 is 300 and wraps to 44.
    if (t.kind != Kind::Float) return WrapInt(Bits(x) * Bits(y), t);
    Num r = t;
    // A 4-byte step multiplies as float, so that the stored double holds a product already rounded
    // to float.
    r.f = t.bytes == 4 ? static_cast<double>(static_cast<float>(x.f) * static_cast<float>(y.f))
                       : x.f * y.f;
    return r;
}
Num Plus(const Num& a, const Num& b, const Num& t) {
    const Num x = Convert(a, t);
    const Num y = Convert(b, t);
    // Works as in Multiply: int16 32767 + 1 wraps to -32768.
    if (t.kind != Kind::Float) return WrapInt(Bits(x) + Bits(y), t);
    Num r = t;
    r.f = t.bytes == 4 ? static_cast<double>(static_cast<float>(x.f) + static_cast<float>(y.f))
                       : x.f + y.f;
    return r;
}

// With a NaN on either side the result is false, so the range checks in Generic leave NaN alone.
bool Less(const Num& a, const Num& b) {  // both of one type
    switch (a.kind) {
        case Kind::Int:
            return a.i < b.i;
        case Kind::UInt:
            return a.u < b.u;
        case Kind::Float:
            break;
    }
    return a.f < b.f;
}
bool Equal(const Num& a, const Num& b) {  // both of one type, NaN unequal
    switch (a.kind) {
        case Kind::Int:
            return a.i == b.i;
        case Kind::UInt:
            return a.u == b.u;
        case Kind::Float:
            break;
    }
    return a.f == b.f;
}
bool IsNaN(const Num& x) { return x.kind == Kind::Float && std::isnan(x.f); }

// Every value of a numeric attribute converts to `t` and back unchanged.
bool Safe(const Attribute& a, const Num& t) {
    // Absent, non-numeric and empty attributes are refused here, which lets callers read value 0
    // without a check of their own.
    if (!a.present || !IsNumeric(a.type) || a.count == 0) return false;
    for (std::size_t k = 0; k < a.count; ++k) {
        const Num v = FromRaw(a.type, a.values, k);
        // One value that changes rejects the whole attribute. 999 on an NC_BYTE variable wraps to
        // -25 and is refused; so is a double 1e20 on NC_FLOAT, as the nearest float differs from
        // it, while a float 1e20 passes.
        if (!SameValue(v, Convert(v, t))) return false;
    }
    return true;
}

// Value k of an attribute that is Safe for `stored`, in the view's type.
Num Viewed(const Attribute& a, std::size_t k, const Num& stored, const Num& view) {
    return Convert(Convert(FromRaw(a.type, a.values, k), stored), view);
}

// Compared as double, so an integer 1 and a float 1 both count.
bool IsOne(const Num& x) { return AsDouble(x) == 1.0; }
bool IsZero(const Num& x) { return AsDouble(x) == 0.0; }

// A scale_factor or add_offset counts when it holds one number.
bool Usable(const Attribute& a) { return !a.present || (IsNumeric(a.type) && a.count == 1); }

// ---- The fast kernels --------------------------------------------------------------

enum class Step { Direct, Convert, Mul, Add, MulAdd };

// The masking tests in the C++ type of the view. The defaults of lo and hi are the ends of an
// integer type, so Kernel can compare with them unconditionally and mask nothing.
template <class U>
struct Masks {
    bool eqOn = false;
    U eq[4] = {};
    bool nanOn = false;
    U lo = std::numeric_limits<U>::lowest();
    U hi = std::numeric_limits<U>::max();
};

// One block of values, masked and unpacked without a branch per value, so
// that the loop vectorises.
template <class U, class C, class Out, Step S>
void Kernel(const U* in, std::size_t n, Out* out, const Masks<U>& m, C mul, C add) {
    constexpr Out kNaN = std::numeric_limits<Out>::quiet_NaN();
    const U e0 = m.eq[0], e1 = m.eq[1], e2 = m.eq[2], e3 = m.eq[3];
    const U lo = m.lo, hi = m.hi;
    const bool eqOn = m.eqOn, nanOn = m.nanOn;
    for (std::size_t i = 0; i < n; ++i) {
        const U v = in[i];
        // The bitwise operators evaluate both sides, where && and || would bring branches into the
        // loop.
        bool masked = eqOn & ((v == e0) | (v == e1) | (v == e2) | (v == e3));
        if constexpr (std::is_floating_point_v<U>) masked |= nanOn & (v != v);
        masked |= (v < lo) | (v > hi);
        Out r;
        if constexpr (S == Step::Direct) {
            r = static_cast<Out>(v);
        } else if constexpr (S == Step::Convert) {
            // Passing through C matters even when Out is double: 16777217 read as int32 with C
            // float comes out as 16777216.
            r = static_cast<Out>(static_cast<C>(v));
        } else if constexpr (S == Step::Mul) {
            r = static_cast<Out>(static_cast<C>(v) * mul);
        } else if constexpr (S == Step::Add) {
            r = static_cast<Out>(static_cast<C>(v) + add);
        } else {
            // The product has type C before the offset is added, as in Multiply followed by Plus,
            // so this step needs one type for both operations.
            const C scaled = static_cast<C>(v) * mul;
            r = static_cast<Out>(scaled + add);
        }
        // The arithmetic runs for masked values as well and its result is dropped here.
        out[i] = masked ? kNaN : r;
    }
}

// With values of at most 8 bytes, the block takes no more than 8 KiB of stack.
constexpr std::size_t kBlock = 1024;

// Blocks from the last down, each copied out first: `in` may share the
// memory of `out` from its start.
template <class U, class C, class Out, Step S>
void RunBlocks(const void* in, std::size_t n, Out* out, const Masks<U>& m, C mul, C add) {
    U block[kBlock];
    std::size_t end = n;
    while (end > 0) {
        // The odd-sized block comes first, at the end of the data: n = 2500 gives 452 values from
        // 2048, then 1024 from 1024 and 1024 from 0. With n = 0 the loop does not run.
        const std::size_t len = end % kBlock != 0 ? end % kBlock : kBlock;
        const std::size_t begin = end - len;
        // Shared memory works in this order as long as Out is at least as wide as U: the output
        // from begin on then lies at or beyond the input from begin on, and the values still to be
        // read stay intact. The byte copy also removes any need for alignment.
        std::memcpy(block, static_cast<const unsigned char*>(in) + begin * sizeof(U),
                    len * sizeof(U));
        Kernel<U, C, Out, S>(block, len, out + begin, m, mul, add);
        end = begin;
    }
}

// The generic path: numpy's arithmetic step by step, for every plan.
template <class Out>
void Generic(const Plan& p, const void* in, std::size_t n, Out* out) {
    const Num stored = TypeOf(p.stored);
    const Num view = TypeOf(p.view);
    // Runs downwards for the same reason as RunBlocks; each value is read before its slot is
    // written.
    for (std::size_t k = n; k-- > 0;) {
        const Num v = Convert(FromRaw(p.stored, in, k), view);
        bool masked = false;
        // Equal never matches a NaN, so NaN has flags of its own instead of an entry among the
        // values to compare.
        if (IsNaN(v)) masked = p.missingNaN || p.fillNaN;
        if (p.hasFill && Equal(v, p.fill)) masked = true;
        // A list too long for the Plan is read from the attribute and converted again for each
        // value; a NaN in it matches nothing here and is covered by missingNaN.
        if (p.missingRaw != nullptr) {
            for (std::size_t j = 0; j < p.missingCount && !masked; ++j) {
                const Num mv =
                    Convert(Convert(FromRaw(p.missingRawType, p.missingRaw, j), stored), view);
                masked = Equal(v, mv);
            }
        } else {
            for (std::size_t j = 0; j < p.missingCount && !masked; ++j)
                masked = Equal(v, p.missing[j]);
        }
        // Both bounds are inclusive: a value equal to min or max is kept.
        if (p.hasMin && Less(v, p.min)) masked = true;
        if (p.hasMax && Less(p.max, v)) masked = true;
        if (masked) {
            out[k] = std::numeric_limits<Out>::quiet_NaN();
            continue;
        }
        // The product has to come before the sum, because addType was derived from mulType.
        Num r = v;
        if (p.convertOnly) r = Convert(r, p.mulType);
        if (p.mulOn) r = Multiply(r, p.mul, p.mulType);
        if (p.addOn) r = Plus(r, p.add, p.addType);
        if constexpr (std::is_same_v<Out, float>) {
            out[k] = r.kind == Kind::Float && r.bytes == 8 ? static_cast<float>(r.f) : AsFloat(r);
        } else {
            out[k] = r.kind == Kind::Float && r.bytes == 4
                         ? static_cast<double>(static_cast<float>(r.f))
                         : AsDouble(r);
        }
    }
}

template <class U, class Out, class C>
bool FastWith(const Plan& p, const Masks<U>& m, const void* in, std::size_t n, Out* out) {
    const C mul = p.mulOn ? As<C>(Convert(p.mul, p.mulType)) : C(1);
    if (p.convertOnly) {
        RunBlocks<U, C, Out, Step::Convert>(in, n, out, m, mul, C(0));
    } else if (p.mulOn && p.addOn) {
        // The types differ when, for example, a scalar variable has a float scale and a double
        // offset: the product is a float, the sum a double. Refusing happens before anything is
        // written to out.
        if (!SameType(p.mulType, p.addType)) return false;
        RunBlocks<U, C, Out, Step::MulAdd>(in, n, out, m, mul, As<C>(Convert(p.add, p.addType)));
    } else if (p.mulOn) {
        RunBlocks<U, C, Out, Step::Mul>(in, n, out, m, mul, C(0));
    } else {
        RunBlocks<U, C, Out, Step::Add>(in, n, out, m, C(1), As<C>(Convert(p.add, p.addType)));
    }
    return true;
}

template <class U, class Out>
bool Fast(const Plan& p, const void* in, std::size_t n, Out* out) {
    // Kernel compares with exactly four values, fill included; longer lists are left to Generic.
    if (p.missingRaw != nullptr || p.missingCount + (p.hasFill ? 1 : 0) > 4) return false;
    Masks<U> m;
    std::size_t k = 0;
    // The Plan keeps these in the view type, which is U, so As only has to pick the field.
    for (std::size_t j = 0; j < p.missingCount; ++j) m.eq[k++] = As<U>(p.missing[j]);
    if (p.hasFill) m.eq[k++] = As<U>(p.fill);
    m.eqOn = k > 0;
    // Unused slots repeat the first value and so match nothing new. With no values at all they
    // stay zero, and eqOn keeps zeros in the data from being masked.
    for (std::size_t j = k; j < 4; ++j) m.eq[j] = m.eq[0];
    m.nanOn = p.missingNaN || p.fillNaN;
    if (p.hasMin) m.lo = As<U>(p.min);
    if (p.hasMax) m.hi = As<U>(p.max);
    // The defaults of a float type are its largest finite values, which would mask an infinity in
    // the data; a missing bound therefore becomes an infinity.
    if constexpr (std::is_floating_point_v<U>) {
        // A NaN bound masks nothing (every comparison with it is false).
        if (!p.hasMin || std::isnan(m.lo)) m.lo = -std::numeric_limits<U>::infinity();
        if (!p.hasMax || std::isnan(m.hi)) m.hi = std::numeric_limits<U>::infinity();
    }
    const bool unpacks = p.convertOnly || p.mulOn || p.addOn;
    if (!unpacks) {
        RunBlocks<U, Out, Out, Step::Direct>(in, n, out, m, Out(1), Out(0));
        return true;
    }
    // With both steps on, the type of the product picks C, and FastWith checks that the sum
    // agrees.
    const Num& t = p.convertOnly || p.mulOn ? p.mulType : p.addType;
    // Integer arithmetic has to wrap at the width of its type, which Generic does through WrapInt.
    if (t.kind != Kind::Float) return false;
    if (t.bytes == 4) return FastWith<U, Out, float>(p, m, in, n, out);
    return FastWith<U, Out, double>(p, m, in, n, out);
}

template <class Out>
void ApplyAs(const Plan& p, const void* in, std::size_t n, Out* out) {
    bool done = false;
    // The switch goes by the view, not the stored type. Both have the same width, so an NC_BYTE of
    // -1 viewed as unsigned is read from the same byte as 255.
    switch (p.view) {
        case NC_BYTE:
            done = Fast<std::int8_t>(p, in, n, out);
            break;
        case NC_UBYTE:
            done = Fast<std::uint8_t>(p, in, n, out);
            break;
        case NC_SHORT:
            done = Fast<std::int16_t>(p, in, n, out);
            break;
        case NC_USHORT:
            done = Fast<std::uint16_t>(p, in, n, out);
            break;
        case NC_INT:
            done = Fast<std::int32_t>(p, in, n, out);
            break;
        case NC_UINT:
            done = Fast<std::uint32_t>(p, in, n, out);
            break;
        case NC_INT64:
            done = Fast<std::int64_t>(p, in, n, out);
            break;
        case NC_UINT64:
            done = Fast<std::uint64_t>(p, in, n, out);
            break;
        case NC_FLOAT:
            done = Fast<float>(p, in, n, out);
            break;
        case NC_DOUBLE:
            done = Fast<double>(p, in, n, out);
            break;
        default:
            break;
    }
    // Fast returns false only before it has written, so Generic still finds the input whole even
    // when in and out share memory.
    if (!done) Generic(p, in, n, out);
}

}  // namespace

Num TypeOf(nc_type t) noexcept {
    switch (t) {
        case NC_BYTE:
            return Type(Kind::Int, 1);
        case NC_UBYTE:
            return Type(Kind::UInt, 1);
        case NC_SHORT:
            return Type(Kind::Int, 2);
        case NC_USHORT:
            return Type(Kind::UInt, 2);
        case NC_UINT:
            return Type(Kind::UInt, 4);
        case NC_INT64:
            return Type(Kind::Int, 8);
        case NC_UINT64:
            return Type(Kind::UInt, 8);
        case NC_FLOAT:
            return Type(Kind::Float, 4);
        case NC_DOUBLE:
            return Type(Kind::Float, 8);
        default:
            return Type(Kind::Int, 4);
    }
}

Num FromRaw(nc_type t, const void* raw, std::size_t index) noexcept {
    const auto* p = static_cast<const unsigned char*>(raw);
    // The dummy argument carries the type: its size is the stride, and memcpy reads from any
    // alignment.
    const auto get = [&](auto v) {
        std::memcpy(&v, p + index * sizeof(v), sizeof(v));
        return Of(v);
    };
    switch (t) {
        case NC_BYTE:
            return get(std::int8_t{});
        case NC_UBYTE:
            return get(std::uint8_t{});
        case NC_SHORT:
            return get(std::int16_t{});
        case NC_USHORT:
            return get(std::uint16_t{});
        case NC_INT:
            return get(std::int32_t{});
        case NC_UINT:
            return get(std::uint32_t{});
        case NC_INT64:
            return get(std::int64_t{});
        case NC_UINT64:
            return get(std::uint64_t{});
        case NC_FLOAT:
            return get(float{});
        default:
            return get(double{});
    }
}

Num Promote(const Num& a, const Num& b) noexcept {
    if (a.kind == Kind::Float || b.kind == Kind::Float) {
        if (a.kind == Kind::Float && b.kind == Kind::Float)
            return Type(Kind::Float, a.bytes > b.bytes ? a.bytes : b.bytes);
        // For an integer n with a float f: int16 with float32 stays float32, whereas int32 needs 8
        // bytes and gives float64.
        const Num& f = a.kind == Kind::Float ? a : b;
        const Num& n = a.kind == Kind::Float ? b : a;
        // The smallest float that holds every value of the integer type.
        const int need = n.bytes == 1 ? 2 : n.bytes == 2 ? 4 : 8;
        return Type(Kind::Float, f.bytes > need ? f.bytes : need);
    }
    if (a.kind == b.kind) return Type(a.kind, a.bytes > b.bytes ? a.bytes : b.bytes);
    const Num& s = a.kind == Kind::Int ? a : b;
    const Num& u = a.kind == Kind::Int ? b : a;
    // A wider signed type holds all unsigned values, as int16 does for uint8. Otherwise the width
    // doubles: int16 with uint16 gives int32. No signed type here holds uint64, so that ends in
    // float64.
    if (u.bytes < s.bytes) return s;
    if (u.bytes < 8) return Type(Kind::Int, 2 * u.bytes);
    return Type(Kind::Float, 8);
}

Num ResultType(const Num& array, const Num& s) noexcept {
    // A float scalar on an integer array brings its full type: int16 with a double 0.01 gives
    // float64. Within one category the scalar's value counts, so a float32 array with the same
    // 0.01 stays float32.
    if (Category(s) > Category(array)) return Promote(array, s);
    bool smallUnsigned = false;
    Num m = MinScalar(s, smallUnsigned);
    // Without this an int8 array with the scalar 100 would meet uint8 and grow to int16; as a
    // signed byte it stays int8.
    if (smallUnsigned && array.kind != Kind::UInt) m.kind = Kind::Int;
    return Promote(array, m);
}

Num Convert(const Num& x, const Num& t, bool* exact) noexcept {
    Num r = t;
    if (exact != nullptr) *exact = true;
    if (t.kind == Kind::Float) {
        r.f = t.bytes == 4 ? static_cast<double>(AsFloat(x)) : AsDouble(x);
        return r;
    }
    if (x.kind != Kind::Float) return WrapInt(Bits(x), t);
    const double d = x.f;
    // For a float going to an integer, exact reports the range alone: 3.7 to int8 is true, 128.0
    // and NaN are false. Other conversions leave it true.
    if (exact != nullptr) {
        const double lo = t.kind == Kind::Int ? -std::ldexp(1.0, 8 * t.bytes - 1) : 0.0;
        // The upper limit is exclusive because a power of two is exact in double, while the
        // largest int64 is not.
        const double hi = std::ldexp(1.0, 8 * t.bytes - (t.kind == Kind::Int ? 1 : 0));
        *exact = d >= lo && d < hi;
    }
    std::uint64_t bits = 0;
    // Up to int32 through the 32-bit conversion; uint32, int64 and uint64
    // below 2^63 through the 64-bit one; larger uint64 offset by 2^63.
    if (t.bytes <= 2 || (t.bytes == 4 && t.kind == Kind::Int)) {
        // Narrow types wrap after the 32-bit step: 300.0 to int8 gives 44, and 3e9 to int16 gives
        // 0, the low half of INT32_MIN.
        bits = static_cast<std::uint64_t>(Truncate32(d));
    } else if (t.bytes == 4 || t.kind == Kind::Int || d < 9223372036854775808.0) {
        bits = static_cast<std::uint64_t>(Truncate64(d));
    } else {
        // NaN and values from 2^64 up also arrive here and give 0, since the top bit of INT64_MIN
        // is flipped away.
        bits = static_cast<std::uint64_t>(Truncate64(d - 9223372036854775808.0)) ^ (1ULL << 63);
    }
    return WrapInt(bits, t);
}

// Compares in the common type, so int8 -1 and uint8 255 differ although their bits agree. Two NaN
// count as the same, which lets a NaN attribute pass Safe on a float variable.
bool SameValue(const Num& a, const Num& b) noexcept {
    const Num p = Promote(a, b);
    const Num x = Convert(a, p);
    const Num y = Convert(b, p);
    return Equal(x, y) || (IsNaN(x) && IsNaN(y));
}

const char* DtypeName(const Num& t) noexcept {
    switch (NcTypeOf(t)) {
        case NC_BYTE:
            return "int8";
        case NC_UBYTE:
            return "uint8";
        case NC_SHORT:
            return "int16";
        case NC_USHORT:
            return "uint16";
        case NC_INT:
            return "int32";
        case NC_UINT:
            return "uint32";
        case NC_INT64:
            return "int64";
        case NC_UINT64:
            return "uint64";
        case NC_FLOAT:
            // NcTypeOf reports both small floats as NC_FLOAT, so the width tells them apart.
            return t.bytes == 2 ? "float16" : "float32";
        default:
            return "float64";
    }
}

double ToDouble(const Num& x) noexcept { return AsDouble(x); }

// The casts give each constant the exact C++ type, from which Of takes the tag.
Num DefaultFill(nc_type t) noexcept {
    switch (t) {
        case NC_BYTE:
            return Of(static_cast<std::int8_t>(NC_FILL_BYTE));
        case NC_UBYTE:
            return Of(static_cast<std::uint8_t>(NC_FILL_UBYTE));
        case NC_SHORT:
            return Of(static_cast<std::int16_t>(NC_FILL_SHORT));
        case NC_USHORT:
            return Of(static_cast<std::uint16_t>(NC_FILL_USHORT));
        case NC_INT:
            return Of(static_cast<std::int32_t>(NC_FILL_INT));
        case NC_UINT:
            return Of(static_cast<std::uint32_t>(NC_FILL_UINT));
        case NC_INT64:
            return Of(static_cast<std::int64_t>(NC_FILL_INT64));
        case NC_UINT64:
            return Of(static_cast<std::uint64_t>(NC_FILL_UINT64));
        case NC_FLOAT:
            return Of(static_cast<float>(NC_FILL_FLOAT));
        default:
            return Of(static_cast<double>(NC_FILL_DOUBLE));
    }
}

Plan MakePlan(nc_type type, const Attributes& atts, bool filled, bool scalar) noexcept {
    Plan p;
    p.stored = type;
    p.view = type;
    const Num stored = TypeOf(type);
    // _Unsigned: text "true" (or "True") views a signed integer type as
    // unsigned; the attributes still convert to the stored type first.
    const Attribute& u = atts.unsignedFlag;
    if (u.present && u.type == NC_CHAR && stored.kind == Kind::Int) {
        // The text is compared at its full length, so a terminating zero counted in the attribute
        // would make it differ.
        const std::string_view text(static_cast<const char*>(u.values), u.count);
        if (text == "true" || text == "True") p.view = NcTypeOf(Type(Kind::UInt, stored.bytes));
    }
    const Num view = TypeOf(p.view);

    if (Safe(atts.missingValue, stored)) {
        const Attribute& a = atts.missingValue;
        std::size_t kept = 0;
        bool inlineFits = true;
        for (std::size_t k = 0; k < a.count; ++k) {
            const Num v = Viewed(a, k, stored, view);
            if (IsNaN(v)) {
                p.missingNaN = true;
            } else if (kept < Plan::kInline) {
                p.missing[kept++] = v;
            } else {
                // The loop goes on after the inline space is full, so that a NaN later in the list
                // still sets missingNaN.
                inlineFits = false;
            }
        }
        p.missingCount = kept;
        if (!inlineFits) {
            p.missingRaw = a.values;
            p.missingRawType = a.type;
            // Now the count covers the whole attribute, NaN included, because Generic indexes the
            // raw values with it.
            p.missingCount = a.count;
        }
    }
    // One-byte types get no default fill unless filled is set.
    const bool byteType = type == NC_BYTE || type == NC_UBYTE;
    if (Safe(atts.fillValue, stored) && atts.fillValue.count == 1) {
        const Num v = Viewed(atts.fillValue, 0, stored, view);
        if (IsNaN(v)) {
            p.fillNaN = true;
        } else {
            p.hasFill = true;
            p.fill = v;
        }
    } else if ((filled || !byteType) && p.view == p.stored) {
        // netCDF's default fill of the stored type; compared with values
        // viewed as unsigned it is negative and matches none.
        p.hasFill = true;
        p.fill = DefaultFill(type);
    }
    // A usable range of two takes precedence over the single bounds, which are then not read. On
    // an NC_BYTE viewed as unsigned, {0, -1} becomes 0 to 255.
    if (Safe(atts.validRange, stored) && atts.validRange.count == 2) {
        p.hasMin = true;
        p.min = Viewed(atts.validRange, 0, stored, view);
        p.hasMax = true;
        p.max = Viewed(atts.validRange, 1, stored, view);
    } else {
        if (Safe(atts.validMin, stored) && atts.validMin.count == 1) {
            p.hasMin = true;
            p.min = Viewed(atts.validMin, 0, stored, view);
        }
        if (Safe(atts.validMax, stored) && atts.validMax.count == 1) {
            p.hasMax = true;
            p.max = Viewed(atts.validMax, 0, stored, view);
        }
    }
    // A NaN bound masks nothing.
    if (p.hasMin && IsNaN(p.min)) p.hasMin = false;
    if (p.hasMax && IsNaN(p.max)) p.hasMax = false;

    const Attribute& sfa = atts.scaleFactor;
    const Attribute& aoa = atts.addOffset;
    // One unusable attribute switches off both steps; the masks set above stay in the Plan.
    if (!Usable(sfa) || !Usable(aoa)) return p;
    // The type of `array op scalar`; a scalar variable's values are a
    // scalar too, and then the types alone decide.
    const auto result = [scalar](const Num& array, const Num& s) {
        // For a float32 view and a double 0.1, a scalar variable gives float64, an array float32.
        return scalar ? Promote(array, s) : ResultType(array, s);
    };
    if (sfa.present && aoa.present) {
        const Num sf = FromRaw(sfa.type, sfa.values, 0);
        const Num ao = FromRaw(aoa.type, aoa.values, 0);
        // Scale 1 with offset 0 needs no arithmetic, but the values still pass through the scale's
        // own type.
        if (IsOne(sf) && IsZero(ao)) {
            p.convertOnly = true;
            p.mulType = TypeOf(sfa.type);
        } else {
            p.mulOn = true;
            p.mul = sf;
            p.mulType = result(view, sf);
            p.addOn = true;
            p.add = ao;
            // The product is the array of the second step: int16 with a float 0.1 gives float32,
            // and a double offset of 273.15 leaves it float32.
            p.addType = result(p.mulType, ao);
        }
    } else if (sfa.present) {
        const Num sf = FromRaw(sfa.type, sfa.values, 0);
        // A lone scale of 1 leaves the Plan without any step, so values go directly to the output
        // type; a lone offset of 0 does the same.
        if (!IsOne(sf)) {
            p.mulOn = true;
            p.mul = sf;
            p.mulType = result(view, sf);
        }
    } else if (aoa.present) {
        const Num ao = FromRaw(aoa.type, aoa.values, 0);
        if (!IsZero(ao)) {
            p.addOn = true;
            p.add = ao;
            p.addType = result(view, ao);
        }
    }
    return p;
}

// A buffer shared with out must start at the same address and hold values no wider than the
// output's.
void Apply(const Plan& plan, const void* in, std::size_t n, double* out) noexcept {
    ApplyAs(plan, in, n, out);
}
void Apply(const Plan& plan, const void* in, std::size_t n, float* out) noexcept {
    ApplyAs(plan, in, n, out);
}

}  // namespace Morvane::cf
