// The Edit menu's commands reach the focused text field; the desktop's opener takes https addresses and existing
// folders only; a window minimises and zooms and comes back in front.

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ui/edit_commands.h"
#include "platform/ui/text_field.h"
#include "platform/ui/url_opener.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::platform::ui {
namespace {

class DesktopCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartOffscreenUi(); }
};

// The commands build on each other: the cut empties the field and fills the clipboard, and two
// pastes of "hello" then give "hellohello".
TEST_F(DesktopCommandsTest, EditCommandsActOnTheFocusedField) {
    Window window({0, 0, 300, 60}, kWindowTitled);
    TextField field;
    window.SetContentView(field);
    field.SetText("hello");
    window.MakeKeyAndOrderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.native()));
    field.MakeFirstResponder();
    // Focus arrives through events, so it is waited for. Any focused widget will do, because the
    // commands go to whatever has the focus.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field.native()->hasFocus() || QApplication::focusWidget() != nullptr; }));

    EXPECT_TRUE(SendEditCommandToFocus(EditCommand::SelectAll));
    EXPECT_TRUE(SendEditCommandToFocus(EditCommand::Cut));
    EXPECT_EQ(field.Text(), "");
    EXPECT_TRUE(SendEditCommandToFocus(EditCommand::Paste));
    EXPECT_TRUE(SendEditCommandToFocus(EditCommand::Paste));
    EXPECT_EQ(field.Text(), "hellohello");
    EXPECT_TRUE(SendEditCommandToFocus(EditCommand::Undo));
    // How much a single undo takes back is left open; it only has to change the text, and redo has
    // to bring all of it back.
    EXPECT_NE(field.Text(), "hellohello");
    EXPECT_TRUE(SendEditCommandToFocus(EditCommand::Redo));
    EXPECT_EQ(field.Text(), "hellohello");
}

TEST_F(DesktopCommandsTest, NothingFocusedTakesNoCommand) {
    // The tests of a process share one QApplication, so focus left by an earlier window is cleared
    // first.
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    EXPECT_FALSE(SendEditCommandToFocus(EditCommand::Copy));
}

TEST_F(DesktopCommandsTest, OnlyHttpsAddressesAndExistingFoldersAreOpened) {
    // In turn: plain http, another scheme, a local file, https without a host, a missing colon and
    // an empty string.
    for (const char* url : {"http://vorlyn-remote.example/", "x-apple.systempreferences:com.apple.preference.security",
                            "file:///etc/passwd", "https://", "https//vorlyn-remote.example", ""}) {
        EXPECT_FALSE(OpenWebAddress(url)) << url;
    }
    EXPECT_FALSE(OpenFolder({}));
    EXPECT_FALSE(OpenFolder("/nonexistent-folder-of-this-test"));
    EXPECT_FALSE(OpenFolder("/etc/hostname"));  // a file, not a folder
}

TEST_F(DesktopCommandsTest, MinimisedAndZoomedWindowsComeBack) {
    Window window({50, 50, 200, 100}, kWindowTitled | kWindowResizable);
    window.MakeKeyAndOrderFront();
    // Zoom is a toggle: the first call enlarges the window, the second restores it.
    window.Zoom();
    EXPECT_TRUE(window.IsZoomed());
    window.Zoom();
    EXPECT_FALSE(window.IsZoomed());
    window.Miniaturize();
    EXPECT_TRUE(window.IsMiniaturized());
    // Bringing the window to the front must also undo the minimising.
    window.MakeKeyAndOrderFront();
    EXPECT_FALSE(window.IsMiniaturized());
    EXPECT_TRUE(window.IsVisible());
}

}  // namespace
}  // namespace vorlyn::platform::ui
