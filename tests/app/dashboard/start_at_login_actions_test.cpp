// The Settings pane's start-at-login buttons over scripted installer calls: the question asked, what is recorded
// and changed on each answer, and what the status line says.

#include "app/dashboard/start_at_login_actions.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/testing/scripted_alert_responder.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::app {
namespace {

using platform::ui::testing::ScriptedAlertResponder;

// Replaces the installer and its settings with hooks that write to journal_, so the order of
// recording and installing can be compared directly. The hooks read the fixture's fields when they
// are called, which lets a test change installed_ or managed_ after the actions have been built.
class StartAtLoginActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::test::StartOffscreenUi();
        window_ = std::make_unique<platform::ui::Window>(platform::ui::ViewRect{0, 0, 800, 600},
                                                         platform::ui::kWindowTitled);
    }

    // The result refers to window_ and captures the fixture, so it must be destroyed before
    // either. The tests hold it in a local variable, which ensures that.
    std::unique_ptr<StartAtLoginActions> Make() {
        return std::make_unique<StartAtLoginActions>(
            DashboardSurface{.setStatusLine = [this](std::string_view text) { status_.emplace_back(text); },
                             .redraw = [this] { ++redraws_; }},
            StartAtLoginHooks{
                .installed = [this] { return installed_; },
                .showSetup = [this] { journal_.push_back("showSetup"); },
                .managed = [this] { return managed_; },
                .recordChoice = [this](bool on) { journal_.push_back(on ? "record(on)" : "record(off)"); },
                .install =
                    [this]() -> std::expected<void, std::string> {
                        journal_.push_back("install");
                        // An empty failure_ means success. Any other text comes back as the error,
                        // for installing and uninstalling alike.
                        if (failure_.empty()) return {};
                        return std::unexpected(failure_);
                    },
                .uninstall =
                    [this]() -> std::expected<void, std::string> {
                        journal_.push_back("uninstall");
                        if (failure_.empty()) return {};
                        return std::unexpected(failure_);
                    },
            },
            *window_);
    }

    static void RunEvents() {
        // The answer to the question arrives through the event loop, and handling one event may
        // queue another, so a few rounds are run instead of one.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    std::unique_ptr<platform::ui::Window> window_;
    bool installed_ = false;
    bool managed_ = false;
    std::string failure_;
    std::vector<std::string> journal_;
    std::vector<std::string> status_;
    int redraws_ = 0;
};

// The choice is recorded before the installer runs, so a failed install still leaves "record(on)"
// in the journal, and the error text goes to the status line word for word. Cancelling records
// nothing, changes nothing and says nothing.
TEST_F(StartAtLoginActionsTest, TheAnswerDecidesWhatIsRecordedChangedAndShown) {
    struct Case {
        const char* name;
        bool install;
        int press;  // button index
        const char* failure;
        std::vector<std::string> journal;
        std::vector<std::string> status;
    };
    const Case cases[] = {
        {"On", true, 0, "", {"record(on)", "install"}, {"VorlYn-Remote will start when you log in."}},
        {"Off", false, 0, "", {"record(off)", "uninstall"}, {"VorlYn-Remote will no longer start at login."}},
        {"OnFails", true, 0, "Turn on VorlYn-Remote in your desktop's startup applications settings.",
         {"record(on)", "install"}, {"Turn on VorlYn-Remote in your desktop's startup applications settings."}},
        {"OffFails", false, 0, "could not remove", {"record(off)", "uninstall"}, {"could not remove"}},
        {"OnCancelled", true, 1, "", {}, {}},
        {"OffCancelled", false, 1, "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal_.clear();
        status_.clear();
        failure_ = c.failure;
        // A new responder per case makes the count of answered questions start at zero. It has to
        // exist, with its press scripted, before OnInstall asks.
        ScriptedAlertResponder alerts;
        alerts.Press(c.press);
        auto actions = Make();
        actions->OnInstall(c.install);
        RunEvents();
        // Stops the test here if no question was asked, because the next line reads the first
        // entry.
        ASSERT_EQ(alerts.Answered().size(), 1u);
        const platform::ui::AlertSpec& asked = alerts.Answered()[0];
        if (c.install) {
            EXPECT_EQ(asked.message, "Start VorlYn-Remote when you log in?");
            EXPECT_EQ(asked.informativeText,
                      "VorlYn-Remote is registered as a login item so this computer stays reachable without anyone "
                      "opening the app first.\n\nNo administrator rights are needed, and nothing is copied anywhere.");
            EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Start at login", "Cancel"}));
        } else {
            EXPECT_EQ(asked.message, "Stop starting VorlYn-Remote at login?");
            EXPECT_EQ(asked.informativeText,
                      "The login item is removed. VorlYn-Remote keeps running now, and this computer's 9-digit ID is "
                      "unchanged, so people can still reach it while the app is open.");
            EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Stop", "Cancel"}));
        }
        EXPECT_EQ(journal_, c.journal);
        EXPECT_EQ(status_, c.status);
    }
}

// Both shortcuts skip the question. Not installed but managed ends with a status line, while not
// being managed at all is what the table of answers above covers.
TEST_F(StartAtLoginActionsTest, InstalledOrManagedAsksNothing) {
    ScriptedAlertResponder alerts;
    managed_ = true;
    auto actions = Make();
    actions->OnInstall(true);
    RunEvents();
    EXPECT_EQ(status_, (std::vector<std::string>{"Your IT administrator manages login startup."}));
    EXPECT_TRUE(journal_.empty());

    // managed_ is still true, so opening the setup window here shows that the installed check
    // comes before the managed one. The request to turn the login item off makes no difference to
    // that.
    installed_ = true;
    status_.clear();
    actions->OnInstall(false);
    RunEvents();
    EXPECT_EQ(journal_, (std::vector<std::string>{"showSetup"})) << "the setup window decides on a managed machine";
    EXPECT_TRUE(status_.empty());
    EXPECT_TRUE(alerts.Answered().empty());
}

TEST_F(StartAtLoginActionsTest, AnAnswerAfterTheActionsAreGoneDoesNothing) {
    ScriptedAlertResponder alerts;
    auto actions = Make();
    actions->OnInstall(true);
    // Destroyed after asking but before any event runs, so a late answer finds no actions. It must
    // neither record a choice nor call the installer through the dead object.
    actions.reset();
    RunEvents();
    EXPECT_TRUE(journal_.empty());
}

}  // namespace
}  // namespace vorlyn::app
