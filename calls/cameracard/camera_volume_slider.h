#pragma once

// The card's self-drawn volume slider for the peer's voice, 0.0 to 2.0: a thin track, the level from its left end to
// the knob, and a round 12 x 12 knob. A click or a drag sets the value and runs the change handler; a right click or
// a Control-click opens the card's menu instead.

#include <functional>

#include "calls/cameracard/card_context_menu.h"
#include "platform/ui/view.h"

namespace vorlyn::remotecamera {

class CameraVolumeSlider final : public platform::ui::View {
public:
    static constexpr double kLowest = 0.0;
    static constexpr double kHighest = 2.0;
    static constexpr double kKnobSize = 12;

    CameraVolumeSlider();

    // Clamped into the range; redraws when it changed. Runs no handler.
    void SetValue(double value);
    double Value() const { return value_; }

    // Where the parts are drawn in the slider's bounds.
    platform::ui::ViewRect TrackRect() const;
    platform::ui::ViewRect LevelRect() const;
    platform::ui::ViewRect KnobRect() const;

    void SetOnChange(std::function<void(double value)> onChange) { onChange_ = std::move(onChange); }
    void SetMenuProvider(CardMenuProvider provider) { menuProvider_ = std::move(provider); }

    void Draw(platform::ui::ViewRect dirty) override;
    void MouseDown(const platform::ui::MouseEvent& event) override;
    void MouseDragged(const platform::ui::MouseEvent& event) override;
    platform::ui::Menu* MenuForEvent(const platform::ui::MouseEvent& event) override;

private:
    // The value at a point of the slider, set and reported.
    void Follow(platform::ui::ViewPoint location);

    double value_ = 1.0;
    bool tracking_ = false;
    std::function<void(double)> onChange_;
    CardMenuProvider menuProvider_;
};

}  // namespace vorlyn::remotecamera
