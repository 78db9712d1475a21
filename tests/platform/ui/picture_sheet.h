#pragma once

// The README's pictures of two renders: both on one light sheet, side by side with a margin around them.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>

namespace vorlyn::platform::ui::test {

inline constexpr int kSheetMargin = 24;

// Writes the sheet as PNG; false when it cannot be written.
inline bool SaveSideBySide(const char* path, const QImage& left, const QImage& right) {
    QImage sheet(kSheetMargin * 3 + left.width() + right.width(),
                 kSheetMargin * 2 + std::max(left.height(), right.height()), QImage::Format_RGB32);
    sheet.fill(QColor(226, 230, 236));
    QPainter painter(&sheet);
    painter.drawImage(kSheetMargin, kSheetMargin, left);
    painter.drawImage(kSheetMargin * 2 + left.width(), kSheetMargin, right);
    painter.end();
    return sheet.save(QString::fromUtf8(path), "PNG");
}

}  // namespace vorlyn::platform::ui::test
