// The detail card for screen capture or input control: the picture of the check, "Check again" and the example
// pointer while the permission is missing; the success card and the continue button once it is granted.

#include <algorithm>

#include "platform/ui/draw/fonts.h"
#include "setup/look/guide_text.h"
#include "setup/look/setup_colours.h"
#include "setup/window/presentation.h"
#include "setup/window/setup_window_parts.h"

namespace vorlyn::setupwindow {
namespace {

// Compares addresses only and does nothing when the control is not in the list. The list does not
// own its widgets, so erasing an entry destroys nothing.
void Forget(std::vector<platform::ui::Widget*>& controls, const platform::ui::Widget* control) {
    std::erase(controls, control);
}

}  // namespace

// Builds both faces of the card at once, the example and the success panel, in the same 616 by 280
// area. PresentPermissionCard later shows one and hides the other, so a grant does not need a new
// card. Ignored while the window is busy.
void SetupWindow::Parts::ShowPermissionGuide(bool screen) {
    Flow& flow = State().flow;
    if (flow.busy) return;
    guide->Stop();
    ClosePermissionDetail();
    // Set after ClosePermissionDetail, which clears it. PresentPermissionCard and the guide both
    // use it to tell the screen card from the input card.
    flow.permissionDetailKind = screen ? kScreenDetail : kInputDetail;

    auto card = std::make_unique<PermissionDetailViews>();
    PermissionDetailViews& d = *card;
    d.card = std::make_unique<SetupCanvas>(platform::ui::ViewRect{352, 166, 616, 402});
    views.content->AddSubview(*d.card);
    d.example = std::make_unique<setup::PermissionExample>(
        platform::ui::ViewRect{0, 0, 616, 280},
        screen ? setup::PermissionCheck::ScreenCapture : setup::PermissionCheck::InputInjection);
    d.card->AddSubview(*d.example);

    d.success = std::make_unique<SetupCanvas>(platform::ui::ViewRect{0, 0, 616, 280}, SetupCanvas::Kind::Card);
    d.success->SetSuccess(true);
    // Starts hidden even if the permission is already granted. PresentPermissionCard takes a
    // hidden panel together with a granted permission as the sign of a new grant.
    d.success->SetHidden(true);
    d.card->AddSubview(*d.success);
    d.checkMark =
        std::make_unique<SymbolView>(platform::ui::ViewRect{24, 26, 56, 56}, "checkmark.circle.fill", kSuccess, 48);
    d.checkMark->SetAccessibilityLabel("Permission enabled");
    d.success->AddSubview(*d.checkMark);
    Text(*d.success, "PERMISSION ENABLED", {104, 24, 480, 18}, 11, true, d.fixtures)
        .SetTextColour(setup::Packed(kSuccess));
    d.successTitle = setup::MakeSetupText(*d.success, "", {104, 50, 480, 34}, 24, true);
    d.successTitle->SetTextColour(setup::Packed(kSuccess));
    Text(*d.success,
         "VorlYn-Remote has this permission for your current session.\nYou don’t need to change anything again.",
         {24, 112, 568, 58}, 15, false, d.fixtures);
    Text(*d.success, "YOUR NEXT STEP", {24, 190, 568, 18}, 11, true, d.fixtures).SetTextColour(setup::Packed(kSuccess));
    d.successNext = setup::MakeSetupText(*d.success, "", {24, 216, 568, 46}, 15, true);

    // Copied into the click handler by value, since `screen` and this local are gone by the time
    // the button is pressed.
    const Permission permission = screen ? Permission::Screen : Permission::Input;
    d.checkButton =
        Button("Check again", *d.card, {0, 298, 220, 36}, [this, permission] { CheckPermission(permission); });
    d.checkButton->SetPrimary(true);
    d.exampleButton = Button("Show the example check", *d.card, {236, 298, 238, 36}, [this] { ShowExample(); });
    // Shares its place at x 0 with "Check again", so it stays hidden until the presentation moves
    // that button aside.
    d.continueButton = Button("Continue", *d.card, {0, 298, 260, 40}, [this] { Next(); });
    d.continueButton->SetPrimary(true);
    d.continueButton->SetHidden(true);
    d.note = setup::MakeSetupText(*d.card, "", {0, 350, 616, 48}, 13, false);
    d.note->SetTextColour(setup::Packed(setup::kSetupMuted));
    guide->Overlay().BringToFront();

    // Stored before UpdatePresentation, because PresentPermissionCard reads the card through
    // `views`.
    views.permissionDetail = std::move(card);
    State().feedback.clear();
    UpdatePresentation();
}

void SetupWindow::Parts::ShowExample() {
    // Set before the guide is updated: PermissionDetailGuide chooses ExampleSwitch by this flag,
    // and the pointer is shown only after that.
    State().flow.showingPermissionExample = true;
    UpdateGuide(views.nextButton->IsEnabled());
    guide->ShowPointer();
}

// Closes whichever card is open and can be called with none, as both functions that open a card do
// before building theirs. In that case it only resets the two flow fields.
void SetupWindow::Parts::ClosePermissionDetail() {
    if (views.permissionDetail) {
        PermissionDetailViews& d = *views.permissionDetail;
        // The list holds raw pointers, so the buttons are taken out before their card is retired
        // and can later be destroyed.
        for (const platform::ui::Widget* control : {static_cast<platform::ui::Widget*>(d.checkButton.get()),
                                                    static_cast<platform::ui::Widget*>(d.exampleButton.get()),
                                                    static_cast<platform::ui::Widget*>(d.continueButton.get())}) {
            Forget(mutationControls, control);
        }
        d.card->SetHidden(true);
        // The card is hidden and kept instead of destroyed, so it outlives this call even when a
        // click on one of its own buttons led here. The move also leaves `views.permissionDetail`
        // null, and the card retired before this one is released.
        retiredPermission = std::move(views.permissionDetail);
    }
    if (views.backgroundDetail) {
        Forget(mutationControls, views.backgroundDetail->accessButton.get());
        views.backgroundDetail->card->SetHidden(true);
        retiredBackground = std::move(views.backgroundDetail);
    }
    State().flow.permissionDetailKind = kNoDetail;
    State().flow.showingPermissionExample = false;
}

// Brings the open card in line with the facts and can run repeatedly. Needs
// `views.permissionDetail` to be set and the kind to be one of the two permission kinds.
void SetupWindow::Parts::PresentPermissionCard() {
    SetupState& s = State();
    PermissionDetailViews& d = *views.permissionDetail;
    const bool screen = s.flow.permissionDetailKind == kScreenDetail;
    const bool granted = screen ? s.facts.screenAllowed : s.facts.inputAllowed;
    // The panel's hidden state serves as the memory of the last pass, so this runs once per grant
    // and must stay ahead of the SetHidden calls below. If the permission is lost and granted
    // again, it runs again.
    if (granted && d.success->IsHidden()) {
        // Just granted: the status line and the example pointer belong to the missing permission.
        s.feedback.clear();
        s.flow.showingPermissionExample = false;
        views.feedback->SetText("");
    }
    views.heading->SetText(granted
                               ? (screen ? "Screen Recording enabled" : "Keyboard and mouse enabled")
                               : (screen ? "Let your technician see the screen" : "Allow keyboard and mouse control"));
    views.heading->SetFont(platform::ui::SystemFont(26, 600));
    views.heading->SetTextColour(setup::Packed(granted ? kSuccess : setup::kSetupInk));
    views.subtitle->SetText(granted ? "Done — this permission is enabled. Use the green button below to continue."
                                    : "Do what the picture says, then click Check again. We’ll check the real "
                                      "permission status.");
    d.example->SetHidden(granted);
    d.success->SetHidden(!granted);
    d.successTitle->SetText(screen ? "Screen Recording is on" : "Keyboard and mouse are allowed");
    std::string_view next;
    // Looks at both permissions, not only this card's. On the input card with input granted but
    // the screen missing, the next step is the screen; with both granted, it depends on where the
    // person came from.
    if (!s.facts.screenAllowed) {
        next = "Next, allow your technician to see the screen.";
    } else if (!s.facts.inputAllowed) {
        next = "Next, allow keyboard and mouse control.";
    } else if (s.flow.settingsMode) {
        next = "Both permissions are enabled. Return to your permission overview.";
    } else if (s.flow.furthestStep < kPermissions) {
        // Both permissions can be there before setup has reached this page, for example with
        // furthestStep at kAccess; the text then leads back to the unfinished access settings.
        next = "Both permissions are enabled. Return to finish your access settings.";
    } else {
        next = "Both permissions are enabled. Review your setup next.";
    }
    d.successNext->SetText(next);
    d.success->SetAccessibilityLabel("Permission enabled. " + d.successTitle->Text() + ". " + std::string(next));

    // One title serves the card's button and the window's main button, and both are enabled by the
    // same test, so the two ways forward do not drift apart.
    const std::string_view nextTitle = PermissionNextTitle(s);
    d.continueButton->SetHidden(!granted);
    d.continueButton->SetEnabled(granted && !s.flow.busy);
    d.continueButton->SetTitle(nextTitle);
    d.exampleButton->SetHidden(granted);
    // Once granted, the continue button fills x 0 to 260, so this one moves to 276 and takes its
    // height of 40. Before that it sits at 0 to 220, with the example button starting at 236; the
    // gap is 16 either way.
    d.checkButton->SetFrame(granted ? platform::ui::ViewRect{276, 298, 220, 40}
                                    : platform::ui::ViewRect{0, 298, 220, 36});
    d.checkButton->SetPrimary(!granted);
    d.checkButton->SetNeedsDisplay();
    d.note->SetText(granted ? "This permission is enabled for your current session. You’ll test the remote connection "
                              "after setup."
                            : "The check runs again every second. If it still fails after the change, log out, log "
                              "in again and reopen setup to resume here.");
    views.backButton->SetHidden(false);
    views.backButton->SetTitle("Back to permissions");
    views.nextButton->SetTitle(granted ? nextTitle : "Continue");
    // Without the permission the main button stays disabled, which leaves "Back to permissions" as
    // the way past this card.
    views.nextButton->SetEnabled(granted && !s.flow.busy);
}

}  // namespace vorlyn::setupwindow
