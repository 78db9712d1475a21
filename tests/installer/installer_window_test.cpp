// The guided installer's window on Qt's offscreen platform: consent gates the install button and moves the
// guide, a folder that fails its check never reaches the approval step, scripted outcomes of the installation and
// the hand-over leave the window in the state to retry from, closing is refused while busy, and the terms.
#include "installer/installer_window.h"

#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>

#include "installer/guided_install.h"
#include "setup/look/progress_spinner.h"
#include "installer/shipped_folder.h"
#include "installer/terms_window.h"
#include "platform/main_queue.h"
#include "tests/installer/shipped_fixture.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::installer {
namespace {

using platform::ui::Widget;

// The point is in the widget's own coordinates, which QTest::mouseClick expects, so the frame's
// position is left out: a frame 200 wide and 41 high gives (100, 20) wherever it lies, the half
// cut off.
QPoint CentreOf(const Widget& widget) {
    const auto f = widget.Frame();
    return QPoint(static_cast<int>(f.width / 2), static_cast<int>(f.height / 2));
}

// Scripted work: how often each piece ran and what it answers. With `hold` the installation waits for it.
struct Script {
    // Atomic because the work runs off the test's thread, which is free to read the counts
    // meanwhile.
    std::atomic<int> checks = 0, installs = 0, handOvers = 0;
    // An empty outcome means success and a text is the failure to show, so a Script left as it is
    // succeeds at all three pieces.
    WorkOutcome checkAnswer, installAnswer, handOverAnswer;
    std::latch* hold = nullptr;

    // The callbacks hold `this` and read the answers when they run, so the Script must outlive the
    // runs, and a test may change an answer between two of them.
    InstallerWork Work() {
        return {.check = [this] { return ++checks, checkAnswer; },
                .install =
                    [this] {
                        if (hold != nullptr) hold->wait();
                        return ++installs, installAnswer;
                    },
                .handOver = [this] { return ++handOvers, handOverAnswer; }};
    }
};

class InstallerWindowTest : public testing::Test {
protected:
    // Runs once before the first test, since Qt widgets cannot be made before the application
    // object exists.
    static void SetUpTestSuite() { platform::ui::test::StartOffscreenUi(); }

    void SetUp() override {
        test::WriteText(folder_.path() / kTermsFile, "1. Be kind.\n2. Keep your password to yourself.\n");
        std::filesystem::copy_file(VORLYN_BRAND_MARK, folder_.path() / kBrandMarkFile);
    }

    // The new window is built before the assignment destroys the one of an earlier case, so both
    // exist for a moment. `quits_` is not reset here; a test that opens several windows and counts
    // quits does that itself.
    void Open(InstallerWork work) {
        window_ = std::make_unique<InstallerWindow>(InstallerWindowOptions{
            .folder = folder_.path(), .work = std::move(work), .quit = [this] { ++quits_; }});
        window_->NativeWindow().MakeKeyAndOrderFront();
        // Key presses go to the focus widget, and there is none until the window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_->NativeWindow().native()));
    }

    // Return as the user presses it: to the widget with the keyboard focus.
    void PressReturn() {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr ? focus : window_->NativeWindow().native(), Qt::Key_Return);
    }
    // Clicks near the left edge, 8 across and 15 down, instead of the centre. It toggles: a second
    // call takes the consent back.
    void Tick() { QTest::mouseClick(window_->Consent().native(), Qt::LeftButton, {}, QPoint(8, 15)); }
    void ClickInstall() {
        QTest::mouseClick(window_->InstallButton().native(), Qt::LeftButton, {}, CentreOf(window_->InstallButton()));
    }

    // Lets every piece of background work hand its outcome back, as the main loop would.
    void Settle() {
        // Repeats until the window is idle, because handling one outcome may leave it busy with
        // more work. The wait comes first so that the outcome is there when the queue runs.
        while (window_->IsBusy()) {
            window_->WaitForWork();
            platform::MainQueue::Instance().RunPending();
        }
    }

    // Where the guide's pointer ends, in the canvas's coordinates, with the pointer shown at once.
    std::optional<platform::ui::PointF> GuideEnd() {
        window_->Guide().SetReduceMotion(true);
        window_->Guide().ShowPointer();
        return window_->Guide().Overlay().PointerTip();
    }

    // Converts the widget's bounds to the root's coordinates before halving, so the result can be
    // compared with a point on the root: bounds that land at x 300 with width 100 give 350.
    static platform::ui::PointF CentreIn(const Widget& widget, const Widget& root) {
        const auto r = widget.ConvertRect(widget.Bounds(), root);
        return {r.x + r.width / 2, r.y + r.height / 2};
    }

    // Compares the pointer's tip with the target's centre, both on the guide's overlay. A failing
    // ASSERT leaves this helper, not the test that called it.
    void ExpectPointsAt(const Widget& target) {
        const auto tip = GuideEnd();
        ASSERT_TRUE(tip);
        const auto centre = CentreIn(target, window_->Guide().Overlay());
        EXPECT_DOUBLE_EQ(tip->x, centre.x);
        EXPECT_DOUBLE_EQ(tip->y, centre.y);
        // Ends the guide's showing, so a later check starts anew and a test that wants the pointer
        // in a picture must call ShowPointer again.
        window_->Guide().Stop();
    }

    vorlyn::test::TempDir folder_;
    std::unique_ptr<InstallerWindow> window_;
    int quits_ = 0;
};

TEST_F(InstallerWindowTest, ConsentGatesTheInstallButtonAndTheGuideFollowsIt) {
    Script script;
    Open(script.Work());
    EXPECT_FALSE(window_->InstallButton().IsEnabled());
    EXPECT_EQ(window_->Guide().Task().Text(), "Choose to install");
    ExpectPointsAt(window_->Consent());
    ClickInstall();
    PressReturn();
    EXPECT_FALSE(window_->IsBusy());

    Tick();
    EXPECT_TRUE(window_->InstallButton().IsEnabled());
    EXPECT_EQ(window_->Guide().Task().Text(), "Install and continue");
    ExpectPointsAt(window_->InstallButton());

    Tick();
    EXPECT_FALSE(window_->InstallButton().IsEnabled());
    EXPECT_EQ(window_->Guide().Task().Text(), "Choose to install");
    ExpectPointsAt(window_->Consent());
    EXPECT_EQ(script.checks, 0);
    EXPECT_EQ(script.installs, 0);
}

TEST_F(InstallerWindowTest, ReturnStartsTheInstallationWhileBusyTheWindowStaysOpenAndLocked) {
    Script script;
    script.installAnswer = kInstallationFailedText;
    // Holds the installation inside its callback, which keeps the window busy for as long as the
    // checks below need. They must not leave the test early: the latch is a local, and the
    // installation would still be waiting on it.
    std::latch hold(1);
    script.hold = &hold;
    Open(script.Work());
    Tick();
    PressReturn();
    EXPECT_TRUE(window_->IsBusy());
    EXPECT_FALSE(window_->InstallButton().IsEnabled());
    EXPECT_FALSE(window_->Consent().IsEnabled());
    EXPECT_TRUE(window_->Spinner().IsSpinning());
    EXPECT_EQ(window_->Heading().Text(), "Installing VorlYn-Remote…");
    EXPECT_EQ(window_->Guide().Task().Text(), "Wait for your computer");
    EXPECT_FALSE(window_->Guide().ShowButton().IsEnabled());
    ClickInstall();
    // Calls the method directly, past the disabled button, so it has to refuse by itself while
    // busy.
    window_->Install();
    window_->NativeWindow().PerformClose();
    EXPECT_TRUE(window_->NativeWindow().IsVisible());
    EXPECT_EQ(quits_, 0);

    hold.count_down();
    Settle();
    EXPECT_EQ(script.installs, 1) << "a second click while busy starts nothing";
    window_->NativeWindow().PerformClose();
    EXPECT_FALSE(window_->NativeWindow().IsVisible());
    EXPECT_EQ(quits_, 1) << "closing the window after a failure ends the installer";
}

TEST_F(InstallerWindowTest, AFolderThatFailsItsCheckNeverReachesTheApprovalStep) {
    if (!test::HaveDpkg()) GTEST_SKIP() << "dpkg-deb is missing";
    const struct {
        const char* name;
        bool tamper;
        WorkOutcome status;
        int installs;
    } cases[] = {
        {"as signed", false, kInstallationFailedText, 1},
        {"package replaced after signing", true, kVerificationFailedText, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ShippedFolder shipped;
        ASSERT_TRUE(shipped.MakePackage("amd64"));
        shipped.Sign();
        // The signed manifest still describes the old package, so the real check stops here and
        // the scripted installation is not reached.
        if (c.tamper) test::WriteText(shipped.path() / kPackageFile, "other bytes");
        Script script;
        script.installAnswer = kInstallationFailedText;
        InstallerWork work = script.Work();
        // Takes just the real check, bound to the signed folder; installation and hand-over stay
        // scripted, so no approval is asked for and the package is not installed.
        work.check = ShippedFolderWork("/nonexistent/guided-installer", shipped.path()).check;
        Open(std::move(work));
        Tick();
        ClickInstall();
        Settle();
        EXPECT_EQ(script.installs, c.installs);
        EXPECT_EQ(window_->Status().Text(), *c.status);
        EXPECT_FALSE(window_->IsInstalled());
        EXPECT_TRUE(window_->Consent().IsEnabled());
        EXPECT_FALSE(window_->Spinner().IsSpinning());
    }
}

TEST_F(InstallerWindowTest, ScriptedOutcomesLeaveTheWindowReadyForTheRightRetry) {
    const struct {
        const char* name;
        // Rows run from the earliest failure to success. If the installation fails the hand-over
        // is not tried, so its empty answer in the first two rows goes unread. A hand-over that
        // reports kNotVerifiedText puts the window back to before the installation, with the
        // consent open; kHandOverFailedText keeps it installed and offers the hand-over again.
        WorkOutcome install, handOver;
        // What the window shows afterwards.
        std::string_view status, heading, buttonTitle;
        bool installed, consentEnabled, buttonEnabled;
        int handOvers, quits;
    } cases[] = {
        {"approval refused", kInstallationFailedText, std::nullopt, kInstallationFailedText,
         "Let’s set up this computer.", "Install and continue", false, true, true, 0, 0},
        {"cannot ask for approval", kCannotStartText, std::nullopt, kCannotStartText, "Let’s set up this computer.",
         "Install and continue", false, true, true, 0, 0},
        {"installed files do not check out", std::nullopt, kNotVerifiedText, kNotVerifiedText,
         "Let’s set up this computer.", "Install and continue", false, true, true, 1, 0},
        {"application did not start", std::nullopt, kHandOverFailedText, kHandOverFailedText,
         "Continue your installation", "Continue setup", true, false, true, 1, 0},
        {"handed over", std::nullopt, std::nullopt, "Components installed. Continuing to access and permissions…",
         "Continue your installation", "Install and continue", true, false, true, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The count belongs to the fixture, so a quit in one case would otherwise be counted in
        // the next.
        quits_ = 0;
        Script script;
        script.installAnswer = c.install;
        script.handOverAnswer = c.handOver;
        Open(script.Work());
        Tick();
        ClickInstall();
        Settle();
        EXPECT_EQ(script.handOvers, c.handOvers);
        EXPECT_EQ(quits_, c.quits);
        EXPECT_EQ(window_->Status().Text(), c.status);
        EXPECT_EQ(window_->Heading().Text(), c.heading);
        EXPECT_EQ(window_->InstallButton().Title(), c.buttonTitle);
        EXPECT_EQ(window_->IsInstalled(), c.installed);
        EXPECT_EQ(window_->Consent().IsEnabled(), c.consentEnabled);
        EXPECT_EQ(window_->InstallButton().IsEnabled(), c.buttonEnabled);
        EXPECT_FALSE(window_->Spinner().IsSpinning());
        // The tick survives in all five cases, also where the box is disabled, so a retry needs no
        // new consent.
        EXPECT_TRUE(window_->Consent().IsChecked());
    }
}

TEST_F(InstallerWindowTest, ContinueSetupRetriesOnlyTheHandOverAndThenTheInstallerQuits) {
    Script script;
    script.handOverAnswer = kHandOverFailedText;
    Open(script.Work());
    Tick();
    ClickInstall();
    Settle();
    ASSERT_EQ(window_->InstallButton().Title(), "Continue setup");
    script.handOverAnswer = std::nullopt;
    ClickInstall();
    Settle();
    EXPECT_EQ(script.checks, 1);
    EXPECT_EQ(script.installs, 1) << "no second approval";
    EXPECT_EQ(script.handOvers, 2);
    EXPECT_EQ(quits_, 1);
}

TEST_F(InstallerWindowTest, AnOutcomeArrivingAfterTheWindowIsGoneIsDropped) {
    Script script;
    script.installAnswer = kInstallationFailedText;
    Open(script.Work());
    Tick();
    ClickInstall();
    // Destroys the window with the work possibly still under way. The count of one below needs the
    // work to be finished by then, and running the queue must not reach the window that is gone.
    window_.reset();
    platform::MainQueue::Instance().RunPending();
    EXPECT_EQ(script.installs, 1);
}

TEST_F(InstallerWindowTest, TermsAreShownFromTheFolderOrExplainedWhenUnreadable) {
    // A text of kMaxTermsBytes is accepted and one byte more is refused; the bytes ff and fe occur
    // in no UTF-8 text.
    const struct {
        const char* name;
        std::string bytes;  // empty: no file
        bool readable;
    } cases[] = {
        {"as shipped", "1. Be kind.\n", true},
        {"largest allowed", std::string(kMaxTermsBytes, 'x'), true},
        {"missing", "", false},
        {"too long", std::string(kMaxTermsBytes + 1, 'x'), false},
        {"not UTF-8", "terms \xff\xfe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vorlyn::test::TempDir dir;
        if (!c.bytes.empty()) test::WriteText(dir.path() / kTermsFile, c.bytes);
        const std::optional<std::string> terms = ReadTerms(dir.path());
        EXPECT_EQ(terms.has_value(), c.readable);
        if (terms) {
            EXPECT_EQ(*terms, c.bytes);
        }
    }

    Open(Script().Work());
    QTest::mouseClick(window_->TermsButton().native(), Qt::LeftButton, {}, CentreOf(window_->TermsButton()));
    ASSERT_NE(window_->Terms(), nullptr);
    EXPECT_TRUE(window_->Terms()->IsVisible());
    EXPECT_EQ(window_->Terms()->Text(), "1. Be kind.\n2. Keep your password to yourself.\n");
}

// With VORLYN_INSTALLER_SCREENSHOT naming a PNG path the window is written there, as the README shows it
// (VORLYN_INSTALLER_SCREENSHOT=$PWD/docs/pictures/guided-installer.png).
TEST_F(InstallerWindowTest, RendersTheGuidePointingAtTheInstallButton) {
    Open(Script().Work());
    Tick();
    QApplication::processEvents();
    // Grabbed before the pointer is shown, because its tip ends on the button whose colour is read
    // next.
    const QImage ready = window_->NativeWindow().native()->grab().toImage();
    // The primary button is drawn in leaf green once the box is ticked, the rail in navy.
    const QPoint button = window_->InstallButton().native()->mapTo(window_->NativeWindow().native(), QPoint(12, 16));
    EXPECT_EQ(ready.pixelColor(button), QColor(158, 211, 106));
    // A fixed point 700 down, so the window must be taller than that for the colour to exist.
    EXPECT_EQ(ready.pixelColor(10, 700), QColor(8, 18, 32));

    ExpectPointsAt(window_->InstallButton());
    window_->Guide().ShowPointer();
    QApplication::processEvents();
    const QImage picture = window_->NativeWindow().native()->grab().toImage();
    if (const char* path = std::getenv("VORLYN_INSTALLER_SCREENSHOT")) {
        EXPECT_TRUE(picture.save(QString::fromUtf8(path), "PNG"));
    }
}

}  // namespace
}  // namespace vorlyn::installer
