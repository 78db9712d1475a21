#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "platform/ui/alert.h"
#include "platform/ui/testing/scripted_alert_responder.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::platform::ui {
namespace {

class AlertTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartOffscreenUi(); }
};

const AlertSpec kRemove{"Remove this device?", "It leaves the address book.", {"Remove", "Cancel", "Rename"}};

// Once a message box is up, hands it to `act`. Gives up after about five seconds, leaving the box to the test's
// time-out.
void WhenBoxUp(std::function<void(QMessageBox&)> act, int triesLeft = 500) {
    QTimer::singleShot(10, [act = std::move(act), triesLeft]() mutable {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            if (triesLeft > 0) WhenBoxUp(std::move(act), triesLeft - 1);
            return;
        }
        act(*box);
    });
}

// Clicks the box's button with that title, or presses Escape when the title is empty.
void AnswerBox(const QString& title) {
    WhenBoxUp([title](QMessageBox& box) {
        if (title.isEmpty()) return QTest::keyClick(&box, Qt::Key_Escape);
        for (QAbstractButton* button : box.buttons()) {
            if (button->text() == title) button->click();
        }
    });
}

TEST_F(AlertTest, ScriptedResponderAnswersWithTheButtonsIndexAndRecordsTheAlerts) {
    testing::ScriptedAlertResponder responder;
    responder.Press(2);
    responder.Press(1);

    EXPECT_EQ(RunAlert(kRemove), 1002);
    EXPECT_EQ(RunAlert(kRemove), 1001);
    EXPECT_EQ(RunAlert(kRemove), kAlertFirstButtonReturn);
    ASSERT_EQ(responder.Answered().size(), 3u);
    EXPECT_EQ(responder.Answered()[0].message, "Remove this device?");
}

TEST_F(AlertTest, ScriptedSheetAnswersOnALaterTurn) {
    testing::ScriptedAlertResponder responder;
    responder.Press(1);
    Window window({0, 0, 300, 200}, kWindowTitled);
    int answer = 0;

    BeginAlertSheet(kRemove, window, [&](int code) { answer = code; });
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer != 0; }, 5000));
    EXPECT_EQ(answer, 1001);
}

TEST_F(AlertTest, ShownAlertAnswersTheClickedButtonAndEscapeAsCancel) {
    struct Case {
        QString press;
        int answer;
    };
    for (const Case& c : {Case{"Remove", 1000}, Case{"Rename", 1002}, Case{"", 1001}}) {
        AnswerBox(c.press);
        EXPECT_EQ(RunAlert(kRemove), c.answer) << c.press.toStdString();
    }
}

TEST_F(AlertTest, ReturnPressesTheNamedDefaultButton) {
    struct Case {
        std::size_t defaultButton;
        int answer;
    };
    for (const Case& c : {Case{0, 1000}, Case{1, 1001}, Case{2, 1002}, Case{7, 1000}}) {
        AlertSpec spec = kRemove;
        spec.defaultButton = c.defaultButton;
        WhenBoxUp([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); });
        EXPECT_EQ(RunAlert(spec), c.answer) << "default " << c.defaultButton;
    }
}

TEST_F(AlertTest, AlertWithoutButtonsHasOneOk) {
    AnswerBox("OK");
    EXPECT_EQ(RunAlert({"Saved", "", {}}), kAlertFirstButtonReturn);
}

TEST_F(AlertTest, ShownSheetIsWindowModalAndAnswersOnce) {
    Window window({0, 0, 300, 200}, kWindowTitled);
    window.MakeKeyAndOrderFront();
    std::vector<int> answers;

    BeginAlertSheet(kRemove, window, [&](int code) { answers.push_back(code); });
    auto* box = window.native()->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == "Rename") button->click();
    }

    EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, 5000));
    QTest::qWait(20);
    EXPECT_EQ(answers, (std::vector<int>{1002}));
}

}  // namespace
}  // namespace vorlyn::platform::ui
