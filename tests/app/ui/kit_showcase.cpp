/*
 * Paints a sample dashboard from fixed data, so that the drawing primitives, fonts, symbols and
 * palette can be seen together in one picture. PaintKitShowcase fills the background and then
 * calls one painter for each region, passing the edges it has worked out. The painters share the
 * current drawing context and the palette behind P(), so the caller must have set up a drawing
 * target and chosen the theme beforehand. Later calls cover earlier ones, which makes the order of
 * painting part of the result.
 */
#include "tests/app/ui/kit_showcase.h"

#include <array>
#include <string>

#include "app/ui/brand_images.h"
#include "app/ui/format_duration.h"
#include "app/ui/primitives.h"
#include "app/ui/text.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/image.h"

namespace vorlyn::test {
namespace {

using namespace vorlyn::ui;

struct MenuEntry {
    const char* symbol;
    const char* title;
};

// PaintMenu goes by position: entry 0 is drawn as selected and entry 3 as hovered, so reordering
// the list changes which titles show those states.
constexpr std::array<MenuEntry, 9> kMenu{{
    {"rectangle.grid.2x2", "Remote"},
    {"clock.arrow.circlepath", "History"},
    {"bolt.fill", "Activity"},
    {"slider.horizontal.3", "Settings"},
    {"person.2", "Meetings"},
    {"display", "Devices"},
    {"hand.raised.fill", "Permissions"},
    {"phone", "Calls"},
    {"person.2", "Company"},
}};

// A row of sample history. The id is already grouped in threes because it is drawn as it stands.
struct HistoryEntry {
    const char* name;
    const char* id;
    std::uint32_t seconds;
    bool online;
};

// The durations exercise the different forms of FormatDuration: 45 gives "45 s", 125 "2 min", 3725
// "1 h 02", and 0 an empty string that is shown as "never".
constexpr std::array<HistoryEntry, 6> kHistory{{
    {"Studio iMac", "482 913 507", 3725, true},
    {"Anna's laptop", "731 004 268", 125, true},
    {"Front desk", "190 552 873", 45, false},
    {"Build server", "605 318 942", 100000, true},
    {"Kitchen display", "274 660 115", 0, false},
    {"Warehouse scanner", "883 147 390", 3599, false},
}};

void PaintTabStrip(double width) {
    const Palette& p = P();
    FillSolid(Rect{0, 0, width, kShowcaseTabHeight}, p[kBg]);
    // Without a brand image the mark is left out; the title keeps its place at x = 50 either way.
    if (const platform::ui::Image* mark = LoadBrandMark()) {
        platform::ui::DrawImage(*platform::ui::CurrentDrawingContext(), *mark, platform::ui::RectF{14, 9, 28, 28});
    }
    DrawTrackedText(Rect{50, 0, 200, kShowcaseTabHeight}, "VorlYN", FontRole::Title, p[kText], 0.5, kTextVCenter);
    double x = 150;
    const std::array<const char*, 3> tabs{"Dashboard", "Studio iMac", "Build server"};
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        // The first tab has 14 of padding on each side. The others need 44 because their text
        // starts at 29, after the status dot. The text box ends 8 before the tab's edge, which
        // leaves the title 6 or 7 points to spare.
        const double w = MeasureTextWidth(tabs[i], FontRole::Body) + (i == 0 ? 28 : 44);
        const Rect tab{x, 6, x + w, 40};
        if (i == 0) FrameRoundRectAA(tab, 6, p[kSurface], p[kBorder]);
        if (i == 2) FillRoundRectAA(tab, 6, p[kHover]);
        double textLeft = x + 14;
        if (i > 0) {
            // The dot's y of 23 is the middle of the tab, which runs from 6 to 40.
            DrawGlowDot(x + 17, 23, 3, p[kSuccess], true);
            textLeft = x + 29;
        }
        DrawLine(Rect{textLeft, 5.5, x + w - 8, 40.5}, tabs[i], FontRole::Body, i == 0 ? p[kText] : p[kTextMuted], 0);
        x += w + 6;
    }
    FillHairline(0, width, kShowcaseTabHeight - 1, p[kDivider]);
}

// Rows are 36 high on a pitch of 40, so the nine of them run from 150 to 150 + 8 * 40 + 36 = 506.
// Only the panel and its divider follow the height passed in.
void PaintMenu(double height) {
    const Palette& p = P();
    FillSolid(Rect{0, kShowcaseTabHeight, kShowcaseMenuWidth, height}, p[kSurface]);
    DrawTrackedText(Rect{20, 62, 220, 80}, "THIS DEVICE", FontRole::Caption, p[kTextMuted], 1.2, 0);
    DrawTrackedText(Rect{20, 80, 220, 110}, "123 456 789", FontRole::Display, p[kWarning], 0, kTextVCenter);
    const Rect copy{196, 84, 218, 106};
    FrameRoundRectAA(copy, 4.5, p[kInset], p[kBorder]);
    DrawSymbol("doc.on.doc", copy, p[kTextDim], 10.5);
    DrawTrackedText(Rect{20, 112, 220, 130}, "Access code  7Q4-K9P", FontRole::Small, p[kTextDim], 0, kTextVCenter);
    double y = 150;
    for (std::size_t i = 0; i < kMenu.size(); ++i) {
        const Rect row{12, y, kShowcaseMenuWidth - 12, y + 36};
        const bool selected = i == 0;
        if (selected) FrameRoundRectAA(row, 8, p[kAccentSoft], p[kAccentLine]);
        if (i == 3) FillRoundRectAA(row, 8, p[kHover]);
        const PackedColor c = selected ? p[kAccent] : p[kTextDim];
        DrawSymbol(kMenu[i].symbol, Rect{row.left + 12, row.top, row.left + 32, row.bottom}, c, 14);
        DrawLine(Rect{row.left + 42, row.top, row.right - 10, row.bottom}, kMenu[i].title, FontRole::Body,
                 selected ? p[kText] : p[kTextDim], 0);
        y += 40;
    }
    // The divider lies inside the panel, on its last point of width, so it has to be painted after
    // the panel's fill.
    FillSolid(Rect{kShowcaseMenuWidth - 1, kShowcaseTabHeight, kShowcaseMenuWidth, height}, p[kDivider]);
}

void PaintConnectCard(double left, double top, double right) {
    const Palette& p = P();
    const Rect card{left, top, right, top + 196};
    FrameRoundRectAA(card, 14, p[kSurface], p[kBorder]);
    DrawTrackedText(Rect{left + 22, top + 18, right - 22, top + 44}, "Connect to a device", FontRole::Title, p[kText], 0,
                    kTextVCenter);
    DrawTrackedText(Rect{left + 22, top + 48, right - 22, top + 86},
                    "Enter the partner's device ID. They are asked before anything is shared, and you can end the "
                    "session at any time.",
                    FontRole::Small, p[kTextMuted], 0, kTextWrap);
    // The field stops 150 before the card's edge, while the button is measured and aligned 22
    // before it. That leaves 150 - 22 = 128 for the button; a longer title would run into the
    // field.
    const Rect field{left + 22, top + 96, right - 150, top + 132};
    DrawInputFrame(field, true);
    DrawLine(Rect{field.left + 12, field.top, field.right - 12, field.bottom}, "Partner ID", FontRole::Body,
             p[kTextMuted], 0);
    const double w = ButtonWidth("Connect", false);
    const Rect button{right - 22 - w, top + 96, right - 22, top + 132};
    // A radius of 18 is half the height of 36, which gives fully round ends. The compact button
    // does the same with 16 for its 32.
    FillRoundRectAA(button, 18, p[kAccent]);
    DrawLine(button, "Connect", FontRole::Strong, p[kOnAccent], kTextCenter);
    const Rect second{left + 22, top + 144, right - 150, top + 176};
    DrawInputFrame(second, false);
    DrawLine(Rect{second.left + 12, second.top, second.right - 12, second.bottom}, "Password (optional)",
             FontRole::Body, p[kTextMuted], 0);
    const double cw = ButtonWidth("Paste", true);
    const Rect compact{right - 22 - cw, top + 144, right - 22, top + 176};
    FrameRoundRectAA(compact, 16, p[kSurface], p[kTextMuted]);
    DrawLine(compact, "Paste", FontRole::Small, p[kTextDim], kTextCenter);
}

void PaintHistory(double left, double top, double right) {
    const Palette& p = P();
    DrawTrackedText(Rect{left, top, right, top + 20}, "RECENT SESSIONS", FontRole::Caption, p[kTextMuted], 1.2,
                    kTextVCenter);
    double y = top + 28;
    // Each row is 46 high with a hairline at its foot, and the next one starts 48 down. The six
    // rows end 28 + 5 * 48 + 46 = 314 below the top.
    for (const HistoryEntry& entry : kHistory) {
        const Rect row{left, y, right, y + 46};
        DrawGlowDot(row.left + 12, y + 23, 4, entry.online ? p[kSuccess] : p[kIdle], entry.online);
        DrawTrackedText(Rect{row.left + 28, y + 4, right - 120, y + 24}, entry.name, FontRole::Strong, p[kText], 0,
                        kTextVCenter);
        DrawTrackedText(Rect{row.left + 28, y + 24, right - 120, y + 42}, entry.id, FontRole::Mono, p[kTextDim], 0,
                        kTextVCenter);
        const std::string duration = FormatDuration(entry.seconds);
        DrawLine(Rect{right - 120, y, right - 40, y + 46}, duration.empty() ? "never" : duration, FontRole::Small,
                 p[kTextMuted], kTextRight);
        DrawSymbol(entry.online ? "arrow.clockwise" : "xmark", Rect{right - 32, y, right - 8, y + 46}, p[kTextDim], 12);
        FillHairline(left, right, y + 46, p[kDivider]);
        y += 48;
    }
}

void PaintStatusPanel(double left, double top, double right) {
    const Palette& p = P();
    FrameRoundRectAA(Rect{left, top, right, top + 300}, 14, p[kInset], p[kDivider]);
    DrawTrackedText(Rect{left + 18, top + 14, right - 18, top + 36}, "Status", FontRole::Heading, p[kText], 0,
                    kTextVCenter);
    // One status line: its text, the colour of its dot, and whether the dot has a glow.
    struct Line {
        const char* label;
        PackedColor slot;
        bool glow;
    };
    const std::array<Line, 4> lines{{{"Ready for connections", p[kSuccess], true},
                                     {"Unattended access set up", p[kSuccess], false},
                                     {"Screen recording needs a restart", p[kWarning], false},
                                     {"Update server unreachable", p[kDanger], false}}};
    double y = top + 48;
    for (const Line& line : lines) {
        DrawGlowDot(left + 26, y + 10, 4, line.slot, line.glow);
        DrawLine(Rect{left + 40, y, right - 14, y + 20}, line.label, FontRole::Small, p[kTextDim], 0);
        y += 28;
    }
    const std::array<const char*, 6> symbols{"mic.fill", "video.fill", "bubble.left", "speaker.wave.2", "person.badge.plus",
                                             "phone.down.fill"};
    double x = left + 18;
    for (const char* symbol : symbols) {
        // This compares pointers, not text. It works because the loop variable is a copy of the
        // array's own pointer, and it singles out the last button for the danger colour.
        const bool end = symbol == symbols.back();
        // After four lines on a pitch of 28, y is top + 160, so the buttons span top + 170 to top
        // + 208, inside the panel's 300.
        const Rect face{x, y + 10, x + 38, y + 48};
        FrameRoundRectAA(face, 12, end ? p[kDanger] : p[kSurface], end ? p[kDanger] : p[kBorder]);
        DrawSymbol(symbol, face, end ? p[kText] : p[kTextDim], 16);
        x += 46;
    }
    DrawCitrusWatermark(Rect{left + 1, top + 150, right - 14, top + 286}, 0.5);
}

}  // namespace

void PaintKitShowcase(double width, double height) {
    const Palette& p = P();
    // This fill covers the whole area and must come first, or it would wipe out the regions.
    FillSolid(Rect{0, 0, width, height}, p[kBg]);
    PaintTabStrip(width);
    PaintMenu(height);
    const double left = kShowcaseMenuWidth + 32;
    // The left column takes 58 percent of the width between the margins. If 1000 is available, the
    // cards get 580, then comes a gap of 24, and the status panel has the remaining 396.
    const double split = left + (width - left - 32) * 0.58;
    PaintConnectCard(left, kShowcaseTabHeight + 28, split);
    // The offset of 252 is the card's own 28, its height of 196 and another 28 of space. It must
    // change along with the card's height.
    PaintHistory(left, kShowcaseTabHeight + 252, split);
    PaintStatusPanel(split + 24, kShowcaseTabHeight + 28, width - 32);
    // Painted last, so the watermark lies over the finished regions.
    DrawCitrusWatermark(Rect{kShowcaseMenuWidth, height - 200, width, height}, 0.25);
}

}  // namespace vorlyn::test
