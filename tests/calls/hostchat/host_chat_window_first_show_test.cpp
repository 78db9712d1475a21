// The host chat window's first opening, in a process of its own: a viewer's message with the window never shown
// makes it in the bottom-right corner of the screen, without taking the focus from the window that has it.
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/screens.h"
#include "platform/ui/window.h"
#include "tests/calls/hostchat/host_chat_desktop.h"
#include "tests/support/log_capture.h"

namespace vorlyn::macchat::test {
namespace {

constexpr const char* kOpened = "[CHAT] Host popup opened; included in the shared desktop.";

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
}

}  // namespace
}  // namespace vorlyn::macchat::test
