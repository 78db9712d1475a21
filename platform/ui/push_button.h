#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/control_font.h"
#include "platform/ui/widget.h"

namespace vorlyn::platform::ui {

class PushButton : public Widget {
public:
    explicit PushButton(std::string_view title);

    void SetTitle(std::string_view title);
    std::string Title() const;
    void SetFont(const FontSpec& font);
    // Runs on a click, on its key equivalent and on PerformClick.
    void SetAction(std::function<void()> action);
    // "\r" Return (keypad Enter too), "\x1b" Escape, or a character with modifiers; the key works anywhere in
    // the button's window, before the focused control sees it. Empty removes it. False for an unknown key.
    bool SetKeyEquivalent(std::string_view keys, unsigned modifiers = 0);
    void PerformClick();
};

}  // namespace vorlyn::platform::ui
