/*
 * Carries out the installer's work in two halves: verify the shipped folder and run the root step
 * under pkexec, then check the installed files and start the application. Nothing is remembered
 * between calls, so ContinueSetup reads the signed manifest again and can be repeated without a
 * new installation. The cause of each failure goes to the log, while the caller receives one of a
 * few fixed texts.
 */
#include "installer/guided_install.h"

#include <fcntl.h>

#include "foundation/logger.h"
#include "installer/install_paths.h"
#include "installer/program_run.h"
#include "installer/root_step.h"
#include "installer/shipped_folder.h"
#include "managed/machine/record.h"
#include "platform/detached_process.h"
#include "platform/unique_fd.h"

namespace vorlyn::installer {

namespace {

constexpr char kPkexec[] = "/usr/bin/pkexec";

const std::shared_ptr<spdlog::logger>& GuidedInstallLog() { return common::Logger::GetCoreLogger(); }

// With `whole` the complete folder check runs, as needed before installing. Without it only the
// signed manifest is read, which is enough to compare the installed files with. The folder's
// descriptor is closed on return, so the manifest must not depend on it.
std::expected<Manifest, common::Error> OpenAndRead(const std::filesystem::path& folder, bool whole) {
    const platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return common::Fail<Manifest>(common::ErrorCode::NotFound, "the installer's folder is missing");
    return whole ? CheckShippedFolder(fd.get()) : ReadSignedManifest(fd.get());
}

}  // namespace

std::optional<std::string_view> CheckShipped(const std::filesystem::path& folder) {
    if (const auto manifest = OpenAndRead(folder, true); !manifest) {
        GuidedInstallLog()->warn("[INSTALLER] Verification failed: {}", manifest.error().message);
        return kVerificationFailedText;
    }
    return std::nullopt;
}

std::optional<std::string_view> InstallWithApproval(const std::filesystem::path& installer,
                                                    const std::filesystem::path& folder) {
    // Repeated here even if the caller has just run CheckShipped, so no approval is asked for a
    // folder that does not pass.
    if (auto failure = CheckShipped(folder)) return failure;
    // The first argument is pkexec's own argv[0]; what follows is the command line it runs as
    // root.
    const auto run = RunProgram(kPkexec, {"pkexec", installer, "--root-step", folder}, 0);
    if (!run) {
        GuidedInstallLog()->error("[INSTALLER] {}", run.error().message);
        return kCannotStartText;
    }
    // Only the root step's own success code counts. A dismissed prompt and a failed installation
    // share one text, and the exit code in the log tells them apart.
    if (run->exitCode != kRootStepInstalled) {
        // pkexec answers 126 for a dismissed prompt and 127 for a refused one; the rest is the root step's.
        GuidedInstallLog()->warn("[INSTALLER] The root step ended with {}.", run->exitCode);
        return kInstallationFailedText;
    }
    return std::nullopt;
}

std::optional<std::string_view> ContinueSetup(const std::filesystem::path& folder) {
    const auto manifest = OpenAndRead(folder, false);
    if (!manifest) {
        GuidedInstallLog()->warn("[INSTALLER] {}", manifest.error().message);
        return kNotVerifiedText;
    }
    // Comes before the start below, so an application whose files do not match the manifest is not
    // launched.
    if (auto files = CheckInstalledFiles(*manifest, InstallRoot()); !files) {
        GuidedInstallLog()->warn("[INSTALLER] {}", files.error().message);
        return kNotVerifiedText;
    }
    const std::string application = ApplicationPath();
    const auto started = platform::SpawnDetached(
        application, {application, "--setup-installation", "--accepted-terms", std::string(machine::kTerms)});
    // Success means that the process was started, not that setup has finished. The failure text
    // matters: InstallerWindow compares against it to offer a retry of the hand-over alone, and
    // treats other texts as a reason to install again.
    if (!started) {
        GuidedInstallLog()->warn("[INSTALLER] The application could not be started (error {}).", started.error());
        return kHandOverFailedText;
    }
    return std::nullopt;
}

}  // namespace vorlyn::installer
