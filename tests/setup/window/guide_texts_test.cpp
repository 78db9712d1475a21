// What the on-screen guide asks for in each state of the setup window and which control it names.

#include "setup/window/guide_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::setupwindow {
namespace {

// GuideFor takes `nextEnabled` as an argument of its own, so each case has to state it alongside
// the state; nothing here derives one from the other.
struct Case {
    const char* name;
    SetupState state;
    bool nextEnabled;
    std::string task;
    GuideTarget target;
};

// The common starting point: service available, no permission set here, and the furthest step at
// review whichever step is shown. A case then spells out only what makes it different. Without a
// `kind`, no permission card is open.
SetupState At(std::int64_t step, std::int64_t kind = kNoDetail) {
    SetupState s;
    s.facts.serviceAvailable = true;
    s.flow.step = step;
    s.flow.furthestStep = kReview;
    s.flow.permissionDetailKind = kind;
    return s;
}

// Takes the state by value and returns the changed copy, so a case can be written as one
// expression in the table without affecting another.
template <typename Change>
SetupState With(SetupState s, Change change) {
    change(s);
    return s;
}

TEST(GuideTextsTest, NamesTheOneNextStepForEachState) {
    // Several cases set up two candidates to fix which one wins. A running operation beats an open
    // card and names no control. On the screen card, showing the example changes the target from
    // the check button to the switch. On the review step, a disabled Next sends the user to the
    // rail, and the permissions decide which entry.
    const Case cases[] = {
        {"busy wins over a card", With(At(kPermissions, kScreenDetail), [](SetupState& s) { s.flow.busy = true; }),
         false, "Wait for your computer", GuideTarget::None},
        {"welcome without the service", With(At(kWelcome), [](SetupState& s) { s.facts.serviceAvailable = false; }),
         false, "Install the components", GuideTarget::InstallButton},
        {"welcome, terms not ticked", At(kWelcome), false, "Review and accept the terms", GuideTarget::Consent},
        {"welcome, terms ticked", With(At(kWelcome), [](SetupState& s) { s.boxes.consent = true; }), true,
         "Continue to access", GuideTarget::NextButton},
        {"access without a password", At(kAccess), true, "Choose a strong password", GuideTarget::Password},
        {"company without registration", At(kCompany), true, "Skip this step for now", GuideTarget::NextButton},
        {"permissions, input missing", With(At(kPermissions), [](SetupState& s) { s.facts.screenAllowed = true; }),
         false, "Allow keyboard and mouse", GuideTarget::InputCardButton},
        {"screen card, missing", At(kPermissions, kScreenDetail), false, "Check again",
         GuideTarget::PermissionCheckButton},
        {"screen card, example shown",
         With(At(kPermissions, kScreenDetail), [](SetupState& s) { s.flow.showingPermissionExample = true; }), false,
         "Make the check pass", GuideTarget::ExampleSwitch},
        {"input card, granted while screen missing",
         With(At(kPermissions, kInputDetail),
              [](SetupState& s) {
                  // Both flags are set on purpose. The example alone would ask for the switch, but
                  // a permission already granted takes precedence. Screen access is still missing,
                  // so that is the step named next.
                  s.facts.inputAllowed = true;
                  s.flow.showingPermissionExample = true;
              }),
         true, "Next: Screen Recording", GuideTarget::PermissionContinueButton},
        {"background card, blocked",
         With(At(kPermissions, kBackgroundDetail), [](SetupState& s) { s.facts.accessBlocked = true; }), true,
         "Contact your administrator", GuideTarget::None},
        {"background card, not saved", At(kPermissions, kBackgroundDetail), true, "Start in VorlYn-Remote",
         GuideTarget::BackgroundAccessButton},
        {"review ready", At(kReview), true, "Finish when you’re ready", GuideTarget::NextButton},
        {"review, permissions granted but not ready",
         With(At(kReview),
              [](SetupState& s) {
                  // With both permissions granted, the guide points at the access entry; the case
                  // after this one leaves them out and gets the permissions entry.
                  s.facts.screenAllowed = true;
                  s.facts.inputAllowed = true;
              }),
         false, "Review the status on the right", GuideTarget::RailAccess},
        {"review, a permission missing", At(kReview), false, "Review the status on the right",
         GuideTarget::RailPermissions},
    };
    for (const Case& c : cases) {
        // Adds the case's name to a failure of either check below, which on its own would show
        // only the two values.
        SCOPED_TRACE(c.name);
        const GuideTexts g = GuideFor(c.state, c.nextEnabled);
        EXPECT_EQ(g.task, c.task);
        EXPECT_EQ(g.target, c.target);
    }
}

}  // namespace
}  // namespace vorlyn::setupwindow
