/*
 * Gives the tool its output lines, its password, its stop signals and its main loop. A signal
 * handler only sets a flag, which RunMainLoop polls between short slices of the main queue.
 */
#include "tools/lan_peer/peer_process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "platform/main_queue.h"

namespace vorlyn::lanpeer {

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

void RequestStop(int) { g_stopRequested = 1; }

}  // namespace

void Report(std::string_view line) {
    static std::mutex mutex;
    std::string text = "PEER ";
    // The unsigned cast keeps bytes from 0x80 up, such as UTF-8 text, which a signed char would
    // compare as below 0x20.
    for (const char c : line) text.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
    text.push_back('\n');
    std::lock_guard lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::optional<std::string> TakePassword() {
    const char* value = std::getenv(kPasswordVariable);
    if (value == nullptr) return std::nullopt;
    // Copied before unsetenv, after which the pointer from getenv must not be used.
    std::string password(value);
    ::unsetenv(kPasswordVariable);
    return password;
}

void InstallSignalHandlers() {
    std::signal(SIGPIPE, SIG_IGN);
    HandleSignal(SIGTERM, RequestStop);
    HandleSignal(SIGINT, RequestStop);
}

void HandleSignal(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

bool RunMainLoop(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    constexpr auto kSlice = std::chrono::milliseconds(50);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A stop request or an expired limit is noticed only between slices, and a limit of zero
    // returns false without running the queue.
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
    // Skips static destructors and exit handlers, which detached threads could otherwise race
    // with; it need not flush stdio, hence the flush above.
    std::_Exit(code);
}

}  // namespace vorlyn::lanpeer
