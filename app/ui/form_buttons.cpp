/*
 * Paints each button in one pass: the state flags pick a fill, border and ink, then a rounded
 * frame goes down and the title is drawn over it. Where a button can be disabled, that is tested
 * before the other flags. Colours are read from the palette through P() at each call, apart from
 * the fixed white and pressed green. No state is held between calls, so a change shows only when
 * the caller paints again.
 */
#include "app/ui/form_buttons.h"

#include "app/ui/text.h"

namespace vorlyn::ui {

namespace {

constexpr double kFormRadius = 7;
constexpr PackedColor kPressedGreen = 0x396F4D;
constexpr PackedColor kWhite = 0xFFFFFF;

struct Look {
    PackedColor fill;
    PackedColor border;
    PackedColor ink;
};

}  // namespace

// The product is taken before the division so that little is lost: 0xFF gives 255 * 9 / 10 = 229,
// or 0xE5. No channel can grow, so none spills into its neighbour, and bits above the lowest 24
// are dropped.
PackedColor Darkened(PackedColor color) {
    PackedColor out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const PackedColor channel = (color >> shift) & 0xFF;
        out |= (channel * 9 / 10) << shift;
    }
    return out;
}

void DrawDropdownButton(const Rect& rect, std::string_view title, bool hot) {
    FrameRoundRectAA(rect, kFormRadius, P()[hot ? kHover : kInset], P()[hot ? kTextMuted : kBorder]);
    // The title's box stops 34 points from the right edge and the arrow's begins at 28, which
    // leaves 6 points between them.
    DrawLine({rect.left + 12, rect.top, rect.right - 34, rect.bottom}, title, FontRole::Body, P()[kText],
             kTextVCenter);
    DrawLine({rect.right - 28, rect.top, rect.right - 6, rect.bottom}, "\xE2\x96\xBE", FontRole::Body, P()[kTextDim],
             kCentred);
}

void DrawToggleButton(const Rect& rect, std::string_view title, bool on, bool hot, bool disabled) {
    Look look{P()[kInset], P()[kBorder], P()[kText]};
    if (disabled) {
        look.ink = P()[kTextMuted];
    } else if (on) {
        look = {P()[kAccent], P()[kAccent], P()[kOnAccent]};
    } else if (hot) {
        look = {P()[kHover], P()[kTextMuted], P()[kText]};
    }
    FrameRoundRectAA(rect, kFormRadius, look.fill, look.border);
    // The dot takes the title's ink, so a disabled button that is on shows a muted dot with no
    // halo.
    DrawGlowDot(rect.left + 16, (rect.top + rect.bottom) / 2, 4, look.ink, on && !disabled);
    DrawLine({rect.left + 28, rect.top, rect.right - 12, rect.bottom}, title, FontRole::Body, look.ink, kTextVCenter);
}

void DrawPushButton(const Rect& rect, std::string_view title, bool hot, bool primary, bool disabled) {
    Look look{P()[kSurface], P()[kBorder], P()[kTextDim]};
    if (disabled) {
        look = {P()[kInset], P()[kBorder], P()[kTextMuted]};
    } else if (primary) {
        const PackedColor fill = hot ? kPressedGreen : P()[kAccent];
        // Border and fill share one colour, so a primary button shows no outline.
        look = {fill, fill, P()[kOnAccent]};
    } else if (hot) {
        look = {P()[kHover], P()[kTextMuted], P()[kText]};
    }
    FrameRoundRectAA(rect, kFormRadius, look.fill, look.border);
    DrawLine(rect, title, FontRole::Body, look.ink, kCentred);
}

void DrawStyledButton(const Rect& rect, std::string_view title, ButtonStyle style, bool hot, bool small, bool enabled) {
    const FontRole font = small ? FontRole::Small : FontRole::Strong;
    if (!enabled) {
        // A disabled Plain button stays bare text until the pointer is over it.
        if (style != ButtonStyle::Plain || hot) FrameRoundRectAA(rect, kFormRadius, P()[kInset], P()[kBorder]);
        DrawLine(rect, title, font, P()[kTextMuted], kCentred);
        return;
    }
    switch (style) {
        case ButtonStyle::Primary: {
            const PackedColor fill = hot ? Darkened(P()[kAccent]) : P()[kAccent];
            FrameRoundRectAA(rect, kFormRadius, fill, fill);
            DrawLine(rect, title, font, P()[kOnAccent], kCentred);
            return;
        }
        case ButtonStyle::Secondary:
            FrameRoundRectAA(rect, kFormRadius, P()[hot ? kHover : kSurface], P()[kBorder]);
            DrawLine(rect, title, font, P()[kText], kCentred);
            return;
        case ButtonStyle::Danger: {
            const PackedColor fill = hot ? Darkened(P()[kDanger]) : P()[kDanger];
            FrameRoundRectAA(rect, kFormRadius, fill, fill);
            DrawLine(rect, title, font, kWhite, kCentred);
            return;
        }
        case ButtonStyle::Plain:
            if (hot) FrameRoundRectAA(rect, kFormRadius, P()[kHover], P()[kHover]);
            DrawLine(rect, title, font, P()[kAccent], kCentred);
            return;
    }
    // A style value outside the enumerators ends up here and is drawn as an unhovered Secondary
    // button.
    FrameRoundRectAA(rect, kFormRadius, P()[kSurface], P()[kBorder]);
    DrawLine(rect, title, font, P()[kText], kCentred);
}

void DrawSubTab(const Rect& rect, std::string_view title, bool selected, bool hot) {
    Look look{P()[kSurface], P()[kDivider], P()[kTextDim]};
    if (selected) {
        look = {P()[kHover], P()[kAccentLine], P()[kText]};
    } else if (hot) {
        look = {P()[kHover], P()[kBorder], P()[kText]};
    }
    FrameRoundRectAA(rect, 8, look.fill, look.border);
    DrawLine(rect, title, FontRole::Body, look.ink, kCentred);
}

}  // namespace vorlyn::ui
