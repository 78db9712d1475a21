#pragma once

// The process-wide state of the host lease, shared by the claim and heartbeat, the password and peer calls.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "managed/control/envelope.h"
#include "managed/lease_reply.h"
#include "platform/mutex.h"

namespace vorlyn::machineclient::detail {

struct LeaseState {
    std::atomic<bool> active{false};
    std::atomic<bool> backgroundEnabled{false};
    std::atomic<bool> showDashboardAtLogin{false};
    std::atomic<std::int32_t> exitStatus{0};
    std::atomic<bool> sessionTransition{false};
    std::atomic<bool> engineReady{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> heartbeatRunning{false};

    // Touched only by Claim and Stop, on the thread that claims.
    std::thread monitor;

    vorlyn::Mutex mutex;
    std::string lease VORLYN_GUARDED_BY(mutex);     // empty until a claim succeeded
    std::string salt VORLYN_GUARDED_BY(mutex);      // hexadecimal text from the service, or empty
    std::string verifier VORLYN_GUARDED_BY(mutex);
    MachineKey key VORLYN_GUARDED_BY(mutex){};

    // Serialises pulses (heartbeat and password change).
    std::mutex pulseMutex;
};

LeaseState& State();

// One exchange with the service, through the test's replacement when one is installed.
machine::Reply Send(std::string_view action, std::string_view input, bool admin);

// Whether this process runs as root, that is as the login-window host.
bool RunsAsRoot();

// {"lease":<lease>,<member>:<value>} with both texts quoted; the caller wipes it after use.
std::string LeaseInput(std::string_view member, std::string_view value);

// One pulse; with `clearFirst` the credentials are emptied before it goes out. Answers 0 {} when the
// service's answer was read and applied, 65 {} when it could not be read, or the service's other answer.
machine::Reply RefreshCredentials(bool clearFirst);

}  // namespace vorlyn::machineclient::detail
