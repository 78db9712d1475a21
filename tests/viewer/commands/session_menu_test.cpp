/*
 * Builds the session menu from a fixture session in various states and compares its submenus with
 * expected text. The menu reflects the state at the time it is built, so the tests set up the
 * session, canvas, preferences and host first and build again after a change. Other tests perform
 * an item to see its command reach the link, and check the connected-time text and the capture
 * quality check mark directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/viewer/commands/command_fixture.h"
#include "viewer/commands/session_menu_texts.h"
#include "viewer/commands/viewer_command_tags.h"
#include "viewer/recorder.h"
#include "viewer/session_recording.h"

namespace vorlyn::viewer {
namespace {

using cmdtest::ActiveSession;
using platform::ui::Menu;
using platform::ui::MenuItem;
using platform::ui::MenuItemState;

// A menu's items as "title/tag" ("-" for a separator), with " [x]" for a check mark and " (off)" when disabled.
std::vector<std::string> Items(Menu& menu) {
    // Flattening a menu to strings lets one comparison cover order, titles, tags, check marks and
    // enabled state. An item with tag 0 that is disabled reads like "Connected 01:02:05/0 (off)".
    std::vector<std::string> items;
    for (std::size_t i = 0; i < menu.ItemCount(); ++i) {
        MenuItem& item = menu.ItemAt(i);
        if (item.IsSeparator()) {
            items.emplace_back("-");
            continue;
        }
        std::string text = item.Title() + "/" + std::to_string(item.Tag());
        if (item.State() == MenuItemState::On) text += " [x]";
        if (!item.IsEnabled()) text += " (off)";
        items.push_back(text);
    }
    return items;
}

// Returns the submenu of the first item with this title. The reference points into the given menu,
// so the caller must keep that menu alive. If no title matches, the test is marked as failed and
// the menu itself is returned, which leaves the caller a valid reference.
Menu& Submenu(Menu& menu, std::string_view title) {
    for (std::size_t i = 0; i < menu.ItemCount(); ++i) {
        if (menu.ItemAt(i).Title() == title) return *menu.ItemAt(i).Submenu();
    }
    ADD_FAILURE() << "no submenu " << title;
    return menu;
}

TEST(SessionMenuTest, SubmenusComeInOrder) {
    ActiveSession active;
    const std::unique_ptr<Menu> menu = active.commands().BuildSessionMenu();
    ASSERT_EQ(menu->ItemCount(), 3u);
    EXPECT_EQ(menu->ItemAt(0).Title(), "View");
    EXPECT_EQ(menu->ItemAt(1).Title(), "Screens");
    EXPECT_EQ(menu->ItemAt(2).Title(), "Actions");
}

TEST(SessionMenuTest, ScreenItemsFollowWhatTheHostReports) {
    struct Case {
        const char* name;
        // Decides where the number of screens comes from: the reported count when true, the host
        // build when false.
        bool reports;
        std::uint32_t count;
        std::uint32_t build;
        // Counts from zero, so 1 checks Screen 2. The value -1 checks All Screens, and -2 adds a
        // disabled line asking for a new choice.
        std::int32_t selected;
        std::vector<std::string> items;
    };
    // A reported count of 0 lists no single screens, and 7 is cut to four. Without a report, build
    // 550 gives two screens and build 551 gives four. Screen 3 has tag 3004 because 3003 belongs
    // to All Screens.
    const std::vector<Case> cases = {
        {"three reported", true, 3, 560, 1,
         {"Screen 1 (Primary)/3001", "Screen 2/3002 [x]", "Screen 3/3004", "-", "All Screens (Virtual Desktop)/3003"}},
        {"none reported", true, 0, 560, 0, {"-", "All Screens (Virtual Desktop)/3003"}},
        {"seven reported", true, 7, 560, -1,
         {"Screen 1 (Primary)/3001", "Screen 2/3002", "Screen 3/3004", "Screen 4/3005", "-",
          "All Screens (Virtual Desktop)/3003 [x]"}},
        {"build 550, not reported", false, 0, 550, 0,
         {"Screen 1 (Primary)/3001 [x]", "Screen 2/3002", "-", "All Screens (Virtual Desktop)/3003"}},
        {"build 551, not reported", false, 0, 551, 3,
         {"Screen 1 (Primary)/3001", "Screen 2/3002", "Screen 3/3004", "Screen 4/3005 [x]", "-",
          "All Screens (Virtual Desktop)/3003"}},
        {"chosen screen gone", true, 1, 560, -2,
         {"Screen 1 (Primary)/3001", "-", "All Screens (Virtual Desktop)/3003",
          "Display unavailable \xE2\x80\x94 choose a screen/0 (off)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActiveSession active;
        active.session().hostReportsScreens.store(c.reports);
        active.session().screenCount.store(c.count);
        active.session().hostBuild.store(c.build);
        active.session().selectedScreen.store(c.selected);
        const std::unique_ptr<Menu> menu = active.commands().BuildSessionMenu();
        EXPECT_EQ(Items(Submenu(*menu, "Screens")), c.items);
    }
}

TEST(SessionMenuTest, ViewItemsCheckTheCanvasScaling) {
    ActiveSession active;
    // Set before the menu is built, since the check mark is taken from the canvas at that point.
    active.canvas().SetScalingMode(ScalingMode::Stretch);
    const std::unique_ptr<Menu> menu = active.commands().BuildSessionMenu();
    EXPECT_EQ(Items(Submenu(*menu, "View")),
              (std::vector<std::string>{"1:1 Pixel to Pixel (Original)/4101", "Fit to Window (Aspect Ratio)/4102",
                                        "Stretch to Fill Window/4103 [x]"}));
}

TEST(SessionMenuTest, ActionsReflectTheSessionAsItIsNow) {
    ActiveSession active;
    ViewerSession& session = active.session();
    // 3,725,400 ms is 1 hour, 2 minutes, 5 seconds and 400 ms. The extra 400 ms leaves about 600
    // ms for the menu to be built before the text would move on to 01:02:06.
    session.connectedAtMs.store(platform::SteadyNanoseconds() / 1'000'000 - 3'725'400);
    session.restartOffered.store(true);
    session.remoteAudioState.store(3);
    active.neighbours().muted = true;
    active.neighbours().chatAvailable = true;
    // The chat item is checked because the open chat belongs to this very session.
    active.host().SetChatOpenFor(session.id);
    const std::unique_ptr<Menu> menu = active.commands().BuildSessionMenu();
    Menu& actions = Submenu(*menu, "Actions");
    // The whole list is compared, closing separator included, so adding, moving or retitling an
    // action means changing this list too.
    EXPECT_EQ(Items(actions), (std::vector<std::string>{
                                  "Connected 01:02:05/0 (off)",
                                  "-",
                                  "Record remote screen (MP4)/2021 (off)",  // the host shows no recording notice
                                  "Choose recordings folder\xE2\x80\xA6/2022",
                                  "Open recordings folder/2023",
                                  "Ask about recording when I connect/2024",
                                  "-",
                                  "Files/2011 (off)",
                                  "Camera/2020 (off)",
                                  "Chat/2018 [x]",
                                  "-",
                                  "Refresh Stream / Resync/2019",
                                  "Reconnect/2017",
                                  "Restart remote PC\xE2\x80\xA6/2016",
                                  "-",
                                  "Open Task Manager (Ctrl+Shift+Esc)/2001",
                                  "Quick Link Menu (Win+X)/2003",
                                  "-",
                                  "Paste Clipboard to Remote/2005",
                                  "Direct Type Text to Remote (Unicode Stream)/2006",
                                  "-",
                                  "Toggle Privacy Mode (Black Screen)/2008",
                                  "Request Elevation (Admin Rights)/2009",
                                  "-",
                                  "Unmute Remote Sound/2010 [x]",
                                  "Remote computer sound unavailable/0 (off)",
                                  "-",
                              }));
    // Compared with the shared text function rather than a literal, so the test checks that audio
    // state 3 reaches the tip, not how the tip is worded.
    EXPECT_EQ(actions.ItemWithTag(kCommandSound)->ToolTip(), SoundToolTip(3));
    EXPECT_EQ(actions.ItemWithTag(kCommandRecording)->ToolTip(),
              "Records the remote picture without audio. The remote user sees a recording notice.");
}

TEST(SessionMenuTest, RecordingItemFollowsTheRecorder) {
    ActiveSession active;
    active.session().recordingSupported.store(true);
    ASSERT_TRUE(active.preferences().SetBool(kAskRecordingKey, true));
    // Builds a new menu on each call so that every check sees the current recorder and session
    // state. The strings are copied out before the menu is destroyed.
    const auto item = [&]() {
        const std::unique_ptr<Menu> menu = active.commands().BuildSessionMenu();
        Menu& actions = Submenu(*menu, "Actions");
        // connectedAtMs is not set here, so there is no connected line and the recording item
        // comes first, with the question about recording at index 3. With that line in front, both
        // positions would shift.
        return Items(actions)[0] + " | " + Items(actions)[3];
    };
    EXPECT_EQ(item(), "Record remote screen (MP4)/2021 | Ask about recording when I connect/2024 [x]");
    auto recorder = std::make_shared<macrecording::Recorder>();
    ASSERT_TRUE(recorder->Start(active.folder().string(), "menu"));
    active.session().recordingSlot.store(recorder);
    // The title changes while the tag stays 2021, so the same command both starts and stops a
    // recording.
    EXPECT_EQ(item(), "Stop recording/2021 | Ask about recording when I connect/2024 [x]");
    recorder->Stop();  // no picture came: finished at once
    // Waits at most 200 times 5 ms, about one second, and leaves the loop as soon as the recorder
    // is no longer finishing.
    for (int i = 0; i < 200 && recorder->Get().finishing; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The stopped recorder is still in the slot, so the title has to follow its state and not
    // merely its presence.
    EXPECT_EQ(item(), "Record remote screen (MP4)/2021 | Ask about recording when I connect/2024 [x]");
    active.session().CloseSocket();
    // A closed socket disables recording, but the question about recording is a stored preference
    // and stays available.
    EXPECT_EQ(item(), "Record remote screen (MP4)/2021 (off) | Ask about recording when I connect/2024 [x]");
}

TEST(SessionMenuTest, WithoutASessionTheMenuOffersTwoScreensAndNothingThatNeedsOne) {
    ActiveSession active;
    active.host().ShowTab(0);
    const std::unique_ptr<Menu> menu = active.commands().BuildSessionMenu();
    // With no session to ask, two screens are listed and none is checked.
    EXPECT_EQ(Items(Submenu(*menu, "Screens")),
              (std::vector<std::string>{"Screen 1 (Primary)/3001", "Screen 2/3002", "-",
                                        "All Screens (Virtual Desktop)/3003"}));
    Menu& actions = Submenu(*menu, "Actions");
    EXPECT_EQ(Items(actions)[0], "Record remote screen (MP4)/2021 (off)");
    EXPECT_FALSE(actions.ItemWithTag(kCommandReconnect)->IsEnabled());
    EXPECT_EQ(actions.ItemWithTag(kCommandSound)->ToolTip(), "Mute Remote Sound");  // no tip of its own
}

TEST(SessionMenuTest, ChoosingAnItemRunsItsCommand) {
    ActiveSession active;
    const std::unique_ptr<Menu> menu = active.commands().BuildSessionMenu();
    // Performing the item must have the same effect as running its command directly: one action
    // record with wParam 1.
    Submenu(*menu, "Actions").ItemWithTag(kCommandTaskManager)->Perform();
    const auto sent = active.link().Next();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->Packet().message, stream::kMessageActionCommand);
    EXPECT_EQ(sent->Packet().wParam, 1u);
}

TEST(SessionMenuTest, ConnectedTimeIsHoursMinutesAndSeconds) {
    // 3725 is 1 × 3600 + 2 × 60 + 5. Negative times are shown as zero, and hours do not wrap at a
    // day: 360000 / 3600 gives 100.
    EXPECT_EQ(ConnectedTimeText(3725), "Connected 01:02:05");
    EXPECT_EQ(ConnectedTimeText(0), "Connected 00:00:00");
    EXPECT_EQ(ConnectedTimeText(-4), "Connected 00:00:00");
    EXPECT_EQ(ConnectedTimeText(360000), "Connected 100:00:00");
}

TEST(SessionMenuTest, CaptureQualityMovesTheCheckMark) {
    ActiveSession active;
    Menu menu;
    // This reference is used again after the second item is added, so items must keep their
    // address while the menu grows.
    MenuItem& balanced = menu.AddItem("Balanced");
    MenuItem& detail = menu.AddItem("Native detail");
    detail.SetTag(1);
    balanced.SetState(MenuItemState::On);
    std::vector<bool> applied;
    // Choosing the detail item passes true and choosing the balanced one passes false. The check
    // mark starts on balanced, moves to detail and comes back, so the final states also show that
    // the old mark is cleared.
    ChooseCaptureQuality(menu, detail, [&](bool native) { applied.push_back(native); });
    ChooseCaptureQuality(menu, balanced, [&](bool native) { applied.push_back(native); });
    EXPECT_EQ(applied, (std::vector<bool>{true, false}));
    EXPECT_EQ(balanced.State(), MenuItemState::On);
    EXPECT_EQ(detail.State(), MenuItemState::Off);
}

}  // namespace
}  // namespace vorlyn::viewer
