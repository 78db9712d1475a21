#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/fonts.h"
#include "platform/ui/view.h"

namespace vorlyn::setup {

// What decides a setup button's look at one redraw.
struct SetupButtonLook {
    bool primary = false;  // the page's main action: leaf fill
    bool onRail = false;   // on a dark rail: dark fill, gold border and title; wins over primary
    bool enabled = true;
    bool pressed = false;
    bool focused = false;  // has the keyboard focus (drawn only while enabled)
};

// The title font of a button without a font of its own: the system font, 13 points, semibold.
platform::ui::FontSpec SetupButtonDefaultFont();

// Draws the button's rounded shape, fill, border, centred title and focus ring into `bounds`.
void DrawSetupButton(platform::ui::DrawingContext& context, platform::ui::RectF bounds, std::string_view title,
                     const platform::ui::FontSpec& font, const SetupButtonLook& look);

// The self-drawn push button of the setup window, the guide and the guided installer. A click, Space or Return
// (with the keyboard focus) runs its action; it is pressed while the mouse is held down inside it.
class SetupButton : public platform::ui::View {
public:
    SetupButton(platform::ui::ViewRect frame, std::string_view title);

    void SetTitle(std::string_view title);
    const std::string& Title() const { return title_; }
    // Nullopt uses SetupButtonDefaultFont().
    void SetFont(std::optional<platform::ui::FontSpec> font);
    void SetAction(std::function<void()> action);
    // Runs the action when the button is enabled.
    void PerformClick();

    // Stored only; the next redraw shows them.
    void SetPrimary(bool primary) { primary_ = primary; }
    bool IsPrimary() const { return primary_; }
    void SetOnRail(bool onRail) { onRail_ = onRail; }
    bool IsOnRail() const { return onRail_; }

    SetupButtonLook Look() const;

    void Draw(platform::ui::ViewRect dirty) override;
    void MouseDown(const platform::ui::MouseEvent& event) override;
    void MouseDragged(const platform::ui::MouseEvent& event) override;
    void MouseUp(const platform::ui::MouseEvent& event) override;
    bool KeyDown(const platform::ui::KeyEvent& event) override;

private:
    void SetPressed(bool pressed);

    std::string title_;
    std::optional<platform::ui::FontSpec> font_;
    std::function<void()> action_;
    bool primary_ = false;
    bool onRail_ = false;
    bool pressed_ = false;
};

}  // namespace vorlyn::setup
