#include "app/prompt/screen_permission.h"

#include <atomic>
#include <memory>
#include <utility>

#include "foundation/process/calls_preview.h"
#include "platform/main_queue.h"

namespace vorlyn::macpermissions {

namespace {

// 0 = the real answer, 1 = forced false, 2 = forced true.
std::atomic<int> g_forced{0};

std::atomic<std::shared_ptr<const std::function<void()>>>& Notice() {
    static auto& notice = *new std::atomic<std::shared_ptr<const std::function<void()>>>;
    return notice;
}

std::atomic<std::shared_ptr<const std::function<bool()>>>& Availability() {
    static auto& availability = *new std::atomic<std::shared_ptr<const std::function<bool()>>>;
    return availability;
}

}  // namespace

bool ScreenCaptureAvailable() {
    const int forced = g_forced.load();
    if (forced != 0) return forced == 2;
    const auto available = Availability().load();
    return !available || (*available)();
}

void SetScreenCaptureAvailability(std::function<bool()> available) {
    Availability().store(available ? std::make_shared<const std::function<bool()>>(std::move(available)) : nullptr);
}

void ShowScreenCaptureRequired() {
    if (g_callsPreview.load() || !Notice().load()) return;
    platform::MainQueue::Instance().Post([] {
        if (const auto notice = Notice().load()) (*notice)();
    });
}

void SetScreenCaptureRequiredNotice(std::function<void()> notice) {
    Notice().store(notice ? std::make_shared<const std::function<void()>>(std::move(notice)) : nullptr);
}

void SetScreenCaptureAvailableForTesting(std::optional<bool> available) {
    g_forced.store(!available ? 0 : (*available ? 2 : 1));
}

}  // namespace vorlyn::macpermissions
