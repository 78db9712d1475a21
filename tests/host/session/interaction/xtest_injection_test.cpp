// Remote input injected into a private Xvfb through XTest, as a client on that server receives it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/capture/source/x11_display_entries.h"
#include "host/session/clipboard/clipboard_sync.h"
#include "host/session/interaction/typed_text.h"
#include "platform/testing/memory_clipboard.h"
#include "platform/x11/x11_displays.h"
#include "platform/x11/xtest_input_injector.h"
#include "tests/host/session/interaction/interaction_fixture.h"
#include "tests/support/x11_test_screen.h"
// After gtest: Xlib defines macros with common names.
#include "tests/host/session/interaction/x11_event_recorder.h"
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::RecordedXEvent;

// The two monitors of the fixture are each 640 wide, so together they fill this width, and the
// second one starts at root x 640.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Runs one virtual X screen split into two monitors. Packets pushed into the loop go through the
// injection object to the XTest injector, and a separate recorder notes the events a client of
// that server receives. Tests call StartLoop themselves, which leaves room to change the server
// first, as the German layout test does.
class XTestInjectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string skipReason;
        // A null screen carries its reason in skipReason. A skip or fatal failure here keeps the
        // test body from running, but TearDown still runs, with some members possibly null.
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(kWidth, kHeight), 560, skipReason);
        if (!screen_) GTEST_SKIP() << skipReason;
        left_ = screen_->AddMonitor("LEFT", 0, 0, 640, kHeight, true);
        right_ = screen_->AddMonitor("RIGHT", 640, 0, 640, kHeight);
        injector_ = platform::OpenXTestInputInjector();
        if (!injector_->Trusted()) GTEST_SKIP() << "the Xvfb offers no XTest";
        injection_ = std::make_unique<InputInjection>(*injector_);
        // The recorder opens before a test can push input, so the first press is not missed.
        recorder_ = std::make_unique<test::X11EventRecorder>(screen_->name());
        ASSERT_TRUE(recorder_->Open());
        // Capture starts on the right monitor because its origin is not 0: a mapping that forgot
        // the monitor's offset would land 640 pixels too far left.
        ShowOnly(right_);
    }

    void TearDown() override {
        // The loop uses the injection object, which in turn uses the injector, so they go in that
        // order. The screen is left to the destructor, so the server outlives its clients.
        // Resetting a member that SetUp never filled does nothing.
        loop_.reset();
        recorder_.reset();
        injection_.reset();
        injector_.reset();
    }

    // Capture shows one monitor, as the display source plans it.
    void ShowOnly(std::uint32_t monitor) {
        // Lists the server's monitors afresh and publishes the matching one as the only display.
        // The fatal checks return from this helper alone; a test body that calls it carries on
        // after a failure.
        const std::optional<platform::X11DisplayList> list = platform::ListDisplays();
        ASSERT_TRUE(list.has_value());
        const macdisplay::X11DisplayEntries entries = macdisplay::ToDisplayEntries(*list);
        for (const macdisplay::Display& display : macdisplay::ActiveDisplays(entries.entries, entries.mainDisplay)) {
            if (display.id == monitor) {
                test::PublishDisplays({display});
                return;
            }
        }
        FAIL() << "monitor " << monitor << " is not listed";
    }

    void StartLoop() { loop_ = std::make_unique<test::RunningLoop>(*injection_); }
    // The default source, 1, is the one the connection-ended command names in the held-input test.
    void Push(const stream::InputPacket& packet, std::uint64_t source = 1) { loop_->Push(test::Input(packet, source)); }
    // Takes a virtual-key code, not an X keycode or keysym; finding the matching key is part of
    // what is tested.
    void Key(std::uint16_t vk, bool down) {
        Push(test::Packet(down ? stream::kMessageKeyDown : stream::kMessageKeyUp, vk));
    }

    // A time-out is not reported here: the caller gets whatever has arrived, so it must check the
    // size or contents itself. The count covers earlier events as well, so a second click in the
    // same test waits for 2 presses, not 1.
    std::vector<RecordedXEvent> WaitFor(int type, std::size_t count) {
        test::WaitUntil([&] { return recorder_->OfType(type).size() >= count; });
        return recorder_->OfType(type);
    }

    // Keys and buttons the server has down.
    bool AnythingHeld() {
        // The server answers with 256 bits, one per keycode, so 32 bytes hold the whole keyboard
        // and a nonzero byte means some key is down.
        char keys[32] = {};
        XQueryKeymap(screen_->connection(), keys);
        Window root = 0;
        Window child = 0;
        int rx = 0;
        int ry = 0;
        int wx = 0;
        int wy = 0;
        unsigned int mask = 0;
        // Only the mask matters here; the windows and coordinates are required outputs of the
        // call.
        XQueryPointer(screen_->connection(), screen_->root(), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return std::any_of(std::begin(keys), std::end(keys), [](char c) { return c != 0; }) ||
               (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
    }

    // Declared first, so it is destroyed last, after the objects that talk to its server.
    std::unique_ptr<test::X11TestScreen> screen_;
    std::uint32_t left_ = 0;
    std::uint32_t right_ = 0;
    std::unique_ptr<platform::InputInjector> injector_;
    std::unique_ptr<InputInjection> injection_;
    std::unique_ptr<test::X11EventRecorder> recorder_;
    std::unique_ptr<test::RunningLoop> loop_;
};

TEST_F(XTestInjectionTest, AClickLandsOnTheMappedPixelOfTheCapturedMonitor) {
    StartLoop();
    Push(test::Mouse(stream::kMessageLeftButtonDown, 0.5, 0.25));
    Push(test::Mouse(stream::kMessageLeftButtonUp, 0.5, 0.25));
    // The release follows the press, so once it is recorded the press can be read without another
    // wait.
    const std::vector<RecordedXEvent> releases = WaitFor(ButtonRelease, 1);
    const std::vector<RecordedXEvent> presses = recorder_->OfType(ButtonPress);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].button, 1u);
    const stream::PointerPosition at = stream::PointerFromFractions(0.5, 0.25);
    // Half of the 640 pixel width past the origin is about root x 960, and a quarter of the height
    // is about y 180.
    EXPECT_EQ(presses[0].x, stream::MapPointerCoordinate(640, 640, at.x)) << "the right monitor starts at root x 640";
    EXPECT_EQ(presses[0].y, stream::MapPointerCoordinate(0, kHeight, at.y));

    // The left monitor at the root's origin.
    ShowOnly(left_);
    Push(test::Mouse(stream::kMessageRightButtonDown, 0.75, 0.5));
    Push(test::Mouse(stream::kMessageRightButtonUp, 0.75, 0.5));
    // The earlier left click is still recorded, so this right click is the second press, at index
    // 1. X numbers the right button 3.
    const std::vector<RecordedXEvent> all = WaitFor(ButtonPress, 2);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].button, 3u);
    const stream::PointerPosition left = stream::PointerFromFractions(0.75, 0.5);
    EXPECT_EQ(all[1].x, stream::MapPointerCoordinate(0, 640, left.x));
    EXPECT_EQ(all[1].y, stream::MapPointerCoordinate(0, kHeight, left.y));
}

TEST_F(XTestInjectionTest, DoubleAndTripleClicksArriveAsQuickClicksInOnePlace) {
    StartLoop();
    // Neither double-click message is followed by a button-up, yet three presses and three
    // releases are expected: two full clicks from these messages and one from the down and up
    // pair.
    Push(test::Mouse(stream::kMessageLeftButtonDoubleClick, 0.2, 0.2));
    Push(test::Mouse(stream::kMessageLeftButtonDoubleClick, 0.2, 0.2));
    Push(test::Mouse(stream::kMessageLeftButtonDown, 0.2, 0.2));
    Push(test::Mouse(stream::kMessageLeftButtonUp, 0.2, 0.2));
    const std::vector<RecordedXEvent> releases = WaitFor(ButtonRelease, 3);
    const std::vector<RecordedXEvent> presses = recorder_->OfType(ButtonPress);
    ASSERT_EQ(presses.size(), 3u);
    ASSERT_EQ(releases.size(), 3u);
    for (const RecordedXEvent& press : presses) {
        EXPECT_EQ(press.x, presses[0].x);
        EXPECT_EQ(press.y, presses[0].y);
    }
    EXPECT_EQ(injection_->State().clickCount, 3) << "a triple click";
}

TEST_F(XTestInjectionTest, ADragIsPressMotionRelease) {
    StartLoop();
    Push(test::Mouse(stream::kMessageLeftButtonDown, 0.1, 0.1));
    Push(test::Mouse(stream::kMessageMouseMove, 0.5, 0.5, stream::kButtonLeft));
    Push(test::Mouse(stream::kMessageMouseMove, 0.9, 0.9, stream::kButtonLeft));
    Push(test::Mouse(stream::kMessageLeftButtonUp, 0.9, 0.9));
    WaitFor(ButtonRelease, 1);
    std::vector<int> sequence;
    int draggedMotions = 0;
    for (const RecordedXEvent& event : recorder_->Events()) {
        if (event.type == MotionNotify && (event.state & Button1Mask) != 0) ++draggedMotions;
        // Runs of one event type collapse into a single entry, so press, motion, motion, release
        // becomes press, motion, release however many moves were merged.
        if (sequence.empty() || sequence.back() != event.type) sequence.push_back(event.type);
    }
    EXPECT_GE(draggedMotions, 1) << "back-to-back moves may merge into one";
    ASSERT_GE(sequence.size(), 3u);
    // Only the last three entries are compared, since bringing the pointer to the starting point
    // may add a motion before the press.
    EXPECT_EQ(std::vector<int>(sequence.end() - 3, sequence.end()), (std::vector<int>{ButtonPress, MotionNotify,
                                                                                      ButtonRelease}));
    const RecordedXEvent release = recorder_->OfType(ButtonRelease).back();
    const stream::PointerPosition end = stream::PointerFromFractions(0.9, 0.9);
    EXPECT_EQ(release.x, stream::MapPointerCoordinate(640, 640, end.x));
    EXPECT_EQ(release.y, stream::MapPointerCoordinate(0, kHeight, end.y));
}

TEST_F(XTestInjectionTest, WheelNotchesScrollThatManyLines) {
    StartLoop();
    Push(test::Mouse(stream::kMessageMouseWheel, 0.5, 0.5, stream::WheelParam(3)));
    Push(test::Mouse(stream::kMessageMouseWheel, 0.5, 0.5, stream::WheelParam(-2)));
    Push(test::Mouse(stream::kMessageMouseHorizontalWheel, 0.5, 0.5, stream::WheelParam(1)));
    const std::vector<RecordedXEvent> presses = WaitFor(ButtonPress, 6);
    std::vector<unsigned int> buttons;
    for (const RecordedXEvent& press : presses) buttons.push_back(press.button);
    // X reports scrolling as button presses: 4 is up, 5 is down and 7 is right. Notches of 3, -2
    // and 1 therefore give three, two and one presses, the 6 waited for.
    EXPECT_EQ(buttons, (std::vector<unsigned int>{4, 4, 4, 5, 5, 7}));
}

TEST_F(XTestInjectionTest, ModifierCombinationsArriveWithTheirModifiers) {
    StartLoop();
    struct Combination {
        std::vector<std::uint16_t> modifiers;
        std::uint16_t vk;
        unsigned int state;
        unsigned long keysym;
    };
    // The expected keysym is the unshifted one even with Shift held; Shift must show in the state
    // instead.
    const Combination combinations[] = {{{17, 16}, 65, ControlMask | ShiftMask, XK_a},
                                        {{18}, 88, Mod1Mask, XK_x},
                                        {{162}, 90, ControlMask, XK_z},
                                        {{}, 13, 0, XK_Return}};
    for (const Combination& combination : combinations) {
        for (std::uint16_t modifier : combination.modifiers) Key(modifier, true);
        Key(combination.vk, true);
        Key(combination.vk, false);
        // Modifiers are released in the reverse of the order they were pressed, after the main
        // key, so that key sees all of them.
        for (auto it = combination.modifiers.rbegin(); it != combination.modifiers.rend(); ++it) Key(*it, false);
    }
    // The four combinations use 2 + 1 + 1 + 0 modifiers plus one main key each, which makes 8
    // presses.
    const std::vector<RecordedXEvent> presses = WaitFor(KeyPress, 8);
    std::vector<RecordedXEvent> plain;
    for (const RecordedXEvent& press : presses) {
        // With modifier presses dropped, the remaining presses line up by index with the table.
        if (!IsModifierKey(press.keysym)) plain.push_back(press);
    }
    ASSERT_EQ(plain.size(), std::size(combinations));
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(plain[i].keysym, combinations[i].keysym) << i;
        EXPECT_EQ(plain[i].state & (ControlMask | ShiftMask | Mod1Mask), combinations[i].state) << i;
    }
    // Only presses were waited for above, so the last releases may still be on their way.
    test::WaitUntil([&] { return !AnythingHeld(); });
    EXPECT_FALSE(AnythingHeld());
}

std::vector<unsigned long> TypedCodePoints(const std::vector<RecordedXEvent>& presses) {
    std::vector<unsigned long> typed;
    for (const RecordedXEvent& press : presses) typed.push_back(test::KeysymCodePoint(press.keysym));
    return typed;
}

TEST_F(XTestInjectionTest, UnicodeCharactersAreTypedExactly) {
    StartLoop();
    const std::u16string text = u"\u00E9\u20AC\u65E5\u672C\U0001F600";
    // The five characters are six UTF-16 units, because U+1F600 is a surrogate pair sent as two
    // packets. It must still arrive as one key press.
    for (char16_t unit : text) Push(test::Packet(stream::kMessageChar, unit));
    const std::vector<unsigned long> expected = {0xE9, 0x20AC, 0x65E5, 0x672C, 0x1F600};
    EXPECT_EQ(TypedCodePoints(WaitFor(KeyPress, expected.size())), expected);

    // The clipboard typed by the remote action, in pieces, the same way.
    recorder_->Take();
    // The same five characters in UTF-8, taking 2 + 3 + 3 + 3 + 4 = 15 bytes.
    const std::string utf8 = "\xC3\xA9\xE2\x82\xAC\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80";
    platform::MemoryClipboard clipboard;
    platform::InstallSystemClipboard(&clipboard);
    ClipboardSync::Instance().ApplyRemoteClipboard(1, std::vector<std::uint8_t>(utf8.begin(), utf8.end()), 7);
    loop_->Push(test::Action(6));
    EXPECT_EQ(TypedCodePoints(WaitFor(KeyPress, expected.size())), expected);
    // The installed clipboard is a local object, so it is withdrawn before it goes out of scope.
    // The checks above are non-fatal, so this line is reached even when they fail.
    platform::InstallSystemClipboard(nullptr);
}

TEST_F(XTestInjectionTest, TheVirtualKeyForZTypesZOnAGermanLayout) {
    const std::optional<std::string> setxkbmap = test::FindOnPath("setxkbmap");
    if (!setxkbmap) GTEST_SKIP() << "setxkbmap is not installed";
    const std::string command = *setxkbmap + " -display " + screen_->name() + " -layout de";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const KeyCode usZ = 52;  // the bottom-left letter key, 'z' on a US layout and 'y' on a German one
    // Confirms on the server that the layout changed; otherwise the keycode comparison below would
    // prove nothing.
    ASSERT_EQ(XkbKeycodeToKeysym(screen_->connection(), usZ, 0, 0), static_cast<KeySym>(XK_y))
        << "the German layout did not take";

    StartLoop();
    Key(90, true);
    Key(90, false);
    Key(89, true);
    Key(89, false);
    const std::vector<RecordedXEvent> presses = WaitFor(KeyPress, 2);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].keysym, static_cast<unsigned long>(XK_z));
    // The key must be chosen by the letter it types, not by its US position: keycode 52 would type
    // y here.
    EXPECT_NE(presses[0].keycode, usZ);
    EXPECT_EQ(presses[1].keysym, static_cast<unsigned long>(XK_y));
}

TEST_F(XTestInjectionTest, HeldInputIsReleasedOnThePlanChangeAndWhenTheConnectionEnds) {
    StartLoop();
    Key(16, true);
    Key(65, true);
    Push(test::Mouse(stream::kMessageLeftButtonDown, 0.5, 0.5));
    // The first key alone makes AnythingHeld true, so the wait also asks for leftDown, which comes
    // from the last packet pushed.
    ASSERT_TRUE(test::WaitUntil([&] { return AnythingHeld() && injection_->State().leftDown; }));
    ShowOnly(left_);
    EXPECT_TRUE(test::WaitUntil([&] { return !AnythingHeld(); })) << "the plan changed";

    Key(17, true);
    Push(test::Mouse(stream::kMessageMiddleButtonDown, 0.5, 0.5));
    ASSERT_TRUE(test::WaitUntil([&] { return AnythingHeld() && injection_->State().middleDown; }));
    RemoteCommand ended;
    ended.kind = RemoteCommand::kConnectionEnded;
    // Matches the source under which Push sent the key and button now held.
    ended.source = 1;
    loop_->Push(std::move(ended));
    EXPECT_TRUE(test::WaitUntil([&] { return !AnythingHeld(); })) << "the connection ended";

    Key(18, true);
    ASSERT_TRUE(test::WaitUntil([&] { return AnythingHeld(); }));
    loop_.reset();
    // Checked without waiting: the releases must have reached the server by the time the loop's
    // destructor returns.
    EXPECT_FALSE(AnythingHeld()) << "the loop stopped";
}

TEST_F(XTestInjectionTest, InjectedEventsComeFromTheXTestDevices) {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(screen_->connection(), XIAllDevices, &count);
    ASSERT_NE(devices, nullptr);
    int injected = 0;
    int local = 0;
    for (int i = 0; i < count; ++i) {
        const bool xtest = std::string(devices[i].name).find("XTEST") != std::string::npos;
        // The query lists master devices too, and these count as local. Only slave devices named
        // XTEST may be recognised as injected.
        const bool slave = devices[i].use == XISlavePointer || devices[i].use == XISlaveKeyboard;
        EXPECT_EQ(injector_->IsInjectedSource(devices[i].deviceid), xtest && slave) << devices[i].name;
        (xtest && slave ? injected : local) += 1;
    }
    XIFreeDeviceInfo(devices);
    EXPECT_EQ(injected, 2) << "XTest's pointer and keyboard";
    // Makes sure the loop also met devices for which the injector had to answer no.
    EXPECT_GT(local, 0);
}

TEST(XTestInjectorTest, WithoutADisplayNothingIsTrusted) {
    // Opening fails without returning null: the caller gets an injector whose calls report
    // failure, which is why SetUp can ask Trusted without a null check.
    const std::unique_ptr<platform::InputInjector> injector = platform::OpenXTestInputInjector(":59999");
    EXPECT_FALSE(injector->Trusted());
    EXPECT_FALSE(injector->Key(XK_a, true));
    EXPECT_FALSE(injector->MovePointer({1, 1}));
    EXPECT_FALSE(injector->PointerLocation().has_value());
}

}  // namespace
}  // namespace vorlyn
