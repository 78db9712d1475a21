#include "managed/managed_host.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "foundation/logger.h"
#include "managed/control/reply_codes.h"
#include "managed/managed_access.h"
#include "managed/managed_host_internal.h"

namespace vorlyn::managedhost {
namespace {

constexpr int kRetryAfterOk = 60;
constexpr int kRetryAfterBusy = 120;
constexpr int kRetryAfterOther = 300;

std::mutex hooksMutex;
Hooks hooks;

std::atomic<bool> stopping{false};
std::thread worker;
std::mutex statusMutex;
std::string status = "{\"state\":\"not_enrolled\"}";
std::mutex wakeMutex;
std::condition_variable wake;
std::mutex identityMutex;
std::string ownId;
std::string ownFingerprint;

// Republishes the stored state every second and runs Retry every 60, 120 or 300 passes.
void Work() {
    int countdown = 0;
    while (!stopping.load()) {
        if (countdown <= 0) {
            const int answer = Retry();
            countdown = answer == machine::kReplyOk                 ? kRetryAfterOk
                        : answer == machine::kReplyTemporaryFailure ? kRetryAfterBusy
                                                                    : kRetryAfterOther;
        } else {
            const Lock lock;
            if (lock.Held()) Publish(Load());
        }
        std::unique_lock lock(wakeMutex);
        wake.wait_for(lock, std::chrono::seconds(1), [] { return stopping.load(); });
        --countdown;
    }
}

}  // namespace

void InstallHooks(Hooks installed) {
    const std::lock_guard lock(hooksMutex);
    hooks = std::move(installed);
}

Hooks InstalledHooks() {
    const std::lock_guard lock(hooksMutex);
    return hooks;
}

void SetOwnIdentity(const std::string& deviceId, const std::string& fingerprint) {
    const std::lock_guard lock(identityMutex);
    ownId = deviceId;
    ownFingerprint = fingerprint;
}

std::string OwnDeviceId() {
    const std::lock_guard lock(identityMutex);
    return ownId;
}

void Publish(const Loaded& loaded) {
    managedaccess::SetRuntimeBlocked(loaded.blocked);
    const std::lock_guard lock(statusMutex);
    if (loaded.failed) {
        status = "{\"state\":\"storage_unavailable\"}";
    } else if (!loaded.state) {
        status = "{\"state\":\"not_enrolled\"}";
    } else {
        status = enrollment::StatusJson(*loaded.state);
    }
}

int Retry() {
    const Lock lock;
    if (!lock.Held()) return machine::kReplyTemporaryFailure;
    const Loaded loaded = Load();
    Publish(loaded);
    if (loaded.failed) return machine::kReplyIoError;
    return loaded.state ? machine::kReplyConfiguration : machine::kReplyOk;
}

void Start(const std::string& deviceId, const std::string& fingerprint) {
    if (worker.joinable()) return;
    SetOwnIdentity(deviceId, fingerprint);
    {
        const Lock lock;
        if (lock.Held()) {
            Publish(Load());
        } else {
            common::Logger::GetCoreLogger()->warn("[MANAGED] The managed host's lock is busy; remote access stays blocked.");
            managedaccess::SetRuntimeBlocked(true);
        }
    }
    stopping.store(false);
    worker = std::thread(Work);
}

void Stop() {
    {
        // Under the wake mutex, so that the worker cannot miss the flag between its test and its wait.
        const std::lock_guard lock(wakeMutex);
        stopping.store(true);
    }
    wake.notify_all();
    if (worker.joinable()) worker.join();
}

std::string SafeStatus() {
    const std::lock_guard lock(statusMutex);
    std::string out = "{\"enrollment\":";
    out += status;
    out += ",\"access_blocked\":";
    out += managedaccess::Blocked() ? "true" : "false";
    out += ",\"scope\":\"linux_user\",\"uid\":";
    out += std::to_string(::getuid());
    out += ",\"login_session_required\":true,\"service_ready\":false,\"online_verified\":false}";
    return out;
}

bool ExportForMachineMigration(std::optional<enrollment::State>& state, bool& blocked) {
    const Lock lock;
    if (!lock.Held()) return false;
    Loaded loaded = Load();
    if (loaded.failed) return false;
    state = std::move(loaded.state);
    blocked = loaded.blocked;
    return true;
}

}  // namespace vorlyn::managedhost
