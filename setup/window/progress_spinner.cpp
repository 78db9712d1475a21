/*
 * Draws eight spokes around the centre and makes them seem to turn by moving phase_ one spoke on
 * at each 100 ms tick. SetSpinning starts and stops the timer and shows or hides the view with it.
 */
#include "setup/window/progress_spinner.h"

#include <chrono>
#include <cmath>
#include <numbers>

#include "platform/ui/draw/shapes.h"

namespace vorlyn::setupwindow {
namespace {

constexpr int kSpokes = 8;

}  // namespace

ProgressSpinner::ProgressSpinner(platform::ui::ViewRect frame)
    : timer_(std::chrono::milliseconds(100), true, [this] {
          phase_ = (phase_ + 1) % kSpokes;
          SetNeedsDisplay();
      }) {
    SetFrame(frame);
    SetHidden(true);
}

void ProgressSpinner::SetSpinning(bool spinning) {
    // A repeated call with the same value leaves a running timer undisturbed.
    if (spinning == IsSpinning()) return;
    SetHidden(!spinning);
    if (spinning) {
        timer_.Start();
    } else {
        timer_.Stop();
    }
}

void ProgressSpinner::Draw(platform::ui::ViewRect) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    const platform::ui::ViewRect b = Bounds();
    const double cx = b.width / 2, cy = b.height / 2, outer = b.width / 2 - 1, inner = outer / 2;
    for (int i = 0; i < kSpokes; ++i) {
        const double angle = 2 * std::numbers::pi * i / kSpokes;
        // Opacity grows from 0.2 at spoke phase_ to 1.0 at the one before it. With phase_ 3, spoke
        // 2 gives (2 - 3 + 8) % 8 = 7, so 1.0; adding kSpokes avoids a negative remainder.
        const double alpha = 0.2 + 0.8 * ((i - phase_ + kSpokes) % kSpokes) / (kSpokes - 1);
        platform::ui::StrokeLine(*context, cx + inner * std::cos(angle), cy + inner * std::sin(angle),
                                 cx + outer * std::cos(angle), cy + outer * std::sin(angle), {57, 69, 86, alpha},
                                 1.5, platform::ui::LineCap::Round);
    }
}

}  // namespace vorlyn::setupwindow
