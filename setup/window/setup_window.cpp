// The setup window's life around its controller: building, the refresh timer, a new visit, the resume from a
// second start, and closing.

#include "setup/window/setup_window.h"

#include <chrono>

#include "setup/look/setup_fit.h"
#include "setup/window/setup_window_parts.h"

namespace vorlyn::setupwindow {

// The caller's hooks are copied into outer before the parameter is changed. The wrappers below
// call through outer; if it held the wrappers themselves, they would call each other without end.
SetupWindow::Parts::Parts(SetupWindow& owner, SetupHooks hooks, bool installationFlow,
                          platform::Preferences& preferences)
    : owner(owner), outer(hooks), preferences(preferences) {
    // A request under way keeps the controller after the window is gone: its hooks then reach nothing.
    const std::weak_ptr<int> alive = this->alive;
    // The weak pointer is tested before anything is reached through the captured this, which may
    // no longer exist.
    hooks.changed = [this, alive] {
        if (alive.expired()) return;
        // The window is redrawn before the caller's own hook runs, so that hook finds the views up
        // to date.
        if (built) UpdatePresentation();
        if (outer.changed) outer.changed();
    };
    hooks.stepShown = [this, alive](std::int64_t step) {
        if (!alive.expired()) StepShown(step);
    };
    hooks.backgroundGuide = [this, alive] {
        if (alive.expired()) return;
        BackgroundItems();
        if (outer.backgroundGuide) outer.backgroundGuide();
    };
    controller = SetupController::Make(std::move(hooks));
    // State() goes through the controller, so this has to follow its creation.
    State().flow.installationFlow = installationFlow;
}

SetupWindow::SetupWindow(SetupHooks hooks, bool installationFlow)
    : SetupWindow(std::move(hooks), installationFlow, platform::Preferences::Standard()) {}

SetupWindow::SetupWindow(SetupHooks hooks, bool installationFlow, platform::Preferences& preferences)
    : parts_(std::make_unique<Parts>(*this, std::move(hooks), installationFlow, preferences)) {
    Parts& p = *parts_;
    // Set before Build, so delegate calls can already arrive while the window is only partly
    // built; DidResize allows for that.
    p.window.SetDelegate(this);
    p.Build();
    // The first step is shown without storing it.
    p.storeSteps = false;
    p.controller->ShowStep(kWelcome);
    p.storeSteps = true;
    p.window.Center();
    setup::SetupFitWindow(p.window);
    // Comes last, when the views stand ready for whatever the answer changes.
    p.controller->Refresh();
}

// Detaches the delegate while parts_ is still whole, so that tearing down the native window cannot
// call back into this object.
SetupWindow::~SetupWindow() {
    parts_->guide->Stop();
    parts_->window.SetDelegate(nullptr);
}

void SetupWindow::PrepareForPresentation() {
    SetupState& state = parts_->State();
    if (state.flow.busy || IsVisible()) return;
    ++state.flow.statusGeneration;
    state.flow.entryRouted = state.flow.settingsMode = state.flow.restoredChoices = state.boxes.consent = false;
    state.flow.furthestStep = 0;
    parts_->views.password->Clear();
    parts_->views.confirmation->Clear();
    parts_->views.deployment->Clear();
    // storeSteps is on here, unlike during the constructor's first ShowStep.
    parts_->controller->ShowStep(kWelcome);
    parts_->controller->Refresh();
}

void SetupWindow::ShowWindow() { parts_->window.MakeKeyAndOrderFront(); }

void SetupWindow::StartRefreshing() {
    // One timer at most: a repeated call does nothing until WillClose has reset the pointer.
    if (parts_->refresh) return;
    parts_->refresh =
        std::make_unique<platform::ui::Timer>(std::chrono::seconds(1), true, [this, counted = 0]() mutable {
            // Returns before counting, so hidden and busy seconds do not advance the count. Status
            // requests normally go out on ticks 3, 6 and 9; if tick 2 is skipped, the first one
            // goes out on tick 4.
            if (!IsVisible() || parts_->State().flow.busy) return;
            parts_->controller->RefreshPermissions();
            if (++counted % 3 == 0) parts_->controller->Refresh();
        });
    parts_->refresh->Start();
}

void SetupWindow::ResumeInstallation(bool pending) {
    SetupState& state = parts_->State();
    if (state.flow.busy) return;
    state.flow.installationFlow = pending;
    // Leaving settings mode and forgetting the routing come before Refresh, so its answer meets a
    // state that has not been routed. Without a pending installation both flags stay as they are.
    if (pending) state.flow.settingsMode = state.flow.entryRouted = false;
    parts_->controller->Refresh();
    ShowWindow();
}

void SetupWindow::Finish() {
    // Without this test a busy window would reach ShouldClose and show the wait message.
    if (!parts_->State().flow.busy) parts_->window.PerformClose();
}

// The flag is kept twice: WillClose reads the one in Parts, and the one in the flow is part of the
// state passed to Present.
void SetupWindow::SetStandalone(bool standalone) {
    parts_->standalone = standalone;
    parts_->State().flow.standalone = standalone;
}
void SetupWindow::SetClosedHandler(std::function<void()> closed) { parts_->closed = std::move(closed); }
void SetupWindow::SetDashboardOpener(std::function<void(std::function<void(bool)>)> opener) {
    parts_->dashboardOpener = std::move(opener);
}
void SetupWindow::UpdatePresentation() { parts_->UpdatePresentation(); }
const SetupWindowViews& SetupWindow::Views() const { return parts_->views; }
setup::SetupGuide& SetupWindow::Guide() { return *parts_->guide; }
bool SetupWindow::IsVisible() const { return parts_->window.IsVisible(); }
SetupController& SetupWindow::Controller() { return *parts_->controller; }
platform::ui::Window& SetupWindow::NativeWindow() { return parts_->window; }

bool SetupWindow::ShouldClose(platform::ui::Window&) {
    if (!parts_->State().flow.busy) return true;
    parts_->State().feedback = "Please wait for the current operation to finish. You can close setup afterward.";
    // Writing to the state draws nothing by itself, so the message needs this call to appear.
    parts_->UpdatePresentation();
    return false;
}

void SetupWindow::WillClose(platform::ui::Window&) {
    parts_->guide->Stop();
    // Ends the ticks and also lets StartRefreshing make a new timer, with its count back at zero,
    // for the next visit.
    parts_->refresh.reset();
    parts_->views.password->Clear();
    parts_->views.confirmation->Clear();
    parts_->views.deployment->Clear();
    // Called last, once the guide, the timer and the secret fields are dealt with, because the
    // handler may end the run loop.
    if (parts_->standalone && parts_->closed) parts_->closed();
}

void SetupWindow::DidBecomeKey(platform::ui::Window&) { parts_->controller->Refresh(); }

void SetupWindow::DidResize(platform::ui::Window&) {
    // A resize can come before Build has made the guide.
    if (parts_->guide) parts_->guide->FollowRootSize();
}

}  // namespace vorlyn::setupwindow
