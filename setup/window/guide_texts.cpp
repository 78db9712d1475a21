/*
 * Chooses the guide's words and the control it points at from the setup state, without changing
 * that state. GuideFor decides by precedence: a busy window first, then an open detail card, then
 * the current step. The helpers below it each cover one of these situations and pick among their
 * cases by the facts the service and the desktop reported. GuideTexts holds string views, so a
 * text put into it has to outlive the result, as the literals here do.
 */
#include "setup/window/guide_texts.h"

#include "setup/window/presentation.h"

namespace vorlyn::setupwindow {
namespace {

// The heading and detail are the same in all three cases; only the task, instruction and target
// change.
GuideTexts BackgroundDetailGuide(const SetupState& s) {
    GuideTexts g{.heading = "Stay available for support.",
                 .detail = "Your choice on the Access page decides.",
                 .task = {},
                 .instruction = {},
                 .target = GuideTarget::None};
    // Tested before the saved choice and leaves the target at None, because no control in this
    // window can lift the block.
    if (s.facts.accessBlocked) {
        g.task = "Contact your administrator";
        g.instruction = "They must restore access before unattended connections can work.";
    } else if (BackgroundChoiceSaved(s.facts)) {
        g.task = "Back to permissions";
        g.instruction = "Background access is saved. Screen capture and input control are needed too.";
        g.target = GuideTarget::NextButton;
    } else {
        g.task = "Start in VorlYn-Remote";
        g.instruction = "Open Access, turn on unattended access, then save your choices.";
        g.target = GuideTarget::BackgroundAccessButton;
    }
    return g;
}

GuideTexts PermissionDetailGuide(const SetupState& s) {
    // Any kind other than kInputDetail is read as the screen card, so this must be called only for
    // the two permission cards, as GuideFor does.
    const bool granted = s.flow.permissionDetailKind == kInputDetail ? s.facts.inputAllowed : s.facts.screenAllowed;
    if (granted) {
        // Being granted outranks the example: once the permission is there, the guide points at
        // the continue button even if the example flag is still set.
        return {"Permission enabled.", "This step is done. You can continue.", PermissionNextTitle(s),
                "Click the green button on the right to continue.", GuideTarget::PermissionContinueButton};
    }
    if (s.flow.showingPermissionExample) {
        return {"Look for this check.", "This is an example, inside our guide.", "Make the check pass",
                "The example cannot grant access. Do what it says, then click Check again.",
                GuideTarget::ExampleSwitch};
    }
    return {"You’re in control.", "Only you and your administrator can allow it.", "Check again",
            "Do what the card says, then click Check again. We check every second too.",
            GuideTarget::PermissionCheckButton};
}

// Starts from the default heading and detail; a step replaces what it needs. An unknown step
// returns the defaults with an empty task and no target.
GuideTexts Step(const SetupState& s, bool nextEnabled) {
    const Facts& f = s.facts;
    GuideTexts g;
    switch (s.flow.step) {
        case kWelcome:
            // Set ahead of the cases because two of them share it; only the case of the missing
            // service replaces it.
            g.instruction = "Read the terms, tick the box, then click Continue.";
            // The service comes before consent: with no service and the box already ticked, the
            // guide still asks for the installation.
            if (!f.serviceAvailable) {
                g.task = "Install the components";
                g.instruction = "Install the VorlYn-Remote package to add the app and service.";
                g.target = GuideTarget::InstallButton;
            } else if (s.boxes.consent) {
                g.task = "Continue to access";
                g.target = GuideTarget::NextButton;
            } else {
                g.task = "Review and accept the terms";
                g.target = GuideTarget::Consent;
            }
            break;
        case kAccess:
            g.heading = "Your computer. Your access.";
            g.detail = "Your device ID stays with this computer.";
            if (f.unattendedConfigured) {
                // The right side is built completely before it is assigned, so reading g.heading
                // and g.detail here still gives the values set just above.
                g = {g.heading, g.detail, "Review your access choices",
                     "Leave the password blank to keep it. Save when you’re ready.", GuideTarget::NextButton};
            } else {
                g = {g.heading, g.detail, "Choose a strong password",
                     "Enter the same password in both boxes. Use at least 12 characters.", GuideTarget::Password};
            }
            break;
        case kCompany:
            g.heading = "Connect to your team.";
            g.detail = "Your administrator supplies the deployment code.";
            if (f.registrationEnabled) {
                g = {g.heading, g.detail, "Enter your deployment code",
                     "Use your company’s code, or skip to use the device ID.", GuideTarget::Deployment};
            } else {
                g = {g.heading, g.detail, "Skip this step for now",
                     "Company registration is unavailable in this test build. Device-ID testing can continue.",
                     GuideTarget::NextButton};
            }
            break;
        case kPermissions:
            g.heading = "A little help from you.";
            g.detail = "This desktop must allow screen access and control.";
            // Asks for one permission at a time, screen first. With both missing the target is
            // ScreenCardButton; once the screen is allowed it becomes InputCardButton, and with
            // both allowed NextButton.
            if (!f.screenAllowed) {
                g = {g.heading, g.detail, "Start with Screen Recording",
                     "Open the screen permission guide. We’ll show you the next step.", GuideTarget::ScreenCardButton};
            } else if (!f.inputAllowed) {
                g = {g.heading, g.detail, "Allow keyboard and mouse",
                     "Open the Accessibility guide and follow the instructions.", GuideTarget::InputCardButton};
            } else {
                g = {g.heading, g.detail, "Permissions detected",
                     "Continue to review your setup. A remote test comes afterward.", GuideTarget::NextButton};
            }
            break;
        case kReview:
            // Relies on the caller's value instead of working out readiness again, so the guide
            // cannot say "finish" while the main button is disabled.
            if (nextEnabled) {
                g = {"You’re all set here.", "A real connection is the final test.", "Finish when you’re ready",
                     "Click Finish to complete setup. VorlYn-Remote opens if the box is checked.",
                     GuideTarget::NextButton};
            } else {
                // The target is worked out by exclusion. If both permissions are there, what is
                // missing is looked for under Access; with screen allowed and input not, for
                // example, it is RailPermissions.
                g = {"Let’s check the details.", "A real connection is the final test.",
                     "Review the status on the right", "Return to Access or Permissions to complete the missing steps.",
                     f.screenAllowed && f.inputAllowed ? GuideTarget::RailAccess : GuideTarget::RailPermissions};
            }
            break;
        default: break;
    }
    return g;
}

}  // namespace

GuideTexts GuideFor(const SetupState& s, bool nextEnabled) {
    // Comes first because nothing should be clicked meanwhile: the target stays None, and the
    // heading and detail keep their defaults.
    if (s.flow.busy) {
        return {.task = "Wait for your computer",
                .instruction = "Approve the administrator prompt if it appears. Keep this window open."};
    }
    // An open card takes precedence over the step, which is still kPermissions or whatever it was
    // beneath the card.
    switch (s.flow.permissionDetailKind) {
        case kBackgroundDetail: return BackgroundDetailGuide(s);
        case kScreenDetail:
        case kInputDetail: return PermissionDetailGuide(s);
        default: return Step(s, nextEnabled);
    }
}

}  // namespace vorlyn::setupwindow
