#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <memory>

#include <gtest/gtest.h>

#include "platform/ui/checkbox.h"
#include "platform/ui/label.h"
#include "platform/ui/push_button.h"
#include "platform/ui/secure_text_field.h"
#include "platform/ui/segmented_control.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_log.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::platform::ui {
namespace {

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartOffscreenUi();
        window_ = std::make_unique<Window>(ViewRect{0, 0, 300, 200}, kWindowTitled);
        content_ = std::make_unique<View>();
        window_->SetContentView(*content_);
        window_->MakeKeyAndOrderFront();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_->native()));
    }

    // Puts the control in the window and gives it the focus.
    void Focus(Widget& control) {
        control.SetFrame({10, 10, 200, 40});
        content_->AddSubview(control);
        control.MakeFirstResponder();
        ASSERT_TRUE(QTest::qWaitFor([&] { return control.IsFirstResponder(); }, 5000));
    }

    std::unique_ptr<Window> window_;
    std::unique_ptr<View> content_;
};

struct FieldCounts {
    int returns = 0;
    int changes = 0;
    int ends = 0;
};

void Count(TextField& field, FieldCounts& counts) {
    field.SetReturnAction([&counts] { ++counts.returns; });
    field.SetChangeHandler([&counts] { ++counts.changes; });
    field.SetEndEditingHandler([&counts] { ++counts.ends; });
}

TEST_F(ControlsTest, TextFieldReportsTheUsersEditsReturnAndEndOfEditing) {
    TextField field;
    FieldCounts counts;
    Count(field, counts);
    Focus(field);

    field.SetText("set by code");
    EXPECT_EQ(counts.changes, 0);
    field.Clear();
    QTest::keyClicks(field.native(), "hey");
    EXPECT_EQ(field.Text(), "hey");
    EXPECT_EQ(counts.changes, 3);

    QTest::keyClick(field.native(), Qt::Key_Return);
    EXPECT_EQ(counts.returns, 1);
    EXPECT_EQ(counts.ends, 1);
}

TEST_F(ControlsTest, TextFieldCursorCountsCharactersAndStartsAtTheSelection) {
    TextField field;
    Focus(field);
    field.SetText("a\xE2\x82\xAC\xF0\x9F\x98\x80" "b");  // a, euro sign, an emoji of two UTF-16 units, b
    field.SetCursorPosition(3);
    EXPECT_EQ(field.CursorPosition(), 3u);
    QTest::keyClicks(field.native(), "x");
    EXPECT_EQ(field.Text(), "a\xE2\x82\xAC\xF0\x9F\x98\x80" "xb");
    EXPECT_EQ(field.CursorPosition(), 4u);

    field.SelectFromStart(2);
    EXPECT_EQ(field.CursorPosition(), 0u);
    field.SetCursorPosition(99);
    EXPECT_EQ(field.CursorPosition(), 5u);
    QTest::keyClicks(field.native(), "y");
    EXPECT_EQ(field.Text(), "a\xE2\x82\xAC\xF0\x9F\x98\x80" "xby");  // nothing was left selected
}

TEST_F(ControlsTest, CaretMovesToTheEndOfOneLineAndWrappingFields) {
    for (const int lines : {1, 2}) {
        SCOPED_TRACE(lines);
        TextField field(lines);
        Focus(field);
        field.SetText("draft");
        field.SelectFromStart(2);
        if (auto* editor = qobject_cast<QPlainTextEdit*>(field.native())) editor->moveCursor(QTextCursor::Start);
        field.MoveCaretToEnd();
        QTest::keyClicks(field.native(), "s");
        EXPECT_EQ(field.Text(), "drafts");  // typed at the end, nothing selected was replaced
    }
}

TEST_F(ControlsTest, TabFocusOnlyViewKeepsTheFocusWhereItIsOnAClick) {
    View button;
    button.SetAcceptsTabFocusOnly();
    button.SetFrame({10, 100, 80, 30});
    content_->AddSubview(button);
    TextField field;
    Focus(field);

    QTest::mouseClick(button.native(), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_TRUE(field.IsFirstResponder());
    QTest::keyClick(field.native(), Qt::Key_Tab);
    EXPECT_TRUE(QTest::qWaitFor([&] { return button.IsFirstResponder(); }, 5000));
}

TEST_F(ControlsTest, PlaceholderShowsInAnEmptyField) {
    TextField field;
    field.SetPlaceholder("Password (optional)");
    EXPECT_EQ(static_cast<QLineEdit*>(field.native())->placeholderText(), "Password (optional)");
}

TEST_F(ControlsTest, WrappingFieldRunsReturnInsteadOfStartingALine) {
    TextField field(2);
    FieldCounts counts;
    Count(field, counts);
    Focus(field);

    QTest::keyClicks(field.native(), "one two");
    QTest::keyClick(field.native(), Qt::Key_Return);

    EXPECT_EQ(field.Text(), "one two");
    EXPECT_EQ(counts.returns, 1);
    EXPECT_GT(counts.changes, 0);
    auto* editor = static_cast<QPlainTextEdit*>(field.native());
    EXPECT_EQ(editor->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(editor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    field.native()->clearFocus();
    EXPECT_EQ(counts.ends, 1);
}

TEST_F(ControlsTest, SecureFieldShowsBulletsAndKeepsItsTextFromCopyCutAndUndo) {
    SecureTextField field;
    Focus(field);
    QApplication::clipboard()->setText("sentinel");

    QTest::keyClicks(field.native(), "hunter2");
    auto* edit = static_cast<QLineEdit*>(field.native());
    EXPECT_EQ(field.Text(), "hunter2");
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_FALSE(edit->dragEnabled());

    QTest::keySequence(field.native(), QKeySequence::SelectAll);
    QTest::keySequence(field.native(), QKeySequence::Copy);
    QTest::keySequence(field.native(), QKeySequence::Cut);
    EXPECT_EQ(QApplication::clipboard()->text(), "sentinel");
    EXPECT_EQ(field.Text(), "hunter2");

    QTest::keyClick(field.native(), Qt::Key_Backspace);
    EXPECT_EQ(field.Text(), "");
    QTest::keySequence(field.native(), QKeySequence::Undo);
    EXPECT_EQ(field.Text(), "");
}

TEST_F(ControlsTest, SecureFieldOverwritesItsTextWhenClearedAndWhenDestroyed) {
    auto* field = new SecureTextField();
    field->SetText("hunter2");
    // Shares the field's storage, as every copy of a Qt string does until one of them changes.
    const QString shared = static_cast<QLineEdit*>(field->native())->text();
    field->Clear();
    EXPECT_EQ(shared, QString(7, QChar(u'\0')));
    EXPECT_EQ(field->Text(), "");

    field->SetText("swordfish");
    const QString kept = static_cast<QLineEdit*>(field->native())->text();
    delete field;
    EXPECT_EQ(kept, QString(9, QChar(u'\0')));
}

TEST_F(ControlsTest, ButtonKeyEquivalentTakesReturnBeforeTheFocusedField) {
    TextField field;
    FieldCounts counts;
    Count(field, counts);
    PushButton ok("OK");
    int clicks = 0;
    ok.SetAction([&] { ++clicks; });
    ASSERT_TRUE(ok.SetKeyEquivalent("\r"));
    ok.SetFrame({10, 100, 80, 30});
    content_->AddSubview(ok);
    Focus(field);

    QTest::keyClick(field.native(), Qt::Key_Return);
    QTest::keyClick(field.native(), Qt::Key_Enter);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(counts.returns, 0);

    ok.SetHidden(true);
    QTest::keyClick(field.native(), Qt::Key_Return);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(counts.returns, 1);
}

TEST_F(ControlsTest, ViewKeyEquivalentsSeeKeysBeforeTheFocusedView) {
    struct KeyView : View {
        std::vector<std::uint16_t> equivalents;
        std::vector<std::uint16_t> keys;
        bool PerformKeyEquivalent(const KeyEvent& event) override {
            equivalents.push_back(event.keyCode);
            return (event.modifiers & kModifierCommand) != 0;
        }
        bool KeyDown(const KeyEvent& event) override {
            keys.push_back(event.keyCode);
            return true;
        }
    } view;
    view.SetAcceptsFirstResponder(true);
    Focus(view);

    QTest::keyClick(view.native(), Qt::Key_W, Qt::ControlModifier);
    QTest::keyClick(view.native(), Qt::Key_Escape);

    EXPECT_EQ(view.equivalents, (std::vector<std::uint16_t>{key::kW, key::kEscape}));
    EXPECT_EQ(view.keys, (std::vector<std::uint16_t>{key::kEscape}));
}

TEST_F(ControlsTest, CheckboxAndSegmentsReportTheUsersChoice) {
    Checkbox box("Remember");
    bool state = false;
    box.SetAction([&](bool checked) { state = checked; });
    box.SetFrame({10, 10, 150, 30});
    content_->AddSubview(box);
    QTest::mouseClick(box.native(), Qt::LeftButton, {}, QPoint(8, 15));
    EXPECT_TRUE(state);
    EXPECT_TRUE(box.IsChecked());

    SegmentedControl segments({"Light", "Dark", "System"});
    int chosen = -1;
    segments.SetAction([&](int index) { chosen = index; });
    segments.SetFrame({10, 60, 240, 30});
    content_->AddSubview(segments);
    EXPECT_EQ(segments.SegmentCount(), 3);
    EXPECT_EQ(segments.SelectedSegment(), -1);
    segments.SetSelectedSegment(0);
    segments.SetSelectedSegment(7);
    EXPECT_EQ(segments.SelectedSegment(), 0);
    EXPECT_EQ(chosen, -1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_->native()));
    QWidget* third = segments.native()->childAt(200, 15);
    ASSERT_NE(third, nullptr);
    QTest::mouseClick(third, Qt::LeftButton);
    EXPECT_EQ(chosen, 2);
    EXPECT_EQ(segments.SelectedSegment(), 2);
}

TEST_F(ControlsTest, TextLogKeepsTheNewestLines) {
    TextLog log;
    log.SetMaximumLines(3);
    for (const char* line : {"one", "two", "three", "four"}) log.AppendLine(line);
    EXPECT_EQ(log.Text(), "two\nthree\nfour");
    EXPECT_TRUE(static_cast<QPlainTextEdit*>(log.native())->isReadOnly());
    log.Clear();
    EXPECT_EQ(log.Text(), "");
}

TEST_F(ControlsTest, LabelShowsPlainText) {
    Label label("<b>not markup</b>");
    EXPECT_EQ(label.Text(), "<b>not markup</b>");
    label.SetText("Ready");
    EXPECT_EQ(label.Text(), "Ready");
}

}  // namespace
}  // namespace vorlyn::platform::ui
