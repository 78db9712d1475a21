#pragma once

#include "platform/ui/draw/image.h"
#include "platform/ui/view.h"

namespace vorlyn::setup {

// The guide rail's backdrop: navy, the "YOUR NEXT STEP" card with its gold bar, the separator and the product mark.
class GuideRail : public platform::ui::View {
public:
    // `mark` may be null (no mark drawn); it must outlive the rail.
    explicit GuideRail(const platform::ui::Image* mark) : mark_(mark) {}

    void Draw(platform::ui::ViewRect dirty) override;

private:
    const platform::ui::Image* mark_;
};

}  // namespace vorlyn::setup
