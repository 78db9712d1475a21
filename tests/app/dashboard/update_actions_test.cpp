// The dashboard's update actions over a scripted updater: which checks run, what each result says, what the
// Settings action button does in every updater state, the install question and the may-install answer.

#include "app/dashboard/update_actions.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QImage>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/testing/scripted_alert_responder.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::app {
namespace {

using platform::ui::testing::ScriptedAlertResponder;
using Step = ui::UpdateStep;
using Lines = std::vector<std::string>;

constexpr const char* kEndSessions = "End remote connections, calls and meetings before installing.";

// The scripted updater stores the callbacks it is given and never runs them by itself. A test
// decides when a check, download or installation reports back, or whether it does so after the
// actions are gone.
class UpdateActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::test::StartOffscreenUi();
        window_ = std::make_unique<platform::ui::Window>(platform::ui::ViewRect{0, 0, 800, 600},
                                                         platform::ui::kWindowTitled);
    }

    // Each call builds new actions over the same fixture state. The hooks read the fields when
    // they are called, so a test can change updater_ or activeSession_ after this and the actions
    // see the change.
    std::unique_ptr<UpdateActions> Make() {
        // Makes the check for one kind of session. The number is copied into the inner lambda
        // because the parameter is gone once this returns, while activeSession_ is read afresh at
        // each call.
        const auto active = [this](int which) { return [this, which] { return activeSession_ == which; }; };
        return std::make_unique<UpdateActions>(
            DashboardSurface{.setStatusLine = [this](std::string_view text) { status_.emplace_back(text); },
                             .relayout = [this] { ++relayouts_; }},
            UpdaterPort{
                .status = [this] { return updater_; },
                .checkAsync = [this](std::function<void(const UpdateOffer&)> done) { checks_.push_back(std::move(done)); },
                .downloadLastOffer =
                    [this](std::function<void(const std::string&)> done) { downloads_.push_back(std::move(done)); },
                .applyReady =
                    [this](std::function<bool()> mayInstall, std::function<void(const std::string&)> failed) {
                        // Stored without being called. A non-empty mayInstall_ is therefore the
                        // sign that an installation was requested, which several tests look for.
                        mayInstall_ = std::move(mayInstall);
                        installFailed_ = std::move(failed);
                    },
                .setAutomaticEnabled =
                    [this](bool on) {
                        // With forced_ set the request is ignored, as for a setting the person
                        // cannot change, so the actions have to read the status back to learn what
                        // is in force.
                        if (!forced_) updater_.automaticEnabled = on;
                    },
            },
            ActiveSessionChecks{.connecting = active(0),
                                .hostsMeeting = active(1),
                                .servesViewers = active(2),
                                .callActive = active(3),
                                .cameraCallBusy = active(4),
                                .viewerSessions = active(5)},
            [this](const std::optional<std::string>& version) { badge_ = version; }, *window_);
    }

    static void RunEvents() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    std::unique_ptr<platform::ui::Window> window_;
    ui::UpdaterStatus updater_;
    bool forced_ = false;
    // The default of -1 matches none of the numbers 0 to 5, so no session is active.
    int activeSession_ = -1;  // which of the six checks answers true
    std::vector<std::function<void(const UpdateOffer&)>> checks_;
    std::vector<std::function<void(const std::string&)>> downloads_;
    std::function<bool()> mayInstall_;
    std::function<void(const std::string&)> installFailed_;
    std::optional<std::string> badge_;
    Lines status_;
    int relayouts_ = 0;
};

TEST_F(UpdateActionsTest, TheActionButtonFollowsTheUpdaterState) {
    // What one press of the button may lead to: nothing, a check, a download, the install
    // question, or a refusal because of an active session.
    enum Outcome { kNothing, kCheck, kDownload, kAsk, kRefuse };
    struct Case {
        Step step;
        bool managed;
        int activeSession;
        Outcome outcome;
    };
    // Three rules meet here. Management by IT blocks both the download and the installation. An
    // active session blocks the installation but not the download: UpdateAvailable with session 2
    // still downloads. Each of the six sessions has a row of its own with ReadyToInstall, so
    // dropping one of the checks from the actions makes its row fail.
    const Case cases[] = {
        {Step::Checking, false, -1, kNothing},    {Step::Downloading, false, -1, kNothing},
        {Step::Installing, false, -1, kNothing},  {Step::UpdateAvailable, true, -1, kNothing},
        {Step::ReadyToInstall, true, -1, kNothing}, {Step::Idle, false, -1, kCheck},
        {Step::UpToDate, false, -1, kCheck},      {Step::CheckFailed, false, -1, kCheck},
        {Step::DownloadFailed, false, -1, kCheck}, {Step::UpdateAvailable, false, -1, kDownload},
        {Step::UpdateAvailable, false, 2, kDownload}, {Step::ReadyToInstall, false, -1, kAsk},
        {Step::ReadyToInstall, false, 0, kRefuse}, {Step::ReadyToInstall, false, 1, kRefuse},
        {Step::ReadyToInstall, false, 2, kRefuse}, {Step::ReadyToInstall, false, 3, kRefuse},
        {Step::ReadyToInstall, false, 4, kRefuse}, {Step::ReadyToInstall, false, 5, kRefuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << int(c.step) << " managed " << c.managed << " session "
                                        << c.activeSession);
        // The fields not named here go back to their defaults, so nothing carries over from the
        // row before.
        updater_ = {.step = c.step, .managedByIT = c.managed};
        activeSession_ = c.activeSession;
        checks_.clear();
        downloads_.clear();
        status_.clear();
        relayouts_ = 0;
        ScriptedAlertResponder alerts;
        alerts.Press(1);  // "Later"
        // New actions for each row, so a question or download begun in an earlier row cannot hold
        // back this one.
        auto actions = Make();
        actions->OnUpdateAction();
        RunEvents();
        EXPECT_EQ(checks_.size(), c.outcome == kCheck ? 1u : 0u);
        EXPECT_EQ(downloads_.size(), c.outcome == kDownload ? 1u : 0u);
        EXPECT_EQ(alerts.Answered().size(), c.outcome == kAsk ? 1u : 0u);
        // The download is announced and the refusal explained at once. A started check stays
        // silent until its result arrives, and the install question speaks for itself, so both
        // leave the status line alone.
        const Lines want = c.outcome == kDownload ? Lines{"Downloading and verifying the update\xE2\x80\xA6"}
                           : c.outcome == kRefuse ? Lines{kEndSessions}
                                                  : Lines{};
        EXPECT_EQ(status_, want);
        // A relayout is expected in all rows, even where the press has no other effect.
        EXPECT_GE(relayouts_, 1);
        EXPECT_FALSE(mayInstall_) << "nothing is installed without the question";
    }
}

TEST_F(UpdateActionsTest, ACheckSaysWhatItFound) {
    struct Case {
        const char* name;
        bool interactive;
        bool managed;
        UpdateOffer offer;
        Lines status;
        std::optional<std::string> badge;
    };
    // A failure and a new version are told even after a timed check, but "current" is said just to
    // someone who asked. In the last row the version is not valid UTF-8 and is shown as empty,
    // hence the two spaces in the text. Its badge is then an empty string, which is not the same
    // as no badge.
    const Case cases[] = {
        {"failed", false, false, {.error = "The update server could not be reached. Try again."},
         {"Update check failed: The update server could not be reached. Try again."}, std::nullopt},
        {"available", false, false, {.available = true, .version = "2.4.1"},
         {"VorlYn-Remote 2.4.1 is available. Download it in Settings."}, "2.4.1"},
        {"available, managed", true, true, {.available = true, .version = "2.4.1"},
         {"An update is available. Your IT administrator manages installation."}, "2.4.1"},
        {"current, asked", true, false, {}, {"VorlYn-Remote is current (Build 558)."}, std::nullopt},
        {"current, timer", false, false, {}, {}, std::nullopt},
        {"version not UTF-8", true, false, {.available = true, .version = "2.\xff"},
         {"VorlYn-Remote  is available. Download it in Settings."}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        updater_ = {.managedByIT = c.managed};
        checks_.clear();
        status_.clear();
        // With an older version in place, an expected nullopt shows that the result cleared the
        // badge, not merely that it was never set.
        badge_ = "1.0";  // an earlier offer
        auto actions = Make();
        actions->CheckForUpdates(c.interactive);
        ASSERT_EQ(checks_.size(), 1u);
        // Delivers the result by hand. No events are run afterwards, so the status and the badge
        // have to be updated within this call.
        checks_[0](c.offer);
        EXPECT_EQ(status_, c.status);
        EXPECT_EQ(badge_, c.badge);
    }
}

TEST_F(UpdateActionsTest, TimedChecksAreSkippedWhenOffManagedOrReadyButAskedChecksRun) {
    // Each entry changes one field from its default, so each reason is enough by itself to stop a
    // timed check.
    const ui::UpdaterStatus skipping[] = {
        {.automaticEnabled = false},
        {.managedByIT = true},
        {.step = Step::ReadyToInstall},
    };
    for (const ui::UpdaterStatus& status : skipping) {
        updater_ = status;
        checks_.clear();
        auto actions = Make();
        actions->CheckForUpdates(false);
        EXPECT_TRUE(checks_.empty());
        // The person's own request goes ahead in the same three states. The count of one is this
        // check, as the timed one before it added nothing.
        actions->OnCheckForUpdates();
        EXPECT_EQ(checks_.size(), 1u);
    }
}

TEST_F(UpdateActionsTest, WithoutAnUpdateServerNothingIsCheckedAndNoFailureShows) {
    // Without a server a timed check stays quiet, so no message turns up that nobody asked for.
    // The two requests made by hand below do get an answer.
    updater_ = {.serverConfigured = false};
    auto actions = Make();
    actions->CheckForUpdates(false);
    EXPECT_TRUE(checks_.empty());
    EXPECT_TRUE(status_.empty());
    actions->OnCheckForUpdates();
    actions->OnUpdateAction();
    EXPECT_TRUE(checks_.empty());
    // Two copies of the line, one for the check and one for the action button.
    EXPECT_EQ(status_, Lines(2, "No update server is set up for this installation."));
}

TEST_F(UpdateActionsTest, AResultAfterTheActionsAreGoneDoesNothing) {
    updater_ = {.step = Step::UpdateAvailable};
    // Leaves a check and a download under way. The scripted state stays at UpdateAvailable after
    // the first call, so the second one starts the download.
    auto actions = Make();
    actions->OnCheckForUpdates();
    actions->OnUpdateAction();
    // Removes the line announcing the download, so whatever stands here at the end could have come
    // just from the late results.
    status_.clear();
    // The stored callbacks outlive the actions they were made by. They must notice this when
    // called, or they would work on a destroyed object.
    actions.reset();
    checks_.at(0)({.available = true, .version = "2.4.1"});
    downloads_.at(0)("");
    EXPECT_TRUE(status_.empty());
    EXPECT_FALSE(badge_.has_value());
}

TEST_F(UpdateActionsTest, TheAutomaticCheckboxSaysWhatIsInForce) {
    struct Case {
        bool before;
        bool forced;
        bool after;
        const char* status;
    };
    // In the third row the setting is forced on: the press asks for off, the updater keeps it on,
    // and the text must say on. A text made from the requested value would be wrong there.
    const Case cases[] = {
        {true, false, false, "Automatic update checks are off. You can still check and install manually."},
        {false, false, true, "Automatic update checks are on. Installation asks first."},
        {true, true, true, "Automatic update checks are on. Installation asks first."},
    };
    for (const Case& c : cases) {
        updater_ = {.automaticEnabled = c.before};
        forced_ = c.forced;
        status_.clear();
        auto actions = Make();
        actions->OnToggleAutomaticUpdates();
        EXPECT_EQ(updater_.automaticEnabled, c.after);
        EXPECT_EQ(status_, Lines{c.status});
    }
}

TEST_F(UpdateActionsTest, TheDownloadSaysWhetherItWasVerified) {
    updater_ = {.step = Step::UpdateAvailable};
    badge_ = "2.4.1";
    auto actions = Make();
    actions->OnUpdateAction();
    // The scripted state does not move on to Downloading, so a second press starts a second
    // download. That gives one callback to succeed and one to fail.
    actions->OnUpdateAction();
    ASSERT_EQ(downloads_.size(), 2u);
    status_.clear();
    // The callback carries the error text; with none the download counts as verified. The badge
    // stays, because the version is still on offer.
    downloads_[0]("");
    EXPECT_EQ(status_, Lines{"Download verified. Choose Install update when you are ready."});
    EXPECT_EQ(badge_, "2.4.1");
    status_.clear();
    downloads_[1]("The downloaded package did not match the offer.");
    EXPECT_EQ(status_, Lines{"The downloaded package did not match the offer."});
    EXPECT_FALSE(badge_.has_value()) << "a failed download withdraws the offer";
}

TEST_F(UpdateActionsTest, TheQuestionIsAskedOnceWhileItIsOpen) {
    updater_ = {.step = Step::ReadyToInstall};
    ScriptedAlertResponder alerts;
    // Two answers are prepared although one question is expected. A second question would then be
    // answered and counted, and the check for exactly one would fail.
    alerts.Press(1);  // "Later"
    alerts.Press(1);
    auto actions = Make();
    actions->OnUpdateAction();
    // No events have run since the first press, so its question is still open and this press must
    // not add another.
    actions->OnUpdateAction();
    RunEvents();
    ASSERT_EQ(alerts.Answered().size(), 1u);
    const platform::ui::AlertSpec& asked = alerts.Answered()[0];
    EXPECT_EQ(asked.message, "Install the VorlYn-Remote update?");
    EXPECT_EQ(asked.informativeText,
              "The verified update will be installed and the application will restart. Your saved settings and "
              "credentials are retained.");
    EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Install update", "Later"}));
    // The answer has been delivered by now, so an empty mayInstall_ means the updater was never
    // asked to install.
    EXPECT_FALSE(mayInstall_) << "\"Later\" installs nothing";

    actions->OnUpdateAction();  // answered: it may be asked again
    // This question takes the second prepared answer. It shows that the mark for an open question
    // is cleared after "Later"; otherwise the button would stay dead.
    RunEvents();
    EXPECT_EQ(alerts.Answered().size(), 2u);
}

// The question as the person sees it: a sheet on the main window with its two buttons, "Later" installing nothing.
// With VORLYN_UPDATE_CONFIRMATION_SCREENSHOT naming a PNG path the sheet is written there for the README.
TEST_F(UpdateActionsTest, TheQuestionIsASheetOnTheMainWindow) {
    updater_ = {.step = Step::ReadyToInstall};
    // There is no scripted responder in this test, so a real message box appears and needs a
    // visible window to attach to.
    window_->MakeKeyAndOrderFront();
    auto actions = Make();
    actions->OnUpdateAction();
    // Searching below the main window's widget is part of the check: a box without that parent
    // would not be found.
    auto* box = window_->native()->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    // The box has to be on screen before it is grabbed for the picture or clicked.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(box->text().toStdString(), "Install the VorlYn-Remote update?");
    // An unset or empty variable means no picture, so an ordinary run writes no file. When a path
    // is given, failing to save fails the test.
    if (const char* path = std::getenv("VORLYN_UPDATE_CONFIRMATION_SCREENSHOT"); path != nullptr && *path != '\0') {
        EXPECT_TRUE(box->grab().toImage().save(path)) << path;
    }
    QAbstractButton* later = nullptr;
    std::vector<std::string> titles;
    for (QAbstractButton* button : box->buttons()) {
        titles.push_back(button->text().toStdString());
        if (button->text() == "Later") later = button;
    }
    // The order of the buttons depends on the platform's dialog layout, so the titles are compared
    // sorted.
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Install update", "Later"}));
    ASSERT_NE(later, nullptr);
    later->click();
    RunEvents();
    EXPECT_FALSE(mayInstall_) << "\"Later\" installs nothing";
}

TEST_F(UpdateActionsTest, InstallingAsksAgainRightBeforeTheSwap) {
    updater_ = {.step = Step::ReadyToInstall};
    ScriptedAlertResponder alerts;
    alerts.Press(0);  // "Install update"
    auto actions = Make();
    actions->OnUpdateAction();
    RunEvents();
    // After "Install update" the updater holds two callbacks: one to ask for permission right
    // before installing and one to report a failure. The test keeps both and plays the updater
    // from here on.
    ASSERT_TRUE(mayInstall_);
    // Permission is worked out at each call and not remembered from the answer, which is what the
    // next steps rely on.
    EXPECT_TRUE(mayInstall_());

    activeSession_ = 2;  // a viewer connected after the answer
    EXPECT_FALSE(mayInstall_());
    // The session is ended first, so the refusal that follows can come from the management flag
    // alone.
    activeSession_ = -1;
    updater_.managedByIT = true;
    EXPECT_FALSE(mayInstall_());
    updater_.managedByIT = false;

    status_.clear();
    // A failure after the answer is shown in the status line as the updater worded it.
    installFailed_("The update could not be installed.");
    EXPECT_EQ(status_, Lines{"The update could not be installed."});

    // The updater may still hold both callbacks at this point. Permission must then be refused and
    // a late failure dropped, without touching the destroyed actions.
    actions.reset();
    EXPECT_FALSE(mayInstall_()) << "no installation once the application's side is gone";
    status_.clear();
    installFailed_("late");
    EXPECT_TRUE(status_.empty());
}

}  // namespace
}  // namespace vorlyn::app
