/*
 * Turns chat lines into wrapped bubbles, headers, dividers and status rows, stacked downwards. One
 * routine both measures and paints: the vertical position advances the same way with or without
 * drawing, so a measured height matches what is painted later. Text is wrapped by measuring it in
 * the role's font, first at blanks and then inside words that are too wide.
 */
#include "calls/chatviews/chat_transcript.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "app/ui/text.h"
#include "app/ui/theme.h"
#include "platform/ui/draw/fonts.h"

namespace vorlyn::chat {

namespace {

constexpr std::uint64_t kHeaderGapMs = 5 * 60 * 1000;
constexpr double kMargin = 12;
constexpr double kTextInsetX = 12;
constexpr double kTextInsetY = 8;
constexpr double kBubbleRadius = 12;

double LineHeight(ui::FontRole role) { return platform::ui::MeasureFont(ui::Fnt(role)).LineHeight(); }

double Width(std::string_view text, ui::FontRole role) { return ui::MeasureTextWidth(text, role); }

// Splits off the longest head of `word` that fits `maxWidth` (at least one character).
std::size_t FittingPrefix(std::string_view word, ui::FontRole role, double maxWidth) {
    // Grows the head one character at a time and stops at the first that no longer fits.
    std::size_t fits = 0;
    for (std::size_t end = 1; end <= word.size(); ++end) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character; cutting before one would split
        // the character across two rows.
        if (end < word.size() && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) continue;
        if (Width(word.substr(0, end), role) > maxWidth) break;
        fits = end;
    }
    if (fits != 0) return fits;
    // Not even one character fits. It is taken whole all the same, because a result of 0 would
    // keep the caller's loop from ever ending.
    std::size_t end = 1;
    while (end < word.size() && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) ++end;
    return end;
}

// Fills rows greedily and appends them to `out`. An empty paragraph still adds one empty row,
// which is how blank lines in a message keep their height.
void WrapParagraph(std::string_view paragraph, ui::FontRole role, double maxWidth, std::vector<std::string>& out) {
    std::string line;
    std::size_t i = 0;
    while (i < paragraph.size()) {
        const std::size_t blank = paragraph.find(' ', i);
        std::string_view word = paragraph.substr(i, blank == std::string_view::npos ? std::string_view::npos : blank - i);
        i = blank == std::string_view::npos ? paragraph.size() : blank + 1;
        // Two blanks in a row yield an empty word, so inner runs of blanks survive the joining;
        // blanks at the start of a row are dropped.
        const std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
        if (Width(candidate, role) <= maxWidth) {
            line = candidate;
            continue;
        }
        if (!line.empty()) out.push_back(std::move(line));
        line.clear();
        // A word wider than a whole row is cut into heads; what is left over starts the next row,
        // and following words may join it.
        while (!word.empty() && Width(word, role) > maxWidth) {
            const std::size_t head = FittingPrefix(word, role, maxWidth);
            out.emplace_back(word.substr(0, head));
            word.remove_prefix(head);
        }
        line = std::string(word);
    }
    out.push_back(std::move(line));
}

}  // namespace

bool ShowsHeader(const supportchat::Line* previous, const supportchat::Line& line) {
    if (previous == nullptr || previous->divider != 0) return true;
    if (previous->outgoing != line.outgoing || previous->sender != line.sender) return true;
    // Ids serve as times in milliseconds. Exactly 300000 ms apart shows no header, 300001 does.
    // The first test catches an id that runs backwards, for which the unsigned difference would
    // wrap around.
    return line.id < previous->id || line.id - previous->id > kHeaderGapMs;
}

std::string_view StatusText(std::uint8_t state) {
    switch (state) {
        case supportchat::kStateSending: return "Sending\xE2\x80\xA6";
        case supportchat::kStateSent: return "Sent";
        case supportchat::kStateDelivered: return "Delivered";
        case supportchat::kStateSeen: return "Seen";
        case supportchat::kStateNotSent: return "Not sent";
        default: return "";
    }
}

std::string ClockText(std::uint64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[8];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

// Each line break ends a paragraph that is wrapped on its own, so "a\n" gives two rows, the second
// empty. The result has at least one row even for empty text.
std::vector<std::string> WrapText(std::string_view text, ui::FontRole role, double maxWidth) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t newline = text.find('\n', start);
        WrapParagraph(text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start),
                      role, maxWidth, lines);
        if (newline == std::string_view::npos) break;
        start = newline + 1;
    }
    return lines;
}

// Bubbles are appended to `hits` without clearing it, so the caller empties the list first. They
// are recorded in the coordinates given by `top`, and not at all in a measuring pass.
double LayoutTranscript(const std::vector<supportchat::Line>& lines, double width, double top, bool draw,
                        std::vector<BubbleHit>* hits) {
    // The same as the 12 points above and 12 below that surround any other transcript.
    if (lines.empty()) return 24;
    const ui::Palette& p = ui::P();
    // The delivery state shows under the newest own message; "Not sent" under every own message it concerns.
    std::size_t statusIndex = lines.size();
    for (std::size_t i = lines.size(); i-- > 0;) {
        if (lines[i].outgoing == 1 && lines[i].divider == 0) {
            statusIndex = i;
            break;
        }
    }
    // At width 400 the bubble may take (400 - 24) * 0.78 = 293.28, which less the two insets
    // leaves 269.28 for text. In a very narrow box the text still gets 80 - 24 = 56.
    const double maxText = std::max((width - 24) * 0.78, 80.0) - 24;
    const double bodyLine = LineHeight(ui::FontRole::Body);
    double y = top + 12;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const supportchat::Line& line = lines[i];
        const std::string_view text = ui::ValidUtf8OrEmpty(line.text);
        if (line.divider != 0) {
            // A divider takes 26 points, or 38 with the gap that is left out before the first
            // line.
            const double y0 = i == 0 ? y : y + 12;
            if (draw) {
                ui::DrawLine({14, y0, width - 14, y0 + 18}, text, ui::FontRole::Small, p[ui::kTextMuted], ui::kTextCenter);
                // Half the caption plus 10 points of air; the two hairlines stop at this distance
                // from the centre.
                const double half = Width(text, ui::FontRole::Small) / 2 + 10;
                ui::FillHairline(14, width / 2 - half, y0 + 9, p[ui::kBorder]);
                ui::FillHairline(width / 2 + half, width - 14, y0 + 9, p[ui::kBorder]);
            }
            y = y0 + 26;
            continue;
        }
        const bool own = line.outgoing == 1;
        if (ShowsHeader(i == 0 ? nullptr : &lines[i - 1], line)) {
            // The extra gap separates groups of messages; the first line already has the top
            // margin.
            if (i != 0) y += 10;
            if (draw) {
                const std::string name = own ? "You" : std::string(ui::ValidUtf8OrEmpty(line.sender));
                ui::DrawLine({14, y, width - 14, y + 16}, name + "  \xC2\xB7  " + ClockText(line.id), ui::FontRole::Small,
                             p[ui::kTextMuted], own ? ui::kTextRight : 0);
            }
            y += 20;
        }
        const std::vector<std::string> rows = WrapText(text, ui::FontRole::Body, maxText);
        double textWidth = 0;
        for (const std::string& row : rows) textWidth = std::max(textWidth, Width(row, ui::FontRole::Body));
        // Rounded up so the widest row fits, with a minimum that keeps empty or tiny messages
        // visible as bubbles.
        const double bubbleWidth = std::max(std::ceil(textWidth), 12.0) + 2 * kTextInsetX;
        const double bubbleHeight = std::max(std::ceil(bodyLine * static_cast<double>(rows.size())), 16.0) + 2 * kTextInsetY;
        const double x = own ? width - kMargin - bubbleWidth : kMargin;
        const ui::Rect bubble{x, y, x + bubbleWidth, y + bubbleHeight};
        if (draw) {
            ui::FillRoundRectAA(bubble, kBubbleRadius, own ? p[ui::kAccent] : p[ui::kInset]);
            double rowTop = y + kTextInsetY;
            for (const std::string& row : rows) {
                ui::DrawLine({x + kTextInsetX, rowTop, bubble.right - kTextInsetX + 1, rowTop + bodyLine}, row,
                             ui::FontRole::Body, own ? p[ui::kOnAccent] : p[ui::kText], 0);
                rowTop += bodyLine;
            }
            if (hits != nullptr) hits->push_back({bubble, i});
        }
        y += bubbleHeight + 4;
        const bool notSent = own && line.state == supportchat::kStateNotSent;
        // A failed message that is also the newest own one meets both conditions but still gets a
        // single status row.
        if ((i == statusIndex && line.state != supportchat::kStateNone) || notSent) {
            if (draw) {
                ui::DrawLine({14, y, width - 14, y + 16}, StatusText(line.state), ui::FontRole::Small, p[ui::kTextMuted],
                             ui::kTextRight);
            }
            y += 16;
        }
    }
    return y + 12 - top;
}

}  // namespace vorlyn::chat
