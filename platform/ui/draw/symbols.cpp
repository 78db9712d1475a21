/*
 * Draws named symbols as single characters in the system font. The name is looked up in a fixed
 * table, the glyph's inked bounds are measured at the requested size, and the text is placed so
 * that those bounds sit in the middle of the rectangle. The colour comes from the pen, as for
 * ordinary text.
 */
#include "platform/ui/draw/symbols.h"

#include <QFontMetricsF>
#include <QPainter>

#include <array>
#include <utility>

#include "platform/ui/draw/fonts.h"
#include "platform/ui/draw/qt_conversions.h"
#include "platform/ui/draw/qt_font.h"

namespace vorlyn::platform::ui {
namespace {

// Each name with the code point of the DejaVu Sans glyph that stands for it.
constexpr std::array<std::pair<std::string_view, char32_t>, 31> kSymbols{{
    {"arrow.clockwise", U'\u21BB'},         // ↻
    {"arrow.down.circle.fill", U'\u2B07'},  // ⬇
    {"bolt.fill", U'\u26A1'},               // ⚡
    {"bubble.left", U'\u2709'},             // ✉
    {"checkmark", U'\u2713'},               // ✓
    {"checkmark.circle.fill", U'\u2714'},   // ✔
    {"chevron.down", U'\u2304'},            // ⌄
    {"clock.arrow.circlepath", U'\u21BA'},  // ↺
    {"delete.left", U'\u232B'},             // ⌫
    {"display", U'\u25AD'},                 // ▭
    {"doc.on.doc", U'\u274F'},              // ❏
    {"folder.fill", U'\u25AC'},             // ▬
    {"hand.point.up.left.fill", U'\u261A'}, // ☚
    {"hand.raised.fill", U'\u261D'},        // ☝
    {"mic", U'\u25CE'},                     // ◎
    {"mic.fill", U'\u25C9'},                // ◉
    {"mic.slash", U'\u2298'},               // ⊘
    {"person", U'\u263A'},                  // ☺
    {"person.2", U'\u2687'},                // ⚇
    {"person.badge.plus", U'\u2295'},       // ⊕
    {"person.crop.circle", U'\u263A'},      // ☺
    {"person.crop.circle.fill", U'\u263B'}, // ☻
    {"phone", U'\u260F'},                   // ☏
    {"phone.down.fill", U'\u260E'},         // ☎
    {"rectangle.grid.2x2", U'\u229E'},      // ⊞
    {"rectangle.on.rectangle", U'\u2750'},  // ❐
    {"slider.horizontal.3", U'\u2630'},     // ☰
    {"speaker.wave.2", U'\u266B'},          // ♫
    {"video", U'\u25B7'},                   // ▷
    {"video.fill", U'\u25B6'},              // ▶
    {"xmark", U'\u2715'},                   // ✕
}};

// Names must match exactly, case included. Two names may share a glyph, as "person" and
// "person.crop.circle" do.
std::optional<char32_t> GlyphOf(std::string_view name) {
    for (const auto& [symbol, glyph] : kSymbols) {
        if (symbol == name) return glyph;
    }
    return std::nullopt;
}

}  // namespace

bool HasSymbol(std::string_view name) { return GlyphOf(name).has_value(); }

bool DrawSymbol(DrawingContext& context, std::string_view name, RectF rect, Color color, double pixelSize) {
    const std::optional<char32_t> glyph = GlyphOf(name);
    // False can also mean an empty rectangle or a size that is not positive; HasSymbol tells
    // whether the name itself is known.
    if (!glyph || rect.Empty() || !(pixelSize > 0)) return false;
    QPainter& painter = context.Painter();
    // The font and the metrics below both use the painter's own device, so the measured bounds
    // agree with what is drawn at its resolution.
    const QFont font = ToQFont(SystemFont(pixelSize, kWeightRegular), painter.device());
    const QString text = QString::fromUcs4(&*glyph, 1);
    const QRectF bounds = QFontMetricsF(font, painter.device()).tightBoundingRect(text);
    // drawText wants a baseline, and the bounds are relative to it. In a rectangle 20 high at y =
    // 0, bounds with y = -12 and height 10 give 5 + 12 = 17, so the ink runs from 5 to 15.
    const QPointF baseline(rect.x + (rect.width - bounds.width()) / 2 - bounds.x(),
                           rect.y + (rect.height - bounds.height()) / 2 - bounds.y());
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(font);
    painter.setPen(ToQColor(color));
    // Nothing here scales or clips the glyph to the rectangle, so a pixel size too large for it
    // spills over the edges.
    painter.drawText(baseline, text);
    painter.restore();
    return true;
}

}  // namespace vorlyn::platform::ui
