#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/view.h"

namespace vorlyn::setup {

// A borderless button that is only its title: 11 points in the rail's light text colour, centred.
class GuidePauseButton : public platform::ui::View {
public:
    explicit GuidePauseButton(platform::ui::ViewRect frame);

    void SetTitle(std::string_view title);
    const std::string& Title() const { return title_; }
    void SetAction(std::function<void()> action) { action_ = std::move(action); }

    void Draw(platform::ui::ViewRect dirty) override;
    void MouseUp(const platform::ui::MouseEvent& event) override;

private:
    std::string title_;
    std::function<void()> action_;
};

}  // namespace vorlyn::setup
