// The saves: every change of the machine-wide state is one request to the service with administrator
// approval, sent off the main thread, its reply explained on the status line.

#include <memory>
#include <thread>
#include <utility>

#include "foundation/json.h"
#include "foundation/logger.h"
#include "managed/control/reply_codes.h"
#include "managed/control/wipe.h"
#include "managed/enrollment/state.h"
#include "managed/machine/password_rule.h"
#include "platform/main_queue.h"
#include "setup/install_location.h"
#include "setup/window/configure_input.h"
#include "setup/window/explain.h"
#include "setup/window/setup_controller.h"

namespace vorlyn::setupwindow {
namespace {

// The "background" member of a configure input (false when it cannot be read).
bool BackgroundRequested(const std::string& input, bool& hasPassword) {
    // Set before parsing, so input that cannot be read leaves a definite answer for the caller.
    hasPassword = false;
    try {
        json::Reader reader;
        reader.data = input.data();
        reader.size = input.size();
        json::Json value = reader.Read();
        // std::get throws when the top level is not an object, which the catch below turns into
        // false.
        const json::Object& members = std::get<json::Object>(value);
        hasPassword = members.contains("password");
        const auto background = members.find("background");
        const bool on = background != members.end() && std::holds_alternative<bool>(background->second) &&
                        std::get<bool>(background->second);
        // The parsed tree can hold the password, so it is wiped too. The result is computed before
        // this, because background points into the tree.
        machine::WipeJson(value);
        return on;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void SetupController::Configure(std::string& password, std::string& confirmation) {
    if (state_.flow.busy) return;
    const Facts& f = state_.facts;
    const auto refuse = [this](std::string text) {
        state_.feedback = std::move(text);
        Changed();
    };
    if (!f.serviceAvailable) return refuse("Install the managed components first, then reopen setup.");
    if (!state_.boxes.consent) return refuse("Read and accept the terms on the Welcome step first.");
    const bool firstSave = !f.configured;
    // A configured computer counts as having an identity, so the presence is looked up only before
    // the first save.
    const int presence = f.configured ? kUserIdentity : IdentityPresence();
    if (firstSave) state_.identityPresence = presence;
    // An identity that exists but cannot be read stops the first save, so that it is not passed
    // over as if there were none.
    if (firstSave && presence == kUserIdentityUnreadable) {
        return refuse(Explain({machine::kReplyConfiguration, kExistingIdentityUnavailableBody}));
    }
    if (password != confirmation) {
        return refuse("The passwords do not match. Enter the same password in both fields.");
    }
    // An empty password passes on purpose: it means no new password, and the next check decides
    // whether one is needed.
    if (!password.empty() && !machine::ValidPassword(password)) {
        return refuse("Use a password between 12 and 256 bytes (at least 12 ordinary characters).");
    }
    // Background access needs a password from somewhere: typed now, saved earlier, or carried by
    // an existing identity. The last is only assumed here; Migrate looks into the record and
    // refuses if it has none.
    if (state_.boxes.background && password.empty() && !f.unattendedConfigured &&
        !(firstSave && presence == kUserIdentity)) {
        return refuse("Set an unattended password before enabling background access.");
    }
    std::string input = ConfigureInput(state_.boxes, firstSave && presence == kNoUserIdentity, password);
    // Wiped after ConfigureInput has built the request and before clear(), which only resets the
    // length and would leave the characters in memory.
    machine::WipeText(password);
    machine::WipeText(confirmation);
    password.clear();
    confirmation.clear();
    Perform("configure", std::move(input));
}

// A code is erased when registration is unavailable, but stays with the caller when the settings
// are unsaved or the code is malformed, so it need not be pasted again.
void SetupController::Enrol(std::string& deployment) {
    if (state_.flow.busy) return;
    if (!state_.facts.registrationEnabled) {
        machine::WipeText(deployment);
        deployment.clear();
        state_.feedback =
            "Company registration is not available in this test build. No deployment code was submitted.";
    } else if (!state_.facts.configured) {
        state_.feedback = "Save this computer’s access settings first.";
    } else if (!enrollment::ValidSecret(deployment)) {
        state_.feedback = "Paste the complete deployment code supplied by your administrator.";
    } else {
        std::string code = std::move(deployment);
        // A moved-from string has no guaranteed content; clearing it gives the caller the empty
        // string that tells it to clear the field.
        deployment.clear();
        return Perform("enrol", std::move(code));
    }
    Changed();
}

void SetupController::Retry() {
    if (!state_.flow.busy && state_.facts.registrationEnabled) Perform("retry", {});
}

void SetupController::Disable() {
    if (!state_.flow.busy) Perform("disable", {});
}

void SetupController::Perform(std::string action, std::string input) {
    // Decided here, before the worker starts, and handed to it by value, so the worker does not
    // read state_.facts for it.
    const bool firstSave = action == "configure" && !state_.facts.configured;
    const bool migrateFirst = firstSave && IdentityPresence() == kUserIdentity;
    if (state_.flow.busy) {
        // Perform owns the input, which may hold a secret, so it is wiped even when nothing is
        // sent.
        machine::WipeText(input);
        return;
    }
    // Set before the thread starts: from here on further actions are turned away until Saved
    // clears it.
    state_.flow.busy = true;
    ++state_.flow.statusGeneration;
    state_.feedback = "Saving your choices… The system may ask for administrator approval.";
    Changed();
    common::Logger::GetCoreLogger()->info("[SETUP] Sending \"{}\" to the machine service", action);
    // The detached thread holds a shared pointer to the controller, which keeps it alive until the
    // reply has been handled, even if the window has let go of it.
    std::thread([self = shared_from_this(), action = std::move(action), input = std::move(input),
                 firstSave, migrateFirst]() mutable {
        bool migrated = false;
        auto reply = std::make_shared<machine::Reply>(self->SaveWork(action, input, firstSave, migrateFirst, migrated));
        machine::WipeText(input);
        // state_ is changed on the main queue, so the worker only posts the result there.
        platform::MainQueue::Instance().Post([self, action, reply, migrated] { self->Saved(action, *reply, migrated); });
    }).detach();
}

machine::Reply SetupController::SaveWork(const std::string& action, const std::string& input, bool firstSave,
                                         bool migrateFirst, bool& migrated) const {
    if (firstSave && migrateFirst) return Migrate(action, input, migrated);
    // The presence is read again because it may have changed since Perform looked. If there was no
    // identity then and one is found now, the save stops instead of configuring past it.
    if (firstSave && IdentityPresence() != kNoUserIdentity) {
        return {machine::kReplyConfiguration, kIdentityStateChangedBody};
    }
    return Send(action, input, true);
}

// Sends two requests in order: the existing identity first, then the choices. If the second fails,
// migrated stays true, because the identity has already moved.
machine::Reply SetupController::Migrate(const std::string& action, const std::string& input, bool& migrated) const {
    std::optional<machine::Record> record = hooks_.migrationRecord ? hooks_.migrationRecord() : std::nullopt;
    if (!record) return {machine::kReplyConfiguration, kExistingIdentityUnavailableBody};
    bool hasPassword = false;
    // Checked before anything is sent: background on, no typed password and an empty verifier in
    // the record would leave unattended access without a password.
    if (BackgroundRequested(input, hasPassword) && !hasPassword && record->verifier.empty()) {
        return {machine::kReplyUsage, kPasswordRequiredBody};
    }
    std::string encoded = machine::Encode(*record);
    machine::Reply moved = Send("migrate", encoded, true);
    machine::WipeText(encoded);
    // A failed move ends here, so the choices are not applied without the identity.
    if (moved.code != machine::kReplyOk) return moved;
    migrated = true;
    return Send(action, input, true);
}

void SetupController::Saved(const std::string& action, const machine::Reply& reply, bool migrated) {
    state_.flow.busy = false;
    const bool succeeded = Succeeded(reply);
    state_.feedback = Explain(reply);
    common::Logger::GetCoreLogger()->info("[SETUP] \"{}\" answered {}", action, reply.code);
    // Runs even if the configure request after a migration failed, since the identity has moved by
    // then. A start entry that cannot be removed replaces the explained reply with what to do by
    // hand.
    if (migrated || (action == "migrate" && reply.code == machine::kReplyOk)) {
        if (action == "migrate") state_.flow.restoredChoices = false;
        const auto removed = hooks_.removeStartAtLogin ? hooks_.removeStartAtLogin() : installer::RunUninstall();
        if (!removed) {
            common::Logger::GetCoreLogger()->warn("[SETUP] The per-user start at login stays: {}", removed.error());
            state_.feedback =
                "Your ID is preserved. Remove the old VorlYn-Remote entry from your desktop's startup applications "
                "before testing background access Off.";
        }
    }
    if (action == "disable" && succeeded) state_.boxes.background = false;
    // Only a save made from the Access step moves the person on: back to the permission guide,
    // ahead to Company, or nowhere in settings mode.
    if (action == "configure" && succeeded && state_.flow.step == kAccess) {
        if (state_.flow.returnToBackgroundGuide) {
            ReturnToPermissions();
            if (hooks_.backgroundGuide) hooks_.backgroundGuide();
            // The guide has no system switch to send the person to on this desktop.
            state_.feedback = "Your access choices are saved.";
        } else if (!state_.flow.settingsMode) {
            // Held aside during the step change and put back, so the reply's explanation is what
            // shows on the Company step.
            std::string explained = std::move(state_.feedback);
            ShowStep(kCompany);
            state_.feedback = std::move(explained);
        } else {
            state_.feedback = "Access settings saved.";
        }
    }
    Changed();
    Refresh();
}

}  // namespace vorlyn::setupwindow
