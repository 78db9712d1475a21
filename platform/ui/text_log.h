#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/control_font.h"
#include "platform/ui/widget.h"

namespace vorlyn::platform::ui {

// Read-only lines of text that the user can scroll, select and copy; new lines keep the view at the end
// while it is there.
class TextLog : public Widget {
public:
    TextLog();

    void AppendLine(std::string_view line);
    void Clear();
    std::string Text() const;
    // The oldest lines go beyond this many; 0 keeps every line.
    void SetMaximumLines(std::size_t lines);
    void SetFont(const FontSpec& font);
    void SetTextColour(std::uint32_t packed);
    void SetBackgroundColour(std::uint32_t packed);
};

}  // namespace vorlyn::platform::ui
