#pragma once

// What the lease client needs from the layers above it, installed once by the application at start-up
// before the first claim. An empty member leaves that part out.

#include <cstdint>
#include <functional>

#include "managed/lease_reply.h"

namespace vorlyn::machineclient {

// What a pulse reports once the host engine is up.
struct Capabilities {
    bool screen = false;  // the display can be captured
    bool input = false;   // synthetic input can be posted
    bool online = false;  // registered with the rendezvous server
    std::uint64_t active = 0;  // live remote activities
};

// Hands out the machine key; false when there is none to give.
using KeyProvider = std::function<bool(MachineKey&)>;

struct Hooks {
    // Makes `provider` the source of this process's device key (called by a successful claim).
    std::function<void(KeyProvider provider)> installIdentityProvider;
    // Called from the heartbeat thread, only once the host engine is ready.
    std::function<Capabilities()> capabilities;
    // Asks the application to end; runs on the main queue when a lease claimed without an on-lost function ends.
    std::function<void()> terminate;
    // True once the application is ending: a background claim stops retrying.
    std::function<bool()> terminating;
};

void InstallHooks(Hooks hooks);

// A copy of the installed hooks; any thread.
Hooks InstalledHooks();

}  // namespace vorlyn::machineclient
