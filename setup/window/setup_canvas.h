#pragma once

#include "platform/ui/draw/draw_types.h"
#include "platform/ui/view.h"

namespace vorlyn::setupwindow {

// The setup window's drawn backgrounds: a rounded card (green once its step succeeded) or the plain paper of the
// window and its pages. The navy rail is the guide's.
class SetupCanvas : public platform::ui::View {
public:
    enum class Kind { Paper, Card };

    explicit SetupCanvas(platform::ui::ViewRect frame, Kind kind = Kind::Paper);

    Kind CanvasKind() const { return kind_; }
    // A card's success look; the next redraw shows it.
    void SetSuccess(bool success);
    bool IsSuccess() const { return success_; }

    void Draw(platform::ui::ViewRect dirty) override;

private:
    Kind kind_;
    bool success_ = false;
};

// A one-point separator line.
class SeparatorLine : public platform::ui::View {
public:
    explicit SeparatorLine(platform::ui::ViewRect frame);
    void Draw(platform::ui::ViewRect dirty) override;
};

// The card colours of the light appearance the window keeps.
inline constexpr platform::ui::Color kControlBackground{255, 255, 255};
inline constexpr platform::ui::Color kSeparator{0, 0, 0, 0.1};

// The leaf colour blended towards white by `fraction`.
platform::ui::Color LeafTowardsWhite(double fraction);

}  // namespace vorlyn::setupwindow
