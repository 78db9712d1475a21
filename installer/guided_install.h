#pragma once

// What the installer's window calls, each from a background thread, one at a time. Every call answers with the
// status text of its failure, or nothing when it succeeded.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vorlyn::installer {

inline constexpr std::string_view kVerificationFailedText =
    "Installer verification failed. Obtain a verified VorlYn-Remote installer before continuing.";
inline constexpr std::string_view kCannotStartText =
    "The system could not start installation. Retry from a local copy of this installer.";
inline constexpr std::string_view kInstallationFailedText =
    "Installation was cancelled or could not finish. If VorlYn-Remote is running, finish connections, turn off "
    "background hosting and quit it, then retry. Details are in /var/log/apt/term.log.";
inline constexpr std::string_view kNotVerifiedText =
    "The installed app could not be verified. Keep this installer and retry installation.";
inline constexpr std::string_view kHandOverFailedText =
    "Components are installed. Click Continue setup to resume configuration; installation is not yet complete.";

// The shipped folder holds a package whose manifest the publisher signed, and the terms and mark. Runs before
// anything asks for approval.
std::optional<std::string_view> CheckShipped(const std::filesystem::path& folder);

// Checks the folder, then runs `installer` (this program, absolute) as root through pkexec with
// "--root-step" and the folder, and waits for it.
std::optional<std::string_view> InstallWithApproval(const std::filesystem::path& installer,
                                                    const std::filesystem::path& folder);

// Checks the installed files against the folder's signed manifest, then starts the installed application as
// this user with "--setup-installation" "--accepted-terms" and the terms version.
std::optional<std::string_view> ContinueSetup(const std::filesystem::path& folder);

}  // namespace vorlyn::installer
