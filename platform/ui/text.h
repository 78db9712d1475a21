/*
 * Converts between UTF-8 standard strings and Qt's UTF-16 strings; the input view needs no
 * terminating zero.
 */
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace vorlyn::platform::ui {

inline QString ToQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string FromQString(const QString& text) { return text.toStdString(); }

}  // namespace vorlyn::platform::ui
