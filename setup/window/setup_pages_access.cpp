// The Access page: the device ID, the unattended password and the background choices.

#include "platform/ui/draw/fonts.h"
#include "setup/look/guide_text.h"
#include "setup/look/setup_colours.h"
#include "setup/window/setup_window_parts.h"

namespace vorlyn::setupwindow {
namespace {

// The parent is given a reference and the caller gets the unique_ptr, so the caller must keep the
// field for as long as the page shows it.
std::unique_ptr<platform::ui::SecureTextField> SecretField(platform::ui::Widget& parent, platform::ui::ViewRect frame,
                                                           std::string_view placeholder, std::string_view name) {
    auto field = std::make_unique<platform::ui::SecureTextField>();
    field->SetFrame(frame);
    field->SetPlaceholder(placeholder);
    field->SetFont(platform::ui::SystemFont(14, platform::ui::kWeightRegular));
    field->SetAccessibilityLabel(name);
    parent.AddSubview(*field);
    return field;
}

}  // namespace

void SetupWindow::Parts::BuildAccess() {
    // The page must exist in views.pages before this runs, as it is dereferenced at once. Frames
    // are x, y, width and height in a column 616 wide.
    SetupCanvas& page = *views.pages[kAccess];
    auto& fixtures = views.fixtures;
    const auto secondary = [&](std::string_view text, platform::ui::Widget& parent, platform::ui::ViewRect frame) {
        Text(parent, text, frame, 12, false, fixtures).SetTextColour(setup::Packed(kSecondaryText));
    };
    SetupCanvas& identity = Card(page, {0, 0, 616, 112}, fixtures);
    Text(identity, "THIS COMPUTER’S DEVICE ID", {20, 14, 570, 18}, 10, true, fixtures)
        .SetTextColour(setup::Packed(kSecondaryText));
    // Kept in views, unlike the fixed texts around it, so the placeholder can be replaced by the
    // ID later.
    views.identityLabel = setup::MakeSetupText(identity, "Not assigned yet", {20, 38, 570, 29}, 21, true);
    secondary("Your computer’s remote-access number. Existing IDs are kept automatically.", identity,
              {20, 76, 576, 30});

    Text(page, "Unattended password", {0, 124, 616, 22}, 14, true, fixtures);
    // Two fields of 298 with a gap of 20 fill the row: the second starts at 318 and ends at 616.
    views.password = SecretField(page, {0, 150, 298, 30}, "New password", "New unattended password");
    views.confirmation = SecretField(page, {318, 150, 298, 30}, "Confirm password", "Confirm unattended password");
    // The list gets plain pointers to fields that views owns; making a field anew would leave a
    // stale entry behind.
    mutationControls.push_back(views.password.get());
    mutationControls.push_back(views.confirmation.get());
    secondary("Use at least 12 characters. Leave both fields empty to keep an existing password. Share it only with "
              "technicians you trust.",
              page, {0, 190, 616, 32});

    // The member pointer ties the box to one field of Boxes, so the choice lives in the state and
    // not just in the widget.
    views.background =
        Box("Allow unattended access in the background", page, {0, 228, 616, 28}, &Boxes::background, true);
    secondary("Authorized technicians can use this computer’s ID and password without someone accepting each "
              "connection. Screen and input permissions are still required.",
              page, {0, 260, 616, 32});
    views.keepAwake = Box("Keep this computer awake while background access is enabled", page, {0, 296, 616, 28},
                          &Boxes::keepAwake, true);
    // Building the page turns this choice on, overwriting an earlier value in the state.
    State().boxes.keepAwake = true;
    secondary("The display can turn off. Closing the lid or choosing Sleep can still put the computer to sleep. "
              "Keeping it awake uses more power.",
              page, {0, 328, 616, 36});
    views.menuBarOnly = Box("Start in the menu bar only", page, {0, 370, 340, 30}, &Boxes::menuBarOnly, true);
    views.menuBarOnly->SetToolTip(
        "At sign-in, keep the dashboard closed. Background access still works. Choose Show VorlYn-Remote from the "
        "menu bar to open it.");
    // Shares the row with the box above, which ends at 340. The callback captures this, so the
    // button must not outlive Parts.
    views.disableButton = Button("Turn off background access…", page, {356, 370, 260, 30},
                                 [this] { controller->Disable(); });
}

}  // namespace vorlyn::setupwindow
