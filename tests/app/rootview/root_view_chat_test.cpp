// The root view's support chat on Qt's offscreen platform: the chat box docked beside a session's picture, the
// unread badge of the Chat button, the announcement of messages for the selected and for other sessions, marking a
// watched chat seen, and the box after the session ended.
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/rootview/vorlyn_root_view.h"
#include "app/ui/tab_strip_layout.h"
#include "calls/supportchat/chat_sender.h"
#include "calls/supportchat/viewer_support_chat.h"
#include "foundation/activity_log.h"
#include "foundation/byte_reader.h"
#include "platform/main_queue.h"
#include "platform/ui/view.h"
#include "tests/app/rootview/private_home.h"
#include "tests/app/rootview/recording_owner.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "platform/ui/window.h"
#include "viewer/canvas/remote_desktop_canvas_view.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::app {
namespace {

using platform::ui::View;
using platform::ui::ViewRect;


QImage RenderChatRoot(VorlYNRootView& root) { return root.native()->grab().toImage(); }

bool NearColor(const QImage& image, double x, double y, platform::ui::Color want, int tolerance = 10) {
    const QColor pixel = image.pixelColor(int(x), int(y));
    return std::abs(pixel.red() - want.red) <= tolerance && std::abs(pixel.green() - want.green) <= tolerance &&
           std::abs(pixel.blue() - want.blue) <= tolerance;
}

int CountNearColor(const QImage& image, const ui::Rect& r, platform::ui::Color want) {
    int count = 0;
    for (int y = int(r.top); y < int(r.bottom); ++y) {
        for (int x = int(r.left); x < int(r.right); ++x) count += NearColor(image, x, y, want) ? 1 : 0;
    }
    return count;
}

// The red of the unread badge.
constexpr platform::ui::Color kBadgeRed{255, 69, 58, 255};

constexpr std::uint16_t kMessage = 0;
constexpr std::uint16_t kSeen = 3;
constexpr std::uint64_t kOffice = 7;
constexpr std::uint64_t kLaptop = 9;

class RootViewChatTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::ui::test::StartOffscreenUi();
        ui::SetMode(ui::ThemeMode::Dark);
    }

    void SetUp() override {
        for (const auto& [id, label] : {std::pair{kOffice, "Office PC"}, std::pair{kLaptop, "Laptop"}}) {
            auto session = std::make_shared<ViewerSession>();
            session->id = id;
            session->label = label;
            session->ready.store(true);
            AddViewerSession(session);
            sessions_.push_back(session);
        }
        root_ = std::make_unique<VorlYNRootView>(nullptr);
        root_->SetFrame({0, 0, 1080, 720});
        root_->SetOwner(&owner_);
        root_->SetChatDesktop({.applicationActive = [this] { return active_; },
                               .windowIsKey = [this] { return active_; },
                               .requestAttention = [this] { ++attention_; }});
        root_->SetFilePanelHooks({.isOpenFor = [this](std::uint64_t id) { return filesOpenFor_ == id; },
                                  .toggle = [this](std::uint64_t id) { filesOpenFor_ = filesOpenFor_ == id ? 0 : id; }});
        for (std::uint64_t id : {kOffice, kLaptop}) {
            canvases_[id] = std::make_unique<View>();
            root_->AddSubview(*canvases_[id]);
            root_->Canvases()[id] = canvases_[id].get();
            supportchat::viewer::Attach(id, id == kOffice ? "Office PC" : "Laptop", "", [this, id](const std::uint8_t* bytes, std::size_t length) {
                ByteReader reader({bytes, length});
                reader.U32();
                reader.U16();
                sent_[id].push_back(reader.U16());
                return true;
            });
        }
        SetLogCallback([this](const std::string& line) { log_.push_back(line); });
        root_->Relayout();
    }

    void TearDown() override {
        SetLogCallback({});
        platform::MainQueue::Instance().RunPending();
        root_.reset();
        for (std::uint64_t id : {kOffice, kLaptop}) supportchat::viewer::Forget(id);
        supportchat::Sender().Flush();  // no queued record may reach the fixture once it is gone
        for (const auto& session : sessions_) RemoveViewerSession(session.get());
    }

    // A message of the host of `session`, then the refresh that the chat's change hook asks for.
    void Receive(std::uint64_t session, const std::string& text) {
        supportchat::viewer::OnMessage(session, kMessage, ++messageId_, text);
        root_->RefreshChat();
        platform::MainQueue::Instance().RunPending();
    }
    // The records the chat wrote to the session's host, once the send queue ran them.
    const std::vector<std::uint16_t>& Sent(std::uint64_t session) {
        supportchat::Sender().Flush();
        return sent_[session];
    }
    // The texts of the lines the box shows, day dividers left out.
    static std::vector<std::string> Texts(const chat::VyChatBoxView& box) {
        std::vector<std::string> texts;
        for (const supportchat::Line& line : box.Lines()) {
            if (line.divider == 0) texts.push_back(line.text);
        }
        return texts;
    }

    test::RecordingOwner owner_;
    std::unique_ptr<VorlYNRootView> root_;
    std::vector<std::shared_ptr<ViewerSession>> sessions_;
    std::map<std::uint64_t, std::unique_ptr<View>> canvases_;
    std::map<std::uint64_t, std::vector<std::uint16_t>> sent_;
    std::vector<std::string> log_;
    bool active_ = false;
    int attention_ = 0;
    std::uint64_t filesOpenFor_ = 0;
    std::uint64_t messageId_ = 1'700'000'000'000;
};

TEST(ChatAnnouncementTest, CutsLongTextsOnACharacterAndLeavesOutWhatIsEmpty) {
    const std::string hundred(100, 'x');
    const std::string sixty(60, 'y');
    // 55 ASCII bytes and a three-byte character that the 57-byte cut would split.
    const std::string split = std::string(55, 'z') + "\xE2\x82\xAC" + std::string(10, 'z');
    struct Case {
        std::string sender;
        std::string text;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"Office PC", hundred, "New message from Office PC: " + std::string(57, 'x') + "\xE2\x80\xA6"},
        {"Office PC", sixty, "New message from Office PC: " + sixty},
        {"Office PC", split, "New message from Office PC: " + std::string(55, 'z') + "\xE2\x80\xA6"},
        {"Office PC", "", "New message from Office PC"},
        {"Office PC", "bad \xC3", "New message from Office PC"},
        {"\xFF", "hi", "New message from : hi"},
    };
    for (const Case& c : cases) EXPECT_EQ(ChatAnnouncement(c.sender, c.text), c.want) << c.text;
}

// With VORLYN_CHAT_SCREENSHOT naming a PNG path the render is written there, as the README shows it
// (VORLYN_CHAT_SCREENSHOT=$PWD/docs/pictures/chat-box.png).
TEST_F(RootViewChatTest, OpenChatDocksBesideThePictureAndShowsTheConversation) {
    root_->ShowTab(kOffice);
    root_->ToggleChatForSession(kOffice);
    Receive(kOffice, "Hello from the office, can you see my screen?");
    // The answer a minute after the question, not at today's time, so that the render is the same on every run.
    supportchat::viewer::SetClocks([this] { return messageId_ + 60'000; }, {});
    root_->ChatBox()->Composer().SetText("  Yes, I can see it  \n");
    root_->ChatBox()->SendCurrent();
    supportchat::viewer::SetClocks({}, {});
    ASSERT_FALSE(Sent(kOffice).empty());  // written to the session: the line reads "Sent" from now on
    platform::MainQueue::Instance().RunPending();
    root_->RefreshChat();

    chat::VyChatBoxView* box = root_->ChatBox();
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(box->IsHidden());
    const ViewRect frame = box->Frame();
    EXPECT_EQ(frame.x, 740);
    EXPECT_EQ(frame.y, ui::TabStripHeight());
    EXPECT_EQ(frame.width, 340);
    EXPECT_EQ(canvases_[kOffice]->Frame().width, 740);  // the picture keeps the rest
    EXPECT_EQ(box->Subtitle(), "With Office PC");
    EXPECT_EQ(Texts(*box), (std::vector<std::string>{"Hello from the office, can you see my screen?", "Yes, I can see it"}));
    EXPECT_TRUE(box->Composer().Text().empty());

    const QImage image = RenderChatRoot(*root_);
    if (const char* path = std::getenv("VORLYN_CHAT_SCREENSHOT"); path != nullptr && *path != '\0') {
        EXPECT_TRUE(image.save(path)) << path;
    }
    const auto& palette = ui::P();
    const ui::Rect transcript = chat::VyChatBoxView::TranscriptRect(frame.width, frame.height);
    // The peer's bubble on the left, the own bubble on the right, both in the transcript's lower part.
    const ui::Rect left{frame.x + 12, frame.y + transcript.top, frame.x + 170, frame.y + transcript.bottom};
    const ui::Rect right{frame.x + 170, frame.y + transcript.top, frame.x + frame.width - 12, frame.y + transcript.bottom};
    EXPECT_GT(CountNearColor(image, left, ui::Col(palette[ui::kInset])), 400);
    EXPECT_GT(CountNearColor(image, right, ui::Col(palette[ui::kAccent])), 400);
    EXPECT_EQ(CountNearColor(image, left, ui::Col(palette[ui::kAccent])), 0);
    EXPECT_TRUE(NearColor(image, frame.x, frame.y + 200, ui::Col(palette[ui::kBorder]), 4));  // the rule on its left edge
    EXPECT_TRUE(NearColor(image, frame.x + 4, frame.y + 4, ui::Col(palette[ui::kSurface]), 4));
}

TEST_F(RootViewChatTest, UnreadBadgeCountsMessagesOfAnUnseenTabAndClearsWhenSeen) {
    root_->ShowTab(kOffice);
    Receive(kLaptop, "first");
    Receive(kLaptop, "second");
    EXPECT_EQ(supportchat::viewer::Unread(kLaptop), 2u);
    EXPECT_EQ(root_->ChatOpenFor(), 0u);

    root_->ShowTab(kLaptop);
    const ui::Rect chat = ui::SessionChatRect(1080, false, "");
    const ui::Rect badge{chat.right - 10, chat.top - 3, chat.right + 2, chat.top + 9};
    EXPECT_GT(CountNearColor(RenderChatRoot(*root_), badge, kBadgeRed), 20);

    active_ = true;
    root_->ToggleChatForSession(kLaptop);  // the user opens it and looks
    EXPECT_EQ(supportchat::viewer::Unread(kLaptop), 0u);
    EXPECT_EQ(Sent(kLaptop).back(), kSeen);
    EXPECT_EQ(CountNearColor(RenderChatRoot(*root_), badge, kBadgeRed), 0);
}

TEST_F(RootViewChatTest, MessageForTheSelectedTabOpensItsChatAndOthersOnlyTellTheStatusLine) {
    root_->ShowTab(kOffice);
    filesOpenFor_ = kOffice;
    Receive(kLaptop, "from the laptop");
    EXPECT_EQ(root_->ChatOpenFor(), 0u);
    EXPECT_EQ(root_->State().statusLine, "New message from Laptop: from the laptop");
    EXPECT_EQ(log_, std::vector<std::string>{"[*] New message from Laptop: from the laptop"});
    EXPECT_EQ(attention_, 1);  // in the background

    Receive(kOffice, "from the office");
    EXPECT_EQ(root_->ChatOpenFor(), kOffice);
    EXPECT_EQ(filesOpenFor_, 0u);  // the chat takes the file panel's place
    ASSERT_NE(root_->ChatBox(), nullptr);
    EXPECT_FALSE(root_->ChatBox()->IsHidden());
    EXPECT_EQ(root_->State().statusLine, "New message from Office PC: from the office");
    EXPECT_EQ(log_.size(), 2u);
    EXPECT_EQ(attention_, 2);
    EXPECT_EQ(supportchat::viewer::Unread(kOffice), 1u);  // shown, but the window is in the background
}

TEST_F(RootViewChatTest, MessageForTheWatchedChatIsMarkedSeenWithoutAnnouncement) {
    active_ = true;
    root_->ShowTab(kOffice);
    root_->ToggleChatForSession(kOffice);
    root_->SetStatusLine("");
    Receive(kOffice, "you are watching this");
    EXPECT_EQ(root_->State().statusLine, "");
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(attention_, 0);
    EXPECT_EQ(supportchat::viewer::Unread(kOffice), 0u);
    EXPECT_EQ(Sent(kOffice).back(), kSeen);
    EXPECT_EQ(Texts(*root_->ChatBox()).size(), 1u);
}

TEST_F(RootViewChatTest, AfterTheSessionEndsTheBoxKeepsTheLinesAndRefusesInput) {
    root_->ShowTab(kOffice);
    root_->ToggleChatForSession(kOffice);
    Receive(kOffice, "bye");
    root_->ChatBox()->Composer().SetText("half-written");
    supportchat::viewer::Detach(kOffice);
    root_->RefreshChat();

    chat::VyChatBoxView& box = *root_->ChatBox();
    EXPECT_EQ(box.Subtitle(), "The session has ended");
    EXPECT_FALSE(box.InputEnabled());
    EXPECT_EQ(box.ComposerCue(), "The session has ended.");
    EXPECT_TRUE(box.Composer().Text().empty());
    EXPECT_EQ(Texts(box).size(), 1u);
}

TEST_F(RootViewChatTest, ChatGivesWayToTheFilePanelAndFollowsTheWindowWidth) {
    root_->ShowTab(kOffice);
    root_->ToggleChatForSession(kOffice);
    filesOpenFor_ = kOffice;
    root_->Relayout();
    EXPECT_TRUE(root_->ChatBox()->IsHidden());
    filesOpenFor_ = 0;
    root_->SetFrame({0, 0, 600, 500});
    root_->Relayout();
    EXPECT_FALSE(root_->ChatBox()->IsHidden());
    EXPECT_EQ(root_->ChatBox()->Frame().width, 300);

    root_->ShowTab(kLaptop);  // another tab: the box stays open for its session but is not shown here
    EXPECT_TRUE(root_->ChatBox()->IsHidden());
    EXPECT_EQ(root_->ChatOpenFor(), kOffice);
    root_->ToggleChatForSession(kLaptop);  // switches in one step
    EXPECT_EQ(root_->ChatOpenFor(), kLaptop);
    EXPECT_FALSE(root_->ChatBox()->IsHidden());
}

TEST_F(RootViewChatTest, FilePanelDocksAtTheRightOfItsSessionAndNarrowsThePicture) {
    View panel;
    std::vector<std::uint64_t> shown;
    root_->SetFilePanelHooks({.isOpenFor = [this](std::uint64_t id) { return filesOpenFor_ == id; },
                              .toggle = [this](std::uint64_t id) { filesOpenFor_ = filesOpenFor_ == id ? 0 : id; },
                              .dockWidth = [](double width) { return std::min(width, std::max(width * 0.5, 560.0)); },
                              .view = [&panel] { return &panel; },
                              .showFor = [&shown](std::uint64_t id) { shown.push_back(id); }});
    root_->ShowTab(kOffice);
    filesOpenFor_ = kOffice;
    root_->Relayout();
    EXPECT_EQ(panel.native()->parentWidget(), root_->native());
    EXPECT_EQ(panel.Frame(), (ViewRect{520, ui::TabStripHeight(), 560, 720 - ui::TabStripHeight()}));
    EXPECT_EQ(canvases_[kOffice]->Frame().width, 520);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), kOffice);

    root_->ShowTab(kLaptop);  // open for another session only: hidden here, the picture whole
    EXPECT_EQ(shown.back(), 0u);
    EXPECT_EQ(canvases_[kLaptop]->Frame().width, 1080);

    root_->ShowTab(kOffice);
    root_->ToggleChatForSession(kOffice);  // opening the chat closes the panel
    EXPECT_EQ(filesOpenFor_, 0u);
    EXPECT_EQ(shown.back(), 0u);
    EXPECT_EQ(root_->ChatBox()->Frame().x, 740);
    root_->SetFilePanelHooks({});
}

TEST_F(RootViewChatTest, OverAOneToOnePictureTheChatMovesIntoItsOwnPanelAndBack) {
    viewer::RemoteDesktopCanvasView canvas;
    root_->AddSubview(canvas);
    root_->Canvases()[kOffice] = &canvas;
    canvas.SetScalingMode(viewer::ScalingMode::PixelToPixel);
    root_->ShowTab(kOffice);
    root_->ToggleChatForSession(kOffice);

    ASSERT_TRUE(root_->ChatInFloatingPanel());
    platform::ui::Window* panel = root_->FloatingChatPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->IsVisible());
    EXPECT_EQ(panel->Title(), "Chat");
    EXPECT_NE(root_->ChatBox()->native()->window(), root_->native()->window());
    EXPECT_EQ(canvas.Frame().width, 1080);  // the picture keeps the whole width

    canvas.SetScalingMode(viewer::ScalingMode::Fit);
    root_->Relayout();
    EXPECT_FALSE(root_->ChatInFloatingPanel());
    EXPECT_FALSE(panel->IsVisible());
    EXPECT_EQ(root_->ChatBox()->native()->parentWidget(), root_->native());
    EXPECT_EQ(root_->ChatBox()->Frame().x, 740);
    root_->Canvases()[kOffice] = canvases_[kOffice].get();
}

TEST(FloatingChatFrameTest, AppearsRightOfTheWindowAndStaysOnTheScreen) {
    const ViewRect screen{0, 0, 1920, 1080};
    struct Case {
        ViewRect window;
        ViewRect want;
    };
    const std::vector<Case> cases = {
        {{100, 200, 1000, 700}, {1108, 200, 340, 480}},   // beside it, tops aligned
        {{800, 200, 1000, 700}, {1580, 200, 340, 480}},   // against the screen's right edge
        {{100, 900, 1000, 100}, {1108, 600, 340, 480}},   // lifted onto the screen
        {{-2000, -50, 1000, 700}, {0, 0, 340, 480}},      // a window off the screen's left and top
    };
    for (const Case& c : cases) EXPECT_EQ(FloatingChatFrame(c.window, screen, {340, 480}), c.want) << c.window.x;
}

}  // namespace
}  // namespace vorlyn::app
