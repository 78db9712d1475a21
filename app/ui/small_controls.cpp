/*
 * Paints small icon buttons, a tooltip and a checkbox from the state passed in, keeping none
 * between calls. Each painter lays down a rounded frame first and then the symbol or text over it,
 * so that order matters. Most colours come from the current theme's palette; the constants below
 * cover the rest.
 */
#include "app/ui/small_controls.h"

#include "app/ui/text.h"
#include "platform/ui/draw/fonts.h"

namespace vorlyn::ui {

namespace {

constexpr double kIconRadius = 4.5;
// Packed colours hold blue in the high byte, then green, then red: 0x161238 is sRGB (56, 18, 22).
constexpr PackedColor kClearHotFillDark = 0x161238;
constexpr PackedColor kClearHotFillLight = 0xEBEBFF;
constexpr PackedColor kClearHotInk = 0x4B4BEB;
constexpr PackedColor kClearInkDark = 0x5055D7;
constexpr PackedColor kClearInkLight = 0x373CC3;
constexpr PackedColor kCheckedHot = 0x396F4D;

}  // namespace

void DrawClearIconButton(const Rect& rect, bool hot) {
    if (hot) {
        FrameRoundRectAA(rect, kIconRadius, IsDark() ? kClearHotFillDark : kClearHotFillLight, kClearHotInk);
        DrawSymbol("xmark", rect, kClearHotInk, 11);
        return;
    }
    FrameRoundRectAA(rect, kIconRadius, P()[kSurface], P()[kBorder]);
    DrawSymbol("xmark", rect, IsDark() ? kClearInkDark : kClearInkLight, 10.5);
}

void DrawCopyIconButton(const Rect& rect, bool hot, bool copied) {
    // Tested before hot, so the confirmation stays visible while the pointer is still on the
    // button.
    if (copied) {
        FrameRoundRectAA(rect, kIconRadius, P()[kAccentSoft], P()[kAccent]);
        DrawSymbol("checkmark", rect, P()[kAccent], 11);
    } else if (hot) {
        FrameRoundRectAA(rect, kIconRadius, P()[kAccentSoft], P()[kBorder]);
        DrawSymbol("doc.on.doc", rect, P()[kAccent], 11);
    } else {
        FrameRoundRectAA(rect, kIconRadius, P()[kInset], P()[kBorder]);
        DrawSymbol("doc.on.doc", rect, P()[kTextDim], 10.5);
    }
}

void DrawRefreshIconButton(const Rect& rect, bool hot) {
    FrameRoundRectAA(rect, kIconRadius, P()[hot ? kAccentSoft : kInset], P()[kBorder]);
    DrawSymbol("arrow.clockwise", rect, P()[hot ? kAccent : kTextDim], hot ? 11 : 10.5);
}

void DrawTooltipBubble(const Rect& anchor, std::string_view text) {
    if (text.empty()) return;
    const double w = platform::ui::MeasureTextWidth(platform::ui::SystemFont(11, platform::ui::kWeightMedium), text);
    // The bubble is the text plus 7 points on either side, centred on the anchor: for an anchor
    // from 100 to 130 and a 60-point text it runs from 78 to 152.
    const double left = (anchor.left + anchor.right) / 2 - (w + 14) / 2;
    // The bubble is 22 high, so 26 leaves a gap of 4. An anchor top of 56 gives 30 and stays
    // above; 50 gives 24 and flips below, again with a gap of 4.
    double top = anchor.top - 26;
    if (top < 30) top = anchor.bottom + 4;
    const Rect bubble{left, top, left + w + 14, top + 22};
    FrameRoundRectAA(bubble, 5, IsDark() ? 0x362618 : 0xF8F4F0, IsDark() ? 0x694B32 : 0xD2C8BE);
    DrawLine(bubble, text, FontRole::Small, P()[kText], kCentred);
}

void DrawCheckbox(const Rect& rect, std::string_view title, bool checked, bool hot) {
    const double height = rect.Height();
    // In a 24-point-high rect the box runs from 4 to 20 points below the top.
    const Rect box{rect.left, rect.top + (height - 16) / 2, rect.left + 16, rect.top + (height + 16) / 2};
    if (checked) {
        const PackedColor fill = hot ? kCheckedHot : P()[kAccent];
        // Border and fill share one colour, so a checked box shows no separate outline.
        FrameRoundRectAA(box, 4, fill, fill);
        DrawSymbol("checkmark", box, P()[kOnAccent], 10);
    } else {
        FrameRoundRectAA(box, 4, P()[kInset], P()[hot ? kBorder : kTextMuted]);
    }
    DrawLine({rect.left + 24, rect.top, rect.right, rect.bottom}, title, FontRole::Small, P()[hot ? kText : kTextDim],
             kTextVCenter);
}

}  // namespace vorlyn::ui
