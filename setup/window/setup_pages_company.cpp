// The Company page: registration with a deployment code.

#include "platform/ui/draw/fonts.h"
#include "setup/look/guide_text.h"
#include "setup/look/setup_colours.h"
#include "setup/window/setup_window_parts.h"

namespace vorlyn::setupwindow {

void SetupWindow::Parts::BuildCompany() {
    SetupCanvas& page = *views.pages[kCompany];
    auto& fixtures = views.fixtures;
    SetupCanvas& card = Card(page, {0, 0, 616, 110}, fixtures);
    Text(card, "Company registration", {20, 18, 576, 26}, 18, true, fixtures);
    // Starts empty with its colour already set, so later code need only change the text.
    views.companyHint = setup::MakeSetupText(card, "", {20, 54, 576, 46}, 13, false);
    views.companyHint->SetTextColour(setup::Packed(kSecondaryText));

    Text(page, "Company deployment code", {0, 137, 616, 22}, 14, true, fixtures);
    views.deployment = std::make_unique<platform::ui::SecureTextField>();
    views.deployment->SetFrame({0, 168, 616, 30});
    views.deployment->SetPlaceholder("Paste the code supplied by your administrator");
    views.deployment->SetFont(platform::ui::SystemFont(13, platform::ui::kWeightRegular));
    views.deployment->SetAccessibilityLabel("Company deployment code");
    page.AddSubview(*views.deployment);
    // The list keeps a plain pointer, so views.deployment must stay the same object once the page
    // is built.
    mutationControls.push_back(views.deployment.get());
    // Registering goes through Enrol() of Parts, since a typed code is needed; a retry passes no
    // code and goes straight to the controller. The second button starts at 178, where this one
    // ends.
    views.registerButton = Button("Register this computer", page, {0, 214, 178, 32}, [this] { Enrol(); });
    views.retryButton = Button("Retry registration", page, {178, 214, 174, 32}, [this] { controller->Retry(); });
    // Also empty at first. Its frame ends at 346, which leaves room for a few lines before the
    // note at 355.
    views.companyLabel = setup::MakeSetupText(page, "", {0, 270, 616, 76}, 13, false);
    Text(page,
         "The deployment code assigns this computer to a customer. It is separate from your technician sign-in and "
         "unattended password.",
         {0, 355, 616, 44}, 12, false, fixtures)
        .SetTextColour(setup::Packed(kSecondaryText));
}

}  // namespace vorlyn::setupwindow
