// The file panel's view over the panel model of one session with a client that no host answers: clicks, double
// clicks, Shift and Command, the wheel and the scroll bar, the path box, prompts and their name field, dragging from
// one pane to the other, desktop drops and the timer.
#include "filexfer/panel/vy_file_panel_view.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/ui/theme.h"
#include "filexfer/file_xfer_client.h"
#include "filexfer/panel/panel_model.h"
#include "platform/main_queue.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::files {
namespace {

using fx::EntryKind;
using fx::FxEntry;
using platform::ui::MouseEvent;
using platform::ui::ScrollEvent;

constexpr std::uint64_t kSession = 42;

FxEntry ListedFile(std::wstring name) { return {.kind = EntryKind::kFile, .size = 10, .name = std::move(name)}; }
FxEntry ListedFolder(std::wstring name) { return {.kind = EntryKind::kFolder, .name = std::move(name)}; }

class FilePanelViewTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::ui::test::StartOffscreenUi();
        ui::SetMode(ui::ThemeMode::Dark);
    }

    void SetUp() override {
        // A target of its own: unfinished jobs of a target outlive its client, waiting for the next one.
        const std::string target = std::string("panel-view-") + testing::UnitTest::GetInstance()->current_test_info()->name();
        client_ = std::make_shared<fx::FileXferClient>(target, [this](const std::vector<std::uint8_t>&) {
            ++records_;
            return true;
        });
        AttachClient(kSession, client_, L"Office PC", {});
        Toggle(kSession);
        SetShownId(kSession);
        view_ = std::make_unique<VyFilePanelView>();
        view_->SetFrame({0, 0, 900, 600});
        state_ = StateFor(kSession);
        ASSERT_NE(state_, nullptr);
        // Fixed listings; replies to the listings the panel asked for are stale from here on.
        Pane& left = state_->panes[0];
        left.path = L"/home/ann";
        left.entries = {ListedFolder(L"Documents"), ListedFile(L"a.txt"), ListedFile(L"b.txt"), ListedFile(L"c.txt"),
                        ListedFile(L"d.txt"), ListedFile(L"e.txt"), ListedFile(L"f.txt")};
        Pane& right = state_->panes[1];
        right.path = L"C:\\Users";
        for (int i = 0; i < 40; ++i) right.entries.push_back(ListedFile(L"r" + std::to_wstring(i)));
        right.entries.insert(right.entries.begin(), ListedFolder(L"Shared"));
        for (Pane& pane : state_->panes) {
            pane.loading = false;
            pane.generation += 1000;
        }
        Paint();
    }

    void TearDown() override {
        view_.reset();
        DetachClient(kSession);
        client_->Stop();
        platform::MainQueue::Instance().RunPending();
    }

    void Paint() { view_->native()->grab(); }
    // The centre of a row of a pane as it is scrolled now.
    platform::ui::ViewPoint RowPoint(int pane, int row) const {
        const PaneLayout& l = view_->CurrentLayout().panes[pane];
        return {l.list.x + 40, l.list.y + kRowHeight * (row - state_->panes[pane].top) + 12};
    }
    void Click(platform::ui::ViewPoint at, unsigned modifiers = 0, int count = 1) {
        view_->MouseDown({at, count, modifiers});
        view_->MouseUp({at, count, modifiers});
        Paint();
    }
    std::set<std::wstring> Selected(int pane) const { return state_->panes[pane].selection; }

    std::shared_ptr<fx::FileXferClient> client_;
    std::unique_ptr<VyFilePanelView> view_;
    State* state_ = nullptr;
    int records_ = 0;
};

TEST_F(FilePanelViewTest, ClicksSelectExtendToggleAndClearRows) {
    Click(RowPoint(0, 3));  // b.txt, row 0 is ".."
    EXPECT_EQ(state_->activePane, 0);
    EXPECT_EQ(Selected(0), (std::set<std::wstring>{L"b.txt"}));
    EXPECT_EQ(state_->panes[0].cursor, 3);

    Click(RowPoint(0, 6), platform::ui::kModifierShift);
    EXPECT_EQ(Selected(0), (std::set<std::wstring>{L"b.txt", L"c.txt", L"d.txt", L"e.txt"}));
    EXPECT_EQ(state_->panes[0].anchor, 3);

    Click(RowPoint(0, 4), platform::ui::kModifierCommand);  // deselects only c.txt
    EXPECT_EQ(Selected(0), (std::set<std::wstring>{L"b.txt", L"d.txt", L"e.txt"}));

    Click(RowPoint(0, 5));  // a selected entry: the selection stays, to be dragged
    EXPECT_EQ(Selected(0).size(), 3u);

    Click(RowPoint(0, 12));  // below the last row
    EXPECT_TRUE(Selected(0).empty());
    EXPECT_EQ(state_->panes[0].cursor, 5);

    Click(RowPoint(1, 2));  // the other pane takes the keyboard
    EXPECT_EQ(state_->activePane, 1);
    EXPECT_EQ(Selected(1), (std::set<std::wstring>{L"r0"}));
}

TEST_F(FilePanelViewTest, DoubleClickOpensFoldersAndGoesUpButNotIntoFiles) {
    Click(RowPoint(0, 2), 0, 2);  // a.txt
    EXPECT_EQ(state_->panes[0].path, L"/home/ann");
    EXPECT_EQ(state_->panes[0].cursor, 2);
    Click(RowPoint(0, 1), 0, 2);  // Documents
    EXPECT_EQ(state_->panes[0].path, L"/home/ann/Documents");
    state_->panes[0].entries.clear();
    Paint();
    Click(RowPoint(0, 0), 0, 2);  // ".."
    EXPECT_EQ(state_->panes[0].path, L"/home/ann");
    EXPECT_EQ(state_->panes[0].focusName, L"Documents");
}

TEST_F(FilePanelViewTest, WheelAndScrollBarMoveTheRowsAndPullTheCursorAlong) {
    const PaneLayout l = view_->CurrentLayout().panes[1];
    const std::int32_t rows = state_->panes[1].Rows();
    ASSERT_GT(rows, l.visibleRows);
    const auto wheel = [&](double deltaY, bool precise) {
        view_->ScrollWheel({.location = RowPoint(1, 1), .deltaY = deltaY, .precise = precise});
    };
    wheel(-0.4 * kRowHeight, true);  // less than a row on a touchpad
    EXPECT_EQ(state_->panes[1].top, 0);
    wheel(-platform::ui::kPointsPerWheelStep, false);  // one notch: three rows
    EXPECT_EQ(state_->panes[1].top, 3);
    EXPECT_EQ(state_->panes[1].cursor, 3);  // pulled into view
    wheel(10 * platform::ui::kPointsPerWheelStep, false);
    EXPECT_EQ(state_->panes[1].top, 0);
    EXPECT_EQ(state_->panes[1].cursor, 3);  // still in view: it stays

    // The thumb dragged all the way down shows the last page.
    state_->panes[1].cursor = 2;
    Paint();
    const platform::ui::ViewPoint grab{l.scrollbar.x + 3, l.scrollbar.y + 5};
    view_->MouseDown({grab});
    view_->MouseDragged({{grab.x, grab.y + l.scrollbar.height}});
    view_->MouseUp({{grab.x, grab.y + l.scrollbar.height}});
    EXPECT_EQ(state_->panes[1].top, rows - l.visibleRows);
    EXPECT_EQ(state_->panes[1].cursor, rows - l.visibleRows);
    EXPECT_TRUE(Selected(1).empty());  // a thumb drag selects nothing
}

TEST_F(FilePanelViewTest, PathBoxGoesToTypedPathsAndRefusesOthers) {
    struct Case {
        int pane;
        std::string typed;
        bool escape;
        std::wstring path;
        std::wstring toast;
    };
    const std::vector<Case> cases = {
        {1, "C:", false, L"C:\\", L""},
        {0, "/tmp/", false, L"/tmp", L""},
        {0, "tmp", false, L"/tmp", L"Type a full path like /Users"},
        {1, "Users", false, L"C:\\", L"Type a full path like C:\\Users or D:\\"},
        {1, "D:\\Data", true, L"C:\\", L""},
        {0, "", false, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        state_->toast.clear();
        const ViewRect& box = view_->CurrentLayout().panes[c.pane].path;
        Click({box.x + 30, box.y + 10});
        ASSERT_EQ(view_->EditMode(), 1);
        EXPECT_EQ(view_->EditPane(), c.pane);
        EXPECT_FALSE(view_->EditField().IsHidden());
        view_->EditField().SetText(c.typed);
        QKeyEvent key(QEvent::KeyPress, c.escape ? Qt::Key_Escape : Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(view_->EditField().native(), &key);
        EXPECT_EQ(view_->EditMode(), 0);
        EXPECT_TRUE(view_->EditField().IsHidden());
        EXPECT_EQ(state_->panes[c.pane].path, c.path);
        EXPECT_EQ(state_->toast, c.toast);
    }
}

TEST_F(FilePanelViewTest, PromptTakesEveryClickAndItsNameFieldAnswers) {
    Click(RowPoint(0, 2));
    RunAction(9);  // new folder in the active (left) pane
    ASSERT_EQ(state_->prompts.size(), 1u);
    EXPECT_EQ(view_->EditMode(), 2);
    EXPECT_EQ(view_->EditField().Text(), "New folder");
    Paint();

    Click(RowPoint(0, 4));  // rows do nothing while a prompt is up
    EXPECT_EQ(Selected(0), (std::set<std::wstring>{L"a.txt"}));
    EXPECT_EQ(state_->prompts.size(), 1u);

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(view_->EditField().native(), &escape);
    EXPECT_TRUE(state_->prompts.empty());
    EXPECT_EQ(view_->EditMode(), 0);
    EXPECT_TRUE(view_->EditField().IsHidden());

    // A rename prompt's Create button, clicked, sends the typed name (the client asks the host: one record more).
    Click(RowPoint(1, 3));
    RunAction(11);
    ASSERT_EQ(state_->prompts.size(), 1u);
    EXPECT_EQ(view_->EditField().Text(), "r1");
    view_->EditField().SetText("renamed");
    Paint();
    const ViewRect& box = view_->CurrentLayout().prompt;
    const int before = records_;
    Click({box.x + box.width - 30, box.y + box.height - 30});
    EXPECT_TRUE(state_->prompts.empty());
    client_->Stop();  // runs what the worker still has
    EXPECT_EQ(records_, before + 1);
}

TEST_F(FilePanelViewTest, DraggingFilesToTheOtherPaneCopiesThemOnlyPastTheThreshold) {
    Click(RowPoint(0, 2));
    const platform::ui::ViewPoint start = RowPoint(0, 2);
    const PaneLayout right = view_->CurrentLayout().panes[1];
    const platform::ui::ViewPoint folder = RowPoint(1, 1);  // "Shared"

    // Six points is a click that wandered: nothing is copied.
    view_->MouseDown({start});
    view_->MouseDragged({{start.x + 6, start.y}});
    view_->MouseUp({{right.list.x + 40, folder.y}});
    EXPECT_TRUE(client_->Snapshot().empty());

    view_->MouseDown({start});
    view_->MouseDragged({{start.x + 7, start.y}});
    view_->MouseUp({folder});
    const std::vector<fx::JobView> jobs = client_->Snapshot();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].name, L"a.txt");
    EXPECT_EQ(jobs[0].from, fx::Side::kLocal);

    // With Shift at the release it asks to move instead.
    view_->MouseDown({start});
    view_->MouseDragged({{start.x + 40, start.y}});
    view_->MouseUp({{right.list.x + 40, right.list.y + right.list.height - 4}, 1, platform::ui::kModifierShift});
    ASSERT_EQ(state_->prompts.size(), 1u);
    EXPECT_EQ(state_->prompts.front().title, L"Move 1 item?");
}

TEST_F(FilePanelViewTest, DesktopDropsAreTakenOnlyOnTheRemotePane) {
    const LayoutRects l = view_->CurrentLayout();
    EXPECT_FALSE(view_->DropUriList("file:///etc/hostname\r\n", {l.panes[0].list.x + 10, l.panes[0].list.y + 10}));
    EXPECT_EQ(state_->toast, L"Drop files on the remote PC side to send them there.");
    EXPECT_TRUE(view_->DropUriList("file:///etc/hostname\r\n", {l.panes[1].list.x + 10, l.panes[1].list.y + 10}));
    ASSERT_EQ(client_->Snapshot().size(), 1u);
    EXPECT_EQ(client_->Snapshot()[0].name, L"hostname");
}

TEST_F(FilePanelViewTest, TimerRunsOnlyWhileShownAndHidingTakesTheFieldAway) {
    view_->SetShown(true);
    EXPECT_TRUE(view_->TimerRunning());
    const ViewRect& box = view_->CurrentLayout().panes[0].path;
    Click({box.x + 30, box.y + 10});
    ASSERT_EQ(view_->EditMode(), 1);
    view_->SetShown(false);
    EXPECT_FALSE(view_->TimerRunning());
    EXPECT_EQ(view_->EditMode(), 0);
    EXPECT_TRUE(view_->EditField().IsHidden());
}

}  // namespace
}  // namespace vorlyn::files
