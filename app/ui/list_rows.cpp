/*
 * Paints a history or device row in two steps: the shared frame with its card, dot and edit box,
 * then a title and a detail line placed relative to the card it returns. In between, the painters
 * reduce the texts passed as views to valid UTF-8, group the ID and join the details with a dot
 * separator. The frame has to come first because it fills the whole row.
 */
#include "app/ui/list_rows.h"

#include <string>

#include "app/prompt/group_id.h"
#include "app/ui/format_duration.h"
#include "app/ui/text.h"

namespace vorlyn::ui {

namespace {

constexpr const char* kSeparator = "  \xC2\xB7  ";
constexpr PackedColor kSelectedBorder = 0x396F4D;

// The card inside the row, with its dot and edit box; returns the card.
Rect DrawRowFrame(const Rect& rect, bool selected, PackedColor dot) {
    // Covers the corners and margins that the rounded card leaves open, so a repaint leaves
    // nothing of the old row there.
    FillSolid(rect, P()[kSurface]);
    // Three points above and below put 6 points between the cards of adjoining rows.
    const Rect card{rect.left + 1, rect.top + 3, rect.right - 1, rect.bottom - 3};
    FrameRoundRectAA(card, 8, P()[selected ? kHover : kSurface], selected ? kSelectedBorder : P()[kDivider]);
    DrawGlowDot(card.left + 17, card.top + 18, 3, dot, false);
    const Rect edit{card.right - 38, card.top + 8, card.right - 14, card.top + 28};
    FrameRoundRectAA(edit, 4, P()[kInset], P()[kDivider]);
    DrawLine(edit, "\xE2\x9C\x8E", FontRole::Small, P()[kTextDim], kTextCenter | kTextVCenter);
    return card;
}

void DrawTitleAndDetail(const Rect& card, double titleRight, std::string_view title, std::string_view detail) {
    DrawLine({card.left + 30, card.top + 8, titleRight, card.top + 28}, title, FontRole::Heading, P()[kText],
             kTextVCenter);
    DrawLine({card.left + 30, card.top + 28, card.right - 14, card.top + 46}, detail, FontRole::Small, P()[kTextDim],
             kTextVCenter);
}

}  // namespace

void DrawHistoryRow(const Rect& rect, bool selected, std::string_view when, std::string_view target,
                    std::string_view alias, const char* outcomeLabel, PackedColor outcomeColor,
                    std::uint32_t durationSeconds) {
    const Rect card = DrawRowFrame(rect, selected, outcomeColor);
    const std::string duration = FormatDuration(durationSeconds);
    double titleRight = card.right - 44;
    if (!duration.empty()) {
        DrawLine({card.right - 98, card.top + 8, card.right - 44, card.top + 28}, duration, FontRole::Small,
                 P()[kTextDim], kTextRight | kTextVCenter);
        // The duration's box begins 98 points from the card's right edge, so the title gives way
        // and ends at 104; with no duration it runs to 44, just short of the edit box at 38.
        titleRight = card.right - 104;
    }
    target = ValidUtf8OrEmpty(target);
    alias = ValidUtf8OrEmpty(alias);
    when = ValidUtf8OrEmpty(when);
    const std::string groupedTarget = GroupId(std::string(target));
    std::string title;
    std::string detail;
    // An alias equal to the ID is treated as none, or the same number would fill both lines. The
    // test runs on the cleaned texts, so an alias that came out empty also leaves the ID as the
    // title.
    if (!alias.empty() && alias != target) {
        title = alias;
        detail = groupedTarget + kSeparator + " ";
    } else {
        title = groupedTarget;
    }
    detail += outcomeLabel != nullptr ? outcomeLabel : "";
    if (!when.empty()) {
        detail += kSeparator;
        detail += when;
    }
    DrawTitleAndDetail(card, titleRight, title, detail);
}

void DrawDeviceRow(const Rect& rect, bool selected, std::string_view alias, std::string_view deviceId,
                   std::string_view detail, std::string_view lastSeen, bool online) {
    const Rect card = DrawRowFrame(rect, selected, P()[online ? kAccent : kTextMuted]);
    alias = ValidUtf8OrEmpty(alias);
    detail = ValidUtf8OrEmpty(detail);
    lastSeen = ValidUtf8OrEmpty(lastSeen);
    std::string line = GroupId(std::string(ValidUtf8OrEmpty(deviceId)));
    if (!detail.empty()) line += std::string(kSeparator) + std::string(detail);
    if (!lastSeen.empty()) line += std::string(kSeparator) + std::string(lastSeen);
    DrawTitleAndDetail(card, card.right - 44, alias, line);
}

}  // namespace vorlyn::ui
