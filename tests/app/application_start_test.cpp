/*
 * Checks what the desktop sees of the application: the icon on a window opened after start-up, and
 * the desktop entry file, judged by the validator tool where that is installed.
 */
#include "app/application_start.h"

#include <QIcon>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/ui/resources.h"
#include "platform/ui/window.h"

namespace vorlyn::app {
namespace {

TEST(StartApplicationUiTest, EveryWindowCarriesTheApplicationIcon) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt chooses its platform when the application object is made, so the variable has to be set
    // before this call.
    StartApplicationUi();
    platform::ui::Window window({120, 120, 400, 300}, platform::ui::kWindowTitled | platform::ui::kWindowClosable);
    window.MakeKeyAndOrderFront();
    const QIcon icon = window.native()->windowIcon();
    ASSERT_FALSE(icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(512, 512)));  // the logo, for large icons
    EXPECT_TRUE(sizes.contains(QSize(112, 112)));  // the mark, for small ones
    window.OrderOut();
}

TEST(DesktopEntryTest, IsValidForTheDesktop) {
    // The shell returns zero only when it finds the tool, so a machine without it skips the test.
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "desktop-file-validate is not installed (Debian: desktop-file-utils)";
    }
    const std::filesystem::path entry = ui::ApplicationResourceFolders().developmentResources / "vorlyn-remote.desktop";
    ASSERT_TRUE(std::filesystem::is_regular_file(entry)) << entry;
    // The single quotes keep a path with spaces as one argument.
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0);
}

}  // namespace
}  // namespace vorlyn::app
