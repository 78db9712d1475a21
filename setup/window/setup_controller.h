#pragma once

// The setup window's controller without its drawing: the state, navigation between the steps, the saves
// through the machine service and the status refresh. Everything runs on the main thread; requests to the
// service run on a thread of their own and post one block back to the main queue, holding the controller.
// After every change the controller calls `changed`, and the window redraws from Present(state()).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "managed/control/envelope.h"
#include "managed/machine/record.h"
#include "setup/window/setup_state.h"

namespace vorlyn::setupwindow {

// What the controller needs from the machine, the desktop and the window. Empty functions answer as the
// comment says.
struct SetupHooks {
    // One request to the service (machine::Request when empty); `admin` asks for administrator approval.
    std::function<machine::Reply(std::string_view action, std::string_view input, bool admin)> request;
    // The per-user identity check (kNoUserIdentity when empty); called on the save's thread too.
    std::function<int()> identityPresence;
    // The per-user installation as a machine record for "migrate" (none when empty); on the save's thread.
    std::function<std::optional<machine::Record>()> migrationRecord;
    // The per-user start-at-login choice (false when empty).
    std::function<bool()> startAtLogin;
    // Removes the per-user start-at-login entry (installer::RunUninstall when empty).
    std::function<std::expected<void, std::string>()> removeStartAtLogin;
    // Screen capture of this display works; input can be injected (false when empty).
    std::function<bool()> screenCaptureAvailable;
    std::function<bool()> inputInjectionAvailable;
    // The guided installation's stored step ("GuidedInstallationStep") and accepted terms version.
    std::function<std::optional<std::int64_t>()> installationStep;
    std::function<std::string()> installationTermsVersion;
    // A step was shown (the window stores it during a guided installation).
    std::function<void(std::int64_t step)> stepShown;
    // After an Access save that came from the background-access guide: open that guide again.
    std::function<void()> backgroundGuide;
    // Something displayed may have changed.
    std::function<void()> changed;
    // Live remote sessions and calls on this machine (none when empty): installing waits until they have ended.
    std::function<std::uint64_t()> activityCount;
    // Starts a program detached from this process (platform::SpawnDetached when empty).
    std::function<std::expected<void, int>(const std::string& path, const std::vector<std::string>& argv)> launch;
};

enum class Permission { Screen, Input, Files };

class SetupController : public std::enable_shared_from_this<SetupController> {
public:
    static std::shared_ptr<SetupController> Make(SetupHooks hooks);

    SetupState& state() { return state_; }
    const SetupState& state() const { return state_; }

    // Navigation used by the saves and the refresh: shows a step (nothing for one outside 0..4 or while busy),
    // raising furthestStep and emptying the status line; back to Permissions without counting it as progress.
    void ShowStep(std::int64_t step);
    void ReturnToPermissions();

    // The Access save. The two fields are the typed password and its confirmation: on a check that fails
    // they keep their text, once the save leaves both are wiped and empty.
    void Configure(std::string& password, std::string& confirmation);
    // The deployment code as typed; wiped and emptied once sent or refused by the registration checks.
    void Enrol(std::string& deployment);
    void Retry();
    void Disable();
    // Sends one save (`input` is wiped once sent); nothing while busy.
    void Perform(std::string action, std::string input);

    // Checks one permission again and says on the status line what, if anything, the person must do.
    void ExplainPermission(Permission permission);
    // "Go to Access settings" on the background-access guide: back to the Access step, returning to the guide
    // after the save; to Welcome while the terms are not accepted yet.
    void BackgroundAccess();

    // Asks the service for its status (one at a time, nothing while busy) and checks the permissions.
    void Refresh();
    void RefreshPermissions();

private:
    explicit SetupController(SetupHooks hooks);

    int IdentityPresence() const;
    machine::Reply Send(std::string_view action, std::string_view input, bool admin) const;
    // On the save's thread: reads nothing of the state, only the hooks.
    machine::Reply SaveWork(const std::string& action, const std::string& input, bool firstSave, bool migrateFirst,
                            bool& migrated) const;
    machine::Reply Migrate(const std::string& action, const std::string& input, bool& migrated) const;
    void Saved(const std::string& action, const machine::Reply& reply, bool migrated);
    void StatusArrived(std::uint64_t generation, const machine::Reply& reply);
    void RouteEntry(bool termsAccepted);
    void Changed() const;

    SetupHooks hooks_;
    SetupState state_;
};

}  // namespace vorlyn::setupwindow
