#pragma once

// What the host's session authorisation and the settings ask of the host lease (lease_client.h): the
// machine's password verifier, a password change through the service, and the login-recovery peers.

#include <string>
#include <vector>

namespace vorlyn::machineclient {

// True while the application holds a host lease; an atomic flag read without a lock.
bool Active();
// True when the lease is active and the process is the login-window host (it runs as root).
bool LoginWindow();
// With a lease: copies the machine's salt and verifier (raw bytes; empty when unset) and returns true.
// Without one: false, outputs untouched.
bool Verifier(std::string& salt, std::string& verifier);

// The results of ChangePassword.
enum PasswordChange : int {
    kPasswordChanged = 0,             // done, and the new credentials were fetched
    kPasswordRefused = 1,             // breaks the password rules (here or at the service)
    kPasswordNotConfigured = 2,       // the machine is not set up yet
    kPasswordBackgroundFirst = 3,     // removing it needs background access turned off first
    kPasswordApprovalCancelled = 4,   // the administrator dialog was cancelled
    kPasswordNotPermitted = 5,        // the service refused the caller
    kPasswordNoLease = 6,             // no lease held, or the service was unavailable
    kPasswordStorageFailed = 7,       // the service could not write the machine record
    kPasswordChangedPulseFailed = 8,  // changed, but the pulse that fetches the new credentials failed
    kPasswordOtherFailure = 9,
};

// Asks the service, with the administrator's approval, to set the unattended password (or, for the empty
// text, remove it), then fetches the new credentials with a pulse.
int ChangePassword(const std::string& password);
// True when ChangePassword gives kPasswordChanged.
bool SetPassword(const std::string& password);
// At the login window only: has the service remember this viewer for login recovery. False without a request
// elsewhere.
bool RememberLoginPeer(const std::string& recoveryKey);
// In a user's session only: whether this viewer was admitted at the login window and must give the unattended
// password. False without a request at the login window.
bool RequiresRecoveryPassword(const std::string& recoveryKey);

// Stand-in for a lease, for tests of the callers: while installed, Active() is true and the calls above
// reach a scripted service that answers from it.
struct LeaseForTesting {
    std::string salt;  // raw bytes (at most 32), as the service hands them over
    std::string verifier;
    bool setPasswordResult = true;
    bool loginWindow = false;  // the process plays the login-window host
    bool rememberLoginPeerResult = true;
    std::vector<std::string> recoveryPeers;  // recovery keys that must give the password
};

// What the scripted service was asked so far.
struct LeaseCallsForTesting {
    int setPasswordCalls = 0;  // "set-password" and "remove-password"
    std::string lastPassword;
    std::vector<std::string> rememberedLoginPeers;
};

void StartLeaseForTesting(LeaseForTesting lease);
// Ends the lease (Active() false again) and forgets the recorded calls.
void EndLeaseForTesting();
LeaseCallsForTesting LeaseCallsSoFarForTesting();

}  // namespace vorlyn::machineclient
