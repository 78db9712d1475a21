/*
 * Turns the setup state into every text, flag and position the window shows, with no side effects,
 * so the same state gives the same result. Present() is the entry point: it starts from an empty
 * Presentation and fills it from the flow, the facts and the checkboxes, with small helpers
 * choosing single texts. General values are set first and special cases then overwrite them:
 * settings mode, the Welcome step once the components are there, and finally the installation
 * flow. Moving a block therefore changes which text or enabled flag wins.
 */
#include "setup/window/presentation.h"

#include <string>

namespace vorlyn::setupwindow {
namespace {

// The first three members are the rail names of one step in the three modes, of which RailName
// picks one. The views point at string literals, so they stay valid for the whole run.
struct StepTexts {
    std::string_view firstSetup, installation, settings, heading, subtitle;
};

// A row's position is its step number, so the rows must keep the order of the step constants.
// Welcome has no settings name because settings mode hides its rail entry. Heading and subtitle
// are defaults that Present may replace.
constexpr std::array<StepTexts, kStepCount> kSteps{{
    {"Welcome", "Install", "", "Welcome to VorlYn-Remote",
     "We’ll guide you through setting up this computer for remote support."},
    {"Access", "Access", "Access", "Choose how to connect",
     "Keep your device ID and choose whether trusted technicians can connect unattended."},
    {"Company", "Company", "Company", "Connect to your company",
     "Have a deployment code? Your administrator uses it to assign this computer to the right customer."},
    {"Permissions", "Permissions", "Permissions", "Allow screen and control",
     "You stay in control. Each card says what this desktop needs and checks it for you."},
    {"Review", "Finish", "Status", "Review your setup",
     "These checks show your settings. A real connection confirms that remote access works."},
}};

// Must pass before a step is cast to size_t as an index: -1 would turn into a huge number.
bool ValidStep(std::int64_t step) { return step >= 0 && step < kStepCount; }

// A stopped host counts against readiness only when background access is on: with it off, a
// configured, permitted and unblocked computer is ready without a running host.
bool InstallationReady(const Facts& f) {
    return f.serviceAvailable && f.configured && f.screenAllowed && f.inputAllowed && !f.accessBlocked &&
           (!f.backgroundEnabled || f.hostRunning);
}

std::string_view NextTitle(const SetupState& s) {
    const Flow& flow = s.flow;
    // Busy comes first, so a running save hides the step's own title in every mode.
    if (flow.busy) return "Working…";
    if (flow.settingsMode) return flow.step == kAccess ? "Save changes" : "Done";
    switch (flow.step) {
        case kAccess: return "Save and continue";
        // Any registration value other than exactly "registered" offers the skip, including values
        // this code does not know.
        case kCompany: return s.facts.registration != "registered" ? "Skip for now" : "Continue";
        // Permissions can be opened from the rail before the earlier steps are done. furthestStep
        // is then still below it, and the button leads back instead of on to Review.
        case kPermissions: return flow.furthestStep < kPermissions ? "Return to setup" : "Review setup";
        case kReview: return "Done";
        default: return "Continue";
    }
}

// Used only until the computer is configured; after that Present shows the device ID itself. Any
// presence other than the two named ones counts as needing attention.
std::string_view IdentityText(const SetupState& s) {
    switch (s.identityPresence) {
        case kNoUserIdentity: return "Assigned automatically when you save";
        case kUserIdentity: return "Existing ID will be kept";
        default: return "Existing ID needs attention";
    }
}

std::string_view CompanyHint(const Facts& f) {
    // The block is tested first, so it is explained even where registration is enabled.
    if (f.accessBlocked) return "Access has been blocked by your administrator. Contact them to restore access.";
    if (f.registrationEnabled) {
        return "Registration uses the customer assigned to your code. You can also skip this step and set it up "
               "later.";
    }
    return "Company registration is not available in this test build. You can continue and test using this "
           "computer’s ID and password.";
}

// A known company mapping wins over the registration state. Without one, states other than
// "not_enrolled" are shown raw, for example "Registration: registered".
std::string CompanyLabel(const Facts& f) {
    if (!f.companyMapping.empty()) return f.companyMapping;
    if (f.registration == "not_enrolled") return "This computer has not been registered to a company.";
    return "Registration: " + f.registration;
}

PermissionCard GrantCard(bool allowed) {
    return {allowed ? "Allowed for this session" : "Approval required", allowed,
            allowed ? "✓ Enabled · Review" : "Set up permission"};
}

// Signalling registration counts only while the host runs; a stopped host reads "Not running" even
// if that fact is still set.
std::string_view HostConnection(const Facts& f) {
    if (f.accessBlocked) return "Blocked by administrator";
    if (f.hostRunning && f.signallingRegistered) return "Registered online — test still needed";
    if (f.hostRunning) return "Starting / reconnecting";
    return "Not running";
}

// One line per topic, separated by newlines. The closing line about the two tests is fixed text
// that no fact changes.
std::string Summary(const Facts& f) {
    std::string text = "Device ID: " + GroupedId(f.remoteId);
    text += "\nBackground access: ";
    text += f.backgroundEnabled ? "Enabled" : "Off";
    text += "\nAt sign-in: ";
    text += f.menuBarOnlyEnabled ? "Menu bar only" : "Open dashboard";
    text += "\nKeep awake: ";
    text += f.keepAwakeEnabled ? "Enabled with background access" : "Off";
    text += "\nScreen Recording: ";
    text += f.screenAllowed ? "Allowed" : "Needed";
    text += "  ·  Accessibility: ";
    text += f.inputAllowed ? "Allowed" : "Needed";
    text += "\nHost connection: ";
    text += HostConnection(f);
    text += "\nCompany: ";
    text += f.registration == "registered" ? "Registered" : "Not registered";
    text += "\nConnection test: pending  ·  Restart test: pending";
    return text;
}

void PresentRail(const SetupState& s, Presentation& p) {
    const Flow& flow = s.flow;
    for (std::int64_t i = 0; i < kStepCount; ++i) {
        RailEntry& entry = p.rail[static_cast<std::size_t>(i)];
        // Permissions is open from the start, the other steps only up to the furthest one reached.
        // With furthestStep at Access, the entries Welcome, Access and Permissions are reachable,
        // Company and Review are not.
        const bool reachable = flow.settingsMode || i == kPermissions || i <= flow.furthestStep;
        const std::string_view name = RailName(flow, i);
        // Busy disables the entry but leaves its tone alone, so the rail does not change colour
        // during a save.
        entry.enabled = reachable && !flow.busy;
        entry.hidden = flow.settingsMode && i == kWelcome;
        // Settings mode moves the rows up by one to close the gap of the hidden Welcome entry:
        // Access sits at 557 in setup and at 530 in settings.
        entry.y = 530 + 27 * static_cast<int>(flow.settingsMode ? i - 1 : i);
        const std::string number = std::to_string(i + 1);
        entry.title = flow.settingsMode ? std::string(name) : number + "   " + std::string(name);
        entry.accessibilityLabel = flow.settingsMode ? std::string(name) : "Step " + number + ", " + std::string(name);
        // The current step is tested first, so it keeps its tone even when it is not reachable.
        entry.tone = i == flow.step ? RailTone::Current : reachable ? RailTone::Reachable : RailTone::Unreachable;
    }
}

}  // namespace

// Leaves out whether the host is running: a saved choice can still be waiting for its start.
// Present adds hostRunning where it marks the card as a success.
bool BackgroundChoiceSaved(const Facts& f) {
    return f.serviceAvailable && f.configured && f.backgroundEnabled && f.unattendedConfigured && !f.accessBlocked;
}

// Names the first unmet condition, so the order decides the text: a blocked computer that is also
// unconfigured reads "Blocked by administrator". The "Running" texts need every earlier condition
// met.
std::string_view BackgroundStatusText(const Facts& f) {
    if (!f.serviceAvailable) return "Components unavailable";
    if (f.accessBlocked) return "Blocked by administrator";
    if (!f.configured) return "Not configured yet";
    if (!f.backgroundEnabled) return "OFF in VorlYn-Remote";
    if (!f.unattendedConfigured) return "Password needed";
    if (!f.hostRunning) return "Enabled · waiting to start";
    if (f.signallingRegistered) return "Running · online";
    return "Running · connecting";
}

// A missing permission comes before the way back, Screen Recording ahead of Accessibility, in
// settings mode too.
std::string_view PermissionNextTitle(const SetupState& s) {
    if (!s.facts.screenAllowed) return "Next: Screen Recording";
    if (!s.facts.inputAllowed) return "Next: Accessibility";
    if (s.flow.settingsMode) return "Back to permissions";
    if (s.flow.furthestStep < kPermissions) return "Return to setup";
    return "Review setup";
}

std::string GroupedId(std::string_view id) {
    if (id.empty()) return "Not assigned yet";
    // Only the length in bytes is checked, not that the characters are digits: "123456789" becomes
    // "123 456 789", while an ID of 8 or 10 bytes is shown as it is.
    if (id.size() != 9) return std::string(id);
    std::string grouped(id.substr(0, 3));
    grouped += ' ';
    grouped += id.substr(3, 3);
    grouped += ' ';
    grouped += id.substr(6);
    return grouped;
}

// An invalid step gives an empty view instead of an index past the table. Settings mode is tested
// before the installation flow and wins if both are set.
std::string_view RailName(const Flow& flow, std::int64_t step) {
    if (!ValidStep(step)) return {};
    const StepTexts& texts = kSteps[static_cast<std::size_t>(step)];
    if (flow.settingsMode) return texts.settings;
    return flow.installationFlow ? texts.installation : texts.firstSetup;
}

Presentation Present(const SetupState& s) {
    const Facts& f = s.facts;
    const Flow& flow = s.flow;
    Presentation p;
    p.mutationControlsEnabled = !flow.busy;
    p.windowTitle = flow.settingsMode ? "VorlYn-Remote Settings" : "VorlYn-Remote Setup";
    p.modeLabel = flow.settingsMode ? "SETTINGS FOR LINUX" : "SETUP FOR LINUX";
    // With an invalid step these three texts stay empty unless a later block sets them.
    if (ValidStep(flow.step)) {
        const StepTexts& texts = kSteps[static_cast<std::size_t>(flow.step)];
        p.eyebrow = "STEP " + std::to_string(flow.step + 1) + " OF 5";
        p.heading = texts.heading;
        p.subtitle = texts.subtitle;
    }
    PresentRail(s, p);
    p.laterTitle = flow.settingsMode ? "Close" : "Finish later";
    p.laterEnabled = !flow.busy;
    p.backHidden = flow.settingsMode || flow.step == kWelcome;
    // Steps count from zero, so Welcome has nothing before it. In settings mode the button is
    // hidden whatever this flag says.
    p.backEnabled = !flow.busy && flow.step > kWelcome;
    p.nextTitle = NextTitle(s);
    // Welcome is the one step held back here, until the components are present and the terms
    // accepted. The blocks below tighten this for other steps.
    p.nextEnabled = !flow.busy && (flow.step != kWelcome || (f.serviceAvailable && s.boxes.consent));
    // Someone who came to Permissions in order needs both grants to go on. Someone who opened it
    // early keeps the button, since it only returns to the setup.
    if (!flow.settingsMode && flow.step == kPermissions && flow.furthestStep >= kPermissions) {
        p.nextEnabled = !flow.busy && f.screenAllowed && f.inputAllowed;
    }
    if (flow.settingsMode && flow.step == kAccess) p.nextEnabled = !flow.busy && f.serviceAvailable;
    // Replaces the "STEP n OF 5" set above, because settings pages have no sequence.
    if (flow.settingsMode) {
        p.eyebrow = "SETTINGS";
        if (flow.step == kAccess) {
            p.heading = "Access & background hosting";
            p.subtitle = "Change how technicians connect to this computer. Leave the password fields empty to keep "
                         "your saved password.";
        }
    }
    p.passwordPlaceholder = f.configured && f.unattendedConfigured ? "Keep current password" : "New password";
    p.spinning = flow.busy;
    p.installationText = f.serviceAvailable ? "Components installed. Continue below to finish configuration."
                                            : "Install the Managed package, then reopen this assistant.";
    p.installTitle = f.serviceAvailable ? "Repair / upgrade…" : "Install components…";
    // Hidden between installing and the first save, when neither installing nor repairing is the
    // next thing to do; it returns as the repair button once configured.
    p.installHidden = f.serviceAvailable && !f.configured;
    if (flow.step == kWelcome && f.serviceAvailable) {
        p.heading = flow.installationFlow ? "Continue your installation" : "Finish setting up this computer";
        p.subtitle = "The components are installed. Choose your access settings and check this computer's permissions before "
                     "finishing.";
    }
    p.openAfterInstallationHidden = !flow.installationFlow;
    if (flow.installationFlow) {
        p.windowTitle = "Install VorlYn-Remote";
        p.modeLabel = "INSTALL FOR LINUX";
        // Overrides the general Review texts and the button: finishing an installation waits for
        // every check in InstallationReady, while "Finish later" stays available.
        if (flow.step == kReview) {
            const bool ready = InstallationReady(f);
            p.heading = ready ? "Installation complete." : "A few checks still need attention.";
            p.subtitle = ready ? "Your settings are saved. Review the status below, then finish. A real remote "
                                 "connection still needs testing."
                               : "Return to Access or Permissions to complete the required steps, or finish later "
                                 "and resume here.";
            p.nextTitle = s.boxes.openAfterInstallation ? "Finish and open" : "Finish installation";
            p.nextEnabled = !flow.busy && ready;
        }
    }
    // Both branches must be std::string, hence the explicit conversion of the view.
    p.identityText = f.configured ? GroupedId(f.remoteId) : std::string(IdentityText(s));
    p.disableHidden = !(f.configured && f.backgroundEnabled);
    p.disableEnabled = !flow.busy && f.serviceAvailable;
    p.companyControlsEnabled =
        !flow.busy && f.serviceAvailable && f.configured && f.registrationEnabled && !f.accessBlocked;
    p.companyHint = CompanyHint(f);
    p.companyLabel = CompanyLabel(f);
    p.permissionCards[kScreenCard] = GrantCard(f.screenAllowed);
    p.permissionCards[kInputCard] = GrantCard(f.inputAllowed);
    const bool saved = BackgroundChoiceSaved(f);
    // The colour needs a running host but the button only a saved choice. A saved choice with a
    // stopped host shows "Enabled · waiting to start" without success, next to "Check background
    // access".
    p.permissionCards[kBackgroundCard] = {std::string(BackgroundStatusText(f)), saved && f.hostRunning,
                                          saved ? "Check background access" : "Set up background"};
    p.summary = Summary(f);
    return p;
}

}  // namespace vorlyn::setupwindow
