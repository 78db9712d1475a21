// The host chat window's first opening, in a process of its own: a viewer's message with the window never shown
// makes it in the bottom-right corner of the screen, on every desktop, without taking the focus from the window
// that has it.
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/screens.h"
#include "platform/ui/window.h"
#include "tests/calls/hostchat/host_chat_desktop.h"
#include "tests/support/log_capture.h"
// After Qt and gtest: Xlib defines macros with common names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vorlyn::macchat::test {
namespace {

constexpr const char* kOpened = "[CHAT] Host popup opened; included in the shared desktop.";

// The atoms of a window's _NET_WM_STATE and its _NET_WM_DESKTOP (nullopt without one).
struct DesktopState {
    std::vector<Atom> state;
    std::optional<std::uint32_t> desktop;
};

DesktopState ReadDesktopState(Display* display, ::Window window) {
    DesktopState read;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        read.state.assign(atoms, atoms + count);
    }
    if (data != nullptr) XFree(data);
    data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_DESKTOP", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count == 1) {
        // Xlib hands 32-bit items over as longs, sign-extended.
        read.desktop = static_cast<std::uint32_t>(*reinterpret_cast<const unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return read;
}

std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

TEST_F(HostChatTest, AMessageOpensTheWindowInTheCornerWithoutTakingTheFocus) {
    ASSERT_EQ(HostWindow(), nullptr) << "nothing is made before a viewer writes";
    platform::ui::Window other({40, 40, 300, 200}, platform::ui::kWindowTitled);
    other.MakeKeyAndOrderFront();
    ASSERT_TRUE(WaitFor([&] { return other.IsKeyWindow(); }));

    vorlyn::test::LogCapture log;
    Join(4, "Ann - Help Desk");
    Drain();
    EXPECT_EQ(HostWindow(), nullptr) << "a viewer joining does not open the window";

    Message(4, 1001, "Hello, can you see my screen?");
    ASSERT_TRUE(WaitFor(Shown));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(HostWindow()->native()));
    Message(4, 1002, "I am ready.");
    ASSERT_TRUE(WaitFor([] { return ShownTexts().size() == 2; }));

    ASSERT_EQ(platform::ui::MainScreenVisibleFrame(), (platform::ui::ViewRect{0, 0, kScreenWidth, kScreenHeight}));
    EXPECT_EQ(HostWindow()->Frame(), (platform::ui::ViewRect{648, 252, 360, 500}));
    EXPECT_EQ(HostWindow()->Title(), "Chat");
    EXPECT_TRUE(other.IsKeyWindow());
    EXPECT_FALSE(HostWindow()->IsKeyWindow());
    EXPECT_EQ(HostChatBox()->Subtitle(), "With Ann - Help Desk");
    EXPECT_TRUE(HostChatBox()->InputEnabled());
    EXPECT_EQ(Count(log.Text(), kOpened), 1u);

    Display* display = TheDesktop().screen->connection();
    XSync(display, False);
    const DesktopState desktops = ReadDesktopState(display, static_cast<::Window>(HostWindow()->NativeId()));
    EXPECT_NE(std::ranges::find(desktops.state, XInternAtom(display, "_NET_WM_STATE_STICKY", False)),
              desktops.state.end());
    EXPECT_EQ(desktops.desktop, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vorlyn::macchat::test
