/*
 * Checks a web address or a folder first and passes it to the desktop's opener only if it
 * qualifies.
 */
#include "platform/ui/url_opener.h"

#include <QDesktopServices>
#include <QUrl>

#include "platform/ui/text.h"

namespace vorlyn::platform::ui {

bool OpenWebAddress(std::string_view url) {
    const QUrl address(ToQString(url), QUrl::StrictMode);
    // QUrl stores the scheme in lower case, so "HTTPS" matches too.
    if (!address.isValid() || address.scheme() != QStringLiteral("https") || address.host().isEmpty()) return false;
    return QDesktopServices::openUrl(address);
}

bool OpenFolder(const std::filesystem::path& folder) {
    std::error_code error;
    // With the error code, a failed lookup gives false instead of throwing.
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

}  // namespace vorlyn::platform::ui
