// The Review page: the summary of the setup and the test connection still to make.

#include "setup/look/guide_text.h"
#include "setup/look/setup_colours.h"
#include "setup/window/setup_window_parts.h"

namespace vorlyn::setupwindow {

// Runs once from Build, after the page canvases exist. Card and Text hand their widgets to
// fixtures, which keeps them alive; summary and openAfterInstallation have members of their own
// because UpdatePresentation writes to them.
void SetupWindow::Parts::BuildReview() {
    SetupCanvas& page = *views.pages[kReview];
    auto& fixtures = views.fixtures;
    SetupCanvas& glance = Card(page, {0, 0, 616, 228}, fixtures);
    Text(glance, "Your setup at a glance", {20, 18, 576, 26}, 18, true, fixtures);
    // This text stands only until the first UpdatePresentation replaces it with the computed
    // summary.
    views.summary = setup::MakeSetupText(glance, "Checking…", {20, 50, 576, 174}, 14, false);
    views.summary->SetSelectable(true);

    SetupCanvas& next = Card(page, {0, 246, 616, 94}, fixtures);
    Text(next, "Next: make a test connection", {20, 14, 576, 24}, 15, true, fixtures);
    Text(next,
         "From another computer, connect using this computer’s ID and unattended password. Check the picture, keyboard "
         "and mouse before testing a restart.",
         {20, 46, 576, 38}, 12, false, fixtures)
        .SetTextColour(setup::Packed(kSecondaryText));
    Text(page, "Connection and restart tests remain pending. Encrypted-disk preboot is not supported.",
         {0, 346, 616, 22}, 11, false, fixtures)
        .SetTextColour(setup::Packed(kSecondaryText));
    // The last argument keeps this box out of mutationControls, so it is not disabled together
    // with them.
    views.openAfterInstallation =
        Box("Open VorlYn-Remote when I finish", page, {0, 374, 616, 26}, &Boxes::openAfterInstallation, false);
    // Ticks the box through the state, whose default is false; UpdatePresentation then copies the
    // value to the widget.
    State().boxes.openAfterInstallation = true;
}

}  // namespace vorlyn::setupwindow
