/*
 * Holds one process-wide hook in an atomic pointer, null until set, so threads can exchange it
 * without locks.
 */
#include "FilterHook.h"

#include <atomic>

namespace Morvane::detail {
namespace {
std::atomic<FilterDefineHook> filterDefineHook{nullptr};
}

void SetFilterDefineHook(FilterDefineHook hook) noexcept { filterDefineHook.store(hook); }

FilterDefineHook GetFilterDefineHook() noexcept {
    return filterDefineHook.load(std::memory_order_relaxed);
}

}  // namespace Morvane::detail
