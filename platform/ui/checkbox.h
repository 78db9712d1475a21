#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/control_font.h"
#include "platform/ui/widget.h"

namespace vorlyn::platform::ui {

class Checkbox : public Widget {
public:
    explicit Checkbox(std::string_view title);

    void SetTitle(std::string_view title);
    std::string Title() const;
    void SetChecked(bool checked);
    bool IsChecked() const;
    void SetFont(const FontSpec& font);
    void SetTextColour(std::uint32_t packed);
    // Runs when the user toggles it, with the new state.
    void SetAction(std::function<void(bool)> action);
};

}  // namespace vorlyn::platform::ui
