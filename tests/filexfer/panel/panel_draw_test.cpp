// The file panel painted offscreen at its layout's geometry, probed pixel by pixel: an empty panel, both panes listed
// with a selection and the cursor, compare marks, transfers in progress and the conflict prompt; and the panel's texts.
#include "filexfer/panel/panel_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/ui/text.h"
#include "app/ui/theme.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/offscreen_surface.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::files {
namespace {

using fx::EntryKind;
using fx::FxEntry;
using fx::JobState;
using fx::JobView;
using platform::ui::OffscreenSurface;

constexpr int kWidth = 900;
constexpr int kHeight = 600;
// 2024-03-05 14:07:00 UTC as a FILETIME.
constexpr std::uint64_t kMarch5 = (1709647620ULL + 11644473600ULL) * 10'000'000ULL;

FxEntry DatedFile(std::wstring name, std::uint64_t size, std::uint8_t flags = 0) {
    return {.kind = EntryKind::kFile, .flags = flags, .size = size, .mtime = kMarch5, .name = std::move(name)};
}
FxEntry DatedFolder(std::wstring name) { return {.kind = EntryKind::kFolder, .mtime = kMarch5, .name = std::move(name)}; }

bool Near(platform::ui::Color got, std::size_t slot, int tolerance = 6) {
    const platform::ui::Color want = ui::Col(ui::P()[slot]);
    return std::abs(got.red - want.red) <= tolerance && std::abs(got.green - want.green) <= tolerance &&
           std::abs(got.blue - want.blue) <= tolerance;
}

// Pixels of the colour within [x0, x1) x [y0, y1).
int Count(const OffscreenSurface& s, double x0, double y0, double x1, double y1, std::size_t slot) {
    int count = 0;
    for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
        for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x) count += Near(s.PixelAt(x, y), slot, 10) ? 1 : 0;
    }
    return count;
}

ui::Point Centre(const ViewRect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

class PanelDrawTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::ui::test::StartOffscreenUi();
        ui::SetMode(ui::ThemeMode::Dark);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    // Paints the state and keeps the hits.
    void Paint(State* state) {
        const platform::ui::ScopedDrawingContext current(surface_.Context());
        layout_ = ComputeLayout({0, 0, kWidth, kHeight}, state == nullptr ? 0 : state->jobs.size());
        PaintPanel(state, layout_, input_, hits_);
    }
    platform::ui::Color At(double x, double y) const { return surface_.PixelAt(static_cast<int>(x), static_cast<int>(y)); }
    double RowTop(int pane, int visibleRow) const { return layout_.panes[pane].list.y + kRowHeight * visibleRow; }
    double ListRight(int pane) const { return layout_.panes[pane].list.x + layout_.panes[pane].list.width; }

    // Both panes inside folders: the left one with a folder and two files, the right one with 30 files.
    static State Listed() {
        State s;
        s.open = true;
        s.peerName = L"Office PC";
        s.panes[0].path = L"/home/ann";
        s.panes[0].entries = {DatedFolder(L"Documents"), DatedFile(L"notes.txt", 2048), DatedFile(L"photo.jpg", 3 << 20)};
        s.panes[1].path = L"C:\\Users\\Ann";
        for (int i = 0; i < 30; ++i) s.panes[1].entries.push_back(DatedFile(L"report-" + std::to_wstring(i) + L".pdf", 1000 + i));
        return s;
    }

    OffscreenSurface surface_{kWidth, kHeight};
    LayoutRects layout_;
    PaintInput input_;
    std::vector<PanelHit> hits_;
};

TEST_F(PanelDrawTest, WithoutStateOnlyTheBackgroundAndTheLeftRule) {
    Paint(nullptr);
    EXPECT_TRUE(Near(At(0, 300), ui::kBorder));
    EXPECT_TRUE(Near(At(450, 20), ui::kSurface));  // no title bar
    EXPECT_TRUE(hits_.empty());
}

TEST_F(PanelDrawTest, EmptyPanelShowsBarsBoxesAndTheHintButNoScrollBar) {
    State s;
    Paint(&s);
    EXPECT_TRUE(Near(At(0, 300), ui::kBorder));
    EXPECT_TRUE(Near(At(200, 4), ui::kBg));                        // title bar
    EXPECT_TRUE(Near(At(450, 43), ui::kDivider));                  // its bottom hairline
    EXPECT_TRUE(Near(At(kWidth / 2, 200), ui::kDivider));           // between the panes
    EXPECT_TRUE(Near(At(100, layout_.transfers.y + 20), ui::kBg));  // transfers list
    for (int p = 0; p < 2; ++p) {
        const ViewRect& path = layout_.panes[p].path;
        // The path box: inset fill, the accent border on the active pane (the remote one) only.
        EXPECT_TRUE(Near(At(path.x + path.width - 20, path.y + 14), ui::kInset)) << p;
        EXPECT_TRUE(Near(At(path.x + path.width / 2, path.y), p == 1 ? ui::kAccentLine : ui::kBorder)) << p;
        // The placeholder path in the secondary colour.
        EXPECT_GT(Count(surface_, path.x + 10, path.y, path.x + 160, path.y + 28, ui::kTextDim), 20) << p;
        const ViewRect& bar = layout_.panes[p].scrollbar;
        EXPECT_TRUE(Near(At(bar.x + 3, bar.y + 10), ui::kSurface)) << p;
    }
    // The title bar's and the key bar's actions, and the column headers of both panes.
    for (std::int32_t action : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 100, 101, 102, 110, 111, 112}) {
        EXPECT_NE(std::find_if(hits_.begin(), hits_.end(), [&](const PanelHit& h) { return h.action == action; }), hits_.end())
            << action;
    }
    EXPECT_EQ(std::count_if(hits_.begin(), hits_.end(), [](const PanelHit& h) { return h.action >= 12 && h.action < 100; }), 0);  // no compare, no jobs
}

// With VORLYN_FILE_PANEL_SCREENSHOT naming a PNG path the render is written there, as the README shows it
// (VORLYN_FILE_PANEL_SCREENSHOT=$PWD/docs/pictures/file-panel.png).
TEST_F(PanelDrawTest, ListedPanesShowSelectionCursorIconsAndScrollBar) {
    State s = Listed();
    s.activePane = 0;
    s.panes[0].cursor = 3;  // photo.jpg (row 0 is "..")
    s.panes[0].selection = {L"notes.txt", L"photo.jpg"};
    s.panes[1].cursor = 30;  // the last row, far below: the pane scrolls to show it
    s.jobs = {JobView{.id = 1, .from = fx::Side::kLocal, .name = L"holiday.mov", .bytesDone = 300 << 20,
                      .bytesTotal = 1200ULL << 20, .speed = 12 << 20, .state = JobState::kRunning}};
    Paint(&s);
    if (const char* path = std::getenv("VORLYN_FILE_PANEL_SCREENSHOT"); path != nullptr && *path != '\0') {
        EXPECT_TRUE(surface_.SavePng(path)) << path;
    }
    const double x = ListRight(0) - 12;  // inside the row, right of the date column
    EXPECT_TRUE(Near(At(x, RowTop(0, 0) + 12), ui::kSurface));      // ".." row
    EXPECT_TRUE(Near(At(x, RowTop(0, 2) + 12), ui::kAccentSoft));   // selected notes.txt
    EXPECT_TRUE(Near(At(x, RowTop(0, 3) + 12), ui::kAccentSoft));   // selected photo.jpg under the cursor
    EXPECT_TRUE(Near(At(ListRight(0) / 2, RowTop(0, 3)), ui::kAccentLine));  // the cursor's border
    EXPECT_FALSE(Near(At(ListRight(0) / 2, RowTop(0, 2)), ui::kAccentLine));
    // Selected names draw in the accent colour, the others in the main text colour.
    const ViewRect& list = layout_.panes[0].list;
    EXPECT_GT(Count(surface_, list.x + 24, RowTop(0, 2), list.x + 120, RowTop(0, 3), ui::kAccent), 20);
    EXPECT_EQ(Count(surface_, list.x + 24, RowTop(0, 1), list.x + 120, RowTop(0, 2), ui::kAccent), 0);
    // The folder icon: its tab in the folder colour above the lighter body.
    EXPECT_TRUE(Near(At(list.x + 4 + 3, RowTop(0, 1) + 12 - 7), ui::kWarning));
    EXPECT_FALSE(Near(At(list.x + 4 + 10, RowTop(0, 1) + 12), ui::kWarning));

    // The right pane has 31 rows for 12 visible: scrolled so that the last row is the cursor's; no cursor drawn there.
    EXPECT_EQ(s.panes[1].top, 31 - layout_.panes[1].visibleRows);
    const ViewRect& bar = layout_.panes[1].scrollbar;
    EXPECT_TRUE(Near(At(bar.x + 3, bar.y + bar.height - 4), ui::kBorder));  // thumb at the bottom
    EXPECT_TRUE(Near(At(bar.x + 3, bar.y + 4), ui::kInset));                // track above it
    EXPECT_EQ(Count(surface_, layout_.panes[1].list.x, layout_.panes[1].list.y, ListRight(1) - 8,
                    layout_.panes[1].list.y + layout_.panes[1].list.height, ui::kAccentLine), 0);
    EXPECT_EQ(PaneStatusText(s.panes[0]), "3 items   \xC2\xB7   2 selected (3.0 MB)");
}

TEST_F(PanelDrawTest, CompareMarksColourNamesButHiddenEntriesStayDim) {
    State s = Listed();
    s.compare = true;
    s.panes[0].entries.push_back(DatedFile(L".hidden", 5, fx::kEntryHidden));
    s.panes[0].marks = {{L"notes.txt", Mark::kOnlyHere}, {L"photo.jpg", Mark::kNewer}, {L".hidden", Mark::kNewer}};
    s.panes[0].cursor = 0;
    Paint(&s);
    const ViewRect& list = layout_.panes[0].list;
    const auto names = [&](int row, std::size_t slot) {
        return Count(surface_, list.x + 24, RowTop(0, row), list.x + 120, RowTop(0, row + 1), slot);
    };
    EXPECT_GT(names(2, ui::kSuccess), 20);  // only here
    EXPECT_GT(names(3, ui::kWarning), 20);  // newer
    EXPECT_EQ(names(4, ui::kWarning), 0);   // hidden and newer: dim
    EXPECT_GT(names(4, ui::kTextMuted), 10);
    EXPECT_EQ(names(1, ui::kSuccess) + names(1, ui::kWarning), 0);  // no mark: main text
    // The legend's dots in the title bar, and "Select different" in the key bar.
    EXPECT_TRUE(Near(At(80 + 4, 22), ui::kSuccess));
    EXPECT_TRUE(std::any_of(hits_.begin(), hits_.end(), [](const PanelHit& h) { return h.action == 12; }));
}

TEST_F(PanelDrawTest, LegendItemsThatDoNotFitAreDroppedFromTheRight) {
    State s;
    s.compare = true;
    const platform::ui::ScopedDrawingContext current(surface_.Context());
    for (const double width : {900.0, 330.0, 250.0}) {
        layout_ = ComputeLayout({0, 0, width, 400}, 0);
        PaintPanel(&s, layout_, input_, hits_);
        // The pause-screen button is the leftmost title bar button.
        double pauseLeft = width;
        for (const PanelHit& h : hits_) {
            if (h.action == 2) pauseLeft = h.rect.left;
        }
        double lx = 80;
        int fitting = 0;
        for (std::string_view label : {"only here", "newer", "same"}) {
            const double w = ui::MeasureTextWidth(label, ui::FontRole::Small);
            if (lx + 12 + w > pauseLeft - 14) break;
            ++fitting;
            lx += 12 + w + 14;
        }
        SCOPED_TRACE(width);
        EXPECT_EQ(Near(At(84, 22), ui::kSuccess), fitting >= 1);
        if (fitting < 3) {
            EXPECT_FALSE(Near(At(lx + 4, 22), fitting == 1 ? ui::kWarning : ui::kTextMuted));
        }
    }
}

TEST_F(PanelDrawTest, TransfersListShowsTheNewestFourWithProgressAndTheirButtons) {
    State s = Listed();
    const std::uint64_t mb = 1 << 20;
    s.jobs = {
        JobView{.id = 1, .name = L"old.zip", .bytesTotal = mb, .state = JobState::kDone},
        JobView{.id = 2, .name = L"a.bin", .bytesDone = mb, .bytesTotal = 4 * mb, .state = JobState::kPaused},
        JobView{.id = 3, .name = L"b.bin", .bytesTotal = mb, .state = JobState::kQueued},
        JobView{.id = 4, .name = L"c.bin", .bytesTotal = mb, .state = JobState::kFailed, .move = true},
        JobView{.id = 5, .from = fx::Side::kRemote, .name = L"d.bin", .bytesDone = 3 * mb, .bytesTotal = 4 * mb,
                .speed = 1e6, .state = JobState::kRunning},
    };
    Paint(&s);
    const ViewRect& t = layout_.transfers;
    EXPECT_EQ(t.height, 192);
    const double right = t.x + t.width - 12;
    const double left = t.x + 18;
    const double span = right - 6 - left;
    const auto rowTop = [&](int k) { return t.y + 34 + 38 * k; };
    // Row 0 is the newest job, running at three quarters in the accent colour.
    EXPECT_TRUE(Near(At(left + span * 0.70, rowTop(0) + 31), ui::kAccent));
    EXPECT_TRUE(Near(At(left + span * 0.80, rowTop(0) + 31), ui::kInset));
    // Row 3 is paused at a quarter, its bar in the warning colour.
    EXPECT_TRUE(Near(At(left + span * 0.20, rowTop(3) + 31), ui::kWarning));
    EXPECT_TRUE(Near(At(left + span * 0.30, rowTop(3) + 31), ui::kInset));
    // The done job (oldest, fifth) is not shown.
    const auto actionAt = [&](double x, double y) { return ActionAt(hits_, {x, y}); };
    EXPECT_EQ(actionAt(right - 20, rowTop(0) + 16), 3000 + 4);  // cancel the newest
    EXPECT_EQ(actionAt(right - 50, rowTop(0) + 16), 1000 + 4);  // pause it
    EXPECT_EQ(actionAt(right - 50, rowTop(2) + 16), 1000 + 2);  // pause the queued one
    EXPECT_EQ(actionAt(right - 50, rowTop(3) + 16), 2000 + 1);  // resume the paused one
    EXPECT_EQ(actionAt(right - 50, rowTop(1) + 16), 0);          // a failed job has no buttons
    EXPECT_EQ(actionAt(right - 20, rowTop(1) + 16), 0);
    EXPECT_EQ(actionAt(right - 5, t.y + 18), 15);                // clear finished, at the right
}

TEST_F(PanelDrawTest, ConflictPromptDrawsItsButtonsInOrderWithThePrimaryRightmost) {
    State s = Listed();
    s.prompts.push_back({.kind = PromptKind::kChoice, .title = L"Replace report.pdf?",
                         .text = L"A file with this name is already in \u201CAnn\u201D on the remote PC, with a different size or date.",
                         .buttons = {{L"Skip all", 4}, {L"Skip", 2}, {L"Replace all", 3}, {L"Replace", 1}}});
    Paint(&s);
    const ViewRect& p = layout_.prompt;
    EXPECT_TRUE(Near(At(p.x + p.width / 2, p.y), ui::kAccentLine));        // the box's border
    EXPECT_TRUE(Near(At(p.x + 10, p.y + p.height / 2), ui::kSurface));    // its fill
    EXPECT_GT(Count(surface_, p.x + 18, p.y + 42, p.x + p.width - 18, p.y + p.height - 52, ui::kTextDim), 50);  // the text
    // Left to right along the button row: the values in the order listed.
    std::vector<std::int32_t> order;
    const double y = p.y + p.height - 30;
    for (double x = p.x; x < p.x + p.width; x += 1) {
        const std::int32_t action = ActionAt(hits_, {x, y});
        if (action != 0 && (order.empty() || order.back() != action)) order.push_back(action);
    }
    EXPECT_EQ(order, (std::vector<std::int32_t>{4004, 4002, 4003, 4001}));
    // Only the rightmost is primary (accent fill).
    EXPECT_TRUE(Near(At(p.x + p.width - 18 - 3, y - 10), ui::kAccent));
    EXPECT_FALSE(Near(At(p.x + 18 + 3, y - 10), ui::kAccent));
}

TEST(PanelTextTest, TimeLeftReadsInTheLargestFittingUnits) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 s"}, {59, "59 s"}, {60, "1 min 0 s"}, {3599, "59 min 59 s"}, {3600, "1 h 0 min"}, {90'000, "25 h 0 min"}};
    for (const auto& [seconds, want] : cases) EXPECT_EQ(TimeLeftText(seconds), want) << seconds;
}

TEST(PanelTextTest, JobLinesFollowTheJobsState) {
    const std::uint64_t mb = 1 << 20;
    struct Case {
        JobView job;
        std::string want;
        ui::Slot colour = ui::kTextDim;
    };
    const std::vector<Case> cases = {
        {{.state = JobState::kQueued}, "Queued"},
        {{.state = JobState::kScanning}, "Scanning folder\xE2\x80\xA6"},
        {{.state = JobState::kWaitingForConnection}, "Waiting for the connection"},
        {{.status = L"Reconnecting", .state = JobState::kWaitingForConnection}, "Reconnecting"},
        {{.bytesDone = mb, .bytesTotal = 4 * mb, .speed = 0.5, .state = JobState::kRunning}, "1.0 MB of 4.0 MB"},
        {{.bytesDone = mb, .bytesTotal = 4 * mb, .speed = double(mb), .state = JobState::kRunning},
         "1.0 MB of 4.0 MB  \xC2\xB7  1.0 MB/s  \xC2\xB7  3 s left"},
        {{.bytesDone = 4 * mb, .bytesTotal = 4 * mb, .speed = double(mb), .state = JobState::kRunning},
         "4.0 MB of 4.0 MB  \xC2\xB7  1.0 MB/s"},
        {{.bytesDone = mb, .bytesTotal = 4 * mb, .state = JobState::kPaused}, "Paused  \xC2\xB7  1.0 MB of 4.0 MB"},
        {{.state = JobState::kAwaitingAnswer}, "Needs your answer", ui::kWarning},
        {{.bytesTotal = 4 * mb, .state = JobState::kDone}, "Done  \xC2\xB7  4.0 MB"},
        {{.status = L"Done, 2 skipped", .state = JobState::kDone}, "Done, 2 skipped"},
        {{.state = JobState::kSkipped}, "Skipped"},
        {{.status = L"Access is denied.", .state = JobState::kFailed}, "Failed: Access is denied.", ui::kDanger},
        {{.state = JobState::kCancelled}, "Cancelled"},
    };
    for (const Case& c : cases) {
        const JobStatus status = JobStatusText(c.job);
        EXPECT_EQ(status.text, c.want);
        EXPECT_EQ(status.colour, c.colour) << c.want;
    }
    EXPECT_EQ(JobTitleText({.name = L"photos", .move = true, .filesDone = 3, .filesTotal = 12}), "Move: photos  (3/12 files)");
    EXPECT_EQ(JobTitleText({.name = L"one.txt", .filesTotal = 1}), "one.txt");
}

TEST(PanelTextTest, StatusLineCountsItemsOrLocationsAndTheSelection) {
    Pane roots;
    roots.entries = {{.kind = EntryKind::kDrive, .name = L"C:\\"}, {.kind = EntryKind::kFolder, .name = L"/home/ann"}};
    EXPECT_EQ(PaneStatusText(roots), "2 locations");
    roots.entries.pop_back();
    EXPECT_EQ(PaneStatusText(roots), "1 location");
    Pane single;
    single.path = L"/srv";
    single.entries = {DatedFile(L"b", 1)};
    EXPECT_EQ(PaneStatusText(single), "1 item");
    Pane folder;
    folder.path = L"/srv";
    folder.entries = {DatedFolder(L"a"), DatedFile(L"b", 1536)};
    folder.selection = {L"a", L"b"};
    folder.loading = true;
    EXPECT_EQ(PaneStatusText(folder), "2 items   \xC2\xB7   2 selected (1.5 KB)   \xC2\xB7   refreshing\xE2\x80\xA6");
    EXPECT_EQ(FormatDate(kMarch5), "2024-03-05 14:07");
}

}  // namespace
}  // namespace vorlyn::files
