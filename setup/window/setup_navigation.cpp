// Moving between the steps: the rail's step list, Back, the main button, the check boxes, and what every shown
// step does to the guide, an open detail card and the guided installation's stored step.

#include <algorithm>

#include "foundation/logger.h"
#include "managed/machine/record.h"
#include "setup/window/setup_window_parts.h"

namespace vorlyn::setupwindow {

void SetupWindow::Parts::StepShown(std::int64_t step) {
    common::Logger::GetCoreLogger()->info("[SETUP] Step {} of {} shown", step + 1, kStepCount);
    guide->Stop();
    ClosePermissionDetail();
    // Cleared with the step that is shown, so code that wants this flag set must set it after the
    // step has been shown.
    State().flow.returnToBackgroundGuide = false;
    if (State().flow.installationFlow && storeSteps && !preferences.SetInt(kInstallationStepKey, step)) {
        common::Logger::GetCoreLogger()->warn("[SETUP] The installation step could not be stored");
    }
    if (outer.stepShown) outer.stepShown(step);
}

void SetupWindow::Parts::SelectStep(std::int64_t step) {
    Flow& flow = State().flow;
    if (flow.busy) return;
    if (flow.settingsMode) {
        // Settings mode has no progress to guard: furthestStep is not consulted, and Welcome
        // cannot be selected.
        if (step > kWelcome) controller->ShowStep(step);
        return;
    }
    if (step == kPermissions && flow.furthestStep <= kCompany) {
        // A look at the permissions does not count as progress.
        const std::int64_t furthest = flow.furthestStep;
        // ShowStep raises furthestStep to kPermissions and redraws, so the old value is put back
        // and the page drawn again. Without this, a look from kAccess would unlock kCompany too.
        controller->ShowStep(kPermissions);
        flow.furthestStep = furthest;
        UpdatePresentation();
        return;
    }
    if (step <= flow.furthestStep) controller->ShowStep(step);
}

void SetupWindow::Parts::Back() {
    const Flow& flow = State().flow;
    if (flow.permissionDetailKind != kNoDetail) return controller->ReturnToPermissions();
    // On Permissions with furthestStep still at kCompany or lower, the person is just looking, so
    // Back returns to the step they had reached.
    if (flow.step == kPermissions && flow.furthestStep <= kCompany) return controller->ShowStep(flow.furthestStep);
    controller->ShowStep(flow.step - 1);
}

void SetupWindow::Parts::Next() {
    const SetupState& s = State();
    const Flow& flow = s.flow;
    const Facts& f = s.facts;
    if (flow.busy) return;
    guide->Stop();
    if (flow.permissionDetailKind == kBackgroundDetail) return controller->ReturnToPermissions();
    if (flow.permissionDetailKind == kScreenDetail || flow.permissionDetailKind == kInputDetail) {
        // The button waits for the permission on the open card, then leads to the one still
        // lacking: on the screen card with input not granted, the input guide opens. With both
        // granted, a first run goes on to Review, or back to furthestStep if that is kCompany or
        // lower.
        const bool granted = flow.permissionDetailKind == kScreenDetail ? f.screenAllowed : f.inputAllowed;
        if (!granted) return;
        if (!f.screenAllowed) return ShowPermissionGuide(true);
        if (!f.inputAllowed) return ShowPermissionGuide(false);
        if (flow.settingsMode) return controller->ReturnToPermissions();
        return controller->ShowStep(flow.furthestStep <= kCompany ? flow.furthestStep : kReview);
    }
    if (flow.settingsMode) {
        if (flow.step == kAccess) return Configure();
        return owner.Finish();
    }
    switch (flow.step) {
        case kWelcome:
            if (f.serviceAvailable && s.boxes.consent) controller->ShowStep(kAccess);
            return;
        case kAccess: return Configure();
        case kCompany:
            // The code is never kept in the field once the person moves on.
            views.deployment->Clear();
            return controller->ShowStep(kPermissions);
        case kPermissions:
            if (flow.furthestStep <= kCompany) return controller->ShowStep(flow.furthestStep);
            if (f.screenAllowed && f.inputAllowed) controller->ShowStep(kReview);
            return;
        case kReview:
            if (!flow.installationFlow) return owner.Finish();
            return FinishInstallation();
        default: return;
    }
}

void SetupWindow::Parts::FinishInstallation() {
    const Facts& f = State().facts;
    // The host has to run only if background access is on: with it off, a stopped host passes;
    // with it on, a stopped host makes this false and the button does nothing.
    const bool ready = f.serviceAvailable && f.configured && f.screenAllowed && f.inputAllowed && !f.accessBlocked &&
                       (!f.backgroundEnabled || f.hostRunning);
    if (!ready) return;
    // Removed before the dashboard is tried, so a failed opening does not by itself leave the
    // installation pending. installationFlow stays set in memory, which lets the main button come
    // back here for another try.
    for (const std::string_view key : {kInstallationPendingKey, kInstallationStepKey, kInstallationTermsKey}) {
        if (!preferences.Remove(key)) common::Logger::GetCoreLogger()->warn("[SETUP] {} could not be removed", key);
    }
    if (!State().boxes.openAfterInstallation) return owner.Finish();
    // Busy holds off Next and SelectStep until the opener answers, so an opener has to call back
    // on failure as well.
    State().flow.busy = true;
    UpdatePresentation();
    const auto opened = [this](bool success) {
        State().flow.busy = false;
        UpdatePresentation();
        if (success) return owner.Finish();
        State().feedback = "Installation is complete. Click Finish and open to try again.";
        UpdatePresentation();
    };
    if (dashboardOpener) {
        dashboardOpener(opened);
    } else {
        opened(false);
    }
}

void SetupWindow::Parts::ChoiceChanged(bool consentChanged) {
    guide->Stop();
    if (consentChanged && State().flow.installationFlow) {
        // The box must already hold its new value here. Clearing it removes the stored terms, so a
        // withdrawn consent is not kept.
        const bool stored = State().boxes.consent ? preferences.SetString(kInstallationTermsKey, machine::kTerms)
                                                  : preferences.Remove(kInstallationTermsKey);
        if (!stored) common::Logger::GetCoreLogger()->warn("[SETUP] The accepted terms could not be stored");
    }
    UpdatePresentation();
}

}  // namespace vorlyn::setupwindow
