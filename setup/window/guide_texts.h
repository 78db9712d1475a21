#pragma once

// What the on-screen guide says for every state of the setup window, and which control it names.

#include <string_view>

#include "setup/window/setup_state.h"

namespace vorlyn::setupwindow {

enum class GuideTarget {
    None,
    InstallButton,
    Consent,
    NextButton,
    Password,
    Deployment,
    ScreenCardButton,
    InputCardButton,
    PermissionCheckButton,     // the detail card's "Check again"
    PermissionContinueButton,  // the detail card's continue button
    ExampleSwitch,             // the switch in the card's picture
    BackgroundAccessButton,
    RailAccess,
    RailPermissions,
};

struct GuideTexts {
    std::string_view heading = "Let’s do this together.";
    std::string_view detail = "A little help, one step at a time.";
    std::string_view task;
    std::string_view instruction;
    GuideTarget target = GuideTarget::None;
};

// `nextEnabled` is the main button's state as the presentation has just set it.
GuideTexts GuideFor(const SetupState& state, bool nextEnabled);

}  // namespace vorlyn::setupwindow
