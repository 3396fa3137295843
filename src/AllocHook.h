// The seam through which tests fail the library's own allocations. Every
// buffer the library allocates for netCDF, and the storage of every array it
// returns, asks the hook first; nothing else in the process is affected.
// Not exported: the tests reach it through the internal static library.
#pragma once

#include <cstddef>

namespace Morvane::detail {

/// Returns true to make the allocation of `bytes` fail.
using AllocFailHook = bool (*)(std::size_t bytes) noexcept;

/// Installs `hook` (nullptr removes it). For tests only.
void SetAllocFailHook(AllocFailHook hook) noexcept;

/// True when the installed hook fails this allocation.
bool AllocShouldFail(std::size_t bytes) noexcept;

/// malloc, unless the hook fails the allocation.
void* SysMalloc(std::size_t bytes) noexcept;

}  // namespace Morvane::detail
