// The dashboard's click routing against recording hooks: which action each hit code runs and with what, the
// redraw after every code, what selecting a pane does for each pane, and which list row a connect dials.

#include "app/dashboard/dashboard_actions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/dashboard/permission_actions.h"

namespace vorlyn::app {
namespace {

using ui::Pane;

// Every target records "name" or "name(argument)" into one journal.
struct RecordingTargets {
    // Entries are appended in call order, so comparing the whole vector also catches a missing
    // call, an extra one or two swapped ones.
    std::vector<std::string> journal;
    DashboardTargets targets;

    // The hooks capture this and write to this object's journal, so a recorder has to stay where
    // it was built: hooks in a copy would still write to the first one's journal.
    RecordingTargets() {
        // Builds a hook that takes no argument and logs a fixed name. The inner lambda keeps just
        // the pointer, which is enough because the names passed in are string literals and live as
        // long as the program.
        auto plain = [this](const char* name) { return [this, name] { journal.push_back(name); }; };
        auto& t = targets;
        t.toggleTheme = plain("toggleTheme");
        t.onLoginClick = plain("onLoginClick");
        t.onCopyId = plain("onCopyId");
        t.onCopyAccessCode = plain("onCopyAccessCode");
        t.onRefreshAccessCode = plain("onRefreshAccessCode");
        t.onDialFieldEnter = plain("onDialFieldEnter");
        t.onTogglePinVisible = plain("onTogglePinVisible");
        t.onRememberPasswords = plain("onRememberPasswords");
        t.onDisconnect = plain("onDisconnect");
        t.onClearHistory = plain("onClearHistory");
        t.onAddDevice = plain("onAddDevice");
        t.onRemoveDevice = plain("onRemoveDevice");
        t.onProfileMenu = plain("onProfileMenu");
        t.onPassword = plain("onPassword");
        // Two codes share this hook, so the flag goes into the entry: 15 has to log yes and 16 no.
        t.onInstall = [this](bool install) { journal.push_back(install ? "onInstall(yes)" : "onInstall(no)"); };
        t.onCheckForUpdates = plain("onCheckForUpdates");
        t.onDeveloperToggle = plain("onDeveloperToggle");
        t.onThemeCombo = plain("onThemeCombo");
        t.onChatHistory = plain("onChatHistory");
        t.onDeviceMenu = [this](bool camera) {
            journal.push_back(camera ? "onDeviceMenu(camera)" : "onDeviceMenu(mic)");
        };
        t.onLobbyToggleCamera = plain("onLobbyToggleCamera");
        t.onTestCamera = plain("onTestCamera");
        t.onLobbyToggleMic = plain("onLobbyToggleMic");
        t.onTestMic = plain("onTestMic");
        t.onNewMeeting = plain("onNewMeeting");
        t.onJoinMeeting = plain("onJoinMeeting");
        t.onCopyMeetingCode = plain("onCopyMeetingCode");
        t.confirmAndEndMeeting = plain("confirmAndEndMeeting");
        t.onDismissConnectCard = plain("onDismissConnectCard");
        t.onSessionMenu = plain("onSessionMenu");
        t.onSessionRefresh = plain("onSessionRefresh");
        t.onSessionChat = plain("onSessionChat");
        t.onSessionFiles = plain("onSessionFiles");
        // The command number is logged because codes 39 and 41 both end here and differ in nothing
        // but 2020 and 2017.
        t.runViewerCommand = [this](int command) {
            journal.push_back("runViewerCommand(" + std::to_string(command) + ")");
        };
        t.onSessionRecording = plain("onSessionRecording");
        t.onLobbyCommit = plain("onLobbyCommit");
        t.onLobbyCancel = plain("onLobbyCancel");
        // The pane is logged as its enumerator's number. Reordering Pane therefore changes what
        // codes 46 and 47 are expected to log, selectPane(3) and selectPane(6).
        t.selectPane = [this](Pane pane) {
            journal.push_back("selectPane(" + std::to_string(static_cast<int>(pane)) + ")");
        };
        t.onPermRefresh = plain("onPermRefresh");
        t.onPermOpen = [this](std::string_view url) { journal.push_back("onPermOpen(" + std::string(url) + ")"); };
        // The redraw goes into the same journal as the actions, which lets the tests check that it
        // comes after them and happens once.
        t.redraw = plain("redraw");
    }
};

constexpr const char* kPrefs = "x-apple.systempreferences:com.apple.preference.security";

// Gives the journal entry for a settings address with a section after the question mark, so
// "Privacy_Camera" becomes "onPermOpen(" + kPrefs + "?Privacy_Camera)". Code 49 opens the bare
// address and is spelled out in the table instead.
std::string PrefsPane(const char* pane) { return std::string("onPermOpen(") + kPrefs + "?" + pane + ")"; }

// The whole table: what each code runs before its redraw. Codes missing here (19, 20) only redraw.
const std::map<int, std::string>& ExpectedActions() {
    // Built on the first call and then shared. Returning a reference to this one map matters to
    // the caller, which compares an iterator from one call with end() from another; two separate
    // copies could not be compared.
    static const std::map<int, std::string> table = {
        {1, "toggleTheme"},
        {2, "onLoginClick"},
        {3, "onCopyId"},
        {4, "onCopyAccessCode"},
        {5, "onRefreshAccessCode"},
        {6, "onDialFieldEnter"},
        {7, "onTogglePinVisible"},
        {8, "onRememberPasswords"},
        {9, "onDisconnect"},
        {10, "onClearHistory"},
        {11, "onAddDevice"},
        {12, "onRemoveDevice"},
        {13, "onProfileMenu"},
        {14, "onPassword"},
        {15, "onInstall(yes)"},
        {16, "onInstall(no)"},
        {17, "onCheckForUpdates"},
        {18, "onCheckForUpdates"},
        {21, "onDeveloperToggle"},
        {22, "onThemeCombo"},
        {23, "onChatHistory"},
        {24, "onDeviceMenu(camera)"},
        {25, "onLobbyToggleCamera"},
        {26, "onTestCamera"},
        {27, "onDeviceMenu(mic)"},
        {28, "onLobbyToggleMic"},
        {29, "onTestMic"},
        {30, "onNewMeeting"},
        {31, "onJoinMeeting"},
        {32, "onCopyMeetingCode"},
        {33, "confirmAndEndMeeting"},
        {34, "onDismissConnectCard"},
        {35, "onSessionMenu"},
        {36, "onSessionRefresh"},
        {37, "onSessionChat"},
        {38, "onSessionFiles"},
        {39, "runViewerCommand(2020)"},
        {40, "onSessionRecording"},
        {41, "runViewerCommand(2017)"},
        {42, "onLobbyToggleMic"},
        {43, "onLobbyToggleCamera"},
        {44, "onLobbyCommit"},
        {45, "onLobbyCancel"},
        {46, "selectPane(3)"},
        {47, "selectPane(6)"},
        {48, "onPermRefresh"},
        {49, std::string("onPermOpen(") + kPrefs + ")"},
        {50, PrefsPane("Privacy_Accessibility")},
        {51, PrefsPane("Privacy_ScreenCapture")},
        {52, PrefsPane("Privacy_AllFiles")},
        {53, PrefsPane("Privacy_Microphone")},
        {54, PrefsPane("Privacy_Camera")},
    };
    return table;
}

// Walks the codes by number and looks up what each should log. Several codes may lead to one hook,
// as 17 and 18 do with onCheckForUpdates, so the table is keyed by code and not by action.
TEST(DashboardActivateTest, EveryCodeRunsItsOneActionAndThenRedraws) {
    for (int code = 1; code <= 54; ++code) {
        // A new recorder for each code keeps the journal down to what this one activation did.
        RecordingTargets recorder;
        ActivateDashboardControl(recorder.targets, static_cast<ui::VyHit>(code));
        const auto expected = ExpectedActions().find(code);
        if (expected == ExpectedActions().end()) {
            EXPECT_EQ(recorder.journal, std::vector<std::string>{"redraw"}) << "code " << code;
        } else {
            EXPECT_EQ(recorder.journal, (std::vector<std::string>{expected->second, "redraw"})) << "code " << code;
        }
    }
}

TEST(DashboardActivateTest, CodesOutsideTheTableOnlyRedraw) {
    // 0 and 55 sit just outside the range 1 to 54 on either side, while 19 and 20 lie inside it
    // without an action of their own.
    for (int code : {0, -1, -54, 19, 20, 55, 1000, 1003}) {
        RecordingTargets recorder;
        ActivateDashboardControl(recorder.targets, static_cast<ui::VyHit>(code));
        EXPECT_EQ(recorder.journal, std::vector<std::string>{"redraw"}) << "code " << code;
    }
}

// With every hook but redraw left unset, the routing has to check a hook before it calls it. Codes
// 0 to 55 are 56 activations, hence 56 redraws, with or without an action behind the code.
TEST(DashboardActivateTest, UnsetTargetsDoNothingButTheRedraw) {
    int redraws = 0;
    DashboardTargets targets;
    targets.redraw = [&redraws] { ++redraws; };
    for (int code = 0; code <= 55; ++code) ActivateDashboardControl(targets, static_cast<ui::VyHit>(code));
    EXPECT_EQ(redraws, 56);
    ActivateDashboardControl({}, ui::Connect);  // nothing set at all
}

// A pane selection against a small model of the root view.
struct PaneWorld {
    // The two flags are inputs that the hooks read when called, so a test can change them between
    // selections. Pane, status and scroll hold results; the last two start at values that a reset
    // would visibly change.
    bool conversation = false;
    bool preview = false;
    Pane pane = Pane::Remote;
    std::string status = "old status";
    double scroll = 240;
    std::vector<std::string> journal;

    // The hooks point back into this object and are built anew for each selection. Changes to
    // pane, status and scroll land in the fields, not in the journal, so the journal gives the
    // order of the remaining calls only. The surface's redraw stays unset: a selection is expected
    // to show itself through relayout.
    PaneSelectionHooks Hooks() {
        DashboardSurface surface;
        surface.setStatusLine = [this](std::string_view text) { status = text; };
        surface.relayout = [this] { journal.push_back("relayout"); };
        return {
            .surface = surface,
            .conversationActive = [this] { return conversation; },
            .refreshCalls = [this](bool active) { journal.push_back(active ? "calls(active)" : "calls(idle)"); },
            .resumeConversation = [this] { journal.push_back("resume"); },
            .showPane = [this](Pane shown) { pane = shown; },
            .resetSettingsScroll = [this] { scroll = 0; },
            .refreshMediaLabels = [this] { journal.push_back("media labels"); },
            .callsPreview = [this] { return preview; },
            .activateCompany = [this] { journal.push_back("company"); },
            .refreshRoster = [this] { journal.push_back("roster"); },
        };
    }
    void Select(Pane selected) { SelectDashboardPane(Hooks(), selected); }
};

// The calls are refreshed first in both cases, and the running conversation then decides. If there
// is one it is resumed and the selection ends there, with no relayout and with status and scroll
// untouched. If there is none, Calls is shown like an ordinary pane.
TEST(DashboardSelectPaneTest, CallsWithARunningConversationBringsItForwardAndKeepsThePane) {
    PaneWorld world;
    world.pane = Pane::Devices;
    world.conversation = true;
    world.Select(Pane::Calls);
    EXPECT_EQ(world.pane, Pane::Devices);
    EXPECT_EQ(world.status, "old status");
    EXPECT_EQ(world.scroll, 240);
    EXPECT_EQ(world.journal, (std::vector<std::string>{"calls(active)", "resume"}));

    world.conversation = false;
    // Emptied so that the next comparison sees the second selection alone.
    world.journal.clear();
    world.Select(Pane::Calls);
    EXPECT_EQ(world.pane, Pane::Calls);
    EXPECT_EQ(world.status, "");
    EXPECT_EQ(world.journal, (std::vector<std::string>{"calls(idle)", "relayout"}));
}

// Going from Settings to Permissions and back must return to the same scroll position, 240 here,
// while the other panes listed below reset it to 0.
TEST(DashboardSelectPaneTest, SettingsScrollSurvivesOnlySettingsAndPermissions) {
    PaneWorld world;
    world.Select(Pane::Settings);
    EXPECT_EQ(world.scroll, 240);
    world.Select(Pane::Permissions);
    world.Select(Pane::Settings);
    EXPECT_EQ(world.scroll, 240);
    // Three selections in a row: Settings logs "media labels" and "relayout", Permissions just
    // "relayout", and Settings again both. The media labels are thus refreshed on each visit to
    // Settings, before the layout.
    EXPECT_EQ(world.journal,
              (std::vector<std::string>{"media labels", "relayout", "relayout", "media labels", "relayout"}));

    for (Pane other : {Pane::Remote, Pane::History, Pane::Activity, Pane::Meetings, Pane::Devices, Pane::Calls,
                       Pane::Company}) {
        // Scroll and status are set again in each round, since the previous selection has already
        // cleared them and the checks would otherwise pass without proving anything.
        world.scroll = 240;
        world.status = "old status";
        world.Select(other);
        EXPECT_EQ(world.scroll, 0) << static_cast<int>(other);
        EXPECT_EQ(world.pane, other);
        EXPECT_EQ(world.status, "");
    }
}

// Selecting Company a second time while it is already shown activates it again. During the preview
// the pane is still shown and laid out, and just the activation is left out.
TEST(DashboardSelectPaneTest, CompanyIsActivatedEveryTimeButNeverDuringTheCallsPreview) {
    PaneWorld world;
    world.Select(Pane::Company);
    world.Select(Pane::Company);
    EXPECT_EQ(world.journal, (std::vector<std::string>{"company", "relayout", "company", "relayout"}));

    world.journal.clear();
    world.preview = true;
    world.Select(Pane::Company);
    EXPECT_EQ(world.pane, Pane::Company);
    EXPECT_EQ(world.journal, std::vector<std::string>{"relayout"});
}

// The roster is refreshed before the relayout, and the exact comparison fixes that order.
TEST(DashboardSelectPaneTest, MeetingsRefreshesItsRoster) {
    PaneWorld world;
    world.Select(Pane::Meetings);
    EXPECT_EQ(world.journal, (std::vector<std::string>{"roster", "relayout"}));
}

// Lists of targets, and what connecting did.
struct RowWorld {
    std::vector<std::string> devices;
    std::vector<std::string> history;
    std::vector<std::string> recent;
    std::vector<std::string> journal;

    // An empty string stands for "no such row", both for a negative row and for one past the end:
    // with two devices, row 2 gives "".
    static std::string At(const std::vector<std::string>& list, int row) {
        return row >= 0 && static_cast<std::size_t>(row) < list.size() ? list[row] : std::string();
    }
    // The flag picks the list: true reads the saved devices, false the history with the recent
    // list behind it.
    void Connect(int row, bool savedDevices) {
        ConnectToListedRow(
            {
                .deviceTarget = [this](int r) { return At(devices, r); },
                .historyTarget = [this](int r) { return At(history, r); },
                .recentTarget = [this](int r) { return At(recent, r); },
                .touchConnected = [this](const std::string& target) { journal.push_back("touch " + target); },
                .dial = [this](const std::string& target) { journal.push_back("dial " + target); },
            },
            row, savedDevices);
    }
};

// Rows are connected as 1, 0, 2, so the journal shows that the row number picks the target. The
// history also has a row 0, yet the saved device's address is the one dialled.
TEST(DashboardConnectToRowTest, SavedDeviceIsMarkedConnectedBeforeTheDial) {
    RowWorld world;
    world.devices = {"111222333", "10.0.0.7"};
    world.history = {"999888777"};
    world.Connect(1, true);
    world.Connect(0, true);
    world.Connect(2, true);  // an empty row does neither
    EXPECT_EQ(world.journal,
              (std::vector<std::string>{"touch 10.0.0.7", "dial 10.0.0.7", "touch 111222333", "dial 111222333"}));
}

// Row 0 is in the history, which wins over the recent list's 333333333. Row 1 is past the
// history's end and takes the recent list's row 1, 444444444; the row number is used as it is, not
// reduced by the history's length. Row 2 is in neither list and dials nothing. No "touch" appears,
// as that mark belongs to saved devices.
TEST(DashboardConnectToRowTest, HistoryRowBeyondTheHistoryPaneDialsTheRecentListsTarget) {
    RowWorld world;
    world.devices = {"555555555"};
    world.history = {"123456789"};
    world.recent = {"333333333", "444444444"};
    world.Connect(0, false);
    world.Connect(1, false);
    world.Connect(2, false);
    EXPECT_EQ(world.journal, (std::vector<std::string>{"dial 123456789", "dial 444444444"}));
}

TEST(DashboardConnectToRowTest, TargetThatIsNotUtf8IsNotDialled) {
    RowWorld world;
    // The byte 0xff never occurs in UTF-8. The literal is split in two because a hex escape takes
    // in all hex digits that follow, so 789 would otherwise become part of the escape.
    world.history = {"12345\xff" "789"};
    world.Connect(0, false);
    EXPECT_TRUE(world.journal.empty());
}

TEST(DashboardSelectTargetTest, TargetGoesIntoTheDialFieldWithoutADial) {
    std::string field = "typed";
    int redraws = 0;
    DashboardSurface surface;
    surface.redraw = [&redraws] { ++redraws; };
    const auto set = [&field](std::string_view text) { field = text; };
    // An empty target changes nothing: what the user typed stays, and there is no redraw.
    PutTargetInDialField("", set, surface);
    EXPECT_EQ(field, "typed");
    EXPECT_EQ(redraws, 0);
    PutTargetInDialField("123 456 789", set, surface);
    EXPECT_EQ(field, "123 456 789");
    // 0xc3 opens a two-byte sequence that never ends, so the text is not valid UTF-8. Unlike an
    // empty target it still reaches the field, as an empty text, and is the second of the two
    // redraws counted below.
    PutTargetInDialField("bad\xc3", set, surface);
    EXPECT_EQ(field, "");
    EXPECT_EQ(redraws, 2);
}

// Missing capture hides the state of input: the first two cases differ in input and expect the
// same text. Input is reported once capture is there.
TEST(PermRefreshTest, StatusLineNamesWhatIsMissingScreenCaptureFirst) {
    struct Case {
        bool capture;
        bool input;
        const char* status;
    };
    const Case cases[] = {
        {false, true,
         "Screen capture is not available. Check that DISPLAY is set and access is allowed, then reopen this app."},
        {false, false,
         "Screen capture is not available. Check that DISPLAY is set and access is allowed, then reopen this app."},
        {true, true, "Screen Recording and Accessibility are granted. Permissions refreshed."},
        {true, false,
         "Screen Recording is granted. Accessibility is still required for mouse and keyboard control."},
    };
    for (const Case& c : cases) {
        std::string status;
        int redraws = 0;
        DashboardSurface surface;
        surface.setStatusLine = [&status](std::string_view text) { status = text; };
        surface.redraw = [&redraws] { ++redraws; };
        OnPermRefresh(surface, c.capture, c.input);
        // On a failure the two flags are printed side by side, so "10" means capture without
        // input.
        EXPECT_EQ(status, c.status) << c.capture << c.input;
        EXPECT_EQ(redraws, 1);
    }
}

}  // namespace
}  // namespace vorlyn::app
