// The unattended password sheet over two scripted keepers: what it asks, which keeper gets the password, and what the
// status line, the Activity pane and the alerts say afterwards.

#include "app/dashboard/unattended_password_actions.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/dashboard/sheet.h"
#include "platform/main_queue.h"
#include "platform/ui/secure_text_field.h"
#include "platform/ui/testing/scripted_alert_responder.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::app {
namespace {

using platform::ui::AlertStyle;
using platform::ui::testing::ScriptedAlertResponder;

constexpr const char* kSetStatus =
    "Unattended password is SET. Incoming connections can now use it without approval on this computer.";
constexpr const char* kRemovedStatus =
    "Unattended password has been reset and removed - connections now need someone to accept them here.";

// The service's keeper and this user's keeper, each remembering what it was given.
struct Keepers {
    bool present = false;
    bool installed = false;
    // Zero is the success result; the failure test below uses nonzero codes. The user's keeper has
    // no codes, just true for written and false for not.
    int machineResult = 0;
    bool userResult = true;
    std::vector<std::string> machineCalls;
    std::vector<std::string> userCalls;
    int labelRefreshes = 0;
    std::vector<std::wstring> activity;

    // The lambdas hold this object's address, so it must outlive whatever receives the hooks and
    // must not move. Assigning a new Keepers value over it is fine: the fields are reset in place
    // and the hooks then read the new ones.
    UnattendedPasswordHooks Hooks() {
        return {
            .hasPassword = [this] { return present; },
            .installed = [this] { return installed; },
            .changeMachinePassword =
                [this](const std::string& password) {
                    machineCalls.push_back(password);
                    return machineResult;
                },
            .setUserPassword =
                [this](const std::string& password) {
                    userCalls.push_back(password);
                    return userResult;
                },
            .refreshPasswordLabel = [this] { ++labelRefreshes; },
            .appendActivity = [this](std::wstring_view line) { activity.emplace_back(line); },
        };
    }
};

// The placeholder is read as a Qt property by name. A widget without that property would give an
// empty string, which fails the comparison in the test instead of crashing.
std::string PasswordFieldPlaceholder(const VySheetController& sheet, std::size_t field) {
    return sheet.fields()[field].field->native()->property("placeholderText").toString().toStdString();
}

// findChildren promises no visual order, so the titles are sorted and the expected lists are
// written in sorted order too.
std::vector<std::string> ButtonTitles(VySheetController& sheet) {
    std::vector<std::string> titles;
    for (const QPushButton* button : sheet.window().native()->findChildren<QPushButton*>()) {
        titles.push_back(button->text().toStdString());
    }
    std::sort(titles.begin(), titles.end());
    return titles;
}

// Builds the actions over a real offscreen window, a queue run by hand and the scripted keepers. A
// test sets the keepers' fields, drives the sheet through its handlers, then reads what was
// recorded in keepers_, status_ and the alert responder.
class UnattendedPasswordActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Widgets need a running application object, so this comes before the window is made.
        platform::ui::test::StartOffscreenUi();
        window_ = std::make_unique<platform::ui::Window>(platform::ui::ViewRect{0, 0, 800, 600},
                                                         platform::ui::kWindowTitled);
        window_->MakeKeyAndOrderFront();
        // The actions get references or callbacks into window_, queue_, keepers_, status_ and
        // redraws_, so these exist before this point.
        actions_ = std::make_unique<UnattendedPasswordActions>(
            DashboardSurface{.setStatusLine = [this](std::string_view text) { status_.emplace_back(text); },
                             .redraw = [this] { ++redraws_; }},
            keepers_.Hooks(), *window_, queue_);
    }

    // Runs the tasks still waiting in the queue while the window and the actions they may touch
    // are alive.
    void TearDown() override { queue_.RunPending(); }

    // Lets the alerts, answered on a later turn of the event loop, arrive.
    static void RunEvents() {
        // Handling one event can post another, so a single pass might stop before the alert has
        // been answered and its result delivered.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // Opens the sheet and types into both fields.
    VySheetController& Open(const std::string& password, const std::string& repeated) {
        actions_->OnPassword();
        VySheetController* sheet = actions_->OpenSheet();
        // A fatal ASSERT is not possible here: it returns without a value, and this method has to
        // return a reference.
        EXPECT_NE(sheet, nullptr);
        sheet->fields()[0].field->SetText(password);
        sheet->fields()[1].field->SetText(repeated);
        return *sheet;
    }

    std::unique_ptr<platform::ui::Window> window_;
    platform::MainQueue queue_;
    Keepers keepers_;
    std::vector<std::string> status_;
    int redraws_ = 0;
    // Declared last so that it is destroyed first, before the window, queue and keepers it works
    // with.
    std::unique_ptr<UnattendedPasswordActions> actions_;
};

TEST_F(UnattendedPasswordActionsTest, TheSheetFollowsTheKeeperAndWhetherAPasswordExists) {
    struct Case {
        const char* name;
        bool present;
        bool installed;
        const char* heading;
        const char* explain;
        const char* placeholder;
        std::vector<std::string> buttons;  // sorted
    };
    // The two rows differ in both flags. With no service and no password the sheet shows the 8
    // character rule and no remove button; with a service and an existing password it shows the
    // 12–256 byte rule and offers "Remove password".
    const Case cases[] = {
        {"UserFirstPassword", false, false, "Set an unattended password",
         "This password lets someone connect to this computer. Use at least 8 characters.", "At least 8 characters",
         {"Cancel", "Save"}},
        {"ServiceChange", true, true, "Change the unattended password",
         "This password lets someone connect to this computer. Use 12–256 bytes (at least 12 ordinary letters or "
         "numbers).",
         "At least 12 letters or numbers", {"Cancel", "Remove password", "Save"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The keepers are set before OnPassword(), because the sheet takes its texts and buttons
        // from their state when it opens.
        keepers_.present = c.present;
        keepers_.installed = c.installed;
        actions_->OnPassword();
        VySheetController* sheet = actions_->OpenSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(window_->AttachedSheet(), &sheet->window());
        EXPECT_EQ(sheet->view().heading, c.heading);
        EXPECT_EQ(sheet->view().explain, c.explain);
        ASSERT_EQ(sheet->fields().size(), 2u);
        EXPECT_EQ(sheet->fields()[0].label, "NEW PASSWORD");
        EXPECT_EQ(sheet->fields()[1].label, "REPEAT IT");
        for (const VySheetField& field : sheet->fields()) {
            // The cast succeeds just for the secure field type, so a plain text field that shows
            // the password would fail here.
            EXPECT_NE(dynamic_cast<platform::ui::SecureTextField*>(field.field.get()), nullptr);
        }
        EXPECT_EQ(PasswordFieldPlaceholder(*sheet, 0), c.placeholder);
        EXPECT_EQ(PasswordFieldPlaceholder(*sheet, 1), "Type it again");
        EXPECT_EQ(sheet->Values(), (std::vector<std::string>{"", ""}));
        EXPECT_EQ(ButtonTitles(*sheet), c.buttons);

        sheet->OnCancel();
        EXPECT_EQ(window_->AttachedSheet(), nullptr);
        // Cancelling detaches the sheet at once but leaves one task in the queue. OpenSheet() is
        // expected to be null after that task has run, and the next row then opens a new sheet.
        EXPECT_EQ(queue_.RunPending(), 1u);
        EXPECT_EQ(actions_->OpenSheet(), nullptr);
    }
    // These checks cover both rows together: opening and cancelling must not call a keeper, write
    // a status line or refresh the label.
    EXPECT_TRUE(keepers_.machineCalls.empty());
    EXPECT_TRUE(keepers_.userCalls.empty());
    EXPECT_TRUE(status_.empty());
    EXPECT_EQ(keepers_.labelRefreshes, 0);
}

TEST_F(UnattendedPasswordActionsTest, ARefusedPasswordKeepsTheSheetOpenWithTheReason) {
    keepers_.installed = true;
    // Eleven letters are eleven bytes, one short of the service's minimum of 12. The two fields
    // match, so length is the sole reason for the refusal.
    VySheetController& sheet = Open("abcdefghijk", "abcdefghijk");
    sheet.OnOk();
    // The same controller must still be open and attached, so the person can correct the fields
    // where they are.
    EXPECT_EQ(actions_->OpenSheet(), &sheet);
    EXPECT_EQ(window_->AttachedSheet(), &sheet.window());
    // The reason takes the place of the explanation in the sheet; no alert is involved.
    EXPECT_EQ(sheet.view().explain,
              "Use 12–256 bytes, without tabs or line breaks. Each ordinary letter or number is one byte.");
    EXPECT_TRUE(keepers_.machineCalls.empty());

    // One more letter makes 12 bytes, the smallest accepted length. The reference is still good
    // because the refusal kept the sheet alive.
    sheet.fields()[0].field->SetText("abcdefghijkl");
    sheet.fields()[1].field->SetText("abcdefghijkl");
    sheet.OnOk();
    // A single call with the second password shows that the refused one never reached the keeper.
    EXPECT_EQ(keepers_.machineCalls, std::vector<std::string>{"abcdefghijkl"});
}

TEST_F(UnattendedPasswordActionsTest, SavingGoesToTheKeeperKnownWhenTheSheetOpened) {
    struct Case {
        const char* name;
        bool installedAtOpen;
    };
    const Case cases[] = {{"Service", true}, {"User", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the counters and recorded calls in place, so the hooks handed out in SetUp() stay
        // connected to this object.
        keepers_ = Keepers{.installed = c.installedAtOpen};
        status_.clear();
        // A new responder for each row, so its list of answered alerts starts empty and the count
        // of one below belongs to this row.
        ScriptedAlertResponder answers;
        // "correct horse" has 13 bytes, enough for either keeper's rule, so the row tests the
        // routing and not the length check.
        VySheetController& sheet = Open("correct horse", "correct horse");
        keepers_.installed = !c.installedAtOpen;  // the service comes or goes while the sheet is open
        sheet.OnOk();
        RunEvents();
        const std::vector<std::string> expected{"correct horse"};
        // The flag was flipped after opening, so asking again at save time would send the password
        // to the other keeper. In the "Service" row installed is false by now, yet the machine
        // call must be the one made.
        EXPECT_EQ(keepers_.machineCalls, c.installedAtOpen ? expected : std::vector<std::string>{});
        EXPECT_EQ(keepers_.userCalls, c.installedAtOpen ? std::vector<std::string>{} : expected);
        EXPECT_EQ(keepers_.labelRefreshes, 1);
        EXPECT_EQ(status_, std::vector<std::string>{kSetStatus});
        EXPECT_EQ(keepers_.activity, std::vector<std::wstring>{L"[*] Unattended password set."});
        ASSERT_EQ(answers.Answered().size(), 1u);
        EXPECT_EQ(answers.Answered()[0].message, "Unattended password is now active");
        EXPECT_EQ(answers.Answered()[0].informativeText,
                  "This computer will accept incoming connections that provide this password.\n\n"
                  "You can change, reset or remove it at any time from Settings > Access.");
        EXPECT_EQ(answers.Answered()[0].buttons, std::vector<std::string>{"OK"});
        EXPECT_EQ(answers.Answered()[0].style, AlertStyle::Informational);
        EXPECT_GE(redraws_, 1);
        // Runs what the closed sheet left in the queue before the next row opens its own.
        queue_.RunPending();
    }
}

TEST_F(UnattendedPasswordActionsTest, RemoveSendsTheEmptyPasswordWithoutLookingAtTheFields) {
    keepers_.present = true;
    keepers_.installed = true;
    ScriptedAlertResponder answers;
    // These fields would be refused twice over: they differ, and "short" has 5 bytes where the
    // service wants 12. Removal must go through all the same.
    VySheetController& sheet = Open("short", "different");
    sheet.OnTertiary();
    RunEvents();
    EXPECT_EQ(window_->AttachedSheet(), nullptr);
    // Removal uses the same machine call as saving. The recorded argument shows that neither
    // field's text was sent, and the wording below must be the one for removal, not for a new
    // password.
    EXPECT_EQ(keepers_.machineCalls, std::vector<std::string>{""});
    EXPECT_EQ(status_, std::vector<std::string>{kRemovedStatus});
    EXPECT_EQ(keepers_.activity, std::vector<std::wstring>{L"[*] Unattended password reset / removed."});
    ASSERT_EQ(answers.Answered().size(), 1u);
    EXPECT_EQ(answers.Answered()[0].message, "Unattended password reset / removed");
    EXPECT_EQ(answers.Answered()[0].informativeText,
              "The unattended password has been cleared. This computer will ask someone here to approve incoming "
              "connections.");
    EXPECT_EQ(answers.Answered()[0].style, AlertStyle::Informational);
}

TEST_F(UnattendedPasswordActionsTest, AFailureShowsInTheStatusLineAndAWarning) {
    struct Case {
        const char* name;
        bool installed;
        int machineResult;
        const char* title;
        const char* message;
    };
    // Code 8 has its own title because the change was saved, though not confirmed. Code 77 stands
    // for codes without a message of their own. The user row leaves the machine result at 0, so
    // its failure comes from the keeper's false alone.
    const Case cases[] = {
        {"ServiceCancelled", true, 4, "Unattended password",
         "Administrator approval was cancelled. Your password was not changed."},
        {"ServiceUnconfirmed", true, 8, "Password change saved",
         "The change was saved. The running host has not yet confirmed the new setting."},
        {"ServiceUnknownCode", true, 77, "Unattended password",
         "The machine service returned an unexpected response. Reopen VorlYn-Remote and check the setting."},
        {"UserFileUnwritten", false, 0, "Unattended password",
         "The password file could not be updated for this Linux user."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // userResult is false in all four rows. The service rows still show the machine messages,
        // so the user keeper's result plays no part there.
        keepers_ = Keepers{.installed = c.installed, .machineResult = c.machineResult, .userResult = false};
        status_.clear();
        ScriptedAlertResponder answers;
        // These 21 bytes satisfy both rules, so the sheet passes its own check and the failure
        // comes from the keeper.
        Open("correct horse battery", "correct horse battery").OnOk();
        RunEvents();
        EXPECT_EQ(status_, std::vector<std::string>{c.message});
        // The Activity pane records successful changes; a failure is told in the status line and
        // the alert.
        EXPECT_TRUE(keepers_.activity.empty());
        // The label is refreshed after a failure too. With code 8 the stored password has in fact
        // changed, so skipping the refresh could leave a stale label.
        EXPECT_EQ(keepers_.labelRefreshes, 1);
        ASSERT_EQ(answers.Answered().size(), 1u);
        EXPECT_EQ(answers.Answered()[0].message, c.title);
        EXPECT_EQ(answers.Answered()[0].informativeText, c.message);
        EXPECT_EQ(answers.Answered()[0].buttons, std::vector<std::string>{"OK"});
        EXPECT_EQ(answers.Answered()[0].style, AlertStyle::Warning);
        queue_.RunPending();
    }
}

}  // namespace
}  // namespace vorlyn::app
