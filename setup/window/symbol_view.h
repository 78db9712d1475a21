#pragma once

#include <string>
#include <string_view>

#include "platform/ui/draw/draw_types.h"
#include "platform/ui/view.h"

namespace vorlyn::setupwindow {

// One system symbol, centred and tinted (the success card's check mark).
class SymbolView : public platform::ui::View {
public:
    SymbolView(platform::ui::ViewRect frame, std::string_view symbol, platform::ui::Color tint, double pixelSize);
    void Draw(platform::ui::ViewRect dirty) override;

private:
    std::string symbol_;
    platform::ui::Color tint_;
    double pixelSize_;
};

}  // namespace vorlyn::setupwindow
