/*
 * Returns the first user-perceived character of a UTF-8 string in upper case, cutting at a
 * grapheme boundary so that a letter keeps its combining accents. Invalid or empty input gives an
 * empty string.
 */
#include "platform/ui/draw/characters.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace vorlyn::platform::ui {

std::string FirstCharacterUpperCased(std::string_view utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
    if (decoder.hasError() || text.isEmpty()) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    // The result can be longer than one letter: "ß" becomes "SS".
    const QByteArray upper = text.left(end > 0 ? end : text.size()).toUpper().toUtf8();
    return std::string(upper.constData(), static_cast<std::size_t>(upper.size()));
}

}  // namespace vorlyn::platform::ui
