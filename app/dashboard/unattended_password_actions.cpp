/*
 * Runs the unattended password sheet from opening to the reported outcome. OnPassword builds the
 * sheet for the keeper in charge and wires its check and done handler; SheetEnded then releases
 * the sheet, stores or removes the password through Store and passes the result code to Report.
 * Whether the service is installed is read once at opening and carried along, so the rules shown,
 * the check, the keeper and the messages agree even if that changes while the sheet is open.
 * Copies of the password made here are wiped once they have been used.
 */
#include "app/dashboard/unattended_password_actions.h"

#include <optional>
#include <utility>
#include <vector>

#include "app/dashboard/sheet.h"
#include "app/dashboard/unattended_password_rules.h"
#include "foundation/wipe.h"
#include "managed/machine_client.h"
#include "platform/main_queue.h"
#include "platform/ui/alert.h"

namespace vorlyn::app {

namespace {

// Gives an empty view past the end. The view points into values, so it must not outlive that
// vector.
std::string_view Field(const std::vector<std::string>& values, std::size_t index) {
    return index < values.size() ? std::string_view(values[index]) : std::string_view();
}

}  // namespace

// What the sheet's handlers need after OnPassword has returned. The actions hold the only lasting
// strong reference; handlers lock a weak one, so destroying the actions also destroys an open
// sheet.
struct UnattendedPasswordActions::Shared {
    DashboardSurface surface;
    UnattendedPasswordHooks hooks;
    platform::ui::Window& window;
    platform::MainQueue& queue;
    // The open sheet, or null. SheetEnded empties it before the password is stored.
    std::unique_ptr<VySheetController> sheet;

    void SheetEnded(VySheetController* ended, bool installed, bool ok, std::vector<std::string>& values,
                    bool remove);
    // Hands the password to the keeper `installed` names: 0 on success, else a result code.
    int Store(const std::string& password, bool installed) const;
    void Report(int result, bool removed, bool installed) const;
};

UnattendedPasswordActions::UnattendedPasswordActions(DashboardSurface surface, UnattendedPasswordHooks hooks,
                                                     platform::ui::Window& window, platform::MainQueue& queue)
    : window_(window),
      shared_(std::make_shared<Shared>(Shared{std::move(surface), std::move(hooks), window, queue, nullptr})) {}

UnattendedPasswordActions::~UnattendedPasswordActions() = default;

VySheetController* UnattendedPasswordActions::OpenSheet() const { return shared_->sheet.get(); }

void UnattendedPasswordActions::OnPassword() {
    const UnattendedPasswordHooks& hooks = shared_->hooks;
    // A hook that is not set reads as false: no password present, and the user's own keeper in
    // charge.
    const bool present = hooks.hasPassword && hooks.hasPassword();
    const bool installed = hooks.installed && hooks.installed();
    // The empty prefill list leaves both fields blank, and a stored password is never shown. The
    // remove button exists only when there is a password to remove.
    std::unique_ptr<VySheetController> sheet = VySheetController::SheetWithHeading(
        present ? "Change the unattended password" : "Set an unattended password",
        std::string("This password lets someone connect to this computer. ") +
            (installed ? "Use 12–256 bytes (at least 12 ordinary letters or numbers)." : "Use at least 8 characters."),
        {"NEW PASSWORD", "REPEAT IT"},
        {installed ? "At least 12 letters or numbers" : "At least 8 characters", "Type it again"}, {}, true, "Save",
        present ? "Remove password" : "");
    // Runs only for Save. Removing skips it, otherwise the blank fields would fail the length
    // rule.
    sheet->validate = [installed](const std::vector<std::string>& values) {
        return CheckUnattendedPassword(Field(values, 0), Field(values, 1), installed);
    };
    // Taken before the unique_ptr is moved into Shared. The done handler uses it to tell its own
    // sheet from a later one.
    VySheetController* opened = sheet.get();
    sheet->onDone = [weak = std::weak_ptr<Shared>(shared_), opened, installed](bool ok, std::vector<std::string> values,
                                                                               bool remove) {
        if (const std::shared_ptr<Shared> shared = weak.lock()) {
            shared->SheetEnded(opened, installed, ok, values, remove);
        }
        // Runs after SheetEnded, which works on these same strings by reference, and also when the
        // actions are gone or the user cancelled.
        for (std::string& value : values) common::WipeText(value);
    };
    // A sheet still open is replaced: it closes without an answer.
    shared_->sheet = std::move(sheet);
    opened->BeginOn(window_);
}

// Releases the ended sheet, then stores and reports unless the user cancelled. Removing is
// expressed as storing an empty password, the form both keepers take.
void UnattendedPasswordActions::Shared::SheetEnded(VySheetController* ended, bool installed, bool ok,
                                                   std::vector<std::string>& values, bool remove) {
    // The pointer is only compared, so a sheet that has since been replaced leaves its successor
    // alone. Moving the sheet out makes OpenSheet return null at once, while the posted closure
    // keeps the controller alive a little longer. It is held by shared_ptr because a closure
    // capturing a unique_ptr cannot be copied, as std::function requires.
    if (sheet.get() == ended) {
        // The sheet's own button is still on the stack: the controller goes on the next turn of the queue.
        queue.Post([closing = std::shared_ptr<VySheetController>(std::move(sheet))] {});
    }
    if (!ok) return;
    std::string password = remove || values.empty() ? std::string() : values[0];
    // Noted before the wipe, since the text can no longer tell a removal from a change afterwards.
    const bool removed = password.empty();
    const int result = Store(password, installed);
    common::WipeText(password);
    // Done on failure too, so the button title follows what is stored rather than what was asked
    // for.
    if (hooks.refreshPasswordLabel) hooks.refreshPasswordLabel();
    Report(result, removed, installed);
    surface.Redraw();
}

// Brings both keepers to one kind of result: the service's code passes through unchanged, and the
// user keeper's true or false becomes kPasswordChanged or kPasswordOtherFailure. A hook that is
// not set is a failure.
int UnattendedPasswordActions::Shared::Store(const std::string& password, bool installed) const {
    if (installed) return hooks.changeMachinePassword ? hooks.changeMachinePassword(password)
                                            : machineclient::kPasswordOtherFailure;
    return hooks.setUserPassword && hooks.setUserPassword(password) ? machineclient::kPasswordChanged
                                                               : machineclient::kPasswordOtherFailure;
}

void UnattendedPasswordActions::Shared::Report(int result, bool removed, bool installed) const {
    // kPasswordChangedPulseFailed also takes this path although the change was saved: it gets its
    // own alert title, and no line is added to the activity.
    if (result != machineclient::kPasswordChanged) {
        const std::string_view failure = PasswordChangeFailure(result, installed);
        surface.SetStatusLine(failure);
        platform::ui::BeginAlertSheet(
            {.message = result == machineclient::kPasswordChangedPulseFailed ? "Password change saved" : "Unattended password",
             .informativeText = std::string(failure),
             .buttons = {"OK"},
             .style = platform::ui::AlertStyle::Warning},
            window, [](int) {});
        return;
    }
    // From here the change is known to have succeeded, and removed only picks the wording.
    surface.SetStatusLine(
        removed ? "Unattended password has been reset and removed - connections now need someone to accept them here."
                : "Unattended password is SET. Incoming connections can now use it without approval on this computer.");
    if (hooks.appendActivity) {
        hooks.appendActivity(removed ? L"[*] Unattended password reset / removed." : L"[*] Unattended password set.");
    }
    const platform::ui::AlertSpec done =
        removed ? platform::ui::AlertSpec{.message = "Unattended password reset / removed",
                                          .informativeText = "The unattended password has been cleared. This "
                                                             "computer will ask someone here to approve incoming "
                                                             "connections.",
                                          .buttons = {"OK"},
                                          .style = platform::ui::AlertStyle::Informational}
                : platform::ui::AlertSpec{.message = "Unattended password is now active",
                                          .informativeText =
                                              "This computer will accept incoming connections that provide this "
                                              "password.\n\nYou can change, reset or remove it at any time from "
                                              "Settings > Access.",
                                          .buttons = {"OK"},
                                          .style = platform::ui::AlertStyle::Informational};
    platform::ui::BeginAlertSheet(done, window, [](int) {});
}

}  // namespace vorlyn::app
