#pragma once

#include <string>
#include <vector>

namespace vorlyn::machineclient {

// The application's side of the host lease held from the privileged service. Until the lease
// client is built nothing claims a lease, so Active() is false in production and every call
// below answers as it does without a lease.

// True while the application holds a host lease; an atomic flag read without a lock.
bool Active();
// True when the lease is active and the process is the login-window host.
bool LoginWindow();
// With a lease: copies the lease's salt and verifier (raw bytes) and returns true. Without one:
// false, outputs untouched.
bool Verifier(std::string& salt, std::string& verifier);
// Asks the service to set (or, for the empty text, remove) the unattended password.
bool SetPassword(const std::string& password);
// At the login window only: has the service remember this viewer for login recovery.
bool RememberLoginPeer(const std::string& recoveryKey);
// Whether this viewer is a remembered login-window peer that must give the unattended password.
bool RequiresRecoveryPassword(const std::string& recoveryKey);

// Stand-in for a lease, for tests of the callers: while installed, Active() is true and the
// calls above answer from it instead of the service.
struct LeaseForTesting {
    std::string salt;  // raw bytes, as the service hands them over
    std::string verifier;
    bool setPasswordResult = true;
    bool loginWindow = false;  // the process plays the login-window host
    bool rememberLoginPeerResult = true;
    std::vector<std::string> recoveryPeers;  // recovery keys that must give the password
};

// What the stand-in was asked so far.
struct LeaseCallsForTesting {
    int setPasswordCalls = 0;
    std::string lastPassword;
    std::vector<std::string> rememberedLoginPeers;
};

void StartLeaseForTesting(LeaseForTesting lease);
// Ends the lease (Active() false again) and forgets the recorded calls.
void EndLeaseForTesting();
LeaseCallsForTesting LeaseCallsSoFarForTesting();

}  // namespace vorlyn::machineclient
