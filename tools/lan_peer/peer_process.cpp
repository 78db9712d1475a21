#include "tools/lan_peer/peer_process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "foundation/process/local_device_id.h"
#include "foundation/process/log_dir.h"
#include "host/session/connection_handler.h"
#include "net/device_identity.h"
#include "platform/main_queue.h"
#include "platform/paths.h"
#include "viewer/session_start.h"

namespace vorlyn::lanpeer {

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

void RequestStop(int) { g_stopRequested = 1; }

}  // namespace

void Report(std::string_view line) {
    static std::mutex mutex;
    std::string text = "PEER ";
    for (const char c : line) text.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
    text.push_back('\n');
    std::lock_guard lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void StartLogging() {
    const auto folder = platform::UserFolderPath(platform::UserFolder::Logs);
    if (!folder || !platform::EnsureFolder(*folder, 0700)) return;
    g_logDir = folder->string();
    common::Logger::Initialize(g_logDir, "vorlyn");
}

void InstallConnectionHandlers() {
    InstallHostConnectionHandler();
    InstallViewerRouteSink();
}

bool LoadIdentity() {
    const auto manager = identity::CreateDeviceIdentityManager();
    if (!manager->Initialize(std::wstring()).has_value()) return false;
    g_my_device_id_str = fmt::format("{:09}", manager->GetIdentity().device_id);
    g_my_display_id_str = manager->GetFormattedId();
    return true;
}

std::optional<std::string> TakePassword() {
    const char* value = std::getenv(kPasswordVariable);
    if (value == nullptr) return std::nullopt;
    std::string password(value);
    ::unsetenv(kPasswordVariable);
    return password;
}

void InstallSignalHandlers() {
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

bool RunMainLoop(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    constexpr auto kSlice = std::chrono::milliseconds(50);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (g_stopRequested == 0 && std::chrono::steady_clock::now() < deadline) {
        platform::MainQueue::Instance().RunFor(kSlice);
        if (done && done()) return true;
    }
    return false;
}

void Exit(int code) {
    g_appRunning.store(false);
    common::Logger::Shutdown();
    std::fflush(stdout);
    std::_Exit(code);
}

}  // namespace vorlyn::lanpeer
