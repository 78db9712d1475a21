#pragma once

// One of the card's rounded, self-drawn buttons. Its tag names its command and picks its fill; the microphone and
// voice buttons draw their icons, the others their titles. A click runs the click handler with the tag; a right
// click or a Control-click opens the card's menu instead.

#include <functional>
#include <string>
#include <string_view>

#include "calls/cameracard/card_context_menu.h"
#include "platform/ui/draw/draw_types.h"
#include "platform/ui/view.h"

namespace vorlyn::remotecamera {

class CameraCardButton final : public platform::ui::View {
public:
    CameraCardButton(int tag, std::string_view title);

    int Tag() const { return tag_; }
    // Each redraws only when what it shows changed.
    void SetTitle(std::string_view title);
    const std::string& Title() const { return title_; }
    void SetOn(bool on);
    bool IsOn() const { return on_; }
    void SetWarning(bool warning);
    bool Warning() const { return warning_; }
    bool IsPressed() const { return pressed_; }

    void SetOnClick(std::function<void(int tag)> onClick) { onClick_ = std::move(onClick); }
    void SetMenuProvider(CardMenuProvider provider) { menuProvider_ = std::move(provider); }

    // The colours the button paints with now.
    platform::ui::Color FillColour() const;
    platform::ui::Color InkColour() const;

    void Draw(platform::ui::ViewRect dirty) override;
    void MouseDown(const platform::ui::MouseEvent& event) override;
    void MouseDragged(const platform::ui::MouseEvent& event) override;
    void MouseUp(const platform::ui::MouseEvent& event) override;
    platform::ui::Menu* MenuForEvent(const platform::ui::MouseEvent& event) override;

private:
    void SetPressed(bool pressed);

    int tag_;
    std::string title_;
    bool on_ = false;
    bool warning_ = false;
    bool pressed_ = false;
    std::function<void(int)> onClick_;
    CardMenuProvider menuProvider_;
};

}  // namespace vorlyn::remotecamera
