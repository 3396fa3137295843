// What goes to the real nccopy: inputs that need what only it does. Decided
// before anything of the output exists.
#pragma once

#include <string>

namespace mvcopy {

/// A CDF-5 file by its magic number (the i386 netCDF cannot even open one).
bool IsCdf5(const std::string& path);

/// Whether the open input `ncid` goes to nccopy for `-d level`: a format
/// other than netCDF-3 and netCDF-4 over HDF5, CDF-5, a filter other than
/// deflate, shuffle and Fletcher-32, quantization, a dimension too long for
/// this width's size_t, or `-d0` of a netCDF-3 input (nccopy then keeps the
/// input's format).
bool GoesToNccopy(int ncid, int level);

}  // namespace mvcopy
