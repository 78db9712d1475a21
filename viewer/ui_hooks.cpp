#include "viewer/ui_hooks.h"

#include <utility>

#include "foundation/activity_log.h"
#include "platform/main_queue.h"

namespace vorlyn {

constinit std::atomic<std::shared_ptr<const ConnectPhaseHook>> g_connectPhaseCallback;
constinit std::atomic<std::shared_ptr<const StatusHook>> g_statusCallback;

namespace {

template <typename Hook>
void Install(std::atomic<std::shared_ptr<const Hook>>& slot, Hook hook) {
    slot.store(hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr);
}

// The hook is tested before posting, so nothing queues up while no user interface listens, and
// again on the main thread, since it may have been removed meanwhile.
template <typename Hook, typename... Args>
void Post(const std::atomic<std::shared_ptr<const Hook>>& slot, Args... args) {
    if (!slot.load()) return;
    platform::MainQueue::Instance().Post([&slot, ... args = std::move(args)] {
        if (const std::shared_ptr<const Hook> hook = slot.load()) (*hook)(args...);
    });
}

// The user interface shows only well-formed text: anything else becomes the empty text.
std::string DisplayableText(const std::string& text) {
    const bool valid = text.empty() || !Utf8ToWideBounded(text.c_str(), text.size() + 1).empty();
    return valid ? text : std::string();
}

}  // namespace

void SetConnectPhaseCallback(ConnectPhaseHook hook) { Install(g_connectPhaseCallback, std::move(hook)); }

void SetStatusCallback(StatusHook hook) { Install(g_statusCallback, std::move(hook)); }

void PostConnectPhase(int phase, const std::string& text) {
    Post(g_connectPhaseCallback, phase, DisplayableText(text));
}

void PostStatus(const std::string& text, bool failure) { Post(g_statusCallback, DisplayableText(text), failure); }

}  // namespace vorlyn
