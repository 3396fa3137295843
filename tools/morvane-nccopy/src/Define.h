// The output's definition: groups, types, dimensions, variables and
// attributes as nccopy -dN defines them (storage by Storage.h's rules).
#pragma once

#include "Netcdf.h"

#include <map>
#include <utility>
#include <vector>

namespace mvcopy {

/// What the input holds of its variables with an unlimited dimension, by
/// (group, variable): the extent of each one's dataset.
using HeldExtents = std::map<std::pair<int, int>, std::vector<std::size_t>>;

/// Defines in `out` (in define mode, fill off) everything of `in`, a file
/// of netCDF format `format`, for `-d level` (`shuffle`: -s); returns its
/// variables in file order.
/// @throws CopyError
std::vector<Var> DefineCopy(int in, int format, int out, int level, bool shuffle,
                            const HeldExtents& held);

}  // namespace mvcopy
