#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/control_font.h"
#include "platform/ui/widget.h"

namespace vorlyn::platform::ui {

enum class TextAlignment { Left, Centre, Right };

// Static text.
class Label : public Widget {
public:
    explicit Label(std::string_view text = {});

    void SetText(std::string_view text);
    std::string Text() const;
    void SetFont(const FontSpec& font);
    void SetTextColour(std::uint32_t packed);
    void SetAlignment(TextAlignment alignment);
    // Wraps at word boundaries onto further lines instead of clipping.
    void SetWraps(bool wraps);
    // Lets the user select (and copy) the text.
    void SetSelectable(bool selectable);
};

}  // namespace vorlyn::platform::ui
