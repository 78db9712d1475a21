/*
 * Declares a view that owns the timer behind its animation and takes its on/off state from that
 * timer instead of a separate flag.
 */
#pragma once

#include "platform/ui/timer.h"
#include "platform/ui/view.h"

namespace vorlyn::setupwindow {

// A small spinning indicator, hidden while stopped.
class ProgressSpinner : public platform::ui::View {
public:
    explicit ProgressSpinner(platform::ui::ViewRect frame);

    void SetSpinning(bool spinning);
    bool IsSpinning() const { return timer_.IsActive(); }

    void Draw(platform::ui::ViewRect dirty) override;

private:
    platform::ui::Timer timer_;
    int phase_ = 0;
};

}  // namespace vorlyn::setupwindow
