#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mutex.h"

namespace vorlyn::sessionauth {

// The unattended-password verifier as stored in auth.dat or handed over with the service's lease.
struct StoredAuth {
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> verifier;
    bool usable = false;  // UnattendedAuthManager::IsUsableVerifier of the two
};

// Serialises loading and writing of the stored verifier across the dashboard, configuration and
// session authorisation.
vorlyn::Mutex& AuthMutex();

// From the lease while one is active, else from auth.dat; empty when there is none or it is
// malformed. The caller holds AuthMutex().
StoredAuth LoadStored() VORLYN_REQUIRES(AuthMutex());

// Whether a usable verifier is stored.
bool HasUnattendedPassword();
// Sets the password, or clears it for the empty text. With a lease the service keeps it and
// nothing is written here.
bool SetUnattendedPassword(const std::string& password);

// The process-wide temporary access code: six digits, made on first use.
std::string GetTemporaryAccessCode();
void RegenerateTemporaryAccessCode();
// Tests only: makes `code` the temporary access code, so that a rendered window shows the same code every time.
void SetTemporaryAccessCodeForTesting(std::string code);
// Ignores '-', white space and letter case. Does not consume the code.
bool VerifyTemporaryAccessCode(const std::string& candidate);
// Verifies and, on a match, replaces the code in one step, so two connections presenting the
// same code at once cannot both be let in.
bool ConsumeTemporaryAccessCode(const std::string& candidate);

}  // namespace vorlyn::sessionauth
