/*
 * Paints the pill-shaped buttons and badges of the tab strip. A painter picks palette colours from
 * the state flags, draws the frame, then puts symbol and label on top; a count badge comes last so
 * that it covers the pill's edge. The insets used for symbols and labels have to fit the widths
 * that tab_strip_layout.cpp hands out, so change the two together.
 */
#include "app/ui/strip_buttons.h"

#include <string>

#include "app/ui/text.h"
#include "platform/ui/draw/fonts.h"
#include "platform/ui/draw/shapes.h"
#include "platform/ui/draw/text.h"

namespace vorlyn::ui {

namespace {

constexpr PackedColor kBadgeRed = 0x3A45FF;  // sRGB (255, 69, 58)
constexpr PackedColor kUpdateHotFill = 0x5AD6FF;
constexpr PackedColor kUpdateBorder = 0x1EA8D6;
constexpr PackedColor kUpdateInk = 0x2A3A1B;

// Half the height turns the short ends into semicircles.
double PillRadius(const Rect& rect) { return rect.Height() / 2; }

// The resting and hot look shared by the menu, refresh and signed-out account pills.
void PlainPill(const Rect& rect, bool hot) {
    FrameRoundRectAA(rect, PillRadius(rect), P()[hot ? kSurface : kBg], P()[hot ? kBorder : kDivider]);
}

void CountBadge(const Rect& rect, int count) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    // The 16-point circle is centred 4 points inside the right edge and 3 below the top, so it
    // overhangs the pill. For a right edge of 200 and a top of 10 it covers x 188 to 204 and y 5
    // to 21.
    const double cx = rect.right - 4;
    const double cy = rect.top + 3;
    platform::ui::FillEllipse(*context, {cx - 8, cy - 8, 16, 16}, Col(kBadgeRed));
    const platform::ui::FontSpec font = platform::ui::SystemFont(9.5, platform::ui::kWeightBold);
    const double textHeight = platform::ui::MeasureFont(font).LineHeight();
    // The circle does not grow with the number, so the text is held to two characters: 9 shows as
    // "9", 10 as "9+".
    const std::string text = count <= 9 ? std::to_string(count) : std::string("9+");
    platform::ui::DrawText(*context, {rect.right - 12, cy - textHeight / 2, 16, textHeight}, text,
                           {.font = font, .color = {255, 255, 255, 1.0}, .align = platform::ui::TextAlign::Center});
}

}  // namespace

void DrawSessionMenuButton(const Rect& rect, bool hot) {
    PlainPill(rect, hot);
    DrawLine(rect, "Session \xE2\x96\xBE", FontRole::Small, P()[hot ? kText : kTextDim], kCentred);
}

void DrawSessionRefreshButton(const Rect& rect, bool hot) {
    // The layout gives this button a zero-width rect when it has no room for it; returning here
    // skips the label as well as the pill.
    if (rect.Empty()) return;
    PlainPill(rect, hot);
    DrawLine(rect, "\xE2\x9F\xB3 Refresh", FontRole::Small, P()[hot ? kText : kTextDim], kCentred);
}

void DrawLoginButton(const Rect& rect, bool hot, bool signedIn, std::string_view label) {
    const Rect symbolRect{rect.left + 8, rect.top, rect.left + 22, rect.bottom};
    // Symbol and margins take 34 points of the width. The layout allows the title width plus 46,
    // so an uncapped button leaves the label 12 points to spare: a 60-point title gives a
    // 106-point button and a 72-point text rect.
    const Rect textRect{rect.left + 24, rect.top, rect.right - 10, rect.bottom};
    if (!signedIn) {
        PlainPill(rect, hot);
        const PackedColor c = P()[hot ? kText : kTextDim];
        DrawSymbol("person.crop.circle", symbolRect, c, 13);
        DrawLine(textRect, "Log In", FontRole::Small, c, kCentred);
        return;
    }
    FrameRoundRectAA(rect, PillRadius(rect), P()[hot ? kHover : kAccentSoft], P()[hot ? kBorder : kAccent]);
    DrawSymbol("person.crop.circle.fill", symbolRect, P()[kAccent], 13);
    // The fallback has to match AccountButtonTitle, which supplies the text the button is measured
    // for.
    DrawLine(textRect, label.empty() ? std::string_view("Account") : label, FontRole::Small,
             P()[hot ? kText : kAccent], kCentred);
}

void DrawUpdateBadge(const Rect& rect, bool hot, bool compact) {
    FrameRoundRectAA(rect, PillRadius(rect), hot ? kUpdateHotFill : P()[kWarning], hot ? P()[kWarning] : kUpdateBorder);
    // The compact badge is laid out 26 by 26 points, which the pill radius turns into a circle, so
    // the symbol is centred in the whole rect.
    if (compact) {
        DrawSymbol("arrow.down.circle.fill", rect, kUpdateInk, 14);
        return;
    }
    DrawSymbol("arrow.down.circle.fill", {rect.left + 8, rect.top, rect.left + 24, rect.bottom}, kUpdateInk, 13);
    DrawLine({rect.left + 26, rect.top, rect.right - 10, rect.bottom}, "Update available", FontRole::Small, kUpdateInk,
             kCentred);
}

void DrawSessionPillButton(const Rect& rect, std::string_view title, bool hot, bool active, bool enabled, int badge) {
    if (!(rect.right > rect.left) || !(rect.bottom > rect.top)) return;
    // A disabled pill does not react to the pointer.
    const bool hover = hot && enabled;
    // Active outranks hover for fill and border. For the ink below, disabled outranks both, so a
    // pill that is active and disabled keeps the accent fill under muted text.
    const PackedColor fill = P()[active ? kAccentSoft : (hover ? kSurface : kBg)];
    const PackedColor border = P()[active ? kAccentLine : (hover ? kBorder : kDivider)];
    FrameRoundRectAA(rect, PillRadius(rect), fill, border);
    const PackedColor ink = P()[!enabled ? kTextMuted : (active || hover ? kText : kTextDim)];
    DrawLine(rect, title, FontRole::Small, ink, kCentred);
    // Zero and negative counts show no badge.
    if (badge >= 1) CountBadge(rect, badge);
}

void DrawSessionChatButton(const Rect& rect, bool hot, bool active, bool enabled, int unread) {
    DrawSessionPillButton(rect, "Chat", hot, active, enabled, unread);
}

}  // namespace vorlyn::ui
