#pragma once

// Every view of the setup window that shows a fact or takes a click, as the window builds them. The window owns
// them; tests and the window's own code reach them through SetupWindow::Views().

#include <array>
#include <memory>
#include <vector>

#include "platform/ui/checkbox.h"
#include "platform/ui/label.h"
#include "platform/ui/secure_text_field.h"
#include "setup/look/permission_example.h"
#include "setup/look/setup_button.h"
#include "setup/look/progress_spinner.h"
#include "setup/window/setup_canvas.h"
#include "setup/window/setup_state.h"
#include "setup/window/symbol_view.h"
#include "setup/window/title_button.h"

namespace vorlyn::setupwindow {

// The card that takes the Permissions page's place for screen capture or input control.
struct PermissionDetailViews {
    std::unique_ptr<SetupCanvas> card;
    std::unique_ptr<setup::PermissionExample> example;
    std::unique_ptr<SetupCanvas> success;
    std::unique_ptr<SymbolView> checkMark;
    std::unique_ptr<platform::ui::Label> successTitle;
    std::unique_ptr<platform::ui::Label> successNext;
    std::unique_ptr<setup::SetupButton> checkButton;  // checks the permission again and says what to do
    std::unique_ptr<setup::SetupButton> exampleButton;
    std::unique_ptr<setup::SetupButton> continueButton;
    std::unique_ptr<platform::ui::Label> note;
    std::vector<std::unique_ptr<platform::ui::Widget>> fixtures;  // texts that never change
};

// The card that takes the Permissions page's place for access while the app is closed.
struct BackgroundDetailViews {
    std::unique_ptr<SetupCanvas> card;
    std::unique_ptr<SetupCanvas> choiceCard;
    std::unique_ptr<platform::ui::Label> choiceStatus;
    std::unique_ptr<platform::ui::Label> choiceHelp;
    std::unique_ptr<setup::SetupButton> accessButton;
    std::vector<std::unique_ptr<platform::ui::Widget>> fixtures;
};

struct SetupWindowViews {
    std::unique_ptr<SetupCanvas> content;
    std::array<std::unique_ptr<SetupCanvas>, kStepCount> pages;
    std::array<std::unique_ptr<TitleButton>, kStepCount> stepButtons;
    std::unique_ptr<TitleButton> laterButton;

    std::unique_ptr<platform::ui::Label> eyebrow;
    std::unique_ptr<platform::ui::Label> heading;
    std::unique_ptr<platform::ui::Label> subtitle;
    std::unique_ptr<platform::ui::Label> feedback;
    std::unique_ptr<setup::SetupButton> backButton;
    std::unique_ptr<setup::SetupButton> nextButton;
    std::unique_ptr<setup::ProgressSpinner> progress;

    // Welcome
    std::unique_ptr<platform::ui::Label> installationLabel;
    std::unique_ptr<setup::SetupButton> installButton;
    std::unique_ptr<platform::ui::Checkbox> consent;
    std::unique_ptr<setup::SetupButton> termsButton;
    // Access
    std::unique_ptr<platform::ui::Label> identityLabel;
    std::unique_ptr<platform::ui::SecureTextField> password;
    std::unique_ptr<platform::ui::SecureTextField> confirmation;
    std::unique_ptr<platform::ui::Checkbox> background;
    std::unique_ptr<platform::ui::Checkbox> keepAwake;
    std::unique_ptr<platform::ui::Checkbox> menuBarOnly;
    std::unique_ptr<setup::SetupButton> disableButton;
    // Company
    std::unique_ptr<platform::ui::Label> companyHint;
    std::unique_ptr<platform::ui::SecureTextField> deployment;
    std::unique_ptr<setup::SetupButton> registerButton;
    std::unique_ptr<setup::SetupButton> retryButton;
    std::unique_ptr<platform::ui::Label> companyLabel;
    // Permissions
    std::array<std::unique_ptr<SetupCanvas>, 3> permissionCards;
    std::array<std::unique_ptr<platform::ui::Label>, 3> permissionLabels;
    std::array<std::unique_ptr<setup::SetupButton>, 3> permissionButtons;
    std::unique_ptr<setup::SetupButton> fileAccessButton;
    std::unique_ptr<setup::SetupButton> checkButton;
    // Review
    std::unique_ptr<platform::ui::Label> summary;
    std::unique_ptr<platform::ui::Checkbox> openAfterInstallation;

    // The open detail card, at most one of the two.
    std::unique_ptr<PermissionDetailViews> permissionDetail;
    std::unique_ptr<BackgroundDetailViews> backgroundDetail;

    std::vector<std::unique_ptr<platform::ui::Widget>> fixtures;  // cards, titles and notes that never change
};

}  // namespace vorlyn::setupwindow
