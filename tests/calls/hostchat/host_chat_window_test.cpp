// The host chat window on a private X server, fed through the host conversation's own functions: opening on a
// message and closing when the last viewer leaves, one refresh per burst of changes, lines marked seen while it is
// visible, the close button, the typing line and the banner's Chat button.
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calls/cameracard/chat_anchors.h"
#include "calls/chatviews/vy_chat_box_view.h"
#include "host/overlays/window/session_banner_window.h"
#include "platform/ui/window.h"
#include "tests/calls/hostchat/host_chat_desktop.h"
#include "tests/support/log_capture.h"

namespace vorlyn::macchat::test {
namespace {

using chatwire::Kind;

// Clicks the centre of the close rectangle, which the view derives from its current width, so the
// click follows the layout. HostChatBox() is dereferenced unchecked: call this only after a
// message has made the window. The event is delivered before mouseClick returns, which lets
// callers test Shown() straight afterwards.
void ClickClose() {
    chat::VyChatBoxView& box = *HostChatBox();
    const ui::Rect close = chat::VyChatBoxView::CloseRect(box.Bounds().width);
    QTest::mouseClick(box.native(), Qt::LeftButton, {},
                      QPoint(static_cast<int>((close.left + close.right) / 2), static_cast<int>((close.top + close.bottom) / 2)));
}

TEST_F(HostChatTest, ABurstOfMessagesRefreshesTheWindowAsOneMessageDoes) {
    Join(5, "Dee");
    Message(5, 1, "first");
    ASSERT_TRUE(WaitFor(Shown));

    // Each round starts with the window closed, so the ticker cannot mark anything seen before the refresh does.
    const auto refreshesFor = [&](std::uint64_t firstId, int messages) {
        // Closing and draining come before the clear, so that redraws left over from the close or
        // from earlier messages are not counted in this round.
        ClickClose();
        EXPECT_FALSE(Shown());
        Drain();
        banner_->badges.clear();
        std::thread writer([&] {
            for (int i = 0; i < messages; ++i) Message(5, firstId + i, "line " + std::to_string(firstId + i));
        });
        // The writer is joined before the main thread drains. All messages of the round are
        // therefore in before the window can refresh; draining while they arrive could split the
        // burst into several refreshes and make the count depend on timing.
        writer.join();
        Drain();
        EXPECT_TRUE(Shown());
        return banner_->badges.size();
    };
    const std::size_t single = refreshesFor(10, 1);
    const std::size_t burst = refreshesFor(20, 3);
    EXPECT_GE(single, 1u);
    // Compared with the single-message round and not with a fixed number, since one message may
    // redraw the banner more than once.
    EXPECT_EQ(burst, single);
    EXPECT_EQ(ShownTexts(), (std::vector<std::string>{"first", "line 10", "line 20", "line 21", "line 22"}));
}

TEST_F(HostChatTest, TheLastViewerLeavingHidesItAndANewViewerStartsAfresh) {
    Join(6, "Ann");
    Join(8, "Bo");
    Message(6, 100, "from Ann");
    ASSERT_TRUE(WaitFor(Shown));
    EXPECT_EQ(HostChatBox()->Subtitle(), "With Ann, Bo");

    // Join() has put 6 and 8 into joined_, so TearDown calls PeerLeft for them a second time; a
    // repeated leave has to stay harmless.
    host::PeerLeft(6);
    Drain();
    EXPECT_TRUE(Shown()) << "one viewer is still there";
    host::PeerLeft(8);
    ASSERT_TRUE(WaitFor([] { return !Shown(); }));
    EXPECT_EQ(HostChatBox()->Subtitle(), "The remote session has ended");
    EXPECT_FALSE(HostChatBox()->InputEnabled());
    EXPECT_EQ(HostChatBox()->ComposerCue(), "The remote session has ended.");
    EXPECT_EQ(ShownTexts(), (std::vector<std::string>{"from Ann"})) << "the last transcript stays";

    // Joining leaves the window hidden, and by the time the first message shows it, "from Ann" has
    // gone from the transcript.
    Join(12, "Cy");
    Drain();
    EXPECT_FALSE(Shown()) << "a viewer joining does not open it";
    Message(12, 200, "new session");
    ASSERT_TRUE(WaitFor(Shown));
    EXPECT_EQ(ShownTexts(), (std::vector<std::string>{"new session"}));
    EXPECT_EQ(HostChatBox()->Subtitle(), "With Cy");
    EXPECT_TRUE(HostChatBox()->InputEnabled());
}

TEST_F(HostChatTest, TheCameraCardDocksAboveTheHostsChatBox) {
    Join(9, "Di");
    Message(9, 3001, "hello");
    ASSERT_TRUE(WaitFor(Shown));
    // Compared as pointers: the anchor has to be the very view the window shows.
    EXPECT_EQ(remotecamera::ChatAnchor(0), HostChatBox());
}

TEST_F(HostChatTest, AMessageToTheVisibleWindowIsSeenAndTheBadgeReturnsToZero) {
    Join(7, "Bo");
    Message(7, 2001, "one");
    ASSERT_TRUE(WaitFor(Shown));
    // Finishes the work of opening the window before the clear, so that the badges below come from
    // the second message alone.
    Drain();
    banner_->badges.clear();

    Message(7, 2002, "two");
    Drain();
    EXPECT_EQ(host::Unread(), 0u);
    ASSERT_FALSE(banner_->badges.empty()) << "the banner redraws its badge";
    // Only the last badge counts: the unread number may rise for a moment before the visible
    // window marks the line seen.
    EXPECT_EQ(banner_->badges.back(), 0u);
    // Written() flushes the send queue first, so a Seen record still queued is included. It names
    // the newest message, 2002.
    const std::vector<chatwire::SupportRecord> written = Written(7);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back().kind, Kind::Seen);
    EXPECT_EQ(written.back().id, 2002u);
}

TEST_F(HostChatTest, TheCloseButtonHidesItAndTheNextMessageShowsItAgain) {
    Join(9, "Eve");
    Message(9, 300, "are you there?");
    ASSERT_TRUE(WaitFor(Shown));
    ClickClose();
    EXPECT_FALSE(Shown());

    // Capturing starts after the first opening, whose identical log line would otherwise satisfy
    // the check at the end.
    vorlyn::test::LogCapture log;
    Message(9, 301, "hello?");
    ASSERT_TRUE(WaitFor(Shown));
    EXPECT_EQ(ShownTexts(), (std::vector<std::string>{"are you there?", "hello?"}));
    EXPECT_TRUE(log.Contains("[CHAT] Host popup opened; included in the shared desktop."));
}

TEST_F(HostChatTest, TheTypingLineEndsWithTheTickerWhenTheNoticeRunsOut) {
    // The conversation's steady clock stands still until the test moves it, so the typing line
    // cannot run out early on a slow machine.
    std::atomic<std::int64_t> steadyMs{1'000'000};
    host::SetClocks({}, [&] { return steadyMs.load(); });
    Join(11, "Flo");
    Message(11, 400, "let me check");
    ASSERT_TRUE(WaitFor(Shown));
    // Unlike Message(), which passes 0 as the second argument, this passes 1: a typing notice,
    // with no text.
    host::OnMessage(11, 1, 401, "");
    ASSERT_TRUE(WaitFor([] { return HostChatBox()->TypingName() == "Flo"; }));

    steadyMs += supportchat::kTypingShownMs + 1;  // nothing in the conversation changes: only the ticker notices
    EXPECT_TRUE(WaitFor([] { return HostChatBox()->TypingName().empty(); }));
    // The installed clock refers to the local steadyMs, and TearDown still works on the
    // conversation after that variable is gone, so the clock is replaced here.
    host::SetClocks({}, {});
}

TEST_F(HostChatTest, TheBannersChatButtonOpensTheWindowWithTheFocus) {
    auto bar = std::make_shared<sessionbanner::SessionBannerWindow>();
    // Takes the place of the recording banner from SetUp, because this test needs a real view to
    // click.
    sessionbanner::SetBannerDisplay(bar);
    sessionbanner::ViewerConnected(90, "Gus", false);
    ASSERT_TRUE(WaitFor([&] { return bar->Window() != nullptr && bar->Window()->IsVisible(); }));
    Join(13, "Gus");
    Drain();
    platform::ui::Window other({40, 40, 300, 200}, platform::ui::kWindowTitled);
    // Another window has to hold the focus first; otherwise the chat window being key would not
    // show that the click moved it there.
    other.MakeKeyAndOrderFront();
    ASSERT_TRUE(WaitFor([&] { return other.IsKeyWindow(); }));

    vorlyn::test::LogCapture log;
    QTest::mouseClick(bar->View()->native(), Qt::LeftButton, {}, QPoint(299, 22));  // the Chat button
    ASSERT_TRUE(WaitFor([] { return Shown() && HostWindow()->IsKeyWindow(); }));
    EXPECT_FALSE(other.IsKeyWindow());
    EXPECT_TRUE(HostChatBox()->Composer().IsFirstResponder());
    EXPECT_EQ(HostChatBox()->Subtitle(), "With Gus");
    EXPECT_TRUE(log.Contains("[CHAT] Host popup opened locally; included in the shared desktop."));

    sessionbanner::ViewerDisconnected(90);
    EXPECT_TRUE(WaitFor([&] { return bar->Window() == nullptr; }));
}

}  // namespace
}  // namespace vorlyn::macchat::test
