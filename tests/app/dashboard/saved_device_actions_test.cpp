// Clearing the history, naming devices through the sheet and removing them, with the questions answered and the
// sheet filled in by the test over two small lists.

#include "app/dashboard/saved_device_actions.h"

#include <QCoreApplication>
#include <QVariant>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dashboard/sheet.h"
#include "platform/main_queue.h"
#include "platform/ui/testing/scripted_alert_responder.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::app {
namespace {

using platform::ui::testing::ScriptedAlertResponder;

constexpr const char* kExplain =
    "Give a machine you connect to often a name, so you can reach it without remembering nine digits.";
// The values are positions in the button lists checked below, {"Remove", "Cancel"} and {"Clear",
// "Cancel"}, and are what ScriptedAlertResponder::Press is given.
constexpr int kRemoveOrClear = 0;  // the questions' first button
constexpr int kCancel = 1;

struct Device {
    std::string id;
    std::string alias;
    bool operator==(const Device&) const = default;
};

// The saved devices and the history as the dashboard sees them, with the Devices pane's selection. Writes can be
// made to fail: the lists then stay as they were.
struct Lists {
    std::vector<Device> devices;
    std::vector<std::string> history;
    // A row of `devices`, or -1 when nothing is selected. Tests also set it past the end on
    // purpose.
    int selected = -1;
    bool writesFail = false;
    // The reload hooks merely count their calls, since the lists here have no view to refresh.
    int deviceReloads = 0;
    int historyReloads = 0;

    // Returns devices.end() for an unknown ID. The iterator must be used before the vector
    // changes, because push_back and erase may invalidate it.
    std::vector<Device>::iterator Find(const std::string& id) {
        return std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.id == id; });
    }

    // The hooks capture this object by pointer, so it must neither move nor be destroyed while the
    // actions that hold them exist.
    SavedDeviceHooks Hooks() {
        return {
            .aliasFor =
                [this](const std::string& target) {
                    const auto it = Find(target);
                    // An unknown device and a saved one without a name both give an empty string,
                    // so a caller cannot tell them apart by this hook.
                    return it == devices.end() ? std::string() : it->alias;
                },
            .save =
                [this](const std::string& target, const std::string& name) {
                    // Fails before the list is touched, as `remove` and `clearHistory` do, so a
                    // test can compare the lists before and after.
                    if (writesFail) return false;
                    // A known ID gets the new name in place, which keeps IDs unique. A new one
                    // goes to the end, where the renaming test looks for it with back().
                    if (const auto it = Find(target); it != devices.end()) {
                        it->alias = name;
                    } else {
                        devices.push_back({target, name});
                    }
                    return true;
                },
            .remove =
                [this](const std::string& target) {
                    const auto it = Find(target);
                    // Removing an ID that is not in the list counts as a failure, just like a
                    // failed write.
                    if (writesFail || it == devices.end()) return false;
                    devices.erase(it);
                    return true;
                },
            .clearHistory =
                [this] {
                    if (writesFail) return false;
                    history.clear();
                    return true;
                },
            .selectedDevice = [this] { return selected; },
            .deviceTarget =
                [this](int row) {
                    // Both ends are checked before the cast, because -1 turned into std::size_t
                    // would become a huge index. With two devices, row 1 gives "987654321", while
                    // -1 and 7 give an empty string.
                    return row >= 0 && row < static_cast<int>(devices.size()) ? devices[static_cast<std::size_t>(row)].id
                                                                              : std::string();
                },
            .clearDeviceSelection = [this] { selected = -1; },
            .reloadDevices = [this] { ++deviceReloads; },
            .reloadHistory = [this] { ++historyReloads; },
        };
    }
};

// Reads the text through Qt's property system, so the exact widget class need not be known.
// `field` must be a valid position in the sheet's fields.
std::string Placeholder(const VySheetController& sheet, std::size_t field) {
    return sheet.fields()[field].field->native()->property("placeholderText").toString().toStdString();
}

class SavedDeviceActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::test::StartOffscreenUi();
        window_ = std::make_unique<platform::ui::Window>(platform::ui::ViewRect{0, 0, 800, 600},
                                                         platform::ui::kWindowTitled);
        window_->MakeKeyAndOrderFront();
        // One device has a name and the other has none, so both ways of asking and prefilling can
        // be tested. In the history, 555666777 is not a saved device while 123456789 is.
        lists_.devices = {{"123456789", "Reception"}, {"987654321", ""}};
        lists_.history = {"555666777", "123456789"};
        // The window has to exist by now because it is passed by dereferencing the pointer, which
        // is why the actions are created last.
        actions_ = std::make_unique<SavedDeviceActions>(
            DashboardSurface{.setStatusLine = [this](std::string_view text) { status_.emplace_back(text); },
                             .redraw = [this] { ++redraws_; }},
            lists_.Hooks(), *window_, queue_);
    }

    // Lets the scripted answers, which come on a later turn of the event loop, arrive.
    static void RunEvents() {
        // Handling one event may post another, so the queue is processed five times. The fixed
        // number keeps a missing answer from blocking the test.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // The open naming sheet's two fields.
    std::vector<std::string> SheetFields() const {
        VySheetController* sheet = actions_->OpenSheet();
        // Without a sheet the result has no entries at all, which differs from the two empty
        // strings of a blank sheet. A sheet that failed to open therefore cannot pass for an empty
        // one.
        return sheet == nullptr ? std::vector<std::string>{} : sheet->Values();
    }

    // Fills in the open sheet and presses Save (`save`) or Cancel.
    void AnswerSheet(const std::string& id, const std::string& name, bool save) {
        VySheetController* sheet = actions_->OpenSheet();
        // A failed ASSERT in a helper leaves the helper alone, not the calling test, which goes on
        // with its next line.
        ASSERT_NE(sheet, nullptr);
        sheet->fields()[0].field->SetText(id);
        sheet->fields()[1].field->SetText(name);
        // Calls the handlers of the two buttons directly instead of simulating clicks. Both close
        // the sheet, but it is let go only when the queue runs.
        save ? sheet->OnOk() : sheet->OnCancel();
    }

    std::unique_ptr<platform::ui::Window> window_;
    platform::MainQueue queue_;
    Lists lists_;
    std::vector<std::string> status_;
    int redraws_ = 0;
    // Declared last so that it is destroyed first, while the window, queue, lists and counters it
    // refers to still exist.
    std::unique_ptr<SavedDeviceActions> actions_;
};

TEST_F(SavedDeviceActionsTest, RenamingAHistoryRowNotYetSavedSavesIt) {
    // This ID is in the history but not among the devices, so its name starts out empty and saving
    // has to append a device instead of renaming one.
    actions_->EditAliasForTarget("555666777");
    VySheetController* sheet = actions_->OpenSheet();
    ASSERT_NE(sheet, nullptr);
    // The sheet must hang on the dashboard's window and not stand on its own.
    EXPECT_EQ(window_->AttachedSheet(), &sheet->window());
    EXPECT_EQ(sheet->view().heading, "Save a device");
    EXPECT_EQ(sheet->view().explain, kExplain);
    ASSERT_EQ(sheet->fields().size(), 2u);
    EXPECT_EQ(sheet->fields()[0].label, "DEVICE ID");
    EXPECT_EQ(sheet->fields()[1].label, "NAME");
    EXPECT_EQ(Placeholder(*sheet, 0), "9-digit ID or IP address");
    EXPECT_EQ(Placeholder(*sheet, 1), "e.g. Reception PC - Acme Ltd");
    EXPECT_EQ(SheetFields(), (std::vector<std::string>{"555666777", ""}));

    AnswerSheet("555666777", " Office PC ", true);
    EXPECT_EQ(window_->AttachedSheet(), nullptr);
    EXPECT_EQ(lists_.devices.back(), (Device{"555666777", " Office PC "}));  // untrimmed
    EXPECT_EQ(status_, std::vector<std::string>{"Saved 555666777."});
    EXPECT_EQ(lists_.deviceReloads, 1);
    EXPECT_EQ(lists_.historyReloads, 1);  // the history rows show the new name
    EXPECT_GE(redraws_, 1);
    // The closed sheet is let go once the button that closed it has returned.
    EXPECT_EQ(queue_.RunPending(), 1u);
    EXPECT_EQ(actions_->OpenSheet(), nullptr);
}

TEST_F(SavedDeviceActionsTest, TheSheetIsPrefilledWithTheTargetAndItsName) {
    struct Case {
        const char* name;
        int selected;  // for "Add"; -2: edit `target` instead
        std::string target;
        std::vector<std::string> fields;
    };
    // The selections refer to the fixture's two devices, so row 7 lies past the end, deviceTarget
    // returns an empty string and both fields stay blank. The last target contains the byte 0xff,
    // which is not valid UTF-8, and must leave both fields blank too.
    const Case cases[] = {
        {"AddWithoutSelection", -1, "", {"", ""}},
        {"AddWithSelection", 0, "", {"123456789", "Reception"}},
        {"AddWithSelectionOfAnUnnamedDevice", 1, "", {"987654321", ""}},
        {"AddWithSelectionPastTheRows", 7, "", {"", ""}},
        {"EditANamedDevice", -2, "123456789", {"123456789", "Reception"}},
        {"EditATargetThatIsNoText", -2, "12\xff", {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lists_.selected = c.selected;
        c.selected == -2 ? actions_->EditAliasForTarget(c.target) : actions_->OnAddDevice();
        EXPECT_EQ(SheetFields(), c.fields);
        actions_->OpenSheet()->OnCancel();
        // Lets go of the cancelled sheet, so the next case begins with none open.
        queue_.RunPending();
    }
    EXPECT_TRUE(status_.empty());
}

TEST_F(SavedDeviceActionsTest, WhatSaveReportsAfterTheSheetCloses) {
    struct Case {
        const char* name;
        std::string id;
        bool save;
        bool writesFail;
        std::vector<std::string> status;
        // Whether the list must have grown by one device.
        bool stored;
    };
    const Case cases[] = {
        {"EmptyIdIsRefused", "", true, false, {"A device needs an ID."}, false},
        {"UnwrittenFileIsReported", "111222333", true, true, {"Could not write the saved-devices file."}, false},
        {"CancelDoesNothing", "111222333", false, false, {}, false},
        {"SavedAsTyped", "111 222 333", true, false, {"Saved 111 222 333."}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status_.clear();
        lists_.writesFail = c.writesFail;
        // The cases share the fixture's lists, so size and reload count are taken anew for each
        // one and the expectations are differences from them.
        const std::vector<Device> before = lists_.devices;
        const int reloads = lists_.deviceReloads;
        actions_->OnAddDevice();
        AnswerSheet(c.id, "Front desk", c.save);
        EXPECT_EQ(window_->AttachedSheet(), nullptr);
        EXPECT_EQ(status_, c.status);
        EXPECT_EQ(lists_.devices.size(), before.size() + (c.stored ? 1 : 0));
        // A write that failed still shows the lists as they are in memory.
        EXPECT_EQ(lists_.deviceReloads, reloads + (c.save && !c.id.empty() ? 1 : 0));
        queue_.RunPending();
        EXPECT_EQ(actions_->OpenSheet(), nullptr);
    }
}

TEST_F(SavedDeviceActionsTest, RemovingAsksByNameOrIdAndLeavesNothingSelected) {
    // With no Press call, the responder chooses the first button, here Remove.
    ScriptedAlertResponder answers;
    // Row 1 has no name, so the question must fall back to its ID.
    lists_.selected = 1;
    actions_->OnRemoveDevice();
    RunEvents();
    ASSERT_EQ(answers.Answered().size(), 1u);
    EXPECT_EQ(answers.Answered()[0].message, "Remove 987654321?");
    EXPECT_EQ(answers.Answered()[0].informativeText,
              "It is only removed from this list. You can still connect to it by typing its ID.");
    EXPECT_EQ(answers.Answered()[0].buttons, (std::vector<std::string>{"Remove", "Cancel"}));
    EXPECT_EQ(answers.Answered()[0].style, platform::ui::AlertStyle::Warning);
    EXPECT_EQ(lists_.devices, (std::vector<Device>{{"123456789", "Reception"}}));
    EXPECT_EQ(lists_.selected, -1);
    EXPECT_EQ(status_, std::vector<std::string>{"Device removed."});

    // The removal has reset the selection to -1, so this second call has no target. It reports
    // that in the status line and the number of answered questions stays at 1.
    actions_->OnRemoveDevice();
    RunEvents();
    EXPECT_EQ(answers.Answered().size(), 1u);  // nothing asked
    EXPECT_EQ(status_.back(), "Select a device to remove first.");

    // One device is left, the named one, so row 0 now leads to a question with "Reception" in it.
    lists_.selected = 0;
    answers.Press(kCancel);
    actions_->OnRemoveDevice();
    RunEvents();
    ASSERT_EQ(answers.Answered().size(), 2u);
    EXPECT_EQ(answers.Answered()[1].message, "Remove Reception?");
    EXPECT_EQ(lists_.devices.size(), 1u);
    // Unlike a removal, Cancel keeps the selection and adds no status line.
    EXPECT_EQ(lists_.selected, 0);
    EXPECT_EQ(status_.size(), 2u);
}

TEST_F(SavedDeviceActionsTest, ARemovalThatWasNotWrittenIsNotReportedAsDone) {
    ScriptedAlertResponder answers;
    answers.Press(kRemoveOrClear);
    lists_.selected = 0;
    lists_.writesFail = true;
    actions_->OnRemoveDevice();
    RunEvents();
    EXPECT_EQ(status_, std::vector<std::string>{"Could not write the saved-devices file."});
    EXPECT_EQ(lists_.devices.size(), 2u);
    // The selection is dropped and the list reloaded even though the write failed. Only the
    // message tells this outcome from a successful removal, so it must name the failure.
    EXPECT_EQ(lists_.selected, -1);
    EXPECT_EQ(lists_.deviceReloads, 1);
}

TEST_F(SavedDeviceActionsTest, ClearingTheHistoryLeavesTheSavedDevices) {
    struct Case {
        const char* name;
        int answer;
        bool writesFail;
        std::vector<std::string> status;
        bool cleared;
    };
    const Case cases[] = {
        {"Cancel", kCancel, false, {}, false},
        {"Unwritten", kRemoveOrClear, true, {"Could not write the connection history file."}, false},
        {"Cleared", kRemoveOrClear, false, {"Connection history cleared."}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status_.clear();
        lists_.writesFail = c.writesFail;
        // A new responder in each round starts with no answers, which is why one answered question
        // is expected in each case and not a growing number.
        ScriptedAlertResponder answers;
        answers.Press(c.answer);
        actions_->OnClearHistory();
        RunEvents();
        ASSERT_EQ(answers.Answered().size(), 1u);
        EXPECT_EQ(answers.Answered()[0].message, "Clear the connection history?");
        EXPECT_EQ(answers.Answered()[0].informativeText,
                  "The list of past connections on this computer is deleted. Saved devices are not affected.");
        EXPECT_EQ(answers.Answered()[0].buttons, (std::vector<std::string>{"Clear", "Cancel"}));
        EXPECT_EQ(status_, c.status);
        EXPECT_EQ(lists_.history.empty(), c.cleared);
        // The devices must be untouched whatever the answer, as the question's text promises.
        EXPECT_EQ(lists_.devices.size(), 2u);
    }
}

TEST_F(SavedDeviceActionsTest, AnAnswerAfterTheActionsAreGoneDoesNothing) {
    ScriptedAlertResponder answers;
    lists_.selected = 0;
    actions_->OnRemoveDevice();
    actions_->OnClearHistory();
    // Neither question has been answered yet, because answers arrive on a later turn of the event
    // loop. Destroying the actions here makes both answers come too late.
    actions_.reset();
    RunEvents();
    // Both questions did get their answer, so the unchanged lists below show that the late
    // callbacks did nothing, not that they failed to run.
    EXPECT_EQ(answers.Answered().size(), 2u);
    EXPECT_EQ(lists_.devices.size(), 2u);
    EXPECT_EQ(lists_.history.size(), 2u);
    EXPECT_TRUE(status_.empty());
}

}  // namespace
}  // namespace vorlyn::app
