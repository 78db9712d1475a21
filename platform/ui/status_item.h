#pragma once

#include <memory>
#include <string_view>

class QSystemTrayIcon;

namespace vorlyn::platform::ui {

class Menu;

// The application's entry in the desktop's system tray, with a menu. The tray shows an icon: a badge with
// the title's first letter; the title itself is its tooltip.
class StatusItem {
public:
    // False where the desktop has no system tray.
    static bool IsAvailable();
    // Null where there is no system tray. The menu must outlive the item.
    static std::unique_ptr<StatusItem> Create(std::string_view title, Menu& menu);

    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    void SetTitle(std::string_view title);

private:
    StatusItem(std::string_view title, Menu& menu);

    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace vorlyn::platform::ui
