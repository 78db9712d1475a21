/*
 * Drives the text-field sheet through its real window and checks its size, its validation and how
 * it ends. A sheet is built with its callbacks, attached to a parent window with BeginOn, and then
 * finished by OK, Cancel or the third button, which reports through onDone. The fixture counts
 * those reports in done_, which carries over between sheets within one test, so a second sheet
 * raises the count to 2.
 */
#include "app/dashboard/sheet.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn {
namespace {

using platform::ui::ViewRect;
using platform::ui::Window;

struct DoneCall {
    int calls = 0;
    bool ok = false;
    bool tertiary = false;
    std::vector<std::string> values;
};

class SheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::test::StartOffscreenUi();
        parent_ = std::make_unique<Window>(ViewRect{0, 0, 600, 400}, platform::ui::kWindowTitled);
        parent_->MakeKeyAndOrderFront();
    }

    // "Office PC" is given for the first field only and does not become its text, which stays
    // empty. The second field starts with "kept", so the tests can tell initial text from typed
    // text.
    std::unique_ptr<VySheetController> Sheet(std::string_view explain, std::string_view tertiary = {}) {
        auto sheet = VySheetController::SheetWithHeading("Name this device", explain, {"NAME", "NOTE"},
                                                         {"Office PC"}, {"", "kept"}, false, "Save", tertiary);
        sheet->onDone = [this](bool ok, std::vector<std::string> values, bool tertiaryButton) {
            ++done_.calls;
            done_.ok = ok;
            done_.tertiary = tertiaryButton;
            done_.values = std::move(values);
        };
        return sheet;
    }

    std::unique_ptr<Window> parent_;
    DoneCall done_;
};

TEST_F(SheetTest, HeightFollowsFieldsAndExplanation) {
    // Two fields of 58, a top part of 96 and a bottom part of 66 make 278. Without an explanation
    // the top part shrinks to 62, giving 244.
    EXPECT_EQ(Sheet("Shown in your device list.")->window().ContentSize().height, 2 * 58 + 96 + 66);
    EXPECT_EQ(Sheet("")->window().ContentSize().height, 2 * 58 + 62 + 66);
    EXPECT_EQ(Sheet("")->window().ContentSize().width, 470);
    auto sheet = Sheet("x");
    ASSERT_EQ(sheet->fields().size(), 2u);
    EXPECT_EQ(sheet->fields()[0].field->Text(), "");
    EXPECT_EQ(sheet->fields()[1].field->Text(), "kept");
    // The first field sits 20 below the top part, at 116, and the second label starts one field
    // height down, at 154.
    EXPECT_EQ(sheet->fields()[0].field->Frame().y, 96 + 20);
    EXPECT_EQ(sheet->fields()[1].labelView->Frame().y, 96 + 58);
}

TEST_F(SheetTest, ValidationKeepsTheSheetOpenWithTheMessage) {
    auto sheet = Sheet("Shown in your device list.");
    sheet->validate = [](const std::vector<std::string>& values) -> std::optional<std::string> {
        if (values[0].empty()) return "Enter a name.";
        return std::nullopt;
    };
    sheet->BeginOn(*parent_);
    // The name is still empty, so validation refuses: the message replaces the explanation, the
    // sheet stays attached and onDone is not called.
    sheet->OnOk();
    EXPECT_EQ(done_.calls, 0);
    EXPECT_EQ(sheet->view().explain, "Enter a name.");
    EXPECT_EQ(parent_->AttachedSheet(), &sheet->window());

    sheet->fields()[0].field->SetText("  Office  ");
    sheet->OnOk();
    EXPECT_EQ(done_.calls, 1);
    EXPECT_TRUE(done_.ok);
    EXPECT_FALSE(done_.tertiary);
    EXPECT_EQ(done_.values, (std::vector<std::string>{"  Office  ", "kept"}));  // untrimmed
    EXPECT_EQ(parent_->AttachedSheet(), nullptr);
    sheet->OnOk();
    EXPECT_EQ(done_.calls, 1);  // a sheet ends once
}

TEST_F(SheetTest, CancelAndTheThirdButtonNeverValidate) {
    int checks = 0;
    // Refuses everything and counts its calls, so reaching onDone with checks at zero proves that
    // validation was skipped.
    const auto refuseAll = [&](const std::vector<std::string>&) -> std::optional<std::string> {
        ++checks;
        return "never";
    };
    auto cancelled = Sheet("x");
    cancelled->validate = refuseAll;
    cancelled->fields()[0].field->SetText("filled");
    cancelled->BeginOn(*parent_);
    cancelled->OnCancel();
    EXPECT_EQ(done_.calls, 1);
    EXPECT_FALSE(done_.ok);
    EXPECT_FALSE(done_.tertiary);

    auto third = Sheet("x", "Remove password");
    third->validate = refuseAll;
    third->BeginOn(*parent_);
    third->OnTertiary();
    EXPECT_EQ(done_.calls, 2);
    // The third button also reports ok as true, so a receiver must look at the tertiary flag to
    // tell it from OK.
    EXPECT_TRUE(done_.ok);
    EXPECT_TRUE(done_.tertiary);
    EXPECT_EQ(checks, 0);
}

TEST_F(SheetTest, ReturnPressesOk) {
    auto sheet = Sheet("x");
    sheet->fields()[0].field->SetText("Office");
    sheet->BeginOn(*parent_);
    // The window must be on screen before it can take the key press. The key goes to the text
    // field, so the test covers Return while typing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet->window().native()));
    QTest::keyClick(sheet->fields()[0].field->native(), Qt::Key_Return);
    EXPECT_EQ(done_.calls, 1);
    EXPECT_TRUE(done_.ok);
}

}  // namespace
}  // namespace vorlyn
