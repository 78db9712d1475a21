#include "net/connect/ui_hooks.h"

#include <utility>

#include "foundation/activity_log.h"
#include "platform/main_queue_hook.h"

namespace vorlyn {

constinit std::atomic<std::shared_ptr<const ConnectPhaseHook>> g_connectPhaseCallback;
constinit std::atomic<std::shared_ptr<const StatusHook>> g_statusCallback;
constinit std::atomic<std::shared_ptr<const HostKeyQuestionHook>> g_hostKeyQuestionCallback;

namespace {

// The user interface shows only well-formed text: anything else becomes the empty text.
std::string DisplayableText(const std::string& text) {
    const bool valid = text.empty() || !Utf8ToWideBounded(text.c_str(), text.size() + 1).empty();
    return valid ? text : std::string();
}

}  // namespace

void SetConnectPhaseCallback(ConnectPhaseHook hook) {
    platform::InstallHook(g_connectPhaseCallback, std::move(hook));
}

void SetStatusCallback(StatusHook hook) { platform::InstallHook(g_statusCallback, std::move(hook)); }

void SetHostKeyQuestionCallback(HostKeyQuestionHook hook) {
    platform::InstallHook(g_hostKeyQuestionCallback, std::move(hook));
}

void PostConnectPhase(ConnectPhase phase, const std::string& text) {
    platform::PostToHook(g_connectPhaseCallback, phase, DisplayableText(text));
}

void PostStatus(const std::string& text, bool failure) {
    platform::PostToHook(g_statusCallback, DisplayableText(text), failure);
}

void PostHostKeyQuestion(std::uint32_t id, const std::string& key) {
    platform::PostToHook(g_hostKeyQuestionCallback, id, key);
}

}  // namespace vorlyn
