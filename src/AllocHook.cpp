/*
 * Holds one shared atomic hook; SysMalloc consults AllocShouldFail before each malloc and returns
 * null when the hook refuses, while with no hook installed malloc alone decides.
 */
#include "AllocHook.h"

#include <atomic>
#include <cstdlib>

namespace Morvane::detail {
namespace {
std::atomic<AllocFailHook> allocFailHook{nullptr};
}

void SetAllocFailHook(AllocFailHook hook) noexcept { allocFailHook.store(hook); }

bool AllocShouldFail(std::size_t bytes) noexcept {
    const AllocFailHook hook = allocFailHook.load(std::memory_order_relaxed);
    return hook != nullptr && hook(bytes);
}

void* SysMalloc(std::size_t bytes) noexcept {
    if (AllocShouldFail(bytes)) return nullptr;
    return std::malloc(bytes);
}

}  // namespace Morvane::detail
