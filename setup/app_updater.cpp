/*
 * Runs the update check: CheckAsync resets the stored result and starts a worker thread, which
 * fetches the feed and posts the outcome to the main queue. Only that posted block writes the
 * result and the final state, so these members need no lock. A cancel flag made for each check
 * ties the worker, the posted block and the destructor together.
 */
#include "setup/app_updater.h"

#include <chrono>
#include <system_error>

#include "foundation/build_info.h"
#include "foundation/logger.h"
#include "platform/https/https_request.h"
#include "platform/main_queue.h"
#include "setup/update_server.h"

namespace vorlyn {

namespace {

constexpr std::chrono::seconds kFeedConnectTimeout{12};
constexpr std::chrono::seconds kFeedTotalTimeout{20};

AppUpdater::Info Failed(const char* text) {
    AppUpdater::Info info;
    info.error = text;
    return info;
}

// The feed's offer, on the worker thread.
AppUpdater::Info FetchFeed(const std::atomic<bool>* cancel) {
    const auto server = updates::ConfiguredUpdateServer();
    if (!server) {
        common::Logger::GetCoreLogger()->warn("[UPDATE] No update server is configured: {}", server.error());
        return Failed(AppUpdater::kUnreachableText);
    }
    platform::https::Request request;
    request.url = server->origin + "/version.json";
    request.caBundle = server->caBundle;
    request.maxBodyBytes = AppUpdater::kMaxFeedBytes;
    request.cancel = cancel;
    request.connectTimeout = kFeedConnectTimeout;
    request.totalTimeout = kFeedTotalTimeout;
    const platform::https::Answer answer = platform::https::Perform(request);
    // An oversized answer counts as unreadable; every other outcome without an answer, a cancelled
    // request included, is reported as unreachable.
    switch (answer.outcome) {
        case platform::https::Outcome::Answered:
            break;
        case platform::https::Outcome::TooLarge:
            return Failed(AppUpdater::kUnreadableText);
        default:
            return Failed(AppUpdater::kUnreachableText);
    }
    if (answer.status != 200) {
        common::Logger::GetCoreLogger()->warn("[UPDATE] The update server answered {}", answer.status);
        return Failed(AppUpdater::kUnsuccessfulText);
    }
    if (answer.body.empty()) return Failed(AppUpdater::kUnreachableText);
    return AppUpdater::ParseFeed(answer.body, kBuildNumber);
}

}  // namespace

AppUpdater& AppUpdater::Instance() {
    static AppUpdater updater;
    return updater;
}

AppUpdater::AppUpdater() = default;

AppUpdater::~AppUpdater() {
    // The flag is set before the join: the request can stop early, and a block still queued
    // returns without touching the destroyed updater.
    if (cancel_) cancel_->store(true);
    if (worker_.joinable()) worker_.join();
}

void AppUpdater::CheckAsync(CheckCallback callback) {
    // Leaving here also keeps the join below from blocking the main thread on a request that is
    // still running.
    if (state_ == UpdaterState::Checking || state_ == UpdaterState::Downloading ||
        state_ == UpdaterState::Installing) {
        return;
    }
    state_ = UpdaterState::Checking;
    info_ = Info{};
    // The staged package's whole folder goes, not just the file. A failed removal is ignored, and
    // the path is forgotten either way.
    if (!stagedPath_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(stagedPath_.parent_path(), error);
        stagedPath_.clear();
    }
    // The previous check has handed its result over; its thread is at most returning.
    if (worker_.joinable()) worker_.join();

    // Each check gets a fresh flag, and the worker and the posted block hold their own references,
    // so it can still be read after the updater is gone.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    cancel_ = cancel;
    // The lambda is mutable so that the callback can be moved on into the posted block; a const
    // capture would be copied.
    worker_ = std::thread([this, cancel, callback = std::move(callback)]() mutable {
        Info result = FetchFeed(cancel.get());
        // The updater is destroyed on the main thread only after setting the flag, so a block that finds it
        // clear may use the updater.
        platform::MainQueue::Instance().Post(
            [this, cancel, callback = std::move(callback), result = std::move(result)] {
                if (cancel->load()) return;
                // Result and state are stored before the callback runs, so it sees them through
                // LastCheck and State and may start another check.
                info_ = result;
                state_ = !result.error.empty() ? UpdaterState::CheckFailed
                         : result.available   ? UpdaterState::UpdateAvailable
                                              : UpdaterState::UpToDate;
                common::Logger::GetCoreLogger()->info(
                    "[UPDATE] Check finished: {}",
                    !result.error.empty() ? result.error
                    : result.available    ? "build " + std::to_string(result.build) + " is available"
                                          : std::string("up to date"));
                if (callback) callback(result);
            });
    });
}

}  // namespace vorlyn
