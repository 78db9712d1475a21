// The status refresh: "status" without administrator approval, one request at a time, its reply used only
// when no save began since it left; the first usable status of a visit restores the Access choices and
// picks the step the window opens on.

#include <algorithm>
#include <memory>
#include <thread>

#include "foundation/logger.h"
#include "managed/machine/record.h"
#include "platform/main_queue.h"
#include "setup/window/setup_controller.h"
#include "setup/window/status_reader.h"

namespace vorlyn::setupwindow {

// An unset hook counts as not allowed. Changed runs on each call, whether or not a value differs.
void SetupController::RefreshPermissions() {
    state_.facts.screenAllowed = hooks_.screenCaptureAvailable && hooks_.screenCaptureAvailable();
    state_.facts.inputAllowed = hooks_.inputInjectionAvailable && hooks_.inputInjectionAvailable();
    Changed();
}

// While busy this does nothing at all. While a request is out it still reads the permissions
// again, but sends no second request.
void SetupController::Refresh() {
    if (state_.flow.busy) return;
    RefreshPermissions();
    if (state_.flow.refreshing) return;
    state_.flow.refreshing = true;
    const std::uint64_t generation = state_.flow.statusGeneration;
    // The thread holds a shared pointer, so the controller outlives the wait for the reply. Its
    // own body only sends; the flow state changes later, when StatusArrived runs on the main
    // queue.
    std::thread([self = shared_from_this(), generation] {
        auto reply = std::make_shared<machine::Reply>(self->Send("status", {}, false));
        platform::MainQueue::Instance().Post([self, generation, reply] { self->StatusArrived(generation, *reply); });
    }).detach();
}

void SetupController::StatusArrived(std::uint64_t generation, const machine::Reply& reply) {
    state_.flow.refreshing = false;
    // The generation moved on, so the reply is dropped unread and, unless busy, asked for again.
    // The refreshing flag is cleared first, as Refresh would otherwise return before sending.
    if (generation != state_.flow.statusGeneration) {
        if (!state_.flow.busy) Refresh();
        return;
    }
    bool termsAccepted = false;
    if (ReadStatus(reply.body, state_.facts, termsAccepted)) {
        const Facts& f = state_.facts;
        if (!f.configured) state_.identityPresence = hooks_.identityPresence ? hooks_.identityPresence() : 0;
        if (!state_.flow.restoredChoices && f.serviceAvailable) {
            const bool fromUser = !f.configured && state_.identityPresence == kUserIdentity;
            // The login item answers for the service only while nothing is configured and the
            // identity is the user's own.
            state_.boxes.background = fromUser ? hooks_.startAtLogin && hooks_.startAtLogin() : f.backgroundEnabled;
            // On by default: an unconfigured service gives true whatever it reports.
            state_.boxes.keepAwake = !f.configured || f.keepAwakeEnabled;
            state_.boxes.menuBarOnly = f.menuBarOnlyEnabled;
            state_.flow.restoredChoices = true;
        }
        // Settings mode needs a configured service and accepted terms. This runs before
        // RouteEntry, which does nothing once the entry has been routed.
        if (f.serviceAvailable && state_.flow.settingsMode && !(f.configured && termsAccepted)) {
            state_.flow.settingsMode = false;
            state_.boxes.consent = false;
            state_.flow.furthestStep = kWelcome;
            ShowStep(kWelcome);
        }
        RouteEntry(termsAccepted);
    }
    RefreshPermissions();
}

void SetupController::RouteEntry(bool termsAccepted) {
    const Facts& f = state_.facts;
    // The flag is set only after this check, so a status without the service does not use up the
    // one routing.
    if (state_.flow.entryRouted || !f.serviceAvailable) return;
    state_.flow.entryRouted = true;
    const bool settled = f.configured && termsAccepted;
    if (state_.flow.installationFlow && settled) {
        state_.boxes.consent = true;
        state_.flow.furthestStep = kReview;
        const std::int64_t stored = hooks_.installationStep ? hooks_.installationStep().value_or(0) : 0;
        // A missing or zero step opens Permissions; another value outside Access to Review moves
        // to the nearer end.
        ShowStep(stored == 0 ? kPermissions : std::clamp<std::int64_t>(stored, kAccess, kReview));
    } else if (state_.flow.installationFlow && hooks_.installationTermsVersion &&
               hooks_.installationTermsVersion() == machine::kTerms) {
        state_.boxes.consent = true;
        ShowStep(kAccess);
    } else if (settled) {
        state_.flow.settingsMode = true;
        state_.boxes.consent = true;
        state_.flow.furthestStep = kReview;
        ShowStep(kAccess);
    }
    const char* mode = state_.flow.settingsMode ? "settings" : state_.flow.installationFlow ? "installation" : "setup";
    common::Logger::GetCoreLogger()->info("[SETUP] Opened in {} mode on step {}", mode, state_.flow.step + 1);
}

}  // namespace vorlyn::setupwindow
