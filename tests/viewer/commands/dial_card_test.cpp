/*
 * DialController runs here against in-memory fields and callbacks: a test fills in the field text,
 * calls the controller and reads which dials, saved passwords and status lines resulted. The
 * password takes another path, through globals guarded by g_pendingTargetMutex, which HandedOver
 * reads back. Connect phases are tested on a bare card through ApplyConnectPhase. The disconnect
 * and dismiss tests put SessionLink sessions into process-wide state and have to clear it again
 * before they end, because later tests share it.
 */
#include "viewer/commands/dial_card.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/session/stream/input_messages.h"
#include "net/connect/dial_generation.h"
#include "net/connect/dial_intent.h"
#include "tests/viewer/session_link.h"
#include "viewer/session_start.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::viewer {
namespace {

// Tests write the public members directly, which stands for the user typing: the controller gets
// no call and has to notice the change by reading the field. FocusPin only counts, so focused
// keeps the value the test gave it.
class FakeFields final : public DialFields {
public:
    std::string DialText() const override { return dial; }
    std::string PinText() const override { return pin; }
    void SetPinValue(const std::string& text) override { pin = text; }
    bool PinVisible() const override { return visible; }
    void SetPinVisible(bool value) override { visible = value; }
    bool PinFocused() const override { return focused; }
    void FocusPin() override { ++focusCalls; }

    std::string dial;
    std::string pin;
    bool visible = false;
    bool focused = false;
    int focusCalls = 0;
};

// The dashboard around the controller: fields, card, saved passwords, status line and the dials started.
struct Dashboard {
    FakeFields fields;
    ConnectCardState card;
    bool remember = true;
    std::map<std::string, std::string> saved;
    std::vector<std::string> dials;
    std::vector<std::string> statuses;
    // Declared after the members it refers to. The callbacks capture the address of this
    // Dashboard, so it must stay where it was built.
    DialController controller{fields, card, Services()};

    DialServices Services() {
        return {.startDial = [this](const std::string& target) { dials.push_back(target); },
                .rememberPasswords = [this] { return remember; },
                .savedPassword = [this](const std::string& target) {
                    // A target without an entry is answered with an empty string, so empty means
                    // that nothing is saved.
                    const auto found = saved.find(target);
                    return found == saved.end() ? std::string() : found->second;
                },
                .forgetPassword = [this](const std::string& target) { saved.erase(target); },
                .statusLine = [this](const std::string& text) { statuses.push_back(text); },
                .relayout = {}};
    }
};

// The password handed to the connect path, and whether it counts as typed.
std::pair<std::string, bool> HandedOver() {
    // Both values are copied under one lock, so they belong to the same hand-over.
    std::lock_guard lock(g_pendingTargetMutex);
    return {g_nextDialPassword, g_nextDialPasswordTyped};
}

// Entries from a row or the directory must come down to nine digits once spaces are dropped: "123
// 456 789" dials "123456789", while eight or ten digits, dashes, a trailing newline or an address
// are refused. Typed text is passed on unchanged, so "id 123 456 789" keeps its prefix and spaces.
TEST(DialCardTest, ListedEntriesDialOnlyDeviceIds) {
    struct Case {
        std::string target;
        DialSource source;
        // The target expected to reach startDial, or nullopt where the entry must be refused.
        std::optional<std::string> dialled;
    };
    const std::vector<Case> cases = {
        {"123456789", DialSource::kRow, "123456789"},
        {"123 456 789", DialSource::kDirectory, "123456789"},
        {"12345678", DialSource::kRow, std::nullopt},
        {"1234567890", DialSource::kDirectory, std::nullopt},
        {"123-456-789", DialSource::kRow, std::nullopt},
        {"12345678a", DialSource::kRow, std::nullopt},
        {"192.168.1.5", DialSource::kRow, std::nullopt},
        {"evil.example:9876", DialSource::kDirectory, std::nullopt},
        {"localhost", DialSource::kDirectory, std::nullopt},
        {"123 456 789\n", DialSource::kRow, std::nullopt},
        {"192.168.1.5", DialSource::kTyped, "192.168.1.5"},
        {"id 123 456 789", DialSource::kTyped, "id 123 456 789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // A new board for each case, so the lists hold the result of this dial alone.
        Dashboard board;
        const bool dialled = board.controller.Dial(c.target, c.source);
        EXPECT_EQ(dialled, c.dialled.has_value());
        if (c.dialled) {
            EXPECT_EQ(board.dials, std::vector<std::string>{*c.dialled});
            EXPECT_EQ(board.card.phase, 1);
            // The card carries the target as dialled, without the spaces of the entry.
            EXPECT_EQ(board.card.target, *c.dialled);
            EXPECT_TRUE(board.statuses.empty());
        } else {
            // A refusal leaves the card in phase 0 and shows up only as a status line.
            EXPECT_TRUE(board.dials.empty());
            EXPECT_EQ(board.card.phase, 0);
            EXPECT_EQ(board.statuses, std::vector<std::string>{kNotADeviceIdStatus});
        }
    }
}

TEST(DialCardTest, AnEmptyTargetDialsNothingButUsesUpThePendingPassword) {
    Dashboard board;
    board.controller.SetPendingDialPassword("secret");
    EXPECT_FALSE(board.controller.Dial(""));
    EXPECT_TRUE(board.dials.empty());
    EXPECT_TRUE(board.statuses.empty());
    // Had the empty dial left "secret" pending, this dial to a real device would hand it over.
    board.controller.Dial("123456789");
    EXPECT_EQ(HandedOver(), std::make_pair(std::string(), false));
}

// A filled-in password that was not changed is handed over as empty and not typed, and its saved
// entry stays. Clearing the field hands over the same pair but also forgets the entry: "saved-pw"
// followed by "" leaves nothing saved for 123456789.
TEST(DialCardTest, ReturnHandsOverOnlyWhatTheUserTyped) {
    struct Case {
        const char* name;
        std::string savedPin;  // filled in when the dial text is set
        std::optional<std::string> pinAtReturn;  // empty: as filled in
        std::pair<std::string, bool> handed;
        bool savedKept;
    };
    const std::vector<Case> cases = {
        {"nothing typed, nothing saved", "", "", {"", false}, true},
        {"typed", "", "typed-pw", {"typed-pw", true}, true},
        {"filled in, unchanged", "saved-pw", std::nullopt, {"", false}, true},
        {"filled in, typed over", "saved-pw", "other-pw", {"other-pw", true}, true},
        {"filled in, cleared", "saved-pw", "", {"", false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dashboard board;
        // An empty savedPin makes no entry at all, rather than an entry with an empty password.
        if (!c.savedPin.empty()) board.saved["123456789"] = c.savedPin;
        board.fields.dial = "123456789";
        // Has to run before the field is changed, so that the controller knows which text it
        // filled in itself.
        board.controller.AutofillPinForDialTarget();
        if (c.pinAtReturn) board.fields.pin = *c.pinAtReturn;
        board.controller.OnDialFieldEnter();
        EXPECT_EQ(board.dials, std::vector<std::string>{"123456789"});
        EXPECT_EQ(HandedOver(), c.handed);
        // The first two cases save nothing, so no entry is expected there even though savedKept is
        // true.
        EXPECT_EQ(board.saved.contains("123456789"), !c.savedPin.empty() && c.savedKept);
    }
}

TEST(DialCardTest, AutofillFollowsTheDialText) {
    Dashboard board;
    board.saved["123456789"] = "saved-pw";
    board.fields.dial = "12345";  // too short to look up
    board.controller.AutofillPinForDialTarget();
    EXPECT_EQ(board.fields.pin, "");
    board.fields.dial = "123456789";
    // As if the eye had been left open before the fill; the fill has to close it.
    board.fields.visible = true;
    board.controller.AutofillPinForDialTarget();
    EXPECT_EQ(board.fields.pin, "saved-pw");
    EXPECT_FALSE(board.fields.visible) << "a filled-in password is never shown";
    // Another target: the filled-in password goes.
    board.fields.dial = "987654321";
    board.controller.AutofillPinForDialTarget();
    EXPECT_EQ(board.fields.pin, "");
    EXPECT_FALSE(board.controller.HasFilledInPassword());

    // A password the user typed over a filled-in one stays when the target changes.
    board.fields.dial = "123456789";
    board.controller.AutofillPinForDialTarget();
    board.fields.pin = "typed";
    board.fields.dial = "987654321";
    board.controller.AutofillPinForDialTarget();
    EXPECT_EQ(board.fields.pin, "typed");

    // With remembering switched off, the field stays empty although a password is saved for this
    // very target.
    Dashboard off;
    off.remember = false;
    off.saved["123456789"] = "saved-pw";
    off.fields.dial = "123456789";
    off.controller.AutofillPinForDialTarget();
    EXPECT_EQ(off.fields.pin, "");
}

TEST(DialCardTest, TheEyeShowsOnlyWhatTheUserTyped) {
    Dashboard board;
    board.fields.pin = "typed";
    board.fields.focused = true;
    board.controller.OnTogglePinVisible();
    EXPECT_TRUE(board.fields.visible);
    EXPECT_EQ(board.fields.pin, "typed");
    // The field had the focus, so the toggle gives it back exactly once.
    EXPECT_EQ(board.fields.focusCalls, 1);
    board.controller.OnTogglePinVisible();
    EXPECT_FALSE(board.fields.visible);

    board.saved["123456789"] = "saved-pw";
    // Clears the text typed above so that autofill starts from an empty field.
    board.fields.pin.clear();
    board.fields.dial = "123456789";
    board.controller.AutofillPinForDialTarget();
    // The filled-in text itself, the same text with more typed after it, and the same text cut
    // short: showing any of them would reveal some or all of the saved password.
    for (const std::string held : {"saved-pw", "saved-pw-more", "saved"}) {
        board.fields.pin = held;
        board.controller.OnTogglePinVisible();
        EXPECT_FALSE(board.fields.visible) << held;
    }
    // Text unrelated to the filled-in password counts as the user's own and may be shown.
    board.fields.pin = "fresh";
    board.controller.OnTogglePinVisible();
    EXPECT_TRUE(board.fields.visible);
}

// The steps share one card, so their order matters. A failure records the phase the card was in: 4
// followed by 6 gives failedStep 4, and a second 6 gives failedStep 6. Later phases leave that
// value alone, and phase 5 returns the card to 0 and asks for a reload.
TEST(DialCardTest, ConnectPhasesDriveTheCard) {
    struct Step {
        int phase;
        std::string detail;
        int cardPhase;
        int failedStep;
        // The expected return value of ApplyConnectPhase.
        bool reload;
    };
    const std::vector<Step> steps = {
        {1, "", 1, 0, false},
        {2, "Trying the relay", 2, 0, false},
        {4, "Waiting for approval", 4, 0, false},
        {6, "The remote user declined.", 6, 4, false},
        {6, "Again", 6, 6, false},
        {1, "", 1, 6, false},
        {5, "", 0, 6, true},
    };
    ConnectCardState card;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.phase);
        EXPECT_EQ(ApplyConnectPhase(card, step.phase, step.detail), step.reload);
        EXPECT_EQ(card.phase, step.cardPhase);
        EXPECT_EQ(card.failedStep, step.failedStep);
        EXPECT_EQ(card.detail, step.detail);
    }
}

TEST(DialCardTest, DisconnectTellsTheHostAndClosesTheActiveSession) {
    Dashboard board;
    // No session is active yet, so this call only reports that nothing is connected.
    board.controller.OnDisconnect();
    EXPECT_EQ(board.statuses, std::vector<std::string>{kNothingConnectedStatus});

    test::SessionLink link;
    SetActiveViewerSession(link.shared());
    board.controller.OnDisconnect();
    EXPECT_EQ(board.statuses.back(), kSessionClosedStatus);
    EXPECT_TRUE(link.session().closing.load());
    // Collects what the link carried; the session end must be the one record in it.
    const auto records = link.CloseAndDrain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Packet().message, stream::kMessageSessionEnd);
    EXPECT_EQ(records[0].Packet().wParam, 1u);
    // The link ends with this test, so its session must not stay the active one.
    SetActiveViewerSession(nullptr);
}

TEST(DialCardTest, DismissingClosesPendingCallSessionsOnly) {
    test::SessionLink pending(false);
    test::SessionLink accepted;
    // This flag is what should spare the second session, although both are listed as pending
    // calls.
    accepted.session().accepted.store(true);
    {
        std::lock_guard lock(g_pendingCallsMutex);
        g_pendingCalls = {pending.shared(), accepted.shared()};
    }
    // Cleared first, so that finding it set afterwards shows that the dismissal did it.
    g_callDialCancelled.store(false);
    Dashboard board;
    board.card.phase = 4;
    board.controller.OnDismissConnectCard();
    EXPECT_TRUE(g_callDialCancelled.load());
    EXPECT_TRUE(pending.session().closing.load());
    // The socket may be closed after the call has returned, so this polls for up to 500 x 5 ms, or
    // 2.5 seconds. The check after the loop reports a timeout.
    for (int i = 0; i < 500 && pending.session().socket.load() != -1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(pending.session().socket.load(), -1);
    EXPECT_FALSE(accepted.session().closing.load());
    EXPECT_EQ(board.card.phase, 0);
    {
        std::lock_guard lock(g_pendingCallsMutex);
        g_pendingCalls.clear();
    }
    g_callDialCancelled.store(false);
}

TEST(DialCardTest, DismissingWithoutACallLeavesOpenSessionsAlone) {
    test::SessionLink running;
    running.session().accepted.store(true);
    SetActiveViewerSession(running.shared());
    // Takes the mutex around CurrentDialLocked, so the loop below can compare the current dial
    // before and after dismissing.
    const auto currentDial = [] {
        std::lock_guard lock(g_pendingTargetMutex);
        return CurrentDialLocked();
    };
    // Phase 6 is a failed dial and phase 3 one still under way.
    for (const int phase : {6, 3}) {
        Dashboard board;
        board.card = {.phase = phase, .target = "123456789", .detail = "why", .failedStep = 2};
        const std::uint64_t before = currentDial();
        board.controller.OnDismissConnectCard();
        // A dial still under way is abandoned; a failed one has nothing left to abandon.
        EXPECT_EQ(currentDial() != before, phase != 6);
        EXPECT_EQ(board.card.phase, 0);
        EXPECT_EQ(board.card.detail, "");
        // In both phases the card is dismissed while the accepted, active session stays open.
        EXPECT_FALSE(running.session().closing.load()) << phase;
    }
    SetActiveViewerSession(nullptr);
}

}  // namespace
}  // namespace vorlyn::viewer
