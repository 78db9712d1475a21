#include "viewer/session_seams.h"

#include <atomic>
#include <memory>
#include <utility>

#include "platform/main_queue.h"

namespace vorlyn {

namespace {

std::atomic<std::shared_ptr<const CursorShapeHook>>& CursorHook() {
    static auto* hook = new std::atomic<std::shared_ptr<const CursorShapeHook>>();
    return *hook;
}

std::atomic<std::shared_ptr<const CallRecordHook>>& CallHook() {
    static auto* hook = new std::atomic<std::shared_ptr<const CallRecordHook>>();
    return *hook;
}

std::atomic<std::shared_ptr<const PictureResetHook>>& ResetHook() {
    static auto* hook = new std::atomic<std::shared_ptr<const PictureResetHook>>();
    return *hook;
}

template <typename Hook>
std::shared_ptr<const Hook> Installed(Hook hook) {
    return hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
}

}  // namespace

void SetCursorShapeHook(CursorShapeHook hook) { CursorHook().store(Installed(std::move(hook))); }

void PostCursorShape(std::uint64_t session, std::vector<std::uint8_t> shape) {
    if (!CursorHook().load()) return;
    platform::MainQueue::Instance().Post([session, shape = std::move(shape)] {
        if (const auto hook = CursorHook().load()) (*hook)(session, shape);
    });
}

void SetCallRecordHook(CallRecordHook hook) { CallHook().store(Installed(std::move(hook))); }

bool DeliverCallRecord(std::uint64_t session, std::uint32_t tag, std::span<const std::uint8_t> header,
                       std::vector<std::uint8_t> payload) {
    const auto hook = CallHook().load();
    return !hook || (*hook)(session, tag, header, std::move(payload));
}

void SetPictureResetHook(PictureResetHook hook) { ResetHook().store(Installed(std::move(hook))); }

void NotifyViewerPictureReset(std::uint64_t session) {
    if (!ResetHook().load()) return;
    platform::MainQueue::Instance().Post([session] {
        if (const auto hook = ResetHook().load()) (*hook)(session);
    });
}

}  // namespace vorlyn
