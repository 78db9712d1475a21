// The Permissions page: a card each for screen capture, input control and access while the app is closed.

#include "platform/ui/draw/fonts.h"
#include "setup/look/guide_text.h"
#include "setup/look/setup_colours.h"
#include "setup/window/setup_window_parts.h"

namespace vorlyn::setupwindow {
namespace {

// The views point at string literals, which last as long as the program; text built at run time
// would need an owner.
struct CardTexts {
    std::string_view name, description, button;
};

// The order is shared with actions and with the permission arrays in views: index 0 is screen, 1
// input, 2 background. Moving a card here means moving its action too.
constexpr std::array<CardTexts, 3> kCards{{
    {"Screen Recording", "Lets your technician see this computer’s screen.", "Set up permission"},
    {"Accessibility", "Lets your technician use the keyboard and mouse.", "Set up permission"},
    {"Access when the app is closed", "Optional: let trusted technicians connect without opening the app.",
     "Set up background"},
}};

}  // namespace

void SetupWindow::Parts::BuildPermissions() {
    SetupCanvas& page = *views.pages[kPermissions];
    auto& fixtures = views.fixtures;
    // The flag picks the guide, true for screen and false for input, as in Next.
    const std::array<std::function<void()>, 3> actions{[this] { ShowPermissionGuide(true); },
                                                       [this] { ShowPermissionGuide(false); },
                                                       [this] { BackgroundItems(); }};
    for (std::size_t i = 0; i < kCards.size(); ++i) {
        auto& card = views.permissionCards[i];
        // A card of 92 and a gap of 12 make the step of 104, so the tops are at 0, 104 and 208 and
        // the last card ends at 300, above the note at 324.
        card = std::make_unique<SetupCanvas>(platform::ui::ViewRect{0, 104.0 * static_cast<double>(i), 616, 92},
                                             SetupCanvas::Kind::Card);
        page.AddSubview(*card);
        Text(*card, kCards[i].name, {20, 16, 380, 23}, 15, true, fixtures);
        Text(*card, kCards[i].description, {20, 47, 370, 34}, 12, false, fixtures)
            .SetTextColour(setup::Packed(kSecondaryText));
        auto& status = views.permissionLabels[i];
        // Stands until a check has set the real status.
        status = setup::MakeSetupText(*card, "Check required", {418, 12, 178, 21}, 11, true);
        status->SetAlignment(platform::ui::TextAlignment::Centre);
        views.permissionButtons[i] = Button(kCards[i].button, *card, {420, 43, 178, 32}, actions[i]);
    }
    Text(page,
         "This desktop must allow screen capture and injected input for VorlYn-Remote; each card says how. Camera "
         "and microphone are requested when you use calls.",
         {0, 324, 616, 43}, 12, false, fixtures)
        .SetTextColour(setup::Packed(kSecondaryText));
    // File access has a button but no card, and Next does not ask for it before Review.
    views.fileAccessButton =
        Button("File access settings…", page, {0, 371, 190, 30}, [this] { CheckPermission(Permission::Files); });
    views.checkButton = Button("Check again", page, {456, 371, 160, 30}, [this] { controller->Refresh(); });
}

}  // namespace vorlyn::setupwindow
