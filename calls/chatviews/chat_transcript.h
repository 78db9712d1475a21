#pragma once

// The transcript of a support-chat conversation as bubbles: own lines on the right in the accent colour, the
// peer's on the left, a header with name and time when the author changes or five minutes passed, day dividers and
// the delivery state under the last own line ("Not sent" under every own line that could not be sent).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/fonts.h"
#include "app/ui/primitives.h"
#include "calls/supportchat/chat_line.h"

namespace vorlyn::chat {

// A drawn bubble and the index of its line.
struct BubbleHit {
    ui::Rect rect;
    std::size_t index = 0;
};

// A line shows a header unless the previous one is a message of the same author at most five minutes older.
bool ShowsHeader(const supportchat::Line* previous, const supportchat::Line& line);
// "Sending…", "Sent", "Delivered", "Seen", "Not sent"; empty for other states.
std::string_view StatusText(std::uint8_t state);
// "HH:mm" of a time in ms since 1970, in local time.
std::string ClockText(std::uint64_t ms);
// The text broken into lines no wider than `maxWidth` in the role's font: at blanks where it can, inside a word
// that is wider on its own; explicit line breaks are kept.
std::vector<std::string> WrapText(std::string_view text, ui::FontRole role, double maxWidth);

// Lays the lines out for the width, from `top` down; returns the height they need. With `draw` it also paints them
// into the current drawing pass and, when `hits` is given, records the bubbles there.
double LayoutTranscript(const std::vector<supportchat::Line>& lines, double width, double top, bool draw,
                        std::vector<BubbleHit>* hits);

}  // namespace vorlyn::chat
