/*
 * Sends viewer input packets through an InputInjection into a recording injector, then compares
 * the recorded events, the held state and the shared counters with what each packet should cause.
 * The number after each packet names the source that sent it, and held keys and buttons are
 * released by that source. Take hands over the recorded events and empties the recording, so a
 * test calls it between steps to look only at what the last step did. The fixture fixes the
 * display layout and the root offset, which makes expected positions plain arithmetic.
 */
#include "host/session/interaction/input_injection.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/process/host_globals.h"
#include "host/session/interaction/key_table.h"
#include "platform/testing/recording_input_injector.h"
#include "tests/host/session/interaction/interaction_fixture.h"

namespace vorlyn {
namespace {

using platform::InjectedEvent;
using platform::PointerButton;
using platform::RootPoint;
using Kind = InjectedEvent::Kind;
using namespace std::chrono_literals;

std::vector<Kind> Kinds(const std::vector<InjectedEvent>& events) {
    std::vector<Kind> kinds;
    for (const InjectedEvent& event : events) kinds.push_back(event.kind);
    return kinds;
}

// Moves are left out, so only presses and releases appear in the list. One full click gives two
// equal entries, such as 1, 1.
std::vector<int> ClickCounts(const std::vector<InjectedEvent>& events) {
    std::vector<int> counts;
    for (const InjectedEvent& event : events) {
        if (event.kind == Kind::kButton) counts.push_back(event.clickCount);
    }
    return counts;
}

// One display 1440 x 900 points at the global origin, whose top left is root pixel (100, 50).
class InputInjectionTest : public ::testing::Test {
protected:
    // Runs before each test, so the two-display layout that one test publishes is replaced before
    // the next begins.
    void SetUp() override { test::PublishDisplays({{.id = 1, .bounds = {0, 0, 1440, 900}}}); }

    // Must stay declared before injection_, whose constructor takes it: members are built in
    // declaration order and destroyed in reverse.
    platform::RecordingInputInjector injector_;
    InputInjection injection_{injector_, [] { return macdisplay::Point{100, 50}; }};
};

TEST_F(InputInjectionTest, KeysFollowTheTableAndLowerCaseLettersFallBack) {
    injection_.InjectMacInput(test::Packet(stream::kMessageKeyDown, 108), 1);  // not in the table: 'L'
    injection_.InjectMacInput(test::Packet(stream::kMessageKeyUp, 108), 1);
    injection_.InjectMacInput(test::Packet(stream::kMessageKeyDown, 7), 1);  // nowhere: dropped
    injection_.InjectMacInput(test::Packet(stream::kMessageSystemKeyDown, 115), 1);
    const std::vector<InjectedEvent> events = injector_.Take();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].keysym, static_cast<std::uint32_t>(XK_l));
    EXPECT_TRUE(events[0].down);
    EXPECT_FALSE(events[1].down);
    EXPECT_EQ(events[2].keysym, static_cast<std::uint32_t>(XK_F4));
    // The L press was matched by its release and the dropped packet left nothing behind, so only
    // F4, which got no release, is still held.
    EXPECT_EQ(injection_.State().heldKeys, (std::set<std::uint32_t>{XK_F4}));
}

TEST_F(InputInjectionTest, ModifierFlagsFollowTheirKeysAndCapsLockToggles) {
    injection_.InjectMacInput(test::Packet(stream::kMessageKeyDown, 161), 1);  // right Shift
    injection_.InjectMacInput(test::Packet(stream::kMessageKeyDown, 17), 1);
    EXPECT_EQ(injection_.State().flags, kFlagShift | kFlagControl);
    injection_.InjectMacInput(test::Packet(stream::kMessageKeyUp, 161), 1);
    injection_.InjectMacInput(test::Packet(stream::kMessageKeyUp, 17), 1);
    EXPECT_EQ(injection_.State().flags, 0u);

    // Down, up, down on virtual key 20 (Caps Lock): the first press sets the flag, the release
    // leaves it alone and the second press clears it.
    for (std::uint32_t message : {stream::kMessageKeyDown, stream::kMessageKeyUp, stream::kMessageKeyDown}) {
        injection_.InjectMacInput(test::Packet(message, 20), 1);
    }
    EXPECT_EQ(injection_.State().flags, 0u) << "two presses toggle twice";
    injection_.InjectMacInput(test::Packet(stream::kMessageKeyUp, 20), 1);
    // The third press after an even number of toggles, so the flag ends up set.
    injection_.InjectMacInput(test::Packet(stream::kMessageKeyDown, 20), 1);
    EXPECT_EQ(injection_.State().flags, kFlagCapsLock);
}

TEST_F(InputInjectionTest, PointsMapOntoTheCanvasAndTheRootWindow) {
    // Coordinates are 16-bit fractions of the canvas: 65535 * 1440 / 65536 is 1439.98, which must
    // end as 1439, and 32768 is exactly half, giving (720, 450).
    injection_.InjectMacInput(test::Packet(stream::kMessageMouseMove, 0, stream::PointerParam({65535, 0})), 1);
    injection_.InjectMacInput(test::Packet(stream::kMessageMouseMove, 0, stream::PointerParam({32768, 32768})), 1);
    const std::vector<InjectedEvent> events = injector_.Take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at, (RootPoint{100 + 1439, 50})) << "the last point of the canvas, not past it";
    EXPECT_EQ(events[1].at, (RootPoint{100 + 720, 50 + 450}));
    // The shared cursor position leaves out the root offset: 720 here, against 820 in the event.
    EXPECT_EQ(g_remoteCursorMonX.load(), 720);
    EXPECT_EQ(g_remoteCursorMonY.load(), 450);
}

TEST_F(InputInjectionTest, PointsInAGapBetweenDisplaysAreDropped) {
    // Together the displays span 200 x 200, so (0.25, 0.75) is point (50, 150): below the first
    // display, which ends at y 100, and left of the second, which starts at x 100.
    test::PublishDisplays({{.id = 1, .bounds = {0, 0, 100, 100}}, {.id = 2, .bounds = {100, 0, 100, 200}}});
    injection_.InjectMacInput(test::Mouse(stream::kMessageLeftButtonDown, 0.25, 0.75), 1);
    EXPECT_TRUE(injector_.Take().empty());
    // A dropped press must not be remembered as held, since nothing was pressed that a later
    // release could undo.
    EXPECT_FALSE(injection_.State().leftDown);
}

TEST_F(InputInjectionTest, SmallPlainMovesAreSkippedButDragsAreNot) {
    const auto at = [](std::uint16_t x) { return stream::PointerParam({x, 1000}); };
    const std::uint16_t onePoint = 46;  // 1440 * 46 / 65536 is about 1 point
    injection_.InjectMacInput(test::Packet(stream::kMessageMouseMove, 0, at(1000)), 1);
    injection_.InjectMacInput(test::Packet(stream::kMessageMouseMove, 0, at(1000 + onePoint)), 1);
    EXPECT_EQ(injector_.Take().size(), 1u);
    // 1138 lands near point 25 and the first move near 22. The skipped move in between must not
    // become the new reference.
    injection_.InjectMacInput(test::Packet(stream::kMessageMouseMove, 0, at(1000 + 3 * onePoint)), 1);
    EXPECT_EQ(injector_.Take().size(), 1u) << "3 points away";

    injection_.InjectMacInput(test::Packet(stream::kMessageLeftButtonDown, 1, at(2000)), 1);
    // The same one-point step that was skipped above has to get through while the button is down.
    injection_.InjectMacInput(test::Packet(stream::kMessageMouseMove, 1, at(2000 + onePoint)), 1);
    injection_.InjectMacInput(test::Packet(stream::kMessageLeftButtonUp, 0, at(2000 + onePoint)), 1);
    EXPECT_EQ(Kinds(injector_.Take()), (std::vector<Kind>{Kind::kButton, Kind::kMove, Kind::kButton}));
}

TEST_F(InputInjectionTest, ClicksAtOnePlaceCountUpToThree) {
    const stream::InputPacket doubleClick = test::Mouse(stream::kMessageLeftButtonDoubleClick, 0.5, 0.5);
    injection_.InjectMacInput(doubleClick, 1);
    injection_.InjectMacInput(doubleClick, 1);
    // Two packets give four button events, a press and a release for each. The first double-click
    // packet starts its run at 1, not at 2.
    EXPECT_EQ(ClickCounts(injector_.Take()), (std::vector<int>{1, 1, 2, 2}));

    injection_.InjectMacInput(test::Mouse(stream::kMessageLeftButtonDown, 0.1, 0.1), 1);  // elsewhere: a new run
    injection_.InjectMacInput(test::Mouse(stream::kMessageLeftButtonUp, 0.1, 0.1), 1);
    for (int i = 0; i < 3; ++i) {
        injection_.InjectMacInput(test::Mouse(stream::kMessageRightButtonDown, 0.1, 0.1), 1);
        injection_.InjectMacInput(test::Mouse(stream::kMessageRightButtonUp, 0.1, 0.1), 1);
    }
    // The run continues across buttons at one place: the left click counts 1, the right clicks 2,
    // 3 and 3 again, because the count stops at three.
    EXPECT_EQ(ClickCounts(injector_.Take()), (std::vector<int>{1, 1, 2, 2, 3, 3, 3, 3}));

    injector_.SetDoubleClickInterval(0.001);
    // The pause has to outlast the interval just set, so that time alone, at an unchanged
    // position, ends the run.
    std::this_thread::sleep_for(5ms);
    injection_.InjectMacInput(test::Mouse(stream::kMessageMiddleButtonDown, 0.1, 0.1), 1);
    EXPECT_EQ(ClickCounts(injector_.Take()), (std::vector<int>{1})) << "too late for the run";
}

TEST_F(InputInjectionTest, WheelDeltasBecomeLines) {
    struct Case {
        std::uint32_t message;
        int delta;
        int vertical;
        int horizontal;
    };
    // One line per 120 units, cut toward zero, so -359 gives -2. Anything smaller than one line
    // still scrolls by one in its own direction, as 60 and -60 show.
    for (const Case& c : {Case{stream::kMessageMouseWheel, 60, 1, 0}, Case{stream::kMessageMouseWheel, -60, -1, 0},
                          Case{stream::kMessageMouseWheel, 240, 2, 0}, Case{stream::kMessageMouseWheel, -359, -2, 0},
                          Case{stream::kMessageMouseHorizontalWheel, 120, 0, 1}}) {
        // The delta travels as a signed 16-bit value in the upper half of the low 32 bits.
        // Narrowing first keeps -60 as 0xFFC4; widening it directly would fill all the higher bits
        // with ones.
        const auto wParam = static_cast<std::uint64_t>(static_cast<std::uint16_t>(c.delta)) << 16;
        injection_.InjectMacInput(test::Mouse(c.message, 0.5, 0.5, wParam), 1);
        const std::vector<InjectedEvent> events = injector_.Take();
        ASSERT_EQ(events.size(), 1u) << c.delta;
        EXPECT_EQ(events[0].vertical, c.vertical) << c.delta;
        EXPECT_EQ(events[0].horizontal, c.horizontal) << c.delta;
    }
    injection_.InjectMacInput(test::Mouse(stream::kMessageMouseWheel, 0.5, 0.5, 0), 1);
    EXPECT_TRUE(injector_.Take().empty()) << "a zero delta scrolls nothing";
}

TEST_F(InputInjectionTest, TypedSurrogateHalvesBecomeOneCharacter) {
    const std::u16string emoji = u"\U0001F600";
    injection_.InjectMacInput(test::Packet(stream::kMessageChar, emoji[0]), 1);
    injection_.InjectMacInput(test::Packet(stream::kMessageChar, emoji[1]), 1);
    // The pair before it is already complete, so this half has no partner. It must neither produce
    // text nor attach itself to the next character.
    injection_.InjectMacInput(test::Packet(stream::kMessageChar, emoji[1]), 1);  // a lone second half
    injection_.InjectMacInput(test::Packet(stream::kMessageChar, u'\u00E9'), 1);
    const std::vector<InjectedEvent> events = injector_.Take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, emoji);
    EXPECT_EQ(events[1].text, u"\u00E9");
}

TEST_F(InputInjectionTest, ReleaseAllLetsGoOfKeysInOrderAndButtonsAtThePointer) {
    injection_.InjectMacInput(test::Packet(stream::kMessageKeyDown, 65), 7);
    injection_.InjectMacInput(test::Packet(stream::kMessageKeyDown, 16), 7);
    injection_.InjectMacInput(test::Mouse(stream::kMessageRightButtonDown, 0.5, 0.5), 7);
    injector_.MovePointer({3, 4});  // the local user moved the pointer since
    // Discards the presses, so that the checks below see releases only.
    injector_.Take();

    injection_.ReleaseHeldBy(8);
    EXPECT_TRUE(injector_.Take().empty()) << "source 8 holds nothing";
    injection_.ReleaseHeldBy(7);
    const std::vector<InjectedEvent> events = injector_.Take();
    ASSERT_EQ(events.size(), 3u);
    // The letter was pressed first and also has the smaller keysym, 0x61 against 0xffe1, so it
    // comes first by either order.
    EXPECT_EQ(events[0].keysym, static_cast<std::uint32_t>(XK_a));
    EXPECT_EQ(events[1].keysym, static_cast<std::uint32_t>(XK_Shift_L));
    EXPECT_FALSE(events[0].down || events[1].down);
    EXPECT_EQ(events[2].button, PointerButton::kRight);
    EXPECT_FALSE(events[2].down);
    // The press went to (820, 500). Releasing there would pull the pointer away from where the
    // local user put it.
    EXPECT_EQ(events[2].at, (RootPoint{3, 4}));
    const InputState state = injection_.State();
    EXPECT_FALSE(state.HoldsAnything());
    EXPECT_EQ(state.flags, 0u);
    EXPECT_FALSE(state.hasLastMove);
}

TEST_F(InputInjectionTest, ChordsPressOnlyTheModifiersNotHeldAlready) {
    injection_.InjectMacInput(test::Packet(stream::kMessageKeyDown, 17), 1);
    injector_.Take();
    injection_.PressChord(XK_Escape, kFlagControl | kFlagOption);
    const std::vector<InjectedEvent> events = injector_.Take();
    std::vector<std::pair<std::uint32_t, bool>> keys;
    for (const InjectedEvent& event : events) keys.emplace_back(event.keysym, event.down);
    // Control is already down, so only Alt is pressed around Escape and let go after it. Releasing
    // Control as well would take away a key that source 1 still holds.
    EXPECT_EQ(keys, (std::vector<std::pair<std::uint32_t, bool>>{
                        {XK_Alt_L, true}, {XK_Escape, true}, {XK_Escape, false}, {XK_Alt_L, false}}));
    EXPECT_EQ(injection_.State().flags, kFlagControl);
}

TEST_F(InputInjectionTest, WithoutSyntheticInputEveryPacketCountsAsBlocked) {
    injector_.SetTrusted(false);
    injection_.ReadTrust();
    // The counters are global and other tests add to them, so the checks compare against values
    // read beforehand.
    const std::uint64_t blocked = g_eventsBlocked.load();
    const std::uint64_t posted = g_eventsPosted.load();
    injection_.InjectMacInput(test::Packet(stream::kMessageKeyDown, 65), 1);
    injection_.InjectMacInput(test::Mouse(stream::kMessageLeftButtonDown, 0.5, 0.5), 1);
    EXPECT_EQ(g_eventsBlocked.load() - blocked, 2u);
    EXPECT_EQ(g_eventsPosted.load(), posted);
    EXPECT_TRUE(injector_.Events().empty());
}

TEST(KeyTableTest, ReverseLookupPrefersTheSmallestVirtualKey) {
    EXPECT_EQ(MacKeyCodeToVk(56), 16);
    EXPECT_EQ(MacKeyCodeToVk(59), 17);
    EXPECT_EQ(MacKeyCodeToVk(58), 18);
    EXPECT_EQ(MacKeyCodeToVk(6), 90);
    EXPECT_EQ(MacKeyCodeToVk(200), 0);
    // A 16-bit index is needed, as an 8-bit one would wrap before 256 and the loop would never
    // end. Several virtual keys may share a key code, so the way back need not give the same vk,
    // only something other than 0, which means not found.
    for (std::uint16_t vk = 0; vk < 256; ++vk) {
        const std::optional<KeyEntry> entry = VkToKeyCode(vk);
        if (entry) {
            EXPECT_NE(MacKeyCodeToVk(entry->macKeyCode), 0) << vk;
        }
    }
}

}  // namespace
}  // namespace vorlyn
