#pragma once

// Everything the setup window displays, computed afresh from its state on every change: the window keeps no
// display state of its own.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "setup/window/setup_state.h"

namespace vorlyn::setupwindow {

enum class RailTone { Current, Reachable, Unreachable };

struct RailEntry {
    std::string title;
    std::string accessibilityLabel;
    bool enabled = false;
    bool hidden = false;
    int y = 0;  // top of the entry's row on the rail
    RailTone tone = RailTone::Unreachable;
};

struct PermissionCard {
    std::string status;
    bool success = false;  // the status in the success colour, else the secondary one
    std::string button;
};

inline constexpr std::size_t kScreenCard = 0;
inline constexpr std::size_t kInputCard = 1;
inline constexpr std::size_t kBackgroundCard = 2;

struct Presentation {
    bool mutationControlsEnabled = false;
    std::string windowTitle;
    std::string modeLabel;
    std::array<RailEntry, kStepCount> rail;
    std::string laterTitle;
    bool laterEnabled = false;
    bool backHidden = false;
    bool backEnabled = false;
    std::string nextTitle;
    bool nextEnabled = false;
    std::string eyebrow;
    std::string heading;
    std::string subtitle;
    std::string passwordPlaceholder;
    bool spinning = false;
    std::string installationText;
    std::string installTitle;
    bool installHidden = false;
    bool openAfterInstallationHidden = true;
    std::string identityText;
    bool disableHidden = true;
    bool disableEnabled = false;
    bool companyControlsEnabled = false;  // the deployment field, register and retry
    std::string companyHint;
    std::string companyLabel;
    std::array<PermissionCard, 3> permissionCards;
    std::string summary;
};

// The background choice and its password are saved and in force.
bool BackgroundChoiceSaved(const Facts& facts);
std::string_view BackgroundStatusText(const Facts& facts);
// The title of a permission detail's continue button.
std::string_view PermissionNextTitle(const SetupState& state);
// A 9-character device ID in three groups; "Not assigned yet" for none; anything else unchanged.
std::string GroupedId(std::string_view id);

// The rail's name of `step` for the current mode (empty for Welcome in settings mode).
std::string_view RailName(const Flow& flow, std::int64_t step);

Presentation Present(const SetupState& state);

}  // namespace vorlyn::setupwindow
