#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "platform/main_queue.h"

namespace vorlyn::platform {

// A hook the user interface installs and worker threads reach only through the main queue. The slot
// is published atomically, so readers see either no hook or a complete one.
template <typename Hook>
using HookSlot = std::atomic<std::shared_ptr<const Hook>>;

template <typename Hook>
void InstallHook(HookSlot<Hook>& slot, Hook hook) {
    slot.store(hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr);
}

// Tested before posting, so nothing queues up while nobody listens, and again on the main thread,
// since the hook may have been removed meanwhile.
template <typename Hook, typename... Args>
void PostToHook(const HookSlot<Hook>& slot, Args... args) {
    if (!slot.load()) return;
    MainQueue::Instance().Post([&slot, ... args = std::move(args)] {
        if (const std::shared_ptr<const Hook> hook = slot.load()) (*hook)(args...);
    });
}

}  // namespace vorlyn::platform
