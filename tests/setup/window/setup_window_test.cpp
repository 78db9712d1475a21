// The setup window rendered offscreen against a scripted service: which page each step shows, where the rail,
// Back and the main button lead, the terms box, the guided installation's stored keys, the permission and
// background-access cards, and closing while a save runs. With VORLYN_SETUP_PAGES_SCREENSHOTS naming a folder
// the five steps are written there as setup-<step>.png (the README's pictures).

#include "setup/window/setup_window.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "managed/machine/record.h"
#include "platform/main_queue.h"
#include "platform/ui/folder_panel.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::setupwindow {
namespace {

using namespace std::chrono_literals;

// There is no `configured` member, so the window opens as a first visit on Welcome.
constexpr std::string_view kUnconfigured = R"({"installed":true,"service_running":true,"terms_accepted":false})";
// With this reply a window opened outside an installation starts in settings mode, on Access.
constexpr std::string_view kConfigured =
    R"({"installed":true,"service_running":true,"configured":true,"terms_accepted":true,"background_enabled":true,)"
    R"("unattended_configured":true,"host_running":true,"signalling_registered":true,"remote_id":"123456789",)"
    R"("company_registration_enabled":true})";

class SetupWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite() { platform::ui::test::StartOffscreenUi(); }

    // The order matters: a request still under way is answered first, then the window goes, and
    // the last run empties the queue while the fixture's members, which the hooks capture, are
    // still alive.
    void TearDown() override {
        if (window_) Settle();
        window_.reset();
        platform::MainQueue::Instance().RunPending();
    }

    void Open(bool installationFlow = false) {
        SetupHooks hooks;
        // Runs away from the test's thread, as otherwise waiting on `hold_` would block the test
        // that has to clear it. `status_` has no lock, so the tests set it before Open and not
        // while a request runs.
        hooks.request = [this](std::string_view action, std::string_view, bool) -> machine::Reply {
            while (hold_) std::this_thread::sleep_for(1ms);
            // Any other action succeeds with an empty object, so a save here cannot fail because
            // of the service.
            if (action == "status") return {0, status_};
            return {0, "{}"};
        };
        // The hooks read the fixture's members at the time of the call, so a test can change an
        // answer after the window is open.
        hooks.screenCaptureAvailable = [this] { return screen_; };
        hooks.inputInjectionAvailable = [this] { return input_; };
        // The step is read from the same preferences the window writes to, so a test can store one
        // before Open and see the window resume there.
        hooks.installationStep = [this] { return preferences_.GetInt("GuidedInstallationStep"); };
        hooks.installationTermsVersion = [this] {
            return preferences_.GetString("GuidedInstallationTermsVersion").value_or("");
        };
        hooks.activityCount = [this] { return activity_; };
        // The start is recorded before the error is returned, so a failed launch counts as an
        // attempted one.
        hooks.launch = [this](const std::string& path, const std::vector<std::string>& argv) -> std::expected<void, int> {
            launched_.push_back({path, argv});
            if (launchError_ != 0) return std::unexpected(launchError_);
            return {};
        };
        window_ = std::make_unique<SetupWindow>(std::move(hooks), installationFlow, preferences_);
        window_->SetStandalone(true);
        window_->SetClosedHandler([this] { ++closed_; });
        window_->ShowWindow();
        // The first status reply decides which page and mode the window shows, so the tests go on
        // only after it has arrived.
        Settle();
    }

    // Runs the main queue until no status request or save is under way.
    void Settle() {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        const auto underWay = [this] { return State().flow.busy || State().flow.refreshing; };
        while (underWay() && std::chrono::steady_clock::now() < limit) {
            // Sleeps only when the queue was empty, so waiting replies are handled without delay
            // and the loop does not spin.
            if (platform::MainQueue::Instance().RunPending() == 0) std::this_thread::sleep_for(1ms);
        }
        ASSERT_FALSE(underWay()) << "no reply came";
    }

    SetupState& State() { return window_->Controller().state(); }
    const SetupWindowViews& V() { return window_->Views(); }

    // The one page shown, or -1.
    int ShownPage() {
        // The result is -1 while a permission or background card takes the place of the pages. A
        // second visible page is reported as a failure instead of being hidden by the last match.
        int shown = -1;
        for (std::size_t i = 0; i < V().pages.size(); ++i) {
            if (!V().pages[i]->IsHidden()) {
                EXPECT_EQ(shown, -1) << "two pages shown";
                shown = static_cast<int>(i);
            }
        }
        return shown;
    }

    // Goes through Qt's own click, so the box toggles and its handler runs as they would for a
    // person.
    void Click(platform::ui::Checkbox& box) { static_cast<QAbstractButton*>(box.native())->click(); }

    void RecheckPermissions(bool screen, bool input) {
        screen_ = screen;
        input_ = input;
        // Setting the two members alone changes nothing on screen; the controller has to ask the
        // hooks again.
        window_->Controller().RefreshPermissions();
    }

    // A first visit with the service up and the terms accepted, walked as far as `furthest`.
    void FirstVisitAt(std::int64_t step, std::int64_t furthest) {
        // Sets the state directly instead of clicking through the steps, so reaching a later page
        // makes no save on Access.
        State().boxes.consent = true;
        State().flow.furthestStep = furthest;
        window_->Controller().ShowStep(step);
    }

    test::ScopedHome home_;
    test::TempDir dir_;
    // Has to stay below `dir_`, whose path it needs when the fixture is built.
    platform::Preferences preferences_{dir_.path() / "preferences"};
    std::string status_{kUnconfigured};
    bool screen_ = false;
    bool input_ = false;
    int closed_ = 0;
    std::atomic<bool> hold_ = false;  // holds the service's answers back
    std::uint64_t activity_ = 0;      // live sessions and calls
    struct Launch {
        std::string path;
        std::vector<std::string> argv;
    };
    std::vector<Launch> launched_;
    int launchError_ = 0;
    // Declared last and so destroyed first: the window's hooks read the members above.
    std::unique_ptr<SetupWindow> window_;
};

TEST_F(SetupWindowTest, EachStepShowsItsPageAndTitles) {
    struct Case {
        std::int64_t step;
        const char* picture;
        const char* heading;
        const char* next;
    };
    const Case cases[] = {
        {kWelcome, "welcome", "Finish setting up this computer", "Continue"},
        {kAccess, "access", "Choose how to connect", "Save and continue"},
        {kCompany, "company", "Connect to your company", "Skip for now"},
        {kPermissions, "permissions", "Allow screen and control", "Review setup"},
        {kReview, "review", "Review your setup", "Done"},
    };
    status_ = kUnconfigured;
    // Only the screen is allowed, so that the checks after the loop see one granted and one open
    // permission.
    screen_ = true;
    Open();
    ASSERT_EQ(ShownPage(), kWelcome);
    EXPECT_TRUE(V().backButton->IsHidden());
    for (const Case& c : cases) {
        // With everything up to Review visited, Permissions offers "Review setup"; with less
        // visited its button would read "Return to setup".
        FirstVisitAt(c.step, kReview);
        SCOPED_TRACE(c.picture);
        EXPECT_EQ(ShownPage(), c.step);
        // Steps count from 0 and the label from 1, so step 0 reads "STEP 1 OF 5".
        EXPECT_EQ(V().eyebrow->Text(), "STEP " + std::to_string(c.step + 1) + " OF 5");
        EXPECT_EQ(V().heading->Text(), c.heading);
        EXPECT_EQ(V().nextButton->Title(), c.next);
        EXPECT_EQ(V().backButton->IsHidden(), c.step == kWelcome);
        if (const char* folder = std::getenv("VORLYN_SETUP_PAGES_SCREENSHOTS")) {
            // The offscreen screen is smaller than the window, which the fitting rule shrank.
            window_->NativeWindow().SetFrame({0, 0, 1000, 720});
            // Lets Qt handle the new size before the picture is taken.
            QCoreApplication::processEvents();
            const std::filesystem::path file =
                std::filesystem::path(folder) / ("setup-" + std::string(c.picture) + ".png");
            EXPECT_TRUE(window_->NativeWindow().native()->grab().save(QString::fromStdString(file.string()), "PNG"));
        }
    }
    EXPECT_EQ(V().permissionLabels[0]->Text(), "Allowed for this session");
    EXPECT_EQ(V().permissionButtons[1]->Title(), "Set up permission");
}

TEST_F(SetupWindowTest, WelcomeContinuesOnlyWithTheServiceAndTheTermsAccepted) {
    struct Case {
        bool service;
        bool tick;
        std::int64_t after;
    };
    for (const Case c : {Case{true, true, kAccess}, Case{true, false, kWelcome}, Case{false, true, kWelcome}}) {
        // An empty object does not say that the service runs, which makes the window treat it as
        // unavailable.
        status_ = c.service ? std::string(kUnconfigured) : "{}";
        Open();
        SCOPED_TRACE(testing::Message() << "service " << c.service << ", ticked " << c.tick);
        if (c.tick) Click(*V().consent);
        EXPECT_EQ(State().boxes.consent, c.tick);
        EXPECT_EQ(V().nextButton->IsEnabled(), c.service && c.tick);
        // The click is refused by the button; the action itself checks the same.
        V().nextButton->PerformClick();
        EXPECT_EQ(State().flow.step, c.after);
        EXPECT_EQ(ShownPage(), c.after);
        // Open assigns the new window only after building it, so without this line two windows
        // would exist for a while in the next round.
        window_.reset();
    }
}

TEST_F(SetupWindowTest, TheRailReachesOnlyWhatWasVisitedAndPermissionsAlways) {
    status_ = kUnconfigured;
    Open();
    FirstVisitAt(kAccess, kAccess);
    // Review lies beyond the furthest step, so its button is disabled and the click leaves the
    // page as it is.
    V().stepButtons[kReview]->PerformClick();
    EXPECT_EQ(ShownPage(), kAccess);
    EXPECT_FALSE(V().stepButtons[kReview]->IsEnabled());

    // A look at the permissions is no progress: Back returns where the person came from.
    V().stepButtons[kPermissions]->PerformClick();
    EXPECT_EQ(ShownPage(), kPermissions);
    EXPECT_EQ(State().flow.furthestStep, kAccess);
    EXPECT_EQ(V().nextButton->Title(), "Return to setup");
    V().backButton->PerformClick();
    EXPECT_EQ(ShownPage(), kAccess);

    // Welcome was visited and can be reached again, but nothing comes before it, so Back stays
    // there.
    V().stepButtons[kWelcome]->PerformClick();
    EXPECT_EQ(ShownPage(), kWelcome);
    V().backButton->PerformClick();
    EXPECT_EQ(ShownPage(), kWelcome);
}

TEST_F(SetupWindowTest, SettingsModeHidesWelcomeAndMovesTheListUp) {
    status_ = kConfigured;
    Open();
    ASSERT_TRUE(State().flow.settingsMode);
    EXPECT_EQ(ShownPage(), kAccess);
    EXPECT_TRUE(V().stepButtons[kWelcome]->IsHidden());
    EXPECT_EQ(V().stepButtons[kAccess]->Frame().y, 530);
    EXPECT_EQ(V().stepButtons[kAccess]->Title(), "Access");
    EXPECT_EQ(V().nextButton->Title(), "Save changes");
    EXPECT_EQ(V().laterButton->Title(), "Close");
    // The hidden button leads nowhere even when it is clicked from code.
    V().stepButtons[kWelcome]->PerformClick();
    EXPECT_EQ(ShownPage(), kAccess);
    V().stepButtons[kReview]->PerformClick();
    EXPECT_EQ(ShownPage(), kReview);
    EXPECT_EQ(V().eyebrow->Text(), "SETTINGS");
    // Every other Continue closes the window.
    V().nextButton->PerformClick();
    EXPECT_FALSE(window_->IsVisible());
    EXPECT_EQ(closed_, 1);
}

TEST_F(SetupWindowTest, ContinueOnPermissionsLeadsBackOrToReview) {
    struct Case {
        std::int64_t furthest;
        bool granted;
        std::int64_t after;
    };
    status_ = kUnconfigured;
    Open();
    // Having come only as far as Company, the person is sent back there whatever is granted. With
    // Review already reached, Continue stays on Permissions while both are refused and moves to
    // Review once both are allowed.
    for (const Case c :
         {Case{kCompany, false, kCompany}, Case{kReview, false, kPermissions}, Case{kReview, true, kReview}}) {
        SCOPED_TRACE(testing::Message() << "furthest " << c.furthest << ", granted " << c.granted);
        // The rounds share one window, so each one sets its own starting step and furthest step
        // again.
        FirstVisitAt(c.furthest, c.furthest);
        V().stepButtons[kPermissions]->PerformClick();
        RecheckPermissions(c.granted, c.granted);
        window_->Views().nextButton->PerformClick();
        EXPECT_EQ(State().flow.step, c.after);
    }
}

TEST_F(SetupWindowTest, LeavingCompanyForgetsTheTypedCode) {
    status_ = kConfigured;
    Open();
    // A configured machine opens in settings mode, where Continue would close the window instead
    // of moving on to Permissions.
    State().flow.settingsMode = false;
    FirstVisitAt(kCompany, kCompany);
    V().deployment->SetText("typed-but-not-sent");
    V().nextButton->PerformClick();
    EXPECT_EQ(ShownPage(), kPermissions);
    // The code was never sent, and it must not linger in the field once the page is left.
    EXPECT_EQ(V().deployment->Text(), "");
}

TEST_F(SetupWindowTest, GuidedInstallationStoresTheStepAndTheTerms) {
    status_ = kUnconfigured;
    Open(true);
    // The first step, shown while the window is built, is not stored.
    EXPECT_FALSE(preferences_.GetInt("GuidedInstallationStep").has_value());
    // Ticking the box stores which version of the terms was accepted, not merely that some were.
    Click(*V().consent);
    EXPECT_EQ(preferences_.GetString("GuidedInstallationTermsVersion"), std::string(machine::kTerms));
    V().nextButton->PerformClick();
    EXPECT_EQ(preferences_.GetInt("GuidedInstallationStep"), kAccess);
    // Five steps are numbered 0 to 4, so 5 is out of range and the stored step must not change.
    window_->Controller().ShowStep(5);
    EXPECT_EQ(preferences_.GetInt("GuidedInstallationStep"), kAccess);
    window_->Controller().ShowStep(kWelcome);
    // The box is still ticked from before, so this click clears it and the stored version goes
    // with it.
    Click(*V().consent);
    EXPECT_FALSE(preferences_.GetString("GuidedInstallationTermsVersion").has_value());

    // Outside a guided installation the box writes nothing.
    window_.reset();
    Open(false);
    Click(*V().consent);
    EXPECT_FALSE(preferences_.GetString("GuidedInstallationTermsVersion").has_value());
}

TEST_F(SetupWindowTest, InstallationFinishesOnlyWhenReadyAndForgetsTheInstallation) {
    // Everything is in order except `host_running`, so that single check keeps Review from
    // finishing.
    status_ = R"({"installed":true,"service_running":true,"configured":true,"terms_accepted":true,)"
              R"("background_enabled":true,"unattended_configured":true,"host_running":false})";
    ASSERT_TRUE(preferences_.SetBool("GuidedInstallationPending", true));
    // The stored step is what makes the window open on Review instead of Welcome.
    ASSERT_TRUE(preferences_.SetInt("GuidedInstallationStep", kReview));
    screen_ = input_ = true;
    bool opens = false;
    int asked = 0;
    Open(true);
    // `opens` is captured by reference, so changing it later changes the answer to the next click.
    // The answer comes at once, within the click.
    window_->SetDashboardOpener([&](std::function<void(bool)> done) {
        ++asked;
        done(opens);
    });
    ASSERT_EQ(ShownPage(), kReview);
    EXPECT_EQ(V().heading->Text(), "A few checks still need attention.");
    EXPECT_FALSE(V().nextButton->IsEnabled());
    V().nextButton->PerformClick();
    EXPECT_TRUE(preferences_.GetBool("GuidedInstallationPending").has_value());

    // The fact is set by hand, so the page has to be drawn again explicitly; no new status request
    // is made.
    State().facts.hostRunning = true;
    window_->UpdatePresentation();
    EXPECT_EQ(V().nextButton->Title(), "Finish and open");
    V().nextButton->PerformClick();
    EXPECT_EQ(asked, 1);
    // The keys go as soon as the installation is complete, even though the dashboard then failed
    // to open. A restart therefore does not resume a finished installation, and only the opening
    // is tried again.
    for (const char* key : {"GuidedInstallationPending", "GuidedInstallationStep", "GuidedInstallationTermsVersion"}) {
        EXPECT_FALSE(preferences_.GetString(key).has_value() || preferences_.GetInt(key).has_value()) << key;
    }
    EXPECT_TRUE(window_->IsVisible());
    EXPECT_EQ(V().feedback->Text(), "Installation is complete. Click Finish and open to try again.");

    opens = true;
    V().nextButton->PerformClick();
    EXPECT_FALSE(window_->IsVisible());
    EXPECT_EQ(closed_, 1);
}

TEST_F(SetupWindowTest, PermissionCardTurnsIntoSuccessAndLeadsToTheOtherPermission) {
    status_ = kUnconfigured;
    Open();
    FirstVisitAt(kPermissions, kReview);
    V().permissionButtons[0]->PerformClick();
    ASSERT_TRUE(V().permissionDetail);
    // The card replaces the Permissions page, so none of the five pages is visible.
    EXPECT_EQ(ShownPage(), -1);
    EXPECT_EQ(V().heading->Text(), "Let your technician see the screen");
    EXPECT_FALSE(V().permissionDetail->example->IsHidden());
    EXPECT_TRUE(V().permissionDetail->continueButton->IsHidden());
    EXPECT_FALSE(V().nextButton->IsEnabled());
    EXPECT_EQ(V().backButton->Title(), "Back to permissions");
    EXPECT_EQ(window_->Guide().Task().Text(), "Check again");

    // "Show the example" points the guide at the pictured check until the permission is granted.
    V().permissionDetail->exampleButton->PerformClick();
    EXPECT_EQ(window_->Guide().Heading().Text(), "Look for this check.");

    // An old message that the grant has to clear, as the empty feedback below checks.
    State().feedback = "Screen capture needs an X11 session.";
    RecheckPermissions(true, false);
    // Refers to the views of the card now open. Continuing to the other permission changes the
    // card, so the code after that click asks V() again.
    const PermissionDetailViews& screen = *V().permissionDetail;
    EXPECT_EQ(V().heading->Text(), "Screen Recording enabled");
    EXPECT_TRUE(screen.example->IsHidden());
    EXPECT_TRUE(screen.exampleButton->IsHidden());
    EXPECT_FALSE(screen.success->IsHidden());
    EXPECT_EQ(screen.successTitle->Text(), "Screen Recording is on");
    EXPECT_EQ(screen.continueButton->Title(), "Next: Accessibility");
    EXPECT_EQ(screen.checkButton->Frame(), (platform::ui::ViewRect{276, 298, 220, 40}));
    EXPECT_EQ(V().feedback->Text(), "");
    EXPECT_FALSE(State().flow.showingPermissionExample);
    EXPECT_EQ(window_->Guide().Task().Text(), "Next: Accessibility");

    screen.continueButton->PerformClick();
    ASSERT_TRUE(V().permissionDetail);
    EXPECT_EQ(State().flow.permissionDetailKind, kInputDetail);
    EXPECT_EQ(V().heading->Text(), "Allow keyboard and mouse control");
    EXPECT_FALSE(V().permissionDetail->example->IsHidden());
    EXPECT_TRUE(V().permissionDetail->success->IsHidden());

    // With both permissions granted no other card is left to lead to, so the button goes to
    // Review.
    RecheckPermissions(true, true);
    EXPECT_EQ(V().permissionDetail->continueButton->Title(), "Review setup");
    V().permissionDetail->continueButton->PerformClick();
    EXPECT_EQ(ShownPage(), kReview);
    EXPECT_FALSE(V().permissionDetail);
    EXPECT_EQ(V().backButton->Title(), "Back");
}

TEST_F(SetupWindowTest, BackClosesACardWithoutCountingProgress) {
    status_ = kUnconfigured;
    Open();
    FirstVisitAt(kAccess, kAccess);
    V().stepButtons[kPermissions]->PerformClick();
    V().permissionButtons[1]->PerformClick();
    ASSERT_TRUE(V().permissionDetail);
    // Back from a card leads only as far as the Permissions page, not to Access, where the person
    // was before.
    V().backButton->PerformClick();
    EXPECT_FALSE(V().permissionDetail);
    EXPECT_EQ(ShownPage(), kPermissions);
    EXPECT_EQ(State().flow.furthestStep, kAccess);
    EXPECT_EQ(State().flow.permissionDetailKind, kNoDetail);
}

TEST_F(SetupWindowTest, BackgroundCardLeadsToAccessOrBackToWelcome) {
    status_ = kUnconfigured;
    Open();
    window_->Controller().ShowStep(kWelcome);
    V().stepButtons[kPermissions]->PerformClick();
    // The third button opens the background card, which has views of its own apart from the two
    // permission cards.
    V().permissionButtons[2]->PerformClick();
    ASSERT_TRUE(V().backgroundDetail);
    EXPECT_EQ(ShownPage(), -1);
    EXPECT_EQ(V().heading->Text(), "Connect even when the app is closed");
    EXPECT_EQ(V().backgroundDetail->choiceStatus->Text(), "Not configured yet");
    EXPECT_EQ(V().backgroundDetail->accessButton->Title(), "Continue setup");
    EXPECT_EQ(V().nextButton->Title(), "Back to permissions");
    // The terms are not accepted yet: the way to Access starts at Welcome.
    V().backgroundDetail->accessButton->PerformClick();
    EXPECT_FALSE(V().backgroundDetail);
    EXPECT_EQ(ShownPage(), kWelcome);

    // The terms now count as accepted and the furthest step lies beyond Access, so the card can
    // lead there directly.
    FirstVisitAt(kPermissions, kCompany);
    V().permissionButtons[2]->PerformClick();
    EXPECT_EQ(V().backgroundDetail->accessButton->Title(), "Go to Access settings");
    V().backgroundDetail->accessButton->PerformClick();
    EXPECT_EQ(ShownPage(), kAccess);
    // Remembers that Access was reached from the card and not through the steps.
    EXPECT_TRUE(State().flow.returnToBackgroundGuide);
}

TEST_F(SetupWindowTest, TheGuidesPointerEndsOnTheControlItNames) {
    status_ = kUnconfigured;
    Open();
    // The pointer's place is read right after the click, so it must not still be moving towards
    // its target.
    window_->Guide().SetReduceMotion(true);
    // Welcome with the terms unticked: the terms box (page at 352, 166; box at 0, 284, 616 x 34).
    window_->Guide().ShowButton().PerformClick();
    std::optional<platform::ui::PointF> tip = window_->Guide().Overlay().PointerTip();
    ASSERT_TRUE(tip);
    // The tip lands on the centre of the box: 352 + 616 / 2 = 660 across and 166 + 284 + 34 / 2 =
    // 467 down.
    EXPECT_DOUBLE_EQ(tip->x, 352 + 308);
    EXPECT_DOUBLE_EQ(tip->y, 166 + 284 + 17);

    // The screen card's example: the pictured check (at 520, 112, 42 x 24 in the picture at the card's origin).
    FirstVisitAt(kPermissions, kReview);
    V().permissionButtons[0]->PerformClick();
    V().permissionDetail->exampleButton->PerformClick();
    tip = window_->Guide().Overlay().PointerTip();
    ASSERT_TRUE(tip);
    // The centre of the pictured check: 352 + 520 + 42 / 2 = 893 across and 166 + 112 + 24 / 2 =
    // 290 down.
    EXPECT_DOUBLE_EQ(tip->x, 352 + 520 + 21);
    EXPECT_DOUBLE_EQ(tip->y, 166 + 112 + 12);
}

TEST_F(SetupWindowTest, AStatusArrivingAfterTheWindowWentReachesNothing) {
    status_ = kUnconfigured;
    Open();
    // Set before the window becomes key, so the status request that this starts is held and is
    // surely open when the window goes.
    hold_ = true;
    window_->DidBecomeKey(window_->NativeWindow());
    ASSERT_TRUE(State().flow.refreshing);
    window_.reset();
    hold_ = false;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    // Waits until the late reply has run on the main queue. There is no value to check: the reply
    // has to run without reaching the destroyed window or its controller.
    while (platform::MainQueue::Instance().RunPending() == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(1ms);
    }
}

TEST_F(SetupWindowTest, ClosingIsRefusedWhileASaveRuns) {
    status_ = kUnconfigured;
    Open();
    // No save really runs; the flag alone puts the window in this state.
    State().flow.busy = true;
    window_->UpdatePresentation();
    EXPECT_EQ(V().nextButton->Title(), "Working…");
    EXPECT_FALSE(V().password->IsEnabled());
    EXPECT_FALSE(V().laterButton->IsEnabled());
    EXPECT_TRUE(V().progress->IsSpinning());
    EXPECT_EQ(window_->Guide().Task().Text(), "Wait for your computer");
    window_->NativeWindow().PerformClose();
    EXPECT_TRUE(window_->IsVisible());
    EXPECT_EQ(V().feedback->Text(), "Please wait for the current operation to finish. You can close setup afterward.");
    EXPECT_EQ(closed_, 0);

    // The flag also has to be cleared because Settle waits for it, in TearDown as elsewhere.
    State().flow.busy = false;
    window_->UpdatePresentation();
    V().password->SetText("typed secret");
    V().laterButton->PerformClick();
    EXPECT_FALSE(window_->IsVisible());
    // Closing wipes the typed password, so that it does not stay in a window that is only hidden.
    EXPECT_EQ(V().password->Text(), "");
    EXPECT_EQ(closed_, 1);
}

// Installing the components: refused while sessions or calls run (no folder is asked for), nothing for a cancelled
// panel, an explanation for a folder that is not the installer's, and otherwise the folder's guided installer
// started on its own; a start that fails leaves the window as it was.
TEST_F(SetupWindowTest, InstallStartsTheGuidedInstallerOfTheChosenFolder) {
    // Put in the feedback before each click, so finding it afterwards proves that the click wrote
    // no message.
    constexpr std::string_view kBefore = "before";
    constexpr std::string_view kNotInstaller =
        "This folder does not hold the VorlYn-Remote installer. Choose the folder with guided-installer, package.deb "
        "and its manifest.";
    // All four files have to be there: the case without manifest.sig is turned down just like the
    // one without the installer.
    const std::vector<std::string> kShipped{"guided-installer", "package.deb", "manifest", "manifest.sig"};
    struct Case {
        std::string name;
        std::uint64_t activity;
        bool cancel;
        std::vector<std::string> files;  // made in the chosen folder
        bool executable;                 // guided-installer may be run
        int launchError;
        bool asked;
        bool launched;
        std::string_view feedback;
    };
    const std::vector<Case> cases{
        {"sessions_run", 1, false, kShipped, true, 0, false, false,
         "Finish remote sessions and calls before installing or upgrading."},
        {"cancelled", 0, true, kShipped, true, 0, true, false, kBefore},
        {"no_installer", 0, false, {"package.deb", "manifest", "manifest.sig"}, true, 0, true, false, kNotInstaller},
        {"installer_not_executable", 0, false, kShipped, false, 0, true, false, kNotInstaller},
        {"unsigned_manifest", 0, false, {"guided-installer", "package.deb", "manifest"}, true, 0, true, false,
         kNotInstaller},
        {"installer_folder", 0, false, kShipped, true, 0, true, true,
         "Finish the installer, then open VorlYn-Remote again to continue setup."},
        {"start_fails", 0, false, kShipped, true, ENOEXEC, true, true, kBefore},
    };
    status_ = R"({"installed":false})";
    Open();
    ASSERT_FALSE(V().installButton->IsHidden());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, so files from one case cannot complete the next.
        const std::filesystem::path folder = dir_.path() / c.name;
        std::filesystem::create_directories(folder);
        for (const std::string& file : c.files) std::ofstream(folder / file) << "x";
        // A new file has no execute bit, so it is added only where the case asks for it. The case
        // without the installer has no file to change, and permissions() would throw on it.
        if (std::filesystem::exists(folder / "guided-installer") && c.executable) {
            std::filesystem::permissions(folder / "guided-installer", std::filesystem::perms::owner_exec,
                                         std::filesystem::perm_options::add);
        }
        activity_ = c.activity;
        launchError_ = c.launchError;
        launched_.clear();
        bool asked = false;
        platform::ui::SetFolderPanelResponder(
            [&](const platform::ui::FolderPanelSpec&) -> std::optional<std::optional<std::string>> {
                asked = true;
                // The returned value holds an inner optional that is empty: the responder did
                // answer, and the answer is that the panel was cancelled.
                if (c.cancel) return std::optional<std::string>();
                return std::optional<std::string>(folder.string());
            });
        State().feedback = kBefore;
        window_->UpdatePresentation();

        V().installButton->PerformClick();
        // The panel answers on a later turn of the event loop, before anything queued after the click.
        bool turned = false;
        QTimer::singleShot(0, [&turned] { turned = true; });
        for (const auto limit = std::chrono::steady_clock::now() + 20s;
             !turned && std::chrono::steady_clock::now() < limit;) {
            QCoreApplication::processEvents();
        }
        // The responder captures this round's variables by reference, so it is removed before
        // anything below can leave the round.
        platform::ui::SetFolderPanelResponder({});
        ASSERT_TRUE(turned);

        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(V().feedback->Text(), c.feedback);
        if (!c.launched) {
            EXPECT_TRUE(launched_.empty());
            continue;
        }
        // The failing start is expected here as well: it was attempted once, and only its result
        // differs.
        ASSERT_EQ(launched_.size(), 1u);
        const std::string installer = (folder / "guided-installer").string();
        EXPECT_EQ(launched_[0].path, installer);
        // The installer gets its own path as the first argument, as programs expect, and no
        // others.
        EXPECT_EQ(launched_[0].argv, std::vector<std::string>{installer});
    }
}

}  // namespace
}  // namespace vorlyn::setupwindow
