#pragma once

#include "platform/ui/timer.h"
#include "platform/ui/view.h"

namespace vorlyn::setup {

// A spinning progress sign: twelve spokes whose brightest one turns while it runs; hidden while stopped.
class ProgressSpinner : public platform::ui::View {
public:
    ProgressSpinner();

    // Shows it turning, or hides it.
    void SetSpinning(bool spinning);
    bool IsSpinning() const { return timer_.IsActive(); }

    void Draw(platform::ui::ViewRect dirty) override;

private:
    platform::ui::Timer timer_;
    int phase_ = 0;
};

}  // namespace vorlyn::setup
