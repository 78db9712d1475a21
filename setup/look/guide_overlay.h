#pragma once

#include <optional>

#include "platform/ui/draw/draw_types.h"
#include "platform/ui/view.h"
#include "platform/ui/widget.h"

namespace vorlyn::setup {

// Drawn over a whole setup window: the gold highlight around the target and the pointer on its way there. Every
// click passes through to the views below.
class GuideOverlay : public platform::ui::View {
public:
    GuideOverlay();

    // Not kept alive; the overlay draws nothing once it is gone, out of its window or hidden.
    void SetTarget(platform::ui::Widget* target) { target_.Reset(target); }
    platform::ui::Widget* Target() const { return target_.Get(); }
    // Where the pointer starts, in the overlay's coordinates.
    void SetOrigin(platform::ui::ViewPoint origin) { origin_ = origin; }
    platform::ui::ViewPoint Origin() const { return origin_; }
    // Progress along the way, 0 to 1.
    void SetFraction(double fraction) { fraction_ = fraction; }
    double Fraction() const { return fraction_; }

    // The pointer's tip now (eased from the origin to the target's centre), or nullopt while nothing is drawn.
    std::optional<platform::ui::PointF> PointerTip() const;

    void Draw(platform::ui::ViewRect dirty) override;

private:
    std::optional<platform::ui::ViewRect> TargetRect() const;

    platform::ui::WidgetRef target_;
    platform::ui::ViewPoint origin_;
    double fraction_ = 0;
};

}  // namespace vorlyn::setup
