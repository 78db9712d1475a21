// What the setup window displays for its state: tables of facts and flow against the texts and states shown.

#include "setup/window/presentation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vorlyn::setupwindow {
namespace {

// The baseline that most tests below start from: every fact set here is in its favourable state,
// so a test or table row only changes what it is about. Flow, boxes and registration keep their
// defaults, and a test that depends on one of them sets it itself.
SetupState Configured() {
    SetupState s;
    s.facts.serviceAvailable = true;
    s.facts.configured = true;
    s.facts.unattendedConfigured = true;
    s.facts.backgroundEnabled = true;
    s.facts.hostRunning = true;
    s.facts.signallingRegistered = true;
    s.facts.screenAllowed = true;
    s.facts.inputAllowed = true;
    s.facts.remoteId = "123456789";
    return s;
}

// Only a string of exactly nine characters is split. Eight and ten characters, one either side of
// that length, come back untouched, so an ID of unexpected length is shown whole and not grouped
// wrongly. The empty string has a text of its own.
TEST(SetupPresentation, GroupedIdShowsNineCharactersInThreeGroupsOnly) {
    EXPECT_EQ(GroupedId("123456789"), "123 456 789");
    EXPECT_EQ(GroupedId(""), "Not assigned yet");
    EXPECT_EQ(GroupedId("12345678"), "12345678");
    EXPECT_EQ(GroupedId("1234567890"), "1234567890");
}

TEST(SetupPresentation, BackgroundStatusTakesTheFirstConditionThatApplies) {
    struct Case {
        std::function<void(Facts&)> change;
        std::string text;
        bool success;
    };
    // Each row breaks one fact of the configured state. The row with the empty change keeps them
    // all and gives the online text. The last row shows that a missing signalling registration
    // alters the text but still counts as success, because the host is running.
    const Case cases[] = {
        {[](Facts& f) { f.serviceAvailable = false; }, "Components unavailable", false},
        {[](Facts& f) { f.accessBlocked = true; }, "Blocked by administrator", false},
        {[](Facts& f) { f.configured = false; }, "Not configured yet", false},
        {[](Facts& f) { f.backgroundEnabled = false; }, "OFF in VorlYn-Remote", false},
        {[](Facts& f) { f.unattendedConfigured = false; }, "Password needed", false},
        {[](Facts& f) { f.hostRunning = false; }, "Enabled · waiting to start", false},
        {[](Facts&) {}, "Running · online", true},
        {[](Facts& f) { f.signallingRegistered = false; }, "Running · connecting", true},
    };
    for (const Case& c : cases) {
        SetupState s = Configured();
        c.change(s.facts);
        // The card is copied out because the Presentation that Present returns is a temporary that
        // ends with this statement.
        const PermissionCard card = Present(s).permissionCards[kBackgroundCard];
        EXPECT_EQ(card.status, c.text);
        EXPECT_EQ(card.success, c.success) << c.text;
    }
    // Saved but not running: the button already says so, the colour waits for the host.
    SetupState waiting = Configured();
    waiting.facts.hostRunning = false;
    EXPECT_EQ(Present(waiting).permissionCards[kBackgroundCard].button, "Check background access");
    // The host is still down here, so the button changes because of the missing password alone:
    // whether the host runs decides the status text, not this title.
    waiting.facts.unattendedConfigured = false;
    EXPECT_EQ(Present(waiting).permissionCards[kBackgroundCard].button, "Set up background");
}

TEST(SetupPresentation, MainButtonTitleAndEnabledState) {
    struct Case {
        // Printed when a check fails. Several rows expect the same title, so the title alone would
        // not tell which row broke.
        const char* name;
        std::function<void(SetupState&)> change;
        std::string title;
        bool enabled;
    };
    // The three permissions rows turn on furthestStep. At 2 the button only leads back, so it
    // stays enabled although input is not allowed. At 3 it leads on to the review and is disabled
    // while input is not allowed. At 4, with both permissions granted, it is enabled.
    const Case cases[] = {
        {"busy", [](SetupState& s) { s.flow.busy = true; s.flow.step = kAccess; }, "Working…", false},
        {"welcome without consent", [](SetupState& s) { s.flow.step = kWelcome; }, "Continue", false},
        {"welcome with consent", [](SetupState& s) { s.boxes.consent = true; }, "Continue", true},
        {"welcome without service",
         [](SetupState& s) { s.boxes.consent = true; s.facts.serviceAvailable = false; }, "Continue", false},
        {"access", [](SetupState& s) { s.flow.step = kAccess; }, "Save and continue", true},
        {"company unregistered", [](SetupState& s) { s.flow.step = kCompany; s.facts.registration = "pending"; },
         "Skip for now", true},
        {"company registered", [](SetupState& s) { s.flow.step = kCompany; s.facts.registration = "registered"; },
         "Continue", true},
        {"permissions early, not granted",
         [](SetupState& s) { s.flow.step = kPermissions; s.flow.furthestStep = 2; s.facts.inputAllowed = false; },
         "Return to setup", true},
        {"permissions reached, not granted",
         [](SetupState& s) { s.flow.step = kPermissions; s.flow.furthestStep = 3; s.facts.inputAllowed = false; },
         "Review setup", false},
        {"permissions reached, granted", [](SetupState& s) { s.flow.step = kPermissions; s.flow.furthestStep = 4; },
         "Review setup", true},
        {"review", [](SetupState& s) { s.flow.step = kReview; }, "Done", true},
        {"settings access", [](SetupState& s) { s.flow.settingsMode = true; s.flow.step = kAccess; }, "Save changes",
         true},
        {"settings access without service",
         [](SetupState& s) { s.flow.settingsMode = true; s.flow.step = kAccess; s.facts.serviceAvailable = false; },
         "Save changes", false},
        {"settings company", [](SetupState& s) { s.flow.settingsMode = true; s.flow.step = kCompany; }, "Done", true},
        {"installation review, host down",
         [](SetupState& s) { s.flow.installationFlow = true; s.flow.step = kReview; s.facts.hostRunning = false; },
         "Finish installation", false},
        {"installation review, background off",
         [](SetupState& s) {
             s.flow.installationFlow = true;
             s.flow.step = kReview;
             // The host is down as in the row above, which expects a disabled button. With
             // background access off as well, a stopped host no longer holds up the finish.
             s.facts.hostRunning = false;
             s.facts.backgroundEnabled = false;
             // This box decides the wording: with it the title is "Finish and open", and the row
             // above, which leaves it alone, expects "Finish installation".
             s.boxes.openAfterInstallation = true;
         },
         "Finish and open", true},
    };
    for (const Case& c : cases) {
        // A fresh state for each row, so that one row's change cannot leak into the next.
        SetupState s = Configured();
        c.change(s);
        const Presentation p = Present(s);
        EXPECT_EQ(p.nextTitle, c.title) << c.name;
        EXPECT_EQ(p.nextEnabled, c.enabled) << c.name;
    }
}

// The state is built so that the controls would be usable if nothing were under way. Otherwise a
// false value below could come from another condition and would say nothing about busy.
TEST(SetupPresentation, BusyFreezesEveryControl) {
    SetupState s = Configured();
    s.flow.step = kCompany;
    // With the furthest step at the review, no rail entry is disabled for lying ahead of the
    // person's progress.
    s.flow.furthestStep = kReview;
    // Company controls are also off when registration is not offered, so it is offered here to
    // leave busy as the reason.
    s.facts.registrationEnabled = true;
    s.flow.busy = true;
    const Presentation p = Present(s);
    EXPECT_FALSE(p.mutationControlsEnabled);
    EXPECT_FALSE(p.laterEnabled);
    EXPECT_FALSE(p.backEnabled);
    EXPECT_FALSE(p.companyControlsEnabled);
    EXPECT_FALSE(p.disableEnabled);
    EXPECT_TRUE(p.spinning);
    // This includes the Permissions entry, which is otherwise open even before its step has been
    // reached.
    for (const RailEntry& entry : p.rail) EXPECT_FALSE(entry.enabled) << entry.title;
}

// One state is taken through first setup, settings mode and the installation flow. The step and
// the furthest step stay at kCompany throughout, so the differences come from the mode flags
// alone.
TEST(SetupPresentation, RailInFirstSetupAndInSettingsMode) {
    SetupState s = Configured();
    s.flow.step = kCompany;
    s.flow.furthestStep = kCompany;
    Presentation p = Present(s);
    EXPECT_EQ(p.rail[0].title, "1   Welcome");
    EXPECT_EQ(p.rail[4].accessibilityLabel, "Step 5, Review");
    // The position of the topmost visible entry. In settings mode, where Welcome is hidden, the
    // entry after it is expected at this same height, so the rail closes up and leaves no gap.
    EXPECT_EQ(p.rail[0].y, 530);
    EXPECT_EQ(p.rail[2].tone, RailTone::Current);
    EXPECT_TRUE(p.rail[3].enabled) << "Permissions can always be looked at";
    EXPECT_FALSE(p.rail[4].enabled);
    // The furthest step is kCompany, so the review lies ahead and cannot be opened. Permissions
    // lies ahead too but is exempt, as the check above shows.
    EXPECT_EQ(p.rail[4].tone, RailTone::Unreachable);
    EXPECT_EQ(p.eyebrow, "STEP 3 OF 5");

    s.flow.settingsMode = true;
    p = Present(s);
    EXPECT_TRUE(p.rail[0].hidden);
    EXPECT_EQ(p.rail[1].y, 530);
    EXPECT_EQ(p.rail[4].title, "Status");
    // The furthest step is still kCompany, yet the last entry is now open: settings mode does not
    // tie it to progress.
    EXPECT_TRUE(p.rail[4].enabled);
    EXPECT_EQ(p.eyebrow, "SETTINGS");
    EXPECT_EQ(p.windowTitle, "VorlYn-Remote Settings");
    EXPECT_TRUE(p.backHidden);

    // Settings mode is switched off first, so that the titles below come from the installation
    // flow and not from a mix of two modes.
    s.flow.settingsMode = false;
    s.flow.installationFlow = true;
    p = Present(s);
    EXPECT_EQ(p.rail[4].title, "5   Finish");
    EXPECT_EQ(p.windowTitle, "Install VorlYn-Remote");
    EXPECT_EQ(p.modeLabel, "INSTALL FOR LINUX");
}

// Starts from an empty state, not from Configured(), and adds one fact at a time: no service, then
// a service without configuration, then both. The install button is shown, hidden and shown again,
// with a repair title the last time.
TEST(SetupPresentation, WelcomeInstallButtonAndIdentityText) {
    SetupState s;
    Presentation p = Present(s);
    EXPECT_FALSE(p.installHidden);
    EXPECT_EQ(p.installTitle, "Install components…");
    EXPECT_EQ(p.heading, "Welcome to VorlYn-Remote");
    EXPECT_EQ(p.installationText, "Install the Managed package, then reopen this assistant.");
    s.facts.serviceAvailable = true;
    p = Present(s);
    EXPECT_EQ(p.installationText, "Components installed. Continue below to finish configuration.");
    EXPECT_TRUE(p.installHidden) << "nothing to install or repair while the service runs unconfigured";
    EXPECT_EQ(p.heading, "Finish setting up this computer");
    s.facts.configured = true;
    p = Present(s);
    EXPECT_FALSE(p.installHidden);
    EXPECT_EQ(p.installTitle, "Repair / upgrade…");
    // A configured machine whose remoteId is empty gets the same text that GroupedId gives for an
    // empty string.
    EXPECT_EQ(p.identityText, "Not assigned yet");

    // Back to unconfigured, because only then does the identity text come from identityPresence. A
    // configured machine shows its remote ID instead.
    s.facts.configured = false;
    const std::pair<int, std::string> presence[] = {{0, "Assigned automatically when you save"},
                                                    {1, "Existing ID will be kept"},
                                                    {2, "Existing ID needs attention"}};
    for (const auto& [answer, text] : presence) {
        s.identityPresence = answer;
        EXPECT_EQ(Present(s).identityText, text);
    }
}

TEST(SetupPresentation, CompanyTextsAndSummary) {
    SetupState s = Configured();
    s.facts.registration = "pending";
    Presentation p = Present(s);
    EXPECT_EQ(p.companyLabel, "Registration: pending");
    EXPECT_FALSE(p.companyControlsEnabled) << "registration is not offered";
    s.facts.registrationEnabled = true;
    EXPECT_TRUE(Present(s).companyControlsEnabled);
    // Registration is still offered here, so this shows that an administrator's block outweighs
    // the offer.
    s.facts.accessBlocked = true;
    p = Present(s);
    EXPECT_FALSE(p.companyControlsEnabled);
    EXPECT_EQ(p.companyHint, "Access has been blocked by your administrator. Contact them to restore access.");

    // A new state drops the block set above, which would otherwise carry over into the summary.
    s = Configured();
    s.facts.registration = "registered";
    s.facts.inputAllowed = false;
    s.facts.keepAwakeEnabled = true;
    // The whole text is compared, so line order, spacing and separators count as well. The ID
    // appears grouped, and the refused input permission appears as "Accessibility: Needed". A
    // registered host is still described as needing a test, since registration alone does not
    // prove that a connection works.
    EXPECT_EQ(Present(s).summary,
              "Device ID: 123 456 789\nBackground access: Enabled\nAt sign-in: Open dashboard\n"
              "Keep awake: Enabled with background access\nScreen Recording: Allowed  ·  Accessibility: Needed\n"
              "Host connection: Registered online — test still needed\nCompany: Registered\n"
              "Connection test: pending  ·  Restart test: pending");
}

// The changes build on one another, so the order of the lines matters. Before settings mode the
// title depends on the furthest step; in settings mode it names the next missing permission.
TEST(SetupPresentation, PermissionNextTitle) {
    SetupState s = Configured();
    s.flow.furthestStep = kCompany;
    EXPECT_EQ(PermissionNextTitle(s), "Return to setup");
    s.flow.furthestStep = kReview;
    EXPECT_EQ(PermissionNextTitle(s), "Review setup");
    s.flow.settingsMode = true;
    EXPECT_EQ(PermissionNextTitle(s), "Back to permissions");
    s.facts.inputAllowed = false;
    EXPECT_EQ(PermissionNextTitle(s), "Next: Accessibility");
    // Now both permissions are missing and Screen Recording is named, so it comes before
    // Accessibility.
    s.facts.screenAllowed = false;
    EXPECT_EQ(PermissionNextTitle(s), "Next: Screen Recording");
}

}  // namespace
}  // namespace vorlyn::setupwindow
