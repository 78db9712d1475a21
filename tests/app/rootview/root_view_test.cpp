/*
 * Checks the root view on an offscreen UI: which session views show for a tab, where they and the
 * toast are placed, and how the device ID reads. The fixture builds a 1080 by 720 root view and
 * gives it three plain views for each of the sessions 7 and 9, entered in the root's maps under
 * the session ID. The tests then switch tabs or resize the root and read the hidden flags and
 * frames of those same views. Tab 0 stands for the dashboard.
 */
#include "app/rootview/root_view.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>

#include "platform/ui/view.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "viewer/canvas/session_tab_host.h"

namespace vorlyn::app {
namespace {

using platform::ui::View;
using platform::ui::ViewRect;

TEST(DisplayedDeviceIdTest, GroupsNineDigitsAndShowsDashesWithoutAnId) {
    // Exactly nine digits are grouped in threes, with leading zeros kept. Eight or ten digits, or
    // nine characters with a letter among them, count as no ID.
    const std::pair<const char*, const char*> cases[] = {
        {"659195838", "659 195 838"}, {"000000018", "000 000 018"}, {"", "---------"},
        {"12345678", "---------"},    {"12345678a", "---------"},   {"1234567890", "---------"},
    };
    for (const auto& [id, shown] : cases) EXPECT_EQ(DisplayedDeviceId(id), shown) << id;
}

class RootViewTest : public testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is made.
        platform::ui::test::StartOffscreenUi();
        root_ = std::make_unique<RootView>(nullptr);
        root_->SetFrame({0, 0, 1080, 720});
        for (std::uint64_t id : {7u, 9u}) {
            auto& views = views_[id];
            for (auto& view : views) {
                view = std::make_unique<View>();
                root_->AddSubview(*view);
            }
            // The maps take plain pointers; views_ keeps the ownership.
            root_->Canvases()[id] = views[0].get();
            root_->SplashOverlays()[id] = views[1].get();
            root_->RecoveryOverlays()[id] = views[2].get();
        }
    }

    std::unique_ptr<RootView> root_;
    std::map<std::uint64_t, std::array<std::unique_ptr<View>, 3>> views_;
};

// What each tab shows: the dashboard none of the session views; a session tab its own canvas and
// overlays over the session area below the tab strip, and nothing of any other session.
TEST_F(RootViewTest, RelayoutShowsOnlyTheActiveSessionsViewsOverTheSessionArea) {
    const ViewRect area{0, 46, 1080, 674};
    // Ending on 0 again checks that views shown for a session are hidden once more.
    for (const std::uint64_t tab : {0u, 7u, 9u, 0u}) {
        root_->ShowTab(tab);
        EXPECT_EQ(root_->ActiveTabId(), tab);
        for (const auto& [id, views] : views_) {
            for (const auto& view : views) {
                EXPECT_EQ(view->IsHidden(), id != tab) << "tab " << tab << ", session " << id;
                if (id == tab) EXPECT_EQ(view->Frame(), area) << "tab " << tab;
            }
        }
    }
}

TEST_F(RootViewTest, SessionAreaFollowsTheViewSize) {
    root_->ShowTab(7);
    root_->SetFrame({0, 0, 800, 600});
    root_->Relayout();
    // 600 less the 46 of the tab strip leaves 554.
    EXPECT_EQ(views_[7][0]->Frame(), (ViewRect{0, 46, 800, 554}));
    EXPECT_EQ(views_[7][2]->Frame(), (ViewRect{0, 46, 800, 554}));
}

// The toast sits centred 12 points below the session area's top while a session tab is active, and is
// hidden on the dashboard.
TEST_F(RootViewTest, ToastIsPlacedOverTheActiveSessionAndHiddenOnTheDashboard) {
    root_->ShowTab(9);
    root_->ShowSessionNotice("Clipboard sent");
    ASSERT_NE(root_->Toast(), nullptr);
    EXPECT_FALSE(root_->Toast()->IsHidden());
    const auto size = root_->Toast()->IntrinsicSize();
    // A toast 201 wide would start at 439.5, rounded to 440.
    EXPECT_EQ(root_->Toast()->Frame(), (ViewRect{std::round((1080 - size.width) / 2), 58, size.width, 32}));
    EXPECT_LE(size.width, 560);
    root_->ShowTab(0);
    EXPECT_TRUE(root_->Toast()->IsHidden());
}

TEST_F(RootViewTest, InstalledHostIsRemovedWithTheView) {
    {
        // The scope ends while the host is still installed. Its destruction has to clear the
        // pointer, or callers would be handed a dead object.
        RootView other(nullptr);
        viewer::SetSessionTabHost(&other);
        EXPECT_EQ(viewer::InstalledSessionTabHost(), &other);
    }
    EXPECT_EQ(viewer::InstalledSessionTabHost(), nullptr);
}

TEST_F(RootViewTest, ShowsDashesUntilTheIdIsKnown) {
    EXPECT_EQ(root_->DeviceIdText(), "---------");
    root_->SetDeviceId("659195838");
    EXPECT_EQ(root_->DeviceIdText(), "659 195 838");
    root_->SetDeviceId("");
    EXPECT_EQ(root_->DeviceIdText(), "---------");
}

}  // namespace
}  // namespace vorlyn::app
