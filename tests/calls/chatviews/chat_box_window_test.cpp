// The chat box in a window on Qt's offscreen platform: keys in the composer, and what the box paints for its
// state (focus, hover, typing, empty transcript). One test writes the README's picture when
// VORLYN_CHAT_VIEWS_SCREENSHOT names a PNG path (VORLYN_CHAT_VIEWS_SCREENSHOT=$PWD/docs/pictures/support-chat.png).
#include <QCoreApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/theme.h"
#include "calls/chatviews/vy_chat_box_view.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::chat {
namespace {

using supportchat::Line;

// The window is created with this size and the layout rectangles are asked for with it, so the
// points probed in the rendered picture match what was painted. Both uses have to change together.
constexpr double kWidth = 380;
constexpr double kHeight = 820;

// Milliseconds since 1970 of a local date and time.
std::uint64_t LocalMs(int day, int hour, int minute) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so month 2 is March.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // Lets mktime work out whether daylight saving time applies; a 0 would declare standard time
    // and could shift the result by an hour.
    t.tm_isdst = -1;
    // mktime reads the fields as local time and returns seconds. The cast comes before the
    // multiplication, so the milliseconds are computed in 64 bits.
    return static_cast<std::uint64_t>(std::mktime(&t)) * 1000;
}

// In these tests the id is also the message's time in milliseconds.
Line Peer(std::uint64_t id, std::string text) { return {.outgoing = 0, .sender = "Office PC", .text = std::move(text), .id = id}; }
Line Own(std::uint64_t id, std::string text, std::uint8_t state) {
    return {.outgoing = 1, .sender = "You", .text = std::move(text), .id = id, .state = state};
}
// A day divider has a label but no sender. In the conversation below it carries the same id as the
// first message of its day.
Line Day(std::uint64_t id, std::string label) { return {.sender = {}, .text = std::move(label), .id = id, .divider = 1}; }

// Cuts fractions off, so the middle of a rectangle with an odd width, such as 10.5, reads pixel
// 10.
QRgb At(const QImage& image, double x, double y) { return image.pixel(static_cast<int>(x), static_cast<int>(y)); }

// `slot` is an index into the current palette, looked up at each call, so the expected colour
// follows the theme mode in force. Each channel may differ by up to 10, inclusive.
bool Near(QRgb got, std::size_t slot, int tolerance = 10) {
    const platform::ui::Color want = ui::Col(ui::P()[slot]);
    return std::abs(qRed(got) - want.red) <= tolerance && std::abs(qGreen(got) - want.green) <= tolerance &&
           std::abs(qBlue(got) - want.blue) <= tolerance;
}

// Pixels of the palette entry within [x0, x1) x [y0, y1).
int Count(const QImage& image, double x0, double y0, double x1, double y1, std::size_t slot) {
    // The upper bounds are excluded, so two areas that share an edge never count a pixel twice.
    // Near's default tolerance decides what counts as a match.
    int count = 0;
    for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
        for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x) count += Near(image.pixel(x, y), slot) ? 1 : 0;
    }
    return count;
}

class ChatBoxWindowTest : public testing::Test {
protected:
    // The mode is fixed so that the box is painted in, and compared with, the same palette in each
    // test.
    static void SetUpTestSuite() {
        platform::ui::test::StartOffscreenUi();
        ui::SetMode(ui::ThemeMode::Dark);
    }
    // The window is shown and must be active before a test starts, since Qt gives keyboard focus
    // only within an active window. If it does not become active, the ASSERT ends the set-up and
    // the test body is not run.
    void SetUp() override {
        window_ = std::make_unique<platform::ui::Window>(platform::ui::ViewRect{0, 0, kWidth, kHeight},
                                                         platform::ui::kWindowTitled);
        window_->SetContentView(box_);
        window_->MakeKeyAndOrderFront();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_->native()));
        box_.SetOnSend([this](const std::string& text) { sent_.push_back(text); });
    }

    QWidget* Composer() { return box_.Composer().native(); }
    // Waits up to 5 seconds, because the focus may arrive only after events are processed. A
    // failed ASSERT here leaves this helper but not the test that called it.
    void FocusComposer() {
        box_.FocusInput();
        ASSERT_TRUE(QTest::qWaitFor([&] { return box_.Composer().IsFirstResponder(); }, 5000));
    }
    QImage Render() { return box_.native()->grab().toImage(); }
    // Hands the view a move to the rectangle's centre directly; the system's pointer is not
    // involved. The hover stays there until the next MoveTo.
    void MoveTo(ui::Rect rect) {
        platform::ui::MouseEvent event;
        event.location = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
        box_.MouseMoved(event);
    }

    // Members are destroyed in reverse order, so box_ goes first, while the window that holds it
    // still exists.
    std::unique_ptr<platform::ui::Window> window_;
    VyChatBoxView box_;
    std::vector<std::string> sent_;
};

// Each row sets the text, presses a key and compares both what was sent and what is left. Sent
// text is trimmed and leaves the composer empty; blank text is neither sent nor cleared.
TEST_F(ChatBoxWindowTest, ReturnSendsShiftReturnStartsALineAndTheInputMethodKeepsItsReturn) {
    struct Case {
        const char* name;
        std::string before;
        std::function<void(QWidget*)> press;
        std::vector<std::string> sent;
        std::string after;
    };
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers modifiers) {
        return [k, modifiers](QWidget* w) { QTest::keyClick(w, k, modifiers); };
    };
    const Case cases[] = {
        {"Return", "  see you ", key(Qt::Key_Return, Qt::NoModifier), {"see you"}, ""},
        {"keypad Enter", "ok", key(Qt::Key_Enter, Qt::KeypadModifier), {"ok"}, ""},
        {"blank text", " \n  ", key(Qt::Key_Return, Qt::NoModifier), {}, " \n  "},
        {"Shift+Return", "one", key(Qt::Key_Return, Qt::ShiftModifier), {}, "one\n"},
        {"Return while composing", "ab",
         [](QWidget* w) {
             // Puts uncommitted text into the composer, as an input method does during
             // composition. The Return that follows belongs to the input method: nothing is sent,
             // and the composer's text is still "ab".
             QInputMethodEvent compose(QStringLiteral("\u306B\u307B\u3093"), {});
             QCoreApplication::sendEvent(w, &compose);
             QTest::keyClick(w, Qt::Key_Return);
         },
         {}, "ab"},
    };
    FocusComposer();
    for (const Case& c : cases) {
        // All rows share one box and one list, so what an earlier row sent has to go first.
        sent_.clear();
        box_.Composer().SetText(c.before);
        // Shift+Return inserts at the caret. With the caret at the start, "one" would become
        // "\none" instead of "one\n". The cast relies on the composer's native widget being a
        // QPlainTextEdit.
        static_cast<QPlainTextEdit*>(Composer())->moveCursor(QTextCursor::End);
        c.press(Composer());
        EXPECT_EQ(sent_, c.sent) << c.name;
        EXPECT_EQ(box_.Composer().Text(), c.after) << c.name;
        QInputMethodEvent end;  // ends a composition left open
        QCoreApplication::sendEvent(Composer(), &end);
    }
}

TEST_F(ChatBoxWindowTest, FrameFollowsTheFocusAndSendAndCloseShowTheirState) {
    const ui::Rect frame = VyChatBoxView::ComposerFrameRect(kWidth, kHeight);
    const ui::Rect send = VyChatBoxView::SendRect(kWidth, kHeight);
    const ui::Rect close = VyChatBoxView::CloseRect(kWidth);
    // The middle of the frame's top edge, away from its corners.
    const double frameX = (frame.left + frame.right) / 2;
    // Near the left edge at half height, so that the button's fill is read and not what is drawn
    // in its middle.
    const auto sendFace = [&](const QImage& image) { return At(image, send.left + 5, (send.top + send.bottom) / 2); };

    // The window is active, but the composer has neither focus nor text yet, so this shows the
    // resting state.
    QImage image = Render();
    EXPECT_TRUE(Near(At(image, frameX, frame.top), ui::kBorder));
    EXPECT_TRUE(Near(sendFace(image), ui::kInset));  // nothing to send: disabled
    EXPECT_TRUE(Near(At(image, close.left + 3, close.top + 18), ui::kSurface));

    FocusComposer();
    QTest::keyClicks(Composer(), "hi");
    MoveTo(close);
    image = Render();
    EXPECT_TRUE(Near(At(image, frameX, frame.top), ui::kAccentLine));
    EXPECT_TRUE(Near(sendFace(image), ui::kAccent));
    EXPECT_TRUE(Near(At(image, close.left + 3, close.top + 18), ui::kHover));

    MoveTo(send);  // hovering Send darkens it and leaves the close button
    image = Render();
    // The hover shade is not compared with a palette entry; it must merely differ from both the
    // normal and the disabled face.
    EXPECT_FALSE(Near(sendFace(image), ui::kAccent));
    EXPECT_FALSE(Near(sendFace(image), ui::kInset));
    EXPECT_TRUE(Near(At(image, close.left + 3, close.top + 18), ui::kSurface));

    // The pointer is still over Send from the last MoveTo, so this checks that the disabled face
    // wins over the hover.
    box_.SetInputEnabled(false, "The remote session has ended.");  // hovered, but disabled
    // Drops the focus explicitly, so that the check of the plain border does not depend on
    // disabling doing it.
    Composer()->clearFocus();
    image = Render();
    EXPECT_TRUE(Near(At(image, frameX, frame.top), ui::kBorder));
    EXPECT_TRUE(Near(sendFace(image), ui::kInset));
}

TEST_F(ChatBoxWindowTest, AnEmptyTranscriptExplainsItselfAndTheTypingLineSitsAboveTheHairline) {
    const ui::Rect transcript = VyChatBoxView::TranscriptRect(kWidth, kHeight);
    const double m = (transcript.top + transcript.bottom) / 2;
    const double b = transcript.bottom;
    box_.SetTyping("Office PC");
    const QImage image = Render();
    // Text is checked by counting pixels in an area, since the exact shape and place of glyphs
    // vary with the font; more than 30 in the right colour show that a line was painted.
    EXPECT_GT(Count(image, 0, m - 22, kWidth, m, ui::kTextDim), 30);               // "No messages yet"
    EXPECT_GT(Count(image, 16, m + 2, kWidth - 16, m + 40, ui::kTextMuted), 30);   // the line under it
    EXPECT_GT(Count(image, 14, b - 22, kWidth / 2, b - 4, ui::kTextMuted), 30);    // "Office PC is typing…"
    // b is the transcript's bottom edge, so the hairline is the row just below the typing line's
    // area.
    EXPECT_TRUE(Near(At(image, kWidth / 2, b), ui::kDivider));
    EXPECT_TRUE(Near(At(image, kWidth / 2, 57), ui::kDivider));
}

TEST_F(ChatBoxWindowTest, AConversationOverTwoDaysPaintsBubblesOnBothSidesAndTheirStates) {
    using supportchat::kStateDelivered, supportchat::kStateNotSent, supportchat::kStateSeen;
    box_.SetTitle("Chat", "With Office PC");
    // The unsent message stands before the last own one on purpose: it shows its status as well as
    // the delivered one at the end.
    box_.SetLines({
        Day(LocalMs(9, 16, 2), "Yesterday"),
        Peer(LocalMs(9, 16, 2), "Hi, the office printer stopped working."),
        Own(LocalMs(9, 16, 4), "Connected, restarting the spooler.", kStateSeen),
        Peer(LocalMs(9, 16, 5), "Thanks, it prints again!"),
        Day(LocalMs(10, 9, 12), "Today"),
        Own(LocalMs(10, 9, 12), "Good morning! Did it behave since yesterday?", kStateSeen),
        Peer(LocalMs(10, 9, 20), "Yes. The scanner asks for a driver now: https://support.example.com/scanner"),
        Own(LocalMs(10, 9, 21), "Downloading it for you.", kStateNotSent),
        Own(LocalMs(10, 9, 22), "The connection dropped for a moment, so once more: downloading it now.", kStateDelivered),
    });
    box_.SetTyping("Office PC");
    const QImage image = Render();
    // An unset or empty variable writes nothing; a path that cannot be written fails the test.
    if (const char* path = std::getenv("VORLYN_CHAT_VIEWS_SCREENSHOT"); path != nullptr && *path != '\0') {
        EXPECT_TRUE(image.save(path, "PNG")) << path;
    }
    // Own bubbles hug the right edge in the accent colour, the peer's the left edge.
    const ui::Rect transcript = VyChatBoxView::TranscriptRect(kWidth, kHeight);
    // With a width of 380 this strip covers x from 340 to 367, 28 columns, so 500 pixels are about
    // 18 full rows. Leaving out the lowest 22 points keeps the typing line out of the count.
    EXPECT_GT(Count(image, kWidth - 40, transcript.top, kWidth - 12, transcript.bottom - 22, ui::kAccent), 500);
    EXPECT_GT(Count(image, 12, transcript.top, 40, transcript.bottom - 22, ui::kInset), 500);
    // Nothing in the accent colour may reach into the 12-point margin on the left.
    EXPECT_EQ(Count(image, 0, transcript.top, 12, transcript.bottom - 22, ui::kAccent), 0);
}

}  // namespace
}  // namespace vorlyn::chat
