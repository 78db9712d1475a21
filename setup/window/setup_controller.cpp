/*
 * Keeps the setup state consistent while steps change, and stands between that state and the
 * hooks: an empty hook falls back to a default here, so callers need not test for one.
 */
#include "setup/window/setup_controller.h"

#include <algorithm>
#include <utility>

#include "managed/control/request.h"

namespace vorlyn::setupwindow {

std::shared_ptr<SetupController> SetupController::Make(SetupHooks hooks) {
    return std::shared_ptr<SetupController>(new SetupController(std::move(hooks)));
}

SetupController::SetupController(SetupHooks hooks) : hooks_(std::move(hooks)) {}

void SetupController::ShowStep(std::int64_t step) {
    if (state_.flow.busy || step < kWelcome || step >= kStepCount) return;
    state_.flow.step = step;
    state_.flow.furthestStep = std::max(state_.flow.furthestStep, step);
    state_.feedback.clear();
    if (hooks_.stepShown) hooks_.stepShown(step);
    Changed();
}

void SetupController::ReturnToPermissions() {
    // Saved first because ShowStep raises furthestStep: from kCompany it would go up to
    // kPermissions, and the line after that call puts kCompany back. The second Changed redraws
    // with the restored value.
    const std::int64_t furthest = state_.flow.furthestStep;
    ShowStep(kPermissions);
    state_.flow.furthestStep = furthest;
    Changed();
}

int SetupController::IdentityPresence() const {
    return hooks_.identityPresence ? hooks_.identityPresence() : kNoUserIdentity;
}

machine::Reply SetupController::Send(std::string_view action, std::string_view input, bool admin) const {
    return hooks_.request ? hooks_.request(action, input, admin) : machine::Request(action, input, admin);
}

void SetupController::Changed() const {
    if (hooks_.changed) hooks_.changed();
}

}  // namespace vorlyn::setupwindow
