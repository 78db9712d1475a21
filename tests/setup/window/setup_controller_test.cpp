// The controller's saves and status refresh with a scripted service: what is sent in which order, what the
// window shows after the reply, and which replies are dropped.

#include "setup/window/setup_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_queue.h"

namespace vorlyn::setupwindow {
namespace {

using namespace std::chrono_literals;

// The status reply of a machine that is fully set up. Background is on and keep-awake is off, so a
// test can see that each box follows its own field.
constexpr std::string_view kConfiguredStatus =
    R"({"installed":true,"service_running":true,"configured":true,"terms_accepted":true,"background_enabled":true,)"
    R"("unattended_configured":true,"keep_awake_enabled":false,"remote_id":"123456789"})";

// One request as the service received it. The texts are copies, because the views passed to Answer
// need not outlive the call.
struct Sent {
    std::string action;
    std::string input;
    bool admin;
};

// Answers requests from a script of replies, in order; "status" has its own answer.
class ScriptedService {
public:
    // Exit code and JSON body of each reply, used up from the front. Once the script is empty,
    // further requests get code 0 and an empty object. Tests fill this and status without the
    // lock, so they must do so while no request is under way.
    std::deque<std::pair<int, std::string>> replies;
    std::string status = R"({"installed":true,"service_running":true})";

    machine::Reply Answer(std::string_view action, std::string_view input, bool admin) {
        // Requests can arrive from the controller's own thread while the test thread reads the
        // list, so each access to sent_ takes this lock.
        std::lock_guard lock(mutex_);
        sent_.push_back({std::string(action), std::string(input), admin});
        // Status is answered before the script is looked at. The refreshes that follow a save
        // therefore never use up a reply meant for the next save.
        if (action == "status") return {0, status};
        if (replies.empty()) return {0, "{}"};
        auto [code, body] = replies.front();
        replies.pop_front();
        return {code, body};
    }

    std::size_t Statuses() {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(sent_.begin(), sent_.end(), [](const Sent& s) { return s.action == "status" && !s.admin; }));
    }

    // Everything except status requests, in the order sent. It returns a copy, which the test can
    // go on reading after the lock is released.
    std::vector<Sent> Saves() {
        std::lock_guard lock(mutex_);
        std::vector<Sent> saves;
        for (const Sent& s : sent_) {
            if (s.action != "status") saves.push_back(s);
        }
        return saves;
    }

private:
    std::mutex mutex_;
    std::vector<Sent> sent_;
};

class SetupControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetupHooks hooks;
        // The hooks capture the fixture, so no request may still be running when it is destroyed;
        // TearDown waits for that.
        hooks.request = [this](std::string_view a, std::string_view i, bool admin) {
            return service_.Answer(a, i, admin);
        };
        // Read anew at each call, so a test can change presence_ or record_ between two saves on
        // the same controller.
        hooks.identityPresence = [this] { return presence_; };
        hooks.migrationRecord = [this]() -> std::optional<machine::Record> { return record_; };
        hooks.removeStartAtLogin = [this]() -> std::expected<void, std::string> {
            ++removals_;
            return {};
        };
        hooks.backgroundGuide = [this] { ++guides_; };
        hooks.screenCaptureAvailable = [] { return true; };
        hooks.inputInjectionAvailable = [] { return false; };
        controller_ = SetupController::Make(std::move(hooks));
        // Starts past the terms on the access step, with the service marked as available. No
        // status has been fetched yet, so without these lines a save would have to go through the
        // earlier steps first.
        SetupState& s = controller_->state();
        s.facts.serviceAvailable = true;
        s.boxes.consent = true;
        s.flow.step = kAccess;
        s.flow.furthestStep = kAccess;
    }

    void TearDown() override { Settle(); }

    // Runs the main queue until no request is under way.
    void Settle() {
        // A reply that never comes makes the check at the end fail after 20 seconds, where an open
        // wait would hang the test run.
        const auto limit = std::chrono::steady_clock::now() + 20s;
        // Both flags are needed: a save is followed by a status refresh, and stopping at the end
        // of busy alone would leave that refresh running.
        while ((controller_->state().flow.busy || controller_->state().flow.refreshing) &&
               std::chrono::steady_clock::now() < limit) {
            // Replies take effect through the main queue, which nobody else runs here. The pause
            // comes only when the queue was empty, to give the request's thread time to answer.
            if (platform::MainQueue::Instance().RunPending() == 0) std::this_thread::sleep_for(1ms);
        }
        // A failed ASSERT leaves only this helper, so the calling test goes on and may report
        // further failures that follow from this one.
        ASSERT_FALSE(controller_->state().flow.busy || controller_->state().flow.refreshing) << "no reply came";
    }

    // Taken by value because Configure works on the caller's own strings and empties them when it
    // accepts the input. Tests that look at the fields afterwards call Configure directly.
    void Save(std::string password = "", std::string confirmation = "") {
        controller_->Configure(password, confirmation);
        Settle();
    }

    // Without the verifier this stands for an old installation that has an identity but no
    // unattended password.
    machine::Record UserRecord(bool withVerifier) {
        machine::Record record;
        record.key = std::string(64, 'a');
        if (withVerifier) {
            record.salt = std::string(64, 'b');
            record.verifier = std::string(64, 'c');
        }
        return record;
    }

    ScriptedService service_;
    int presence_ = kNoUserIdentity;
    std::optional<machine::Record> record_;
    int removals_ = 0;
    int guides_ = 0;
    // Declared last and so released first, while the members its hooks refer to still exist.
    std::shared_ptr<SetupController> controller_;
};

TEST_F(SetupControllerTest, AccessChecksRefuseWithoutSendingAndKeepTheFields) {
    struct Case {
        std::string password, confirmation;
        bool background;
        std::string text;
    };
    // The first pair has 12 characters each and differs in the last one, so only the match can
    // fail. The second pair matches but has 11, one below the minimum. The third is empty, which
    // is refused here because background access is ticked.
    const Case cases[] = {
        {"twelve chars", "twelve charz", false, "The passwords do not match. Enter the same password in both fields."},
        {"eleven char", "eleven char", false,
         "Use a password between 12 and 256 bytes (at least 12 ordinary characters)."},
        {"", "", true, "Set an unattended password before enabling background access."},
    };
    for (const Case& c : cases) {
        controller_->state().boxes.background = c.background;
        std::string password = c.password, confirmation = c.confirmation;
        controller_->Configure(password, confirmation);
        EXPECT_EQ(controller_->state().feedback, c.text);
        EXPECT_EQ(password, c.password);
        EXPECT_EQ(confirmation, c.confirmation);
        EXPECT_FALSE(controller_->state().flow.busy);
    }
    // Background is still ticked from the last row and the password is empty again, yet the text
    // is about the identity: an unreadable identity is reported before a missing password.
    presence_ = kUserIdentityUnreadable;
    Save();
    EXPECT_EQ(controller_->state().feedback,
              "Previous setup data exists, but its device ID could not be read. Check the original user account and "
              "its secret store, then try again. No ID has been replaced.");
    // Covers all four attempts above: none of them reached the service.
    EXPECT_TRUE(service_.Saves().empty());
}

TEST_F(SetupControllerTest, FirstSaveSendsTheInputInOrderAndMovesToCompany) {
    controller_->state().boxes.background = true;
    controller_->state().boxes.menuBarOnly = true;
    // Code 78 without an error in the body still counts as saved, as the move to kCompany below
    // shows. The next test sends the same code with an error and stays on the access step.
    service_.replies.push_back({78, "{}"});
    std::string password = "a \"quoted\" secret", confirmation = password;
    controller_->Configure(password, confirmation);
    // Checked before Settle: the fields are emptied as soon as the input is accepted, not when the
    // reply arrives.
    EXPECT_TRUE(password.empty() && confirmation.empty());
    EXPECT_EQ(controller_->state().feedback, "Saving your choices… The system may ask for administrator approval.");
    Settle();
    const std::vector<Sent> saves = service_.Saves();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].action, "configure");
    EXPECT_TRUE(saves[0].admin);
    // An exact comparison, so the order of the fields is fixed too. The menu bar box becomes
    // uiMode "background", the quotes in the password are escaped, and identityMode "new" is sent
    // because no user identity was found.
    EXPECT_EQ(saves[0].input,
              R"({"acceptTermsVersion":"2026-10-08.1","background":true,"keepAwake":false,"uiMode":"background",)"
              R"("identityMode":"new","password":"a \"quoted\" secret"})");
    EXPECT_EQ(controller_->state().flow.step, kCompany);
    EXPECT_EQ(controller_->state().feedback,
              "Configuration saved. Permissions, registration and a real remote test are separate checks.");
    EXPECT_EQ(removals_, 0) << "nothing was migrated";
}

TEST_F(SetupControllerTest, UnlistedErrorStaysOnAccess) {
    service_.replies.push_back({78, R"({"error":"odd"})"});
    Save();
    EXPECT_EQ(controller_->state().flow.step, kAccess);
}

TEST_F(SetupControllerTest, ExistingUserIdentityIsMigratedFirst) {
    presence_ = kUserIdentity;
    record_ = UserRecord(true);
    controller_->state().boxes.background = true;
    // No password is typed although background is ticked. The save still goes ahead, because the
    // record to be migrated brings its own verifier.
    Save();
    const std::vector<Sent> saves = service_.Saves();
    // The order matters: configure leaves out identityMode and so relies on the identity that
    // migrate has just handed over.
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[0].action, "migrate");
    EXPECT_EQ(saves[0].input, machine::Encode(*record_));
    EXPECT_EQ(saves[1].action, "configure");
    EXPECT_EQ(saves[1].input.find("identityMode"), std::string::npos) << "the migrated identity is kept";
    EXPECT_EQ(removals_, 1) << "the per-user start at login goes once the identity moved";
}

TEST_F(SetupControllerTest, MigrationThatCannotGoAheadSendsNoConfigure) {
    struct Case {
        std::optional<machine::Record> record;
        std::pair<int, std::string> migrateReply;
        // How many requests the row may send. The first two rows stop in the window and send none;
        // the third sends migrate, is refused and must not go on to configure.
        std::size_t sent;
        std::string text;
    };
    const Case cases[] = {
        {std::nullopt, {0, "{}"}, 0,
         "Previous setup data exists, but its device ID could not be read. Check the original user account and its "
         "secret store, then try again. No ID has been replaced."},
        {UserRecord(false), {0, "{}"}, 0,
         "The existing installation has no unattended password. Enter one before enabling background access."},
        {UserRecord(true), {77, R"({"error":"administrator_authorization_cancelled"})"}, 1,
         "Administrator authorization was cancelled. You can resume setup later."},
    };
    for (const Case& c : cases) {
        presence_ = kUserIdentity;
        record_ = c.record;
        controller_->state().boxes.background = true;
        // Assigned, not appended: the first two rows never fetch their reply, and a leftover would
        // be given to the next row.
        service_.replies = {c.migrateReply};
        // The service keeps its list across the rows, so each row counts only what it has added.
        const std::size_t before = service_.Saves().size();
        Save();
        EXPECT_EQ(service_.Saves().size() - before, c.sent);
        EXPECT_EQ(controller_->state().feedback, c.text);
        EXPECT_EQ(controller_->state().flow.step, kAccess);
    }
    // The per-user start at login must survive a migration that did not happen, or the old
    // installation would no longer start.
    EXPECT_EQ(removals_, 0);
}

TEST_F(SetupControllerTest, IdentityThatAppearsBeforeTheSendIsNotReplaced) {
    // The click saw no identity; one appeared before the save's thread looked again.
    int calls = 0;
    SetupHooks hooks;
    hooks.request = [this](std::string_view a, std::string_view i, bool admin) { return service_.Answer(a, i, admin); };
    // The first two calls (0 and 1) find no identity and the third finds one. The change thus
    // falls after the checks made at the click and before the configure request would go out.
    hooks.identityPresence = [&calls] { return calls++ < 2 ? kNoUserIdentity : kUserIdentity; };
    auto controller = SetupController::Make(std::move(hooks));
    // The new controller has not been through SetUp, so it takes over the prepared state;
    // otherwise the save would not start from the access step with consent given.
    controller->state() = controller_->state();
    // Save and Settle work on controller_, so the new controller has to take its place.
    controller_ = controller;
    Save();
    EXPECT_TRUE(service_.Saves().empty());
    EXPECT_EQ(controller_->state().feedback,
              "The saved identity changed while setup was open. Try Save and continue again; no ID has been replaced.");
}

TEST_F(SetupControllerTest, EnrolChecksTheCodeAndWipesIt) {
    SetupState& s = controller_->state();
    std::string code = "short";
    controller_->Enrol(code);
    EXPECT_EQ(s.feedback,
              "Company registration is not available in this test build. No deployment code was submitted.");
    // The code is wiped even though it was never sent, since it is of no use while registration is
    // not offered.
    EXPECT_TRUE(code.empty());
    s.facts.registrationEnabled = true;
    s.facts.configured = true;
    code = "short";
    controller_->Enrol(code);
    EXPECT_EQ(s.feedback, "Paste the complete deployment code supplied by your administrator.");
    // A code that is too short stays in the field, so the person can complete it instead of
    // pasting it again.
    EXPECT_EQ(code, "short");
    code = std::string(64, 'd');
    controller_->Enrol(code);
    // Wiped as soon as the code is accepted, before the reply is in.
    EXPECT_TRUE(code.empty());
    Settle();
    ASSERT_EQ(service_.Saves().size(), 1u);
    EXPECT_EQ(service_.Saves()[0].action, "enrol");
    // The code travels as the bare input, without the JSON that configure uses.
    EXPECT_EQ(service_.Saves()[0].input, std::string(64, 'd'));
}

TEST_F(SetupControllerTest, DisableUnticksBackgroundOnlyWhenItSucceeded) {
    controller_->state().boxes.background = true;
    controller_->state().flow.restoredChoices = true;  // the refresh after each save leaves the box alone
    // The first reply fails with 74 and must leave the box ticked, because background access is
    // then still on. The second succeeds and clears it.
    service_.replies = {{74, "{}"}, {0, "{}"}};
    controller_->Disable();
    Settle();
    EXPECT_TRUE(controller_->state().boxes.background);
    controller_->Disable();
    Settle();
    EXPECT_FALSE(controller_->state().boxes.background);
}

TEST_F(SetupControllerTest, FirstStatusRoutesAConfiguredMachineToSettings) {
    SetupState& s = controller_->state();
    // SetUp has already moved on to the access step with consent given. This goes back to the
    // start, so that the routing and the ticked boxes below can only come from the status.
    s.flow.step = kWelcome;
    s.flow.furthestStep = kWelcome;
    s.boxes.consent = false;
    service_.status = std::string(kConfiguredStatus);
    controller_->Refresh();
    Settle();
    EXPECT_TRUE(s.flow.settingsMode);
    EXPECT_EQ(s.flow.step, kAccess);
    EXPECT_EQ(s.flow.furthestStep, kReview);
    EXPECT_TRUE(s.boxes.consent && s.boxes.background);
    EXPECT_FALSE(s.boxes.keepAwake);
    // Screen and input come from the availability hooks, which answer true and false here; the
    // status reply has no field for them.
    EXPECT_TRUE(s.facts.screenAllowed);
    EXPECT_FALSE(s.facts.inputAllowed);

    // Later statuses leave the choices the person made alone; a machine no longer configured ends settings mode.
    s.boxes.background = false;
    service_.status = R"({"installed":true,"service_running":true,"configured":false})";
    controller_->Refresh();
    Settle();
    EXPECT_FALSE(s.boxes.background);
    EXPECT_FALSE(s.flow.settingsMode);
    // Consent is the exception to leaving choices alone: it goes when the machine is no longer
    // configured, and the person is sent back to the terms.
    EXPECT_FALSE(s.boxes.consent);
    EXPECT_EQ(s.flow.step, kWelcome);
}

TEST_F(SetupControllerTest, StatusStartedBeforeASaveIsDropped) {
    service_.status = std::string(kConfiguredStatus);
    controller_->Refresh();  // leaves with the current generation
    // Must come after Refresh. The request carries the old number, so its reply no longer matches;
    // raised beforehand, the request would carry the new number and its reply would be used at
    // once.
    ++controller_->state().flow.statusGeneration;  // a save began meanwhile
    Settle();
    // The dropped reply asked again; the second one is used.
    EXPECT_TRUE(controller_->state().facts.configured);
    // One request whose reply was dropped and one whose reply was used. A third would mean that
    // the controller keeps asking.
    EXPECT_EQ(service_.Statuses(), 2u);
}


// The fixture's hooks report a working screen capture and no input injection, so one call covers
// each kind of answer.
TEST_F(SetupControllerTest, PermissionHelpSaysWhatToDoOnThisDesktop) {
    controller_->ExplainPermission(Permission::Screen);
    EXPECT_EQ(controller_->state().feedback, "Screen capture of this display works. Nothing more is needed here.");
    controller_->ExplainPermission(Permission::Input);
    EXPECT_EQ(controller_->state().feedback,
              "Remote mouse and keyboard need the X server's XTest extension. Ask your administrator to enable XTest, "
              "then log in again and return here.");
}

TEST_F(SetupControllerTest, AccessSavedFromTheBackgroundGuideLeadsBackToIt) {
    SetupState& s = controller_->state();
    s.flow.step = kPermissions;
    // The furthest step lies behind the step shown, because permissions can be visited early. The
    // detour below must not push it forward.
    s.flow.furthestStep = kCompany;
    s.boxes.consent = false;
    controller_->BackgroundAccess();
    EXPECT_EQ(s.flow.step, kWelcome) << "the terms come first";

    s.boxes.consent = true;
    controller_->BackgroundAccess();
    EXPECT_EQ(s.flow.step, kAccess);
    EXPECT_TRUE(s.flow.returnToBackgroundGuide);
    service_.replies = {{0, "{}"}};
    // Exactly 12 characters, the shortest password that the access check accepts.
    Save("twelve chars", "twelve chars");
    EXPECT_EQ(s.flow.step, kPermissions);
    EXPECT_EQ(s.flow.furthestStep, kCompany) << "going back to the guide is not progress";
    // Counted over the whole test: the two BackgroundAccess calls led elsewhere first, and only
    // the finished save brought up the guide.
    EXPECT_EQ(guides_, 1);
    EXPECT_EQ(s.feedback, "Your access choices are saved.");
}

}  // namespace
}  // namespace vorlyn::setupwindow
