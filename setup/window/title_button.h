#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/draw/draw_types.h"
#include "platform/ui/draw/fonts.h"
#include "platform/ui/view.h"

namespace vorlyn::setupwindow {

// A borderless button that is only its title, left-aligned and centred in height, in a colour of its own: the
// step list and "Finish later" on the guide's rail. A click runs its action while it is enabled.
class TitleButton : public platform::ui::View {
public:
    TitleButton(platform::ui::ViewRect frame, std::string_view title);

    // Stored; the next redraw shows them.
    void SetTitle(std::string_view title, platform::ui::Color colour, const platform::ui::FontSpec& font);
    const std::string& Title() const { return title_; }
    platform::ui::Color TitleColour() const { return colour_; }
    void SetAction(std::function<void()> action) { action_ = std::move(action); }
    void PerformClick();

    void Draw(platform::ui::ViewRect dirty) override;
    void MouseUp(const platform::ui::MouseEvent& event) override;

private:
    std::string title_;
    platform::ui::Color colour_{255, 255, 255};
    platform::ui::FontSpec font_;
    std::function<void()> action_;
};

}  // namespace vorlyn::setupwindow
