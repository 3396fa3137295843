// The seam through which tests make a filter definition report success
// without applying the filter, as netCDF 4.9.0's nc_def_var_zstandard and
// (in its serial build) nc_def_var_blosc do when no plugin is installed, so
// that the read-back after DefVarFilter and DefVarDeflate can be shown to
// catch it. Not exported: the tests reach it through the internal static
// library.
#pragma once

namespace Morvane::detail {

/// Called in place of netCDF's definition of a filter on variable `varid`
/// of file `ncid`; returns a netCDF status.
using FilterDefineHook = int (*)(int ncid, int varid) noexcept;

/// Installs `hook` (nullptr removes it). For tests only.
void SetFilterDefineHook(FilterDefineHook hook) noexcept;

/// The installed hook, or nullptr.
FilterDefineHook GetFilterDefineHook() noexcept;

}  // namespace Morvane::detail
