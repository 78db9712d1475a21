#pragma once

// The first start of an installation without the machine service: the terms of service with a
// start-at-login checkbox. Main thread only.

#include <cstddef>
#include <filesystem>
#include <optional>

namespace vorlyn::macstartup {

// User-defaults keys.
inline constexpr const char* kStartupDefaultEvaluatedKey = "StartupDefaultEvaluated";
inline constexpr const char* kFirstUseSetupPendingKey = "FirstUseSetupPending";
inline constexpr const char* kAcceptedTermsVersionKey = "AcceptedTermsVersion";

inline constexpr const char* kTermsFileName = "terms_of_service.txt";
inline constexpr std::size_t kMaxTermsBytes = 256 * 1024;

// The terms installed beside the running executable; none when that cannot be located.
std::optional<std::filesystem::path> InstalledTermsFile();

// Asks once per installation: an installation already in use, a choice already made or a managed start at
// login skip the window. False when the user quits or the terms are missing, unreadable or empty; the
// window then comes again at the next start.
bool PrepareFirstUse();
bool PrepareFirstUse(const std::optional<std::filesystem::path>& termsFile);

}  // namespace vorlyn::macstartup
