// The Welcome page: what setup does, the components, the terms box and the terms.

#include "setup/look/guide_text.h"
#include "setup/look/setup_colours.h"
#include "setup/window/setup_window_parts.h"

namespace vorlyn::setupwindow {

// Like the other page builders it needs views.pages filled, so Build calls it after its step loop.
// Text that changes later goes into views members, while fixed text goes to fixtures.
void SetupWindow::Parts::BuildWelcome() {
    SetupCanvas& page = *views.pages[kWelcome];
    auto& fixtures = views.fixtures;
    SetupCanvas& intro = Card(page, {0, 0, 616, 144}, fixtures);
    Text(intro, "Support that’s ready when you need it.", {22, 21, 568, 28}, 19, true, fixtures);
    Text(intro,
         "1. Choose how technicians connect to this computer.\n2. Approve the permissions you need.\n3. Check your "
         "setup and make a test connection.",
         {22, 62, 568, 66}, 14, false, fixtures);

    SetupCanvas& components = Card(page, {0, 164, 616, 94}, fixtures);
    Text(components, "App & background components", {20, 16, 350, 23}, 14, true, fixtures);
    views.installationLabel = setup::MakeSetupText(components, "Checking installation…", {20, 45, 350, 36}, 12, false);
    views.installationLabel->SetTextColour(setup::Packed(kSecondaryText));
    // The title and visibility set here are provisional: UpdatePresentation overwrites both from
    // what Present returns.
    views.installButton = Button("Install components…", components, {414, 31, 184, 32}, [this] { Install(); });

    // Passing &Boxes::consent makes the box's action report consentChanged as true to
    // ChoiceChanged. PrepareForPresentation clears this value on each new visit.
    views.consent = Box("I accept the terms and understand how unattended access works.", page, {0, 284, 616, 34},
                        &Boxes::consent, true);
    // Made by Button, so it is enabled and disabled along with the other mutation controls.
    views.termsButton = Button("Read the terms", page, {0, 328, 146, 30}, [this] { Terms(); });
    Text(page, "You can finish later. Review your choices before saving.", {0, 375, 616, 22}, 12, false, fixtures)
        .SetTextColour(setup::Packed(kSecondaryText));
}

}  // namespace vorlyn::setupwindow
