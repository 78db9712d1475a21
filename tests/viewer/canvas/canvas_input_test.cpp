/*
 * Feeds pointer, wheel and key events to CanvasInput and compares the packets it emits, in order,
 * with the expected Windows messages. CanvasInput keeps state between calls: the wheel remainder,
 * the keys and buttons held, and the last pointer position. The order of calls within a test
 * therefore matters, and a test interested only in later packets clears the recorded ones first.
 */
#include "viewer/canvas/canvas_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "viewer/canvas/key_positions.h"

namespace vorlyn::viewer {
namespace {

using stream::InputPacket;

class CanvasInputTest : public testing::Test {
protected:
    // Constructed before sent_ and destroyed after it, so the sink may run only between the two: a
    // packet sent from CanvasInput's constructor or destructor would touch a vector that is not
    // alive.
    CanvasInput input_{[this](const InputPacket& packet) { sent_.push_back(packet); }};
    std::vector<InputPacket> sent_;
};

constexpr stream::PointerPosition kAt{100, 200};
const std::uint64_t kAtParam = stream::PointerParam(kAt);

// Wheel movement becomes whole notches of 120, the remainder waiting for the next movement; vertical goes first.
TEST_F(CanvasInputTest, WheelSendsWholeNotchesAndKeepsTheRest) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> moves;  // (dx, dy)
        // Precise movement is counted in points, the other kind in notches: a precise 4 sends
        // nothing, while a plain 1 is a full notch.
        bool precise;
        std::vector<InputPacket> expected;
    };
    // One notch is 120 in the upper 16 bits of wParam: 120 << 16 = 0x780000.
    const Case cases[] = {
        {"three notches towards the user", {{0, -3}}, false,
         {{.message = 522, .wParam = stream::WheelParam(-3), .lParam = kAtParam}}},
        {"one notch away", {{0, 1}}, false, {{.message = 522, .wParam = 0x780000, .lParam = kAtParam}}},
        {"a precise 4 points is under a notch", {{0, 4}}, true, {}},
        {"precise points add up to a notch", {{0, 4}, {0, 4}, {0, 4}}, true,
         {{.message = 522, .wParam = 0x780000, .lParam = kAtParam}}},
        {"both axes: vertical first", {{2, 1}}, false,
         {{.message = 522, .wParam = 0x780000, .lParam = kAtParam},
          {.message = 526, .wParam = stream::WheelParam(2), .lParam = kAtParam}}},
        {"half notches make one", {{0, 0.5}, {0, 0.5}}, false,
         {{.message = 522, .wParam = 0x780000, .lParam = kAtParam}}},
    };
    for (const Case& c : cases) {
        // A new input for each case, because the remainder outlives a movement: the 4 points left
        // by the third case would otherwise count towards the fourth.
        CanvasInput input([this](const InputPacket& packet) { sent_.push_back(packet); });
        sent_.clear();
        for (const auto& [dx, dy] : c.moves) input.Wheel(dx, dy, c.precise, kAt);
        EXPECT_EQ(sent_, c.expected) << c.what;
    }
    // The signed delta survives the packing, -3 * 120 = -360, and the low word, where Windows puts
    // the button and modifier state, stays zero.
    EXPECT_EQ(stream::WheelDelta(stream::WheelParam(-3)), -360);
    EXPECT_EQ(stream::WheelParam(-3) & 0xFFFF, 0u);
}

TEST_F(CanvasInputTest, ButtonsSendTheirWindowsMessages) {
    input_.Button(PointerButton::Left, true, kAt);
    input_.Button(PointerButton::Left, false, kAt);
    input_.Button(PointerButton::Right, true, kAt);
    input_.Button(PointerButton::Right, false, kAt);
    input_.Button(PointerButton::Middle, true, kAt);
    input_.Button(PointerButton::Middle, false, kAt);
    input_.PointerMoved({7, 9});
    // A press carries its own button's mask in wParam (1 left, 2 right, 16 middle). Releases and
    // the final move expect the default wParam, since no button is down by then.
    const std::vector<InputPacket> expected = {
        {.message = 513, .wParam = 1, .lParam = kAtParam},  {.message = 514, .lParam = kAtParam},
        {.message = 516, .wParam = 2, .lParam = kAtParam},  {.message = 517, .lParam = kAtParam},
        {.message = 519, .wParam = 16, .lParam = kAtParam}, {.message = 520, .lParam = kAtParam},
        {.message = 512, .lParam = stream::PointerParam({7, 9})},
    };
    EXPECT_EQ(sent_, expected);
    EXPECT_FALSE(input_.Holding());
}

// A held key repeats as presses; the releases that X reports between the repeats are not sent.
TEST_F(CanvasInputTest, AutoRepeatSendsPressesAndOneRelease) {
    // The second argument is press or release, the third marks an auto-repeat. Both releases
    // marked as repeats are dropped and both repeated presses pass, so six calls give three
    // presses and one release.
    input_.Key('A', true, false);
    input_.Key('A', false, true);
    input_.Key('A', true, true);
    input_.Key('A', false, true);
    input_.Key('A', true, true);
    input_.Key('A', false, false);
    input_.Key(0, true, false);  // a key without a virtual key
    const std::vector<InputPacket> expected = {
        {.message = 256, .wParam = 'A'}, {.message = 256, .wParam = 'A'}, {.message = 256, .wParam = 'A'},
        {.message = 257, .wParam = 'A'}};
    EXPECT_EQ(sent_, expected);
}

// Losing the keyboard lets go of every key and button still held, at the last pointer position, once.
TEST_F(CanvasInputTest, ReleaseAllLetsGoOfEverythingHeld) {
    input_.Key(kVkShift, true, false);
    input_.Key(kVkControl, true, false);
    input_.Key('C', true, false);
    input_.Key('C', false, false);
    input_.Button(PointerButton::Left, true, kAt);
    // Moves away from where the button went down, so that the release below proves the last
    // position is used and not that of the press.
    input_.PointerMoved({300, 400});
    ASSERT_TRUE(input_.Holding());
    sent_.clear();
    input_.ReleaseAll();
    // C is absent because it was already released. Keys come before buttons, and in ascending
    // virtual key order rather than press order, as the focus loss test of the canvas views shows
    // with 16, 'S', 91.
    const std::vector<InputPacket> expected = {
        {.message = 257, .wParam = kVkShift}, {.message = 257, .wParam = kVkControl},
        {.message = 514, .lParam = stream::PointerParam({300, 400})}};
    EXPECT_EQ(sent_, expected);
    EXPECT_FALSE(input_.Holding());
    sent_.clear();
    input_.ReleaseAll();
    EXPECT_TRUE(sent_.empty());
}

// A Mac host takes Command where others take Control: Ctrl and Super change places and keys carry the native flag.
TEST_F(CanvasInputTest, MacHostSwapsControlAndCommand) {
    input_.SetHostIsMac(true);
    // The release of Control has to be swapped just like its press, or the host would be left
    // holding Command. C keeps its code and gains only the flag, and Super, pressed last, arrives
    // as Control.
    input_.Key(kVkControl, true, false);
    input_.Key('C', true, false);
    input_.Key('C', false, false);
    input_.Key(kVkControl, false, false);
    input_.Key(kVkLeftWindows, true, false);
    const std::vector<InputPacket> expected = {
        {.message = 256, .wParam = kVkLeftWindows, .extra2 = stream::kNativeKeyFlag},
        {.message = 256, .wParam = 'C', .extra2 = stream::kNativeKeyFlag},
        {.message = 257, .wParam = 'C', .extra2 = stream::kNativeKeyFlag},
        {.message = 257, .wParam = kVkLeftWindows, .extra2 = stream::kNativeKeyFlag},
        {.message = 256, .wParam = kVkControl, .extra2 = stream::kNativeKeyFlag}};
    EXPECT_EQ(sent_, expected);
}

}  // namespace
}  // namespace vorlyn::viewer
