#pragma once

// The card: the window's content, which carries everything else. It draws its rounded fill and edge, the video area
// with the peer's picture, the control bar, the peer's name and the status line, and holds the buttons and the
// volume slider, all placed from its bounds by the card layout. A press on the card (the picture included) drags the
// window; a right click or a Control-click opens the card's menu.

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "calls/cameracard/camera_card_button.h"
#include "calls/cameracard/camera_volume_slider.h"
#include "calls/cameracard/card_context_menu.h"
#include "calls/cameracard/card_state.h"
#include "platform/ui/draw/image.h"
#include "platform/ui/view.h"

namespace vorlyn::remotecamera {

struct CardViewHooks {
    std::function<void()> beginDrag;
    std::function<void()> dragMoved;  // the pointer moved during a drag
    std::function<void()> endDrag;
    CardMenuProvider makeMenu;
    std::function<void(int tag)> command;  // a button was clicked or the slider moved
};

class CameraCardView final : public platform::ui::View {
public:
    static constexpr double kCornerRadius = 8;
    static constexpr double kVideoCornerRadius = 6;

    CameraCardView();

    void SetHooks(CardViewHooks hooks);
    // Places and sets up the parts for the state, and redraws.
    void SetState(const CardState& state);
    const CardState& State() const { return state_; }
    // The peer's picture, or none (the video area stays dark).
    void SetPicture(std::optional<platform::ui::Image> picture);
    bool HasPicture() const { return picture_.has_value(); }

    bool PointerInside() const { return pointerInside_; }
    void SetPointerInside(bool inside) { pointerInside_ = inside; }
    bool ControlsVisible() const { return state_.controlsVisible; }

    CameraCardButton& AcceptButton() { return accept_; }
    CameraCardButton& EndButton() { return end_; }
    CameraCardButton& MicButton() { return mic_; }
    CameraCardButton& VoiceButton() { return voice_; }
    // For 100, 125, 150 and 200 percent.
    CameraCardButton& SizeButton(std::size_t index) { return *sizes_.at(index); }
    CameraVolumeSlider& Volume() { return volume_; }

    // Where a picture of that size is drawn in the video area: scaled proportionally to fit, centred.
    static platform::ui::ViewRect PictureRect(platform::ui::ViewRect area, int width, int height);

    void Draw(platform::ui::ViewRect dirty) override;
    void DidResize(platform::ui::ViewSize size) override;
    void MouseDown(const platform::ui::MouseEvent& event) override;
    void MouseDragged(const platform::ui::MouseEvent& event) override;
    void MouseUp(const platform::ui::MouseEvent& event) override;
    void MouseEntered(const platform::ui::MouseEvent& event) override;
    void MouseExited(const platform::ui::MouseEvent& event) override;
    platform::ui::Menu* MenuForEvent(const platform::ui::MouseEvent& event) override;

private:
    void Relayout();

    CardState state_;
    std::optional<platform::ui::Image> picture_;
    CardViewHooks hooks_;
    bool pointerInside_ = false;
    bool dragging_ = false;

    CameraCardButton accept_;
    CameraCardButton mic_;
    CameraCardButton voice_;
    CameraCardButton end_;
    std::array<std::unique_ptr<CameraCardButton>, 4> sizes_;
    CameraVolumeSlider volume_;
};

}  // namespace vorlyn::remotecamera
