/*
 * Connects the setup window to the user's stored identity, preferences and desktop capabilities
 * through callbacks. UserIdentityPresence answers cheaply whether there is something to migrate,
 * and UserMigrationRecord then gathers it into one record or gives up entirely. Both prefer a
 * refusal to a guess: a check that fails counts as a trace of an identity, and an unreadable part
 * cancels the whole record. Buffers that held the key or password data are wiped after use.
 */
#include "app/setup_hooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/application_start.h"
#include "app/machine_activity.h"
#include "app/user_password_file.h"
#include "managed/machine_client.h"
#include "managed/managed_host.h"
#include "net/device_identity.h"
#include "foundation/logger.h"
#include "platform/crypto/secure_memory.h"
#include "platform/detached_process.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "platform/unique_fd.h"
#include "platform/x11/x11_displays.h"
#include "platform/x11/xtest_input_injector.h"
#include "setup/first_use.h"
#include "setup/install_location.h"
#include "setup/startup_choice.h"
#include "setup/window/setup_entry.h"
#include "setup/window/setup_state.h"

namespace vorlyn::app {

namespace {

namespace fs = std::filesystem;

// Opaque to the stores: it marks reads that never ask the user.
constexpr int kSetupNonInteractive = 0;

// The per-user files whose presence without a device key means an identity that cannot be read.
constexpr std::array<std::string_view, 4> kTraceFiles = {"auth.dat", "settings.dat", "devices.dat", "history.dat"};

// Failed is kept apart from Absent so that a path that could not be examined is not taken as proof
// that nothing is there.
enum class Presence { Absent, Present, Failed };

// Uses lstat, so a symbolic link counts as present even if its target is gone. Only ENOENT means
// absent; a denied directory, for example, gives Failed.
Presence Examine(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return Presence::Present;
    return errno == ENOENT ? Presence::Absent : Presence::Failed;
}

// The salt and verifier of auth.dat as hexadecimal into `record`: true with both empty when there is no file,
// false for a file that cannot be read or trusted or whose layout is wrong.
bool ReadUnattendedVerifier(const fs::path& folder, machine::Record& record) {
    const platform::UniqueFd fd(::open((folder / "auth.dat").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // O_NOFOLLOW makes a symbolic link fail with an error other than ENOENT, so a link is refused
    // while a missing file just means no unattended password.
    if (fd.get() < 0) return errno == ENOENT;
    // One byte more than the file may hold, to see a longer one.
    std::array<std::uint8_t, kUserPasswordFileBytes + 1> buffer{};
    std::size_t length = 0;
    while (length < buffer.size()) {
        const ssize_t n = ::read(fd.get(), buffer.data() + length, buffer.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<std::size_t>(n);
    }
    struct stat info {};
    // Checks the open descriptor rather than the path, so the answer concerns the very file that
    // was read. It must be a regular file of the effective user with one hard link and no group or
    // other permission bits: mode 0600 passes, while 0640 leaves 040 and fails.
    const bool trusted = ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                         (info.st_mode & 077) == 0 && info.st_nlink == 1;
    const auto parts = ParseUserPasswordFile(std::span(buffer).first(length));
    const bool valid = trusted && parts.has_value();
    if (valid) {
        record.salt = machine::Hex({reinterpret_cast<const char*>(parts->salt.data()), parts->salt.size()});
        record.verifier = machine::Hex({reinterpret_cast<const char*>(parts->verifier.data()), parts->verifier.size()});
    }
    // Runs for accepted and refused files alike, and after the hexadecimal copies have been made.
    platform::SecureWipe(buffer);
    return valid;
}

}  // namespace

// A key in the store or a device.key file decides at once, even when traces or errors were seen
// before it. Otherwise the traces add up: a store error other than "not found" is already one, so
// a store that cannot be read with no device.key gives kUserIdentityUnreadable.
int UserIdentityPresence() {
    std::vector<std::uint8_t> key;
    const platform::SecretStatus stored = platform::DefaultSecretStore().Read(
        identity::kKeychainService, identity::kKeychainAccount, key, &kSetupNonInteractive);
    // Only the status matters here, so the key bytes are dropped at once.
    platform::SecureWipe(key);
    if (stored == platform::kSecretSuccess) return setupwindow::kUserIdentity;

    bool traces = stored != platform::kSecretItemNotFound;
    const auto folder = platform::UserFolderPath(platform::UserFolder::AppSupport);
    // Without the folder none of the per-user files can be looked for, so absence cannot be
    // claimed.
    if (!folder) return setupwindow::kUserIdentityUnreadable;
    const Presence keyFile = Examine(*folder / "device.key");
    if (keyFile == Presence::Present) return setupwindow::kUserIdentity;
    traces = traces || keyFile == Presence::Failed;
    // This marker lies in the machine's folder, not the user's. Comparing with Absent makes a
    // failed check count as a trace, and the short circuit skips further lookups once one is
    // found.
    traces = traces ||
             Examine(platform::MachineFolderPath(platform::MachineFolder::AppSupport) / "migration-required") !=
                 Presence::Absent;
    for (const std::string_view name : kTraceFiles) traces = traces || Examine(*folder / name) != Presence::Absent;
    return traces ? setupwindow::kUserIdentityUnreadable : setupwindow::kNoUserIdentity;
}

std::optional<machine::Record> UserMigrationRecord() {
    if (machineclient::Active()) return std::nullopt;
    const auto folder = platform::UserFolderPath(platform::UserFolder::AppSupport);
    if (!folder) return std::nullopt;
    const auto manager = identity::CreateDeviceIdentityManager();
    if (!manager->InitializeExistingWithAuthenticationContext(nullptr, L"").has_value()) return std::nullopt;

    machine::Record record;
    const identity::DeviceKey& key = manager->GetIdentity().device_key;
    record.key = machine::Hex({reinterpret_cast<const char*>(key.data()), key.size()});
    // Comes after the key was copied as hexadecimal; `key` must not be used below this point.
    manager->Reset();
    if (!managedhost::ExportForMachineMigration(record.enrollment, record.blocked)) return std::nullopt;
    platform::Preferences& preferences = platform::Preferences::Standard();
    // Acceptance of any other terms version is not carried over; the field keeps its default and
    // the migration goes on.
    if (preferences.GetString(macstartup::kAcceptedTermsVersionKey) == machine::kTerms) record.terms = machine::kTerms;
    record.background = preferences.GetBool(macstartup::kStartAtLoginKey).value_or(false);
    // A password file that exists but is refused cancels the migration, rather than silently
    // dropping the user's password. A missing file does not.
    if (!ReadUnattendedVerifier(*folder, record)) return std::nullopt;

    // What the service will read: the record must survive its own encoding.
    std::string encoded = machine::Encode(record);
    // The caller receives this decoded copy and not `record`, so a record that does not decode
    // ends as no record.
    auto decoded = machine::Decode(encoded);
    platform::SecureWipe(encoded.data(), encoded.size());
    return decoded;
}

// Every field of `window` has to be filled before it is moved into InstallHooks at the end.
void InstallSetupHooks() {
    setupwindow::SetupHooks window;
    window.identityPresence = UserIdentityPresence;
    window.migrationRecord = UserMigrationRecord;
    // Reads the preference at each call, so a choice changed after installation of the hooks is
    // seen; an unset one counts as false.
    window.startAtLogin = [] {
        return platform::Preferences::Standard().GetBool(macstartup::kStartAtLoginKey).value_or(false);
    };
    window.screenCaptureAvailable = platform::ScreenCaptureAvailable;
    // Remote input needs synthetic input (XTest) on this desktop; there is no per-application grant to ask for.
    window.inputInjectionAvailable = [] { return platform::OpenXTestInputInjector()->Trusted(); };
    window.installationStep = macsetup::StoredInstallationStep;
    window.installationTermsVersion = macsetup::StoredInstallationTerms;
    window.stepShown = macsetup::StoreInstallationStep;
    window.activityCount = MachineActivityCount;
    macsetup::InstallHooks({
        .window = std::move(window),
        .startUi = StartApplicationUi,
        // A normal start of this executable: it opens the dashboard, or hands over to the copy already running.
        .dashboardOpener =
            [](std::function<void(bool)> reply) {
                const auto executable = installer::RunningExecutable();
                // An unknown executable path skips the spawn and is reported like a failed one.
                // Success means that the process was started, not that its dashboard is already
                // showing.
                const bool opened = executable && platform::SpawnDetached(executable->string(), {executable->string()});
                if (!opened) {
                    common::Logger::GetCoreLogger()->error(
                        "[SETUP] The application could not be started after the installation.");
                }
                reply(opened);
            },
    });
}

}  // namespace vorlyn::app
