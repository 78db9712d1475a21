// The detail card for access while the app is closed: the choice made on the Access page and whether it is in
// force. This desktop has no separate switch for background activity, so the card has one part only.

#include "platform/ui/draw/fonts.h"
#include "setup/look/guide_text.h"
#include "setup/look/setup_colours.h"
#include "setup/window/presentation.h"
#include "setup/window/setup_window_parts.h"

namespace vorlyn::setupwindow {

// Opens the background card in a fixed order: back to the permissions page, the old card closed,
// the new one built and stored, the page's own items hidden, then one presentation pass. Does
// nothing while a save or another operation holds the busy flag.
void SetupWindow::Parts::BackgroundItems() {
    if (State().flow.busy) return;
    controller->ReturnToPermissions();
    ClosePermissionDetail();
    // Has to come after ClosePermissionDetail, which puts the kind back to kNoDetail. GuideFor
    // reads this value to choose the background texts.
    State().flow.permissionDetailKind = kBackgroundDetail;

    // `d` stays valid after the card is moved into `views` below, because moving a unique_ptr
    // hands over the pointer and leaves the object where it is.
    auto card = std::make_unique<BackgroundDetailViews>();
    BackgroundDetailViews& d = *card;
    d.card = std::make_unique<SetupCanvas>(platform::ui::ViewRect{352, 166, 616, 402});
    views.content->AddSubview(*d.card);
    d.choiceCard = std::make_unique<SetupCanvas>(platform::ui::ViewRect{0, 0, 616, 154}, SetupCanvas::Kind::Card);
    d.card->AddSubview(*d.choiceCard);
    Text(*d.choiceCard, "Enable unattended access in VorlYn-Remote", {20, 14, 576, 24}, 16, true, d.fixtures);
    // Status and help start empty; PresentBackgroundCard fills them from the current facts.
    d.choiceStatus = setup::MakeSetupText(*d.choiceCard, "", {20, 44, 576, 20}, 12, true);
    d.choiceHelp = setup::MakeSetupText(*d.choiceCard, "", {20, 76, 576, 65}, 13, false);
    d.accessButton =
        Button("Go to Access settings", *d.card, {0, 366, 260, 36}, [this] { controller->BackgroundAccess(); });
    // The card was added to the content just now, so the overlay is raised again to keep the guide
    // above it.
    guide->Overlay().BringToFront();
    // PresentBackgroundCard dereferences this pointer, so the card is stored before the
    // presentation is updated.
    views.backgroundDetail = std::move(card);

    views.pages[kPermissions]->SetHidden(true);
    State().feedback =
        "Unattended access needs the choice and a password saved on the Access page. A real remote "
        "connection is the final check.";
    UpdatePresentation();
}

// Requires an open background card. It derives every text and colour from the state, so it can run
// again after any change of the facts.
void SetupWindow::Parts::PresentBackgroundCard() {
    const SetupState& s = State();
    BackgroundDetailViews& d = *views.backgroundDetail;
    const bool saved = BackgroundChoiceSaved(s.facts);
    views.heading->SetText("Connect even when the app is closed");
    views.heading->SetFont(platform::ui::SystemFont(26, 600));
    views.heading->SetTextColour(setup::Packed(setup::kSetupInk));
    views.subtitle->SetText(
        "Optional unattended access: trusted technicians use your device ID and password without "
        "someone accepting each connection.");
    d.choiceStatus->SetText(BackgroundStatusText(s.facts));
    d.choiceStatus->SetTextColour(setup::Packed(saved ? kSuccess : setup::kSetupMuted));
    d.choiceCard->SetSuccess(saved);
    std::string_view help;
    // The first match wins. A block by the administrator comes before a saved choice, since
    // nothing on the Access page could lift it.
    if (s.facts.accessBlocked) {
        help = "Your administrator has blocked remote access. Contact them to restore it.";
    } else if (saved) {
        help = "Your choice and password are saved. Screen Recording and Accessibility are also needed.";
    } else if (s.facts.unattendedConfigured) {
        help =
            "Choose Go to Access settings. Turn on “Allow unattended access in the background”, then save. Leave "
            "the password fields empty to keep your saved password.";
    } else {
        help =
            "Choose Go to Access settings. Turn on “Allow unattended access in the background”, enter and confirm "
            "a password of at least 12 characters, then save.";
    }
    d.choiceHelp->SetText(help);
    // Follows the step test in SetupController::BackgroundAccess: outside settings mode, with
    // furthestStep below kAccess, the click leads to the welcome step, so the title does not
    // promise the Access page.
    d.accessButton->SetTitle(!s.flow.settingsMode && s.flow.furthestStep < kAccess ? "Continue setup"
                                                                                   : "Go to Access settings");
    d.accessButton->SetPrimary(!saved);
    d.accessButton->SetNeedsDisplay();
    views.backButton->SetHidden(false);
    views.backButton->SetTitle("Back to permissions");
    views.nextButton->SetTitle("Back to permissions");
    views.nextButton->SetEnabled(!s.flow.busy);
}

}  // namespace vorlyn::setupwindow
