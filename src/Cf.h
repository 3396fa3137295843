// Masked and unpacked values the CF way, as netCDF4-python 1.6 reads them
// by default (auto mask and scale), and numpy's promotion rules that decide
// the arithmetic's type. Pure computation: nothing here calls netCDF or
// raises.
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace Morvane::cf {

/// A number of one of netCDF's ten numeric types (float16, numpy's smallest
/// float, only as an intermediate of the promotion rules).
struct Num {
    enum class Kind : std::uint8_t { Int, UInt, Float };
    Kind kind = Kind::Int;
    std::uint8_t bytes = 4;
    std::int64_t i = 0;   // Int
    std::uint64_t u = 0;  // UInt
    double f = 0;         // Float (a float32 value held exactly)
};

/// The type of `t` (a numeric netCDF type) as a Num of value 0.
Num TypeOf(nc_type t) noexcept;
/// Value `index` of `count` raw values of netCDF type `t`.
Num FromRaw(nc_type t, const void* raw, std::size_t index) noexcept;
/// numpy's promote_types of two types.
Num Promote(const Num& a, const Num& b) noexcept;
/// numpy 1.24's result type of an array of type `array` with scalar `s`.
Num ResultType(const Num& array, const Num& s) noexcept;
/// `x` converted to the type of `t` as numpy converts (integers wrap);
/// `exact` is false where a float does not fit an integer type (numpy's
/// result is the processor's, and never converts back unchanged).
Num Convert(const Num& x, const Num& t, bool* exact = nullptr) noexcept;
/// numpy's `==` of two numbers (in their promoted type), NaN equal to NaN.
bool SameValue(const Num& a, const Num& b) noexcept;
/// The type's name as numpy spells its dtype ("int16", "float32" ...).
const char* DtypeName(const Num& t) noexcept;

/// An attribute as read from the file: its type, its values, raw.
struct Attribute {
    bool present = false;
    nc_type type = NC_NAT;
    std::size_t count = 0;
    const void* values = nullptr;  // count values of `type`; text for NC_CHAR
};

/// The attributes that decide masking and unpacking, in one read.
struct Attributes {
    Attribute unsignedFlag;  // _Unsigned
    Attribute missingValue;
    Attribute fillValue;  // _FillValue
    Attribute validRange;
    Attribute validMin;
    Attribute validMax;
    Attribute scaleFactor;
    Attribute addOffset;
};

/// What a read does to each stored value, decided once per read.
struct Plan {
    nc_type stored = NC_NAT;  // the type the values are read in
    nc_type view = NC_NAT;    // compared in (unsigned under _Unsigned)
    // Masks, as values of `view`: up to kInline missing values inline (the
    // rest from `missingRaw`, read in the variable's type), the fill value,
    // the valid range.
    static constexpr std::size_t kInline = 4;
    std::size_t missingCount = 0;
    Num missing[kInline];
    const void* missingRaw = nullptr;  // every missing value, raw, of `stored`
    nc_type missingRawType = NC_NAT;
    bool missingNaN = false;
    bool hasFill = false;
    Num fill;
    bool fillNaN = false;
    bool hasMin = false;
    Num min;
    bool hasMax = false;
    Num max;
    // Unpacking: step 1 (`v * mul` in mulType, or a conversion to mulType
    // alone when !mulOn), then step 2 (`+ add` in addType).
    bool convertOnly = false;
    bool mulOn = false;
    Num mul;
    Num mulType;
    bool addOn = false;
    Num add;
    Num addType;
};

/// The plan for a variable of type `type`, with its attributes, filled or
/// not; `scalar` for a variable without dimensions (numpy then promotes its
/// values as a scalar).
Plan MakePlan(nc_type type, const Attributes& atts, bool filled, bool scalar) noexcept;

/// Masks and unpacks `n` stored values (of plan.stored, read from `in`
/// byte for byte) into `out`; masked values become quiet NaN. `in` may lie
/// in the same memory as `out` when it starts there and its values are no
/// wider: values are handled from the last down, in blocks.
void Apply(const Plan& plan, const void* in, std::size_t n, double* out) noexcept;
void Apply(const Plan& plan, const void* in, std::size_t n, float* out) noexcept;

/// The size in bytes of a value of numeric type `t`.
inline std::size_t SizeOf(nc_type t) noexcept { return TypeOf(t).bytes; }
/// `x` as a double (rounded once).
double ToDouble(const Num& x) noexcept;
/// netCDF's default fill value of type `t` as a number.
Num DefaultFill(nc_type t) noexcept;

}  // namespace Morvane::cf
