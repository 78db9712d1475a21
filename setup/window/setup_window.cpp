// The setup window's life around its controller. The pages are drawn by the window's views.

#include "setup/window/setup_window.h"

#include <chrono>

#include "platform/ui/timer.h"

namespace vorlyn::setupwindow {

struct SetupWindow::Parts {
    std::shared_ptr<SetupController> controller;
    platform::ui::Window window{{0, 0, 980, 640}, platform::ui::kWindowTitled | platform::ui::kWindowClosable};
    std::unique_ptr<platform::ui::Timer> refresh;
    bool standalone = false;
    std::function<void()> closed;
};

SetupWindow::SetupWindow(SetupHooks hooks, bool installationFlow) : parts_(std::make_unique<Parts>()) {
    parts_->controller = SetupController::Make(std::move(hooks));
    parts_->controller->state().flow.installationFlow = installationFlow;
    parts_->window.SetTitle("VorlYn-Remote Setup");
    parts_->window.SetDelegate(this);
}

SetupWindow::~SetupWindow() { parts_->window.SetDelegate(nullptr); }

void SetupWindow::PrepareForPresentation() {
    SetupState& state = parts_->controller->state();
    if (state.flow.busy || IsVisible()) return;
    ++state.flow.statusGeneration;
    state.flow.entryRouted = state.flow.settingsMode = state.flow.restoredChoices = state.boxes.consent = false;
    state.flow.furthestStep = 0;
    parts_->controller->ShowStep(0);
    parts_->controller->Refresh();
}

void SetupWindow::ShowWindow() { parts_->window.MakeKeyAndOrderFront(); }

void SetupWindow::StartRefreshing() {
    if (parts_->refresh) return;
    parts_->refresh = std::make_unique<platform::ui::Timer>(std::chrono::seconds(1), true, [this, counted = 0]() mutable {
        if (!IsVisible() || parts_->controller->state().flow.busy) return;
        parts_->controller->RefreshPermissions();
        if (++counted % 3 == 0) parts_->controller->Refresh();
    });
    parts_->refresh->Start();
}

void SetupWindow::ResumeInstallation(bool pending) {
    SetupState& state = parts_->controller->state();
    if (state.flow.busy) return;
    state.flow.installationFlow = pending;
    if (pending) state.flow.settingsMode = state.flow.entryRouted = false;
    parts_->controller->Refresh();
    ShowWindow();
}

void SetupWindow::Finish() {
    if (!parts_->controller->state().flow.busy) parts_->window.PerformClose();
}

void SetupWindow::SetStandalone(bool standalone) {
    parts_->standalone = standalone;
    parts_->controller->state().flow.standalone = standalone;
}
void SetupWindow::SetClosedHandler(std::function<void()> closed) { parts_->closed = std::move(closed); }
bool SetupWindow::IsVisible() const { return parts_->window.IsVisible(); }
SetupController& SetupWindow::Controller() { return *parts_->controller; }
platform::ui::Window& SetupWindow::NativeWindow() { return parts_->window; }

bool SetupWindow::ShouldClose(platform::ui::Window&) {
    if (!parts_->controller->state().flow.busy) return true;
    parts_->controller->state().feedback =
        "Please wait for the current operation to finish. You can close setup afterward.";
    return false;
}

void SetupWindow::WillClose(platform::ui::Window&) {
    parts_->refresh.reset();
    if (parts_->standalone && parts_->closed) parts_->closed();
}

}  // namespace vorlyn::setupwindow
