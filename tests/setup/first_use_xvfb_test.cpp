// The first start's terms window on a private X server: what it shows, and what "I agree" with the checkbox on
// and "Quit" leave behind. The window is driven with mouse clicks on its own buttons. Its picture goes to
// VORLYN_FIRST_USE_SCREENSHOT when set (the README's picture:
// VORLYN_FIRST_USE_SCREENSHOT=$PWD/docs/pictures/first-use.png build/tests/setup/setup_first_use_xvfb_test).

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/ui/application.h"
#include "setup/first_use.h"
#include "setup/install_location.h"
#include "setup/startup_choice.h"
#include "tests/setup/setup_fixture.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::macstartup {
namespace {

QDialog* ShownDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

QPushButton* Button(QDialog& dialog, const QString& title) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == title) return button;
    }
    return nullptr;
}

// Runs `act` on the terms window once it is shown (the dialog's own loop turns meanwhile); a window that never
// comes fails the test and ends the wait.
void WhenShown(std::function<void(QDialog&)> act) {
    auto* tries = new int(0);
    auto* poll = new QTimer();
    QObject::connect(poll, &QTimer::timeout, [poll, tries, act = std::move(act)] {
        QDialog* dialog = ShownDialog();
        if (dialog == nullptr && ++*tries < 3000) return;
        poll->stop();
        poll->deleteLater();
        delete tries;
        if (dialog == nullptr) {
            ADD_FAILURE() << "the terms window was not shown";
            return;
        }
        QTest::qWaitForWindowExposed(dialog);
        act(*dialog);
    });
    poll->start(10);
}

class FirstUseXvfbTest : public ::testing::Test {
protected:
    // One X server for the suite: the application's connection to it lasts as long as the process.
    static void SetUpTestSuite() {
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(900, 700), 1760, why_).release();
        if (screen_ == nullptr) return;
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        platform::ui::Application::Start("vorlyn-first-use-test");
    }

    static void TearDownTestSuite() {
        delete screen_;
        screen_ = nullptr;
    }

    void SetUp() override {
        if (screen_ == nullptr) GTEST_SKIP() << why_;
        // The terms the application installs, so that the README's picture shows them.
        std::filesystem::copy_file(VORLYN_TERMS_OF_SERVICE, terms_);
    }

    static inline test::X11TestScreen* screen_ = nullptr;
    static inline std::string why_;
    test::StartupEnvironment env_;
    test::TempDir dir_;
    std::filesystem::path terms_ = dir_.path() / "terms_of_service.txt";
};

TEST_F(FirstUseXvfbTest, AgreeingWithTheCheckboxOnWritesTheAutostartEntry) {
    WhenShown([](QDialog& dialog) {
        QStringList texts;
        for (const QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
        EXPECT_TRUE(texts.contains("Welcome to VorlYn-Remote"));
        EXPECT_TRUE(texts.contains("Review the terms before using remote access. Your desktop may separately ask "
                                   "for any required permissions."));
        const QTextEdit* terms = dialog.findChild<QTextEdit*>("terms");
        ASSERT_NE(terms, nullptr);
        EXPECT_TRUE(terms->isReadOnly());
        EXPECT_TRUE(terms->toPlainText().startsWith("VorlYn-Remote Terms of Service"));
        EXPECT_EQ(terms->size(), QSize(540, 275));
        const QCheckBox* checkbox = dialog.findChild<QCheckBox*>();
        ASSERT_NE(checkbox, nullptr);
        EXPECT_EQ(checkbox->text(), "Start VorlYn-Remote when I log in");
        EXPECT_EQ(checkbox->toolTip(),
                  "Login startup does not provide access before login or before the disk is unlocked.");
        EXPECT_TRUE(checkbox->isEnabled());
        EXPECT_TRUE(checkbox->isChecked());
        if (const char* path = std::getenv("VORLYN_FIRST_USE_SCREENSHOT"); path != nullptr && *path != '\0') {
            EXPECT_TRUE(dialog.grab().save(QString::fromUtf8(path), "PNG")) << path;
        }
        QPushButton* agree = Button(dialog, "I agree");
        ASSERT_NE(agree, nullptr);
        QTest::mouseClick(agree, Qt::LeftButton);
    });
    ASSERT_TRUE(PrepareFirstUse(terms_));
    EXPECT_EQ(platform::LoginItemExecutable(), installer::RunningExecutable());
    EXPECT_EQ(platform::GetLoginItemStatus(), platform::LoginItemStatus::Enabled);
    EXPECT_EQ(env_.Preferences().GetBool(kStartAtLoginKey), true);
    EXPECT_EQ(env_.Preferences().GetString(kAcceptedTermsVersionKey), "2026-10-08.1");
}

TEST_F(FirstUseXvfbTest, QuitLeavesTheWindowPendingAndNoEntry) {
    WhenShown([](QDialog& dialog) {
        QPushButton* quit = Button(dialog, "Quit");
        ASSERT_NE(quit, nullptr);
        QTest::mouseClick(quit, Qt::LeftButton);
    });
    EXPECT_FALSE(PrepareFirstUse(terms_));
    EXPECT_EQ(env_.Preferences().GetBool(kFirstUseSetupPendingKey), true);
    EXPECT_FALSE(env_.Preferences().GetBool(kStartupDefaultEvaluatedKey).has_value());
    EXPECT_FALSE(env_.Entry().has_value());
}

TEST_F(FirstUseXvfbTest, UncheckingTheBoxAgreesWithoutAnEntry) {
    WhenShown([](QDialog& dialog) {
        QCheckBox* checkbox = dialog.findChild<QCheckBox*>();
        ASSERT_NE(checkbox, nullptr);
        QTest::mouseClick(checkbox, Qt::LeftButton, {}, QPoint(8, checkbox->height() / 2));
        QTest::mouseClick(Button(dialog, "I agree"), Qt::LeftButton);
    });
    EXPECT_TRUE(PrepareFirstUse(terms_));
    EXPECT_EQ(env_.Preferences().GetBool(kStartAtLoginKey), false);
    EXPECT_FALSE(env_.Entry().has_value());
}

}  // namespace
}  // namespace vorlyn::macstartup
