/*
 * Animates a ring of spokes with a repeating timer: a tick moves phase_ on by one spoke and asks
 * for a redraw, and Draw derives the fade of each spoke from phase_. SetSpinning changes
 * visibility and timer together; stopping leaves phase_ alone, so the next run goes on from there.
 */
#include "setup/look/progress_spinner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "platform/ui/draw/shapes.h"
#include "setup/look/setup_colours.h"

namespace vorlyn::setup {

namespace {

constexpr int kSpokes = 12;

}  // namespace

ProgressSpinner::ProgressSpinner()
    : timer_(std::chrono::milliseconds(83), true, [this] {
          phase_ = (phase_ + 1) % kSpokes;
          SetNeedsDisplay();
      }) {
    SetHidden(true);
}

void ProgressSpinner::SetSpinning(bool spinning) {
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
    const double cx = b.width / 2, cy = b.height / 2;
    // Taking off 1 leaves room for half of the 2 wide line at the tips.
    const double outer = std::min(b.width, b.height) / 2 - 1;
    const double inner = outer * 0.5;
    for (int spoke = 0; spoke < kSpokes; ++spoke) {
        // The spoke at the phase is the brightest; the ones behind it fade.
        const int behind = (phase_ - spoke + kSpokes) % kSpokes;
        platform::ui::Color colour = kSetupMuted;
        // Alpha falls from 1.0 at the phase to 0.25 at 11 behind: with phase 2, spoke 3 gives (2 -
        // 3 + 12) % 12 = 11, the faintest.
        colour.alpha = 1.0 - 0.75 * behind / (kSpokes - 1);
        const double angle = 2 * std::numbers::pi * spoke / kSpokes;
        const double dx = std::sin(angle), dy = -std::cos(angle);
        platform::ui::StrokeLine(*context, cx + dx * inner, cy + dy * inner, cx + dx * outer, cy + dy * outer, colour,
                                 2, platform::ui::LineCap::Round);
    }
}

}  // namespace vorlyn::setup
