/*
 * Puts an icon with a menu in the system tray. Create checks for a tray before it constructs
 * anything; the constructor then sets the badge and the menu before it shows the icon. SetTitle
 * replaces badge and tooltip together, so they match.
 */
#include "platform/ui/status_item.h"

#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "platform/ui/menu.h"
#include "platform/ui/text.h"

namespace vorlyn::platform::ui {

namespace {

constexpr int kIconSize = 64;

QIcon BadgeIcon(const QString& title) {
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x2E, 0x2E, 0x33));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(2, 2, kIconSize - 4, kIconSize - 4), 14, 14);
    QFont font = painter.font();
    // The multiplication comes first, so the integer result is 64 * 5 / 8 = 40 pixels.
    font.setPixelSize(kIconSize * 5 / 8);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // An empty title draws no letter and leaves the plain badge.
    painter.drawText(QRect(0, 0, kIconSize, kIconSize), Qt::AlignCenter, title.left(1).toUpper());
    return QIcon(pixmap);
}

}  // namespace

bool StatusItem::IsAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

std::unique_ptr<StatusItem> StatusItem::Create(std::string_view title, Menu& menu) {
    if (!IsAvailable()) return nullptr;
    return std::unique_ptr<StatusItem>(new StatusItem(title, menu));
}

StatusItem::StatusItem(std::string_view title, Menu& menu) : icon_(std::make_unique<QSystemTrayIcon>()) {
    SetTitle(title);
    icon_->setContextMenu(menu.native());
    icon_->show();
}

// Defined here because unique_ptr needs the complete QSystemTrayIcon to delete it, and the header
// only declares that class.
StatusItem::~StatusItem() = default;

void StatusItem::SetTitle(std::string_view title) {
    icon_->setIcon(BadgeIcon(ToQString(title)));
    icon_->setToolTip(ToQString(title));
}

}  // namespace vorlyn::platform::ui
