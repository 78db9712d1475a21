#pragma once

// The setup window's insides, shared by the files that build its pages, navigate between them and present its
// state. Only the window's own files include this.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/preferences.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "setup/look/setup_guide.h"
#include "setup/window/guide_texts.h"
#include "setup/window/setup_controller.h"
#include "setup/window/setup_window.h"
#include "setup/window/setup_window_views.h"

namespace vorlyn::setupwindow {

// The guided installation's preferences keys.
inline constexpr std::string_view kInstallationPendingKey = "GuidedInstallationPending";
inline constexpr std::string_view kInstallationStepKey = "GuidedInstallationStep";
inline constexpr std::string_view kInstallationTermsKey = "GuidedInstallationTermsVersion";

// The secondary text colour and the success colour of the light look the window keeps.
inline constexpr platform::ui::Color kSecondaryText{118, 122, 128};
inline constexpr platform::ui::Color kSuccess{77, 110, 56};

struct SetupWindow::Parts {
    Parts(SetupWindow& owner, SetupHooks hooks, bool installationFlow, platform::Preferences& preferences);

    // Building (setup_window_build.cpp and one file per page).
    void Build();
    void BuildHeader();
    void BuildWelcome();
    void BuildAccess();
    void BuildCompany();
    void BuildPermissions();
    void BuildReview();
    // A setup button in `parent` that runs `action`; a mutation control.
    std::unique_ptr<setup::SetupButton> Button(std::string_view title, platform::ui::Widget& parent,
                                               platform::ui::ViewRect frame, std::function<void()> action);
    // A card in `parent`, kept with `fixtures`.
    SetupCanvas& Card(platform::ui::Widget& parent, platform::ui::ViewRect frame,
                      std::vector<std::unique_ptr<platform::ui::Widget>>& fixtures);
    // A label that never changes, kept with `fixtures`.
    platform::ui::Label& Text(platform::ui::Widget& parent, std::string_view text, platform::ui::ViewRect frame,
                              double size, bool bold, std::vector<std::unique_ptr<platform::ui::Widget>>& fixtures);
    // A checkbox whose changes land in `box`; a mutation control unless `mutation` is false.
    std::unique_ptr<platform::ui::Checkbox> Box(std::string_view title, platform::ui::Widget& parent,
                                                platform::ui::ViewRect frame, bool Boxes::*box, bool mutation);

    // Navigation (setup_navigation.cpp).
    void StepShown(std::int64_t step);
    void SelectStep(std::int64_t step);
    void Back();
    void Next();
    void ChoiceChanged(bool consentChanged);
    void FinishInstallation();

    // The detail cards (permission_card.cpp, background_card.cpp).
    void ShowPermissionGuide(bool screen);
    void ShowExample();
    void ClosePermissionDetail();
    void BackgroundItems();
    void PresentPermissionCard();
    void PresentBackgroundCard();

    // The actions that need no service (setup_actions.cpp).
    void Configure();
    void Enrol();
    void Terms();
    void Install();
    void InstallFrom(const std::string& folder);
    void CheckPermission(Permission permission);

    // Presentation (setup_update.cpp): every displayed state from the controller's state, then the guide.
    void UpdatePresentation();
    void UpdateGuide(bool nextEnabled);
    platform::ui::Widget* GuideWidget(GuideTarget target);

    SetupState& State() { return controller->state(); }

    SetupWindow& owner;
    SetupHooks outer;  // the caller's hooks the window wraps
    platform::Preferences& preferences;
    std::shared_ptr<SetupController> controller;
    platform::ui::Window window{{0, 0, 1000, 720}, platform::ui::kWindowTitled | platform::ui::kWindowClosable};
    SetupWindowViews views;
    std::unique_ptr<setup::SetupGuide> guide;
    std::vector<platform::ui::Widget*> mutationControls;
    // A closed card stays until the next one closes: its button may still be running the action that closed it.
    std::unique_ptr<PermissionDetailViews> retiredPermission;
    std::unique_ptr<BackgroundDetailViews> retiredBackground;
    std::unique_ptr<platform::ui::Timer> refresh;
    std::function<void(std::function<void(bool)>)> dashboardOpener;
    std::function<void()> closed;
    bool standalone = false;
    bool built = false;
    bool storeSteps = true;  // off while the first step is shown during building
    // Gone first when the window goes (declared last).
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

}  // namespace vorlyn::setupwindow
