// Building the window: its frame and look, the guide's rail with the step list, the header, the button row and
// the five pages (one file each).

#include <string>

#include "platform/ui/draw/fonts.h"
#include "platform/ui/key_codes.h"
#include "setup/look/guide_text.h"
#include "setup/look/setup_colours.h"
#include "setup/window/presentation.h"
#include "setup/window/setup_window_parts.h"

namespace vorlyn::setupwindow {
namespace {

// The main button: Return anywhere in the window clicks it while it can be clicked.
class DefaultButton : public setup::SetupButton {
public:
    using SetupButton::SetupButton;
    // Returns true only when it has clicked; false leaves the key for others to handle.
    bool PerformKeyEquivalent(const platform::ui::KeyEvent& event) override {
        namespace key = platform::ui::key;
        // Either Return key counts, but only without modifiers, so Shift and Return together do
        // not click.
        if ((event.keyCode != key::kReturn && event.keyCode != key::kKeypadEnter) || event.modifiers != 0) {
            return false;
        }
        // A key press reaches this method without a mouse hit, so visibility and the enabled state
        // have to be tested here.
        if (!IsShownInWindow() || !IsEnabled()) return false;
        PerformClick();
        return true;
    }
};

}  // namespace

// The caller must keep the returned button. mutationControls holds a bare pointer that
// UpdatePresentation follows on every pass, so a button destroyed before Parts would leave it
// dangling.
std::unique_ptr<setup::SetupButton> SetupWindow::Parts::Button(std::string_view title, platform::ui::Widget& parent,
                                                              platform::ui::ViewRect frame,
                                                              std::function<void()> action) {
    auto button = std::make_unique<setup::SetupButton>(frame, title);
    button->SetFont(platform::ui::SystemFont(13, platform::ui::kWeightMedium));
    button->SetAction(std::move(action));
    parent.AddSubview(*button);
    mutationControls.push_back(button.get());
    return button;
}

SetupCanvas& SetupWindow::Parts::Card(platform::ui::Widget& parent, platform::ui::ViewRect frame,
                                      std::vector<std::unique_ptr<platform::ui::Widget>>& fixtures) {
    auto card = std::make_unique<SetupCanvas>(frame, SetupCanvas::Kind::Card);
    parent.AddSubview(*card);
    // Taken before the move, which empties card. The reference stays good when fixtures grows,
    // since the vector moves the pointers and not the widgets.
    SetupCanvas& made = *card;
    fixtures.push_back(std::move(card));
    return made;
}

// Returns the label so that a caller can still adjust it, for instance with SetTextColour,
// although fixtures owns it.
platform::ui::Label& SetupWindow::Parts::Text(platform::ui::Widget& parent, std::string_view text,
                                              platform::ui::ViewRect frame, double size, bool bold,
                                              std::vector<std::unique_ptr<platform::ui::Widget>>& fixtures) {
    auto label = setup::MakeSetupText(parent, text, frame, size, bold);
    platform::ui::Label& made = *label;
    fixtures.push_back(std::move(label));
    return made;
}

// box is a pointer to member that names one bool in Boxes, so a single action serves every
// checkbox. The caller owns the result, and a mutation box must live as long as Parts, as with
// Button.
std::unique_ptr<platform::ui::Checkbox> SetupWindow::Parts::Box(std::string_view title, platform::ui::Widget& parent,
                                                                platform::ui::ViewRect frame, bool Boxes::*box,
                                                                bool mutation) {
    auto checkbox = std::make_unique<platform::ui::Checkbox>(title);
    checkbox->SetFrame(frame);
    checkbox->SetFont(platform::ui::SystemFont(13, platform::ui::kWeightRegular));
    checkbox->SetTextColour(setup::Packed(setup::kSetupInk));
    checkbox->SetAction([this, box](bool checked) {
        // Stored before ChoiceChanged runs, so that it sees the new value in the state.
        State().boxes.*box = checked;
        ChoiceChanged(box == &Boxes::consent);
    });
    parent.AddSubview(*checkbox);
    if (mutation) mutationControls.push_back(checkbox.get());
    return checkbox;
}

// The order matters: the content view comes before the guide, the guide before its rail buttons,
// and the page canvases before the page builders that dereference them.
void SetupWindow::Parts::Build() {
    window.SetTitle("VorlYn-Remote Setup");
    window.SetBackgroundColour(setup::Packed(setup::kSetupPaper));
    window.SetDarkAppearance(false);
    views.content = std::make_unique<SetupCanvas>(platform::ui::ViewRect{0, 0, 1000, 720});
    window.SetContentView(*views.content);
    views.content->SetFrame({0, 0, 1000, 720});
    guide = std::make_unique<setup::SetupGuide>(*views.content);

    // A default Flow supplies the step names of a first setup; UpdatePresentation later sets the
    // titles that fit the real state.
    const Flow firstSetup;
    for (std::int64_t i = 0; i < kStepCount; ++i) {
        const auto index = static_cast<std::size_t>(i);
        // The rows start at 530, 557, 584, 611 and 638. The last ends at 664, which leaves 12
        // above the later button at 676.
        const double y = 530 + 27 * static_cast<double>(i);
        const std::string name(RailName(firstSetup, i));
        auto& entry = views.stepButtons[index];
        entry = std::make_unique<TitleButton>(platform::ui::ViewRect{24, y, 272, 26},
                                              std::to_string(i + 1) + "   " + name);
        entry->SetAccessibilityLabel("Step " + std::to_string(i + 1) + ", " + name);
        // i is captured by value, so each button keeps its own step after the loop ends.
        entry->SetAction([this, i] { SelectStep(i); });
        guide->Rail().AddSubview(*entry);

        auto& page = views.pages[index];
        page = std::make_unique<SetupCanvas>(platform::ui::ViewRect{352, 166, 616, 402});
        // Every page starts hidden; UpdatePresentation then reveals the one for the current step.
        page->SetHidden(true);
        views.content->AddSubview(*page);
    }
    views.laterButton = std::make_unique<TitleButton>(platform::ui::ViewRect{20, 676, 180, 32}, "Finish later");
    // Goes through the owner's Finish, so this button follows the same busy rule and close path as
    // the window itself.
    views.laterButton->SetAction([this] { owner.Finish(); });
    guide->Rail().AddSubview(*views.laterButton);

    BuildHeader();
    BuildWelcome();
    BuildAccess();
    BuildCompany();
    BuildPermissions();
    BuildReview();
    // The overlay draws the guide's pointer above everything built after it.
    guide->Overlay().BringToFront();
    // Set only after every page exists. Until then UpdatePresentation returns at once, even if the
    // controller reports a change.
    built = true;
}

// The labels start empty because UpdatePresentation fills them. Left edges are at 352 and the
// right edge is at 968, which the separator (352 + 616) and the main button (776 + 192) both
// reach.
void SetupWindow::Parts::BuildHeader() {
    platform::ui::Widget& content = *views.content;
    const auto label = [&](platform::ui::ViewRect frame, double size, bool bold) {
        auto made = setup::MakeSetupText(content, "", frame, size, bold);
        made->SetTextColour(setup::Packed(setup::kSetupMuted));
        return made;
    };
    views.eyebrow = label({352, 28, 600, 20}, 11, true);
    views.heading = label({352, 56, 616, 38}, 29, true);
    // Overrides the muted colour that the helper gives every label.
    views.heading->SetTextColour(setup::Packed(setup::kSetupInk));
    views.subtitle = label({352, 104, 616, 50}, 14, false);
    views.feedback = label({352, 588, 616, 65}, 12, false);
    views.feedback->SetAccessibilityLabel("Setup status");
    auto separator = std::make_unique<SeparatorLine>(platform::ui::ViewRect{352, 663, 616, 1});
    content.AddSubview(*separator);
    views.fixtures.push_back(std::move(separator));
    // Being made by Button, Back is also a mutation control, so its own enabled state must be
    // applied after that of the group.
    views.backButton = Button("Back", content, {352, 677, 166, 32}, [this] { Back(); });
    // Made directly and not with Button, which would create a plain SetupButton without the Return
    // key and add it to mutationControls. Its enabled state is thus set on its own from
    // p.nextEnabled.
    views.nextButton = std::make_unique<DefaultButton>(platform::ui::ViewRect{776, 677, 192, 32}, "Continue");
    views.nextButton->SetFont(platform::ui::SystemFont(13, platform::ui::kWeightMedium));
    views.nextButton->SetAction([this] { Next(); });
    content.AddSubview(*views.nextButton);
    views.nextButton->SetPrimary(true);
    views.progress = std::make_unique<setup::ProgressSpinner>();
    // Ends at 760, 16 before the main button, and shares its vertical centre: 685 + 8 and 677 + 16
    // are both 693.
    views.progress->SetFrame({744, 685, 16, 16});
    content.AddSubview(*views.progress);
}

}  // namespace vorlyn::setupwindow
