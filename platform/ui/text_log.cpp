/*
 * Keeps a scrolling log in a read-only plain text editor, where each appended line starts a new
 * block. Log dereferences the native widget, so methods called after construction check IsAlive
 * first.
 */
#include "platform/ui/text_log.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <limits>

#include "platform/ui/control_style.h"
#include "platform/ui/text.h"

namespace vorlyn::platform::ui {

namespace {

// The cast holds because the constructor always creates a QPlainTextEdit.
QPlainTextEdit& Log(QWidget* native) { return static_cast<QPlainTextEdit&>(*native); }

}  // namespace

TextLog::TextLog() : Widget(new QPlainTextEdit()) {
    Log(native()).setReadOnly(true);
    Log(native()).setUndoRedoEnabled(false);
    Log(native()).setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void TextLog::AppendLine(std::string_view line) {
    if (!IsAlive()) return;
    QScrollBar* bar = Log(native()).verticalScrollBar();
    // Must be read before appending: new text can raise the maximum, and a view that was at the
    // end would then no longer compare equal.
    const bool atEnd = bar->value() == bar->maximum();
    Log(native()).appendPlainText(ToQString(line));
    if (atEnd) bar->setValue(bar->maximum());
}

void TextLog::Clear() {
    if (IsAlive()) Log(native()).clear();
}

std::string TextLog::Text() const { return IsAlive() ? FromQString(Log(native()).toPlainText()) : std::string(); }

void TextLog::SetMaximumLines(std::size_t lines) {
    if (!IsAlive()) return;
    // Limits the count to what int can hold: 3,000,000,000 becomes 2,147,483,647 instead of a
    // wrapped value. Zero passes through.
    const std::size_t limit = std::min<std::size_t>(lines, std::numeric_limits<int>::max());
    Log(native()).setMaximumBlockCount(static_cast<int>(limit));
}

void TextLog::SetFont(const FontSpec& font) {
    if (IsAlive()) ApplyFont(*native(), font);
}

void TextLog::SetTextColour(std::uint32_t packed) {
    if (IsAlive()) ApplyTextColour(*native(), packed);
}

void TextLog::SetBackgroundColour(std::uint32_t packed) {
    if (IsAlive()) ApplyBackgroundColour(*native(), packed);
}

}  // namespace vorlyn::platform::ui
