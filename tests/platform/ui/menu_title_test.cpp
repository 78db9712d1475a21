#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/menu.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::platform::ui {
namespace {

// An '&' in a title is shown as itself: it gives the item no mnemonic (Qt would underline the next character) and
// reads back unchanged.
TEST(MenuTitleTest, AmpersandsShowAsThemselves) {
    test::StartOffscreenUi();
    const std::string titles[] = {"Company & Account…", "Access & Background Hosting...", "R&D", "A && B", "Plain"};
    for (const std::string& title : titles) {
        SCOPED_TRACE(title);
        Menu menu(title);
        MenuItem& item = menu.AddItem(title);
        EXPECT_EQ(menu.Title(), title);
        EXPECT_EQ(item.Title(), title);
        EXPECT_TRUE(QKeySequence::mnemonic(item.native()->text()).isEmpty());
        EXPECT_TRUE(QKeySequence::mnemonic(menu.native()->title()).isEmpty());

        item.SetTitle("Save & Quit");
        EXPECT_EQ(item.Title(), "Save & Quit");
        EXPECT_TRUE(QKeySequence::mnemonic(item.native()->text()).isEmpty());
    }
}

}  // namespace
}  // namespace vorlyn::platform::ui
