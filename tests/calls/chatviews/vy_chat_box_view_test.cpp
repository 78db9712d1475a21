// The chat box on Qt's offscreen platform: what the composer sends, how pushed lines scroll, the disabled composer,
// the headers and wrapping of the transcript, and the context menu.
#include "calls/chatviews/vy_chat_box_view.h"

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/text.h"
#include "app/ui/theme.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::chat {
namespace {

using supportchat::Line;

// The id doubles as the time in milliseconds, which is what the header test below varies; the view
// tests just need ids that increase.
Line PeerLine(std::uint64_t id, std::string text) { return {.outgoing = 0, .sender = "Office PC", .text = std::move(text), .id = id}; }
// The state defaults to "sent", so the tables below name a state only where it matters.
Line OwnLine(std::uint64_t id, std::string text, std::uint8_t state = supportchat::kStateSent) {
    return {.outgoing = 1, .sender = "You", .text = std::move(text), .id = id, .state = state};
}

// A positive deltaY moves towards older lines, which makes ScrollFromBottom grow.
platform::ui::ScrollEvent WheelUp() {
    platform::ui::ScrollEvent event;
    event.deltaY = 120;
    return event;
}

// In milliseconds, the unit of the line ids.
constexpr std::uint64_t kMinute = 60'000;
constexpr std::uint64_t kStart = 1'700'000'000'000;

// The box is used without a window here: the tests call its methods directly, so neither focus nor
// real key events play a part.
class ChatBoxViewTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::ui::test::StartOffscreenUi();
        ui::SetMode(ui::ThemeMode::Dark);
    }
    void SetUp() override {
        // The context menu test asks for the transcript's rectangle with the same 340 x 400, so
        // the sizes have to agree.
        box_.SetFrame({0, 0, 340, 400});
        box_.SetOnSend([this](const std::string& text) { sent_.push_back(text); });
    }

    VyChatBoxView box_;
    std::vector<std::string> sent_;
};

TEST_F(ChatBoxViewTest, SendTrimsTheTextAndBlankInputSendsNothing) {
    box_.Composer().SetText(" \n\t ");
    box_.SendCurrent();
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(box_.Composer().Text(), " \n\t ");  // left as it was

    box_.Composer().SetText("  can you restart it?\n");
    box_.SendCurrent();
    EXPECT_EQ(sent_, std::vector<std::string>{"can you restart it?"});
    EXPECT_TRUE(box_.Composer().Text().empty());
}

TEST_F(ChatBoxViewTest, DisabledInputShowsTheReasonEmptiesTheComposerAndSendsNothing) {
    box_.Composer().SetText("draft");
    box_.SetInputEnabled(false, "The session has ended.");
    EXPECT_EQ(box_.ComposerCue(), "The session has ended.");
    EXPECT_TRUE(box_.Composer().Text().empty());
    // Disabling has just emptied the composer, so text is put back: this shows that SendCurrent
    // refuses because the input is disabled, not because there is nothing to send.
    box_.Composer().SetText("still typing");
    box_.SendCurrent();
    EXPECT_TRUE(sent_.empty());

    box_.SetInputEnabled(true, "");
    // Enabling again restores the standard cue, whatever reason was shown before.
    EXPECT_EQ(box_.ComposerCue(), kComposerCue);
}

TEST_F(ChatBoxViewTest, AddedLinesBringTheEndIntoViewAndAStateChangeKeepsTheReadersPlace) {
    std::vector<Line> lines;
    // Thirty lines are taller than the 400-point box, otherwise there would be nothing to scroll.
    for (int i = 0; i < 30; ++i) lines.push_back(PeerLine(kStart + i, "line " + std::to_string(i)));
    box_.SetLines(lines);
    box_.ScrollWheel(WheelUp());
    const double scrolled = box_.ScrollFromBottom();
    EXPECT_GT(scrolled, 0);

    lines.push_back(OwnLine(kStart + 40, "mine"));
    box_.SetLines(lines);
    // A new line resets the distance from the end to 0, although the reader had scrolled up.
    EXPECT_EQ(box_.ScrollFromBottom(), 0);

    box_.ScrollWheel(WheelUp());
    lines.back().state = supportchat::kStateDelivered;  // same height: "Sent" becomes "Delivered"
    box_.SetLines(lines);
    // The second wheel step also started from the end, so it covers the same distance as the
    // first; the state change must not alter it.
    EXPECT_EQ(box_.ScrollFromBottom(), scrolled);
}

TEST_F(ChatBoxViewTest, ContextMenuOffersCopyLinksAndClearingOnlyWhereTheyApply) {
    box_.SetLines({PeerLine(kStart, "see https://example.com/help for details"), PeerLine(kStart + 1, "mail me at mailto:a@b.c")});
    box_.native()->grab();  // a paint records where the bubbles are
    const ui::Rect transcript = VyChatBoxView::TranscriptRect(340, 400);

    // Asks for the menu at a point in the box's coordinates; nullptr means that nothing applies
    // there.
    auto menuAt = [this](double x, double y) {
        platform::ui::MouseEvent event;
        event.location = {x, y};
        return box_.MenuForEvent(event);
    };
    // Outside every bubble and without a clear-history callback there is no menu.
    EXPECT_EQ(menuAt(330, transcript.top + 5), nullptr);

    box_.SetOnClearHistory([] {});
    platform::ui::Menu* outside = menuAt(330, transcript.top + 5);
    ASSERT_NE(outside, nullptr);
    ASSERT_EQ(outside->ItemCount(), 1u);
    EXPECT_EQ(outside->ItemAt(0).Title(), "Clear chat history with this PC");

    // Find the two bubbles from the left edge upwards of the typing line.
    std::vector<std::vector<std::string>> titles;
    // Walks down at x = 20 in steps of 2 points. A bubble's menu has at least three entries, so
    // the single-entry menu of the gaps is skipped, and equal menus in a row collapse into one.
    // The two messages therefore need different menus to be told apart.
    for (double y = transcript.top; y < transcript.bottom - 22; y += 2) {
        platform::ui::Menu* menu = menuAt(20, y);
        if (menu == nullptr || menu->ItemCount() < 3) continue;
        std::vector<std::string> row;
        // The titles are copied, so nothing here relies on a menu after the next one is asked for.
        for (std::size_t i = 0; i < menu->ItemCount(); ++i) row.push_back(menu->ItemAt(i).Title());
        if (titles.empty() || titles.back() != row) titles.push_back(row);
    }
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles[0], (std::vector<std::string>{"Copy", "Open link", "", "Clear chat history with this PC"}));
    // The second message holds only a mail link, which is not a web address, so "Open link" is
    // missing.
    EXPECT_EQ(titles[1], (std::vector<std::string>{"Copy", "", "Clear chat history with this PC"}));
}

// Traced: a has no predecessor; b and c follow within 1 and 3 minutes; d comes 6 minutes after c;
// e and f each change the author; g comes exactly 5 minutes after f, which is not yet over the
// limit; h comes 5 minutes and 1 ms after g.
TEST(ChatTranscriptTest, HeadersMarkANewAuthorOrAPauseOfOverFiveMinutes) {
    // One minute before d and e, so f's time runs backwards; its header comes from the change of
    // author.
    const std::uint64_t f = kStart + 9 * kMinute;
    const std::vector<Line> lines = {PeerLine(kStart, "a"),
                                     PeerLine(kStart + kMinute, "b"),
                                     PeerLine(kStart + 4 * kMinute, "c"),
                                     PeerLine(kStart + 10 * kMinute, "d"),
                                     OwnLine(kStart + 10 * kMinute + 1, "e"),
                                     PeerLine(f, "f"),
                                     PeerLine(f + 5 * kMinute, "g"),
                                     PeerLine(f + 10 * kMinute + 1, "h")};
    std::vector<bool> headers;
    for (std::size_t i = 0; i < lines.size(); ++i) headers.push_back(ShowsHeader(i == 0 ? nullptr : &lines[i - 1], lines[i]));
    EXPECT_EQ(headers, (std::vector<bool>{true, false, false, true, true, true, false, true}));
}

TEST(ChatTranscriptTest, StatusRowsFollowTheLastOwnLineAndEveryUnsentOne) {
    // Laying out text needs Qt's fonts, and this test has no fixture to start the application for
    // it.
    platform::ui::test::StartOffscreenUi();
    using supportchat::kStateDelivered, supportchat::kStateNotSent, supportchat::kStateSending, supportchat::kStateSent;
    const Line day{.sender = {}, .text = "Today", .id = kStart, .divider = 1};
    struct Case {
        std::vector<Line> lines;
        int rows;  // status rows of 16 points
    };
    // In the second row a and c are unsent and c is also the last own line, so it counts once: 2
    // rows. In the fourth the last own line has no state and adds nothing, which leaves a's row.
    const Case cases[] = {
        {{OwnLine(kStart, "a"), OwnLine(kStart + 1, "b"), OwnLine(kStart + 2, "c", kStateDelivered)}, 1},
        {{OwnLine(kStart, "a", kStateNotSent), OwnLine(kStart + 1, "b"), OwnLine(kStart + 2, "c", kStateNotSent)}, 2},
        {{OwnLine(kStart, "a", kStateNotSent), OwnLine(kStart + 1, "b", kStateNotSent), OwnLine(kStart + 2, "c", kStateSending)}, 3},
        {{OwnLine(kStart, "a", kStateNotSent), OwnLine(kStart + 1, "b", supportchat::kStateNone)}, 1},
        {{OwnLine(kStart, "a", kStateDelivered), PeerLine(kStart + 1, "b")}, 1},  // the last own line, not the last line
        {{OwnLine(kStart, "a"), day}, 1},
        {{OwnLine(kStart, "a", 9)}, 1},  // an unknown state keeps the row, empty
        {{PeerLine(kStart, "a")}, 0},
    };
    for (const Case& c : cases) {
        // The same lines without states give the height of everything else, so the difference
        // between the two layouts is the status rows alone, 16 points each.
        std::vector<Line> stateless = c.lines;
        for (Line& line : stateless) line.state = supportchat::kStateNone;
        const double extra = LayoutTranscript(c.lines, 320, 0, false, nullptr) - LayoutTranscript(stateless, 320, 0, false, nullptr);
        // `c` refers into the array, so the pointer difference is the row's index.
        EXPECT_EQ(extra, 16.0 * c.rows) << "case " << (&c - cases);
    }
    EXPECT_EQ(StatusText(kStateNotSent), "Not sent");
}

TEST(ChatTranscriptTest, WrappingKeepsLinesWithinTheWidthAndLosesNoText) {
    platform::ui::test::StartOffscreenUi();
    // The text has a line break of its own and a word too long for 120 points, so wrapping at
    // spaces is not enough: the word has to be cut.
    const std::string text = "a rather long message that wraps\nand a second paragraph with averyveryveryverylongwordthatmustbreak";
    const std::vector<std::string> rows = WrapText(text, ui::FontRole::Body, 120);
    // Stops here if the text was barely wrapped, as the checks below would then prove little.
    ASSERT_GT(rows.size(), 3u);
    std::string joined;
    for (const std::string& row : rows) {
        EXPECT_LE(ui::MeasureTextWidth(row, ui::FontRole::Body), 120) << row;
        joined += row;
    }
    // Rows may lose the spaces and breaks they were split at, so these are left out of the
    // comparison. All other characters must come back in order, with nothing such as a hyphen
    // added where the long word is cut.
    std::string letters;
    for (char c : text) {
        if (c != ' ' && c != '\n') letters += c;
    }
    // Only spaces are removed from the rows; a line break left inside one would make the
    // comparison fail.
    std::erase(joined, ' ');
    EXPECT_EQ(joined, letters);
}

}  // namespace
}  // namespace vorlyn::chat
