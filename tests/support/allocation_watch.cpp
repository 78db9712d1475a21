#include "tests/support/allocation_watch.h"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORLYN_ALLOCATION_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORLYN_ALLOCATION_HOOK 1
#endif
#endif

#ifdef VORLYN_ALLOCATION_HOOK
// The sanitizer runtime's own entry (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace vorlyn::test {

namespace {

std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_largest{0};

#ifdef VORLYN_ALLOCATION_HOOK
void OnAllocation(const volatile void*, std::size_t size) {
    if (!g_watching.load(std::memory_order_relaxed)) return;
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

void OnRelease(const volatile void*) {}

// The hooks stay installed for the life of the process; they count only while a watch is open.
bool InstallHooks() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnAllocation, OnRelease) != 0;
    return installed;
}
#else
bool InstallHooks() { return false; }
#endif

}  // namespace

bool AllocationWatch::Available() { return InstallHooks(); }

AllocationWatch::AllocationWatch() {
    InstallHooks();
    g_largest.store(0);
    g_watching.store(true);
}

AllocationWatch::~AllocationWatch() { g_watching.store(false); }

std::size_t AllocationWatch::Largest() const { return g_largest.load(); }

}  // namespace vorlyn::test
