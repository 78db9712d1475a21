// The Settings pane's "off" button on a private X server with the real installer: the question is answered with
// a click on "Stop" and the autostart entry is gone.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/dashboard/start_at_login_actions.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "setup/install_location.h"
#include "setup/startup_choice.h"
#include "tests/setup/setup_fixture.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::app {
namespace {

// The test has no pointer to the message box, so it is looked up among the top-level widgets. A
// box that exists but is not visible is passed over, and null tells the caller to keep waiting.
QMessageBox* ShownQuestion() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) return box;
    }
    return nullptr;
}

TEST(StartAtLoginXvfbTest, StoppingRemovesTheAutostartEntry) {
    std::string why;
    // Without a screen there is nothing to click on, so the test is skipped with the reason left
    // in why. The screen is declared before the window and so outlives it.
    const auto screen = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(900, 700), 1780, why);
    if (!screen) GTEST_SKIP() << why;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Qt picks its platform plugin when the application object is created, so the variable above
    // has to be set before this call.
    platform::ui::Application::Start("vorlyn-start-at-login-test");
    test::StartupEnvironment env;
    // A real install comes first, so that there is an entry to lose. Without it the final check
    // for a missing entry would pass on its own.
    ASSERT_TRUE(installer::RunInstall());
    ASSERT_TRUE(env.Entry().has_value());

    platform::ui::Window window(platform::ui::ViewRect{0, 0, 800, 600}, platform::ui::kWindowTitled);
    window.MakeKeyAndOrderFront();
    std::vector<std::string> status;
    // The managed, recordChoice, install and uninstall hooks are the real functions, so the click
    // reaches the environment checked at the end. Whether it is installed is fixed at false, and
    // status lines are collected in a vector.
    StartAtLoginActions actions({.setStatusLine = [&status](std::string_view text) { status.emplace_back(text); }},
                                {.installed = [] { return false; },
                                 .showSetup = {},
                                 .managed = macstartup::StartupManaged,
                                 .recordChoice = macstartup::RecordStartupChoice,
                                 .install = installer::RunInstall,
                                 .uninstall = installer::RunUninstall},
                                window);
    actions.OnInstall(false);
    QMessageBox* question = nullptr;
    // At most 3000 waits of 10 ms, about 30 seconds. qWait runs the event loop, which the question
    // needs in order to appear.
    for (int i = 0; i < 3000 && question == nullptr; ++i) {
        QTest::qWait(10);
        question = ShownQuestion();
    }
    ASSERT_NE(question, nullptr) << "the question was not shown";
    EXPECT_EQ(question->text(), "Stop starting VorlYn-Remote at login?");
    QPushButton* stop = nullptr;
    for (QPushButton* button : question->findChildren<QPushButton*>()) {
        if (button->text() == "Stop") stop = button;
    }
    ASSERT_NE(stop, nullptr);
    QTest::mouseClick(stop, Qt::LeftButton);
    // The status line serves as the signal that the work is finished, so the entry and the
    // preference are read after it has arrived.
    for (int i = 0; i < 3000 && status.empty(); ++i) QTest::qWait(10);

    EXPECT_EQ(status, (std::vector<std::string>{"VorlYn-Remote will no longer start at login."}));
    EXPECT_FALSE(env.Entry().has_value());
    EXPECT_EQ(env.Preferences().GetBool(macstartup::kStartAtLoginKey), false);
}

}  // namespace
}  // namespace vorlyn::app
