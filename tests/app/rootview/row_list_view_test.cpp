// The dashboard's row lists: their copy of the store, the rows they paint, and what clicks and the context menu
// hand to the owner.
#include "app/rootview/row_list_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory/address_book.h"
#include "directory/connection_history.h"
#include "platform/ui/draw/offscreen_surface.h"
#include "tests/app/rootview/private_home.h"
#include "tests/app/rootview/recording_owner.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::app {
namespace {

using platform::ui::MouseButton;
using platform::ui::MouseEvent;
using Calls = std::vector<std::string>;

// Ages are cut down to whole units, not rounded: 3599 seconds are 59 minutes, and 86399 seconds
// are 23 hours.
TEST(LastSeenTextTest, ThresholdsOfMinutesHoursAndDays) {
    constexpr std::uint64_t now = 1'700'000'000;
    // Both sides of each threshold are tried: 59 and 60 seconds, 3599 and 3600, 86399 and 86400.
    // Zero means no connection so far. A time five seconds ahead must read as just now, although
    // the unsigned difference now - last would wrap to a huge age.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "never connected"},     {now + 5, "just now"},        {now, "just now"},
        {now - 59, "just now"},     {now - 60, "1 min ago"},      {now - 3599, "59 min ago"},
        {now - 3600, "1 h ago"},    {now - 86399, "23 h ago"},    {now - 86400, "1 d ago"},
        {now - 40 * 86400, "40 d ago"},
    };
    for (const auto& [last, text] : cases) EXPECT_EQ(LastSeenText(last, now), text) << last;
}

// The history is filled once and shared by the tests, which only read it; the address book is
// emptied before each test. Both stores are singletons, so what one test leaves there is seen by
// the next.
class RowListViewTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::ui::test::StartOffscreenUi();
        home_ = new vorlyn::test::ScopedHome;  // the saved devices are stored there
        // Seven connections, newest first: 7 ... 1.
        for (int i = 1; i <= 7; ++i) {
            // Recorded last means listed first, so row r holds the ID ending in 7 - r: row 0 is
            // 100000007, row 6 is 100000001.
            ConnectionHistory::Instance().Record(L"10000000" + std::to_wstring(i), ConnectionHistory::kDirect);
        }
    }
    void SetUp() override {
        // Devices saved by an earlier test would otherwise add rows and aliases here.
        for (const auto& entry : AddressBook::Instance().Snapshot()) AddressBook::Instance().Remove(entry.deviceId);
    }

    static MouseEvent Click(double x, double y, int clicks = 1) {
        return MouseEvent{{x, y}, clicks, 0, MouseButton::Left};
    }

    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }

    static inline vorlyn::test::ScopedHome* home_ = nullptr;
    test::RecordingOwner owner_;
};

TEST_F(RowListViewTest, RecentListShowsFiveRowsButAnswersForEveryRow) {
    // The second argument limits the rows shown; 0 sets no limit.
    VorlYNRowListView recent(RowListKind::kHistory, 5);
    VorlYNRowListView all(RowListKind::kHistory, 0);
    recent.SetFrame({0, 0, 400, 10});
    recent.Reload();
    all.Reload();
    EXPECT_EQ(recent.RowCount(), 5);
    EXPECT_EQ(all.RowCount(), 7);
    // Reload replaces the height of 10 by that of the five visible rows and leaves the width
    // alone.
    EXPECT_EQ(recent.Frame().height, 5 * kRowHeight);
    EXPECT_EQ(recent.Frame().width, 400);
    EXPECT_EQ(recent.TargetAtRow(0), "100000007");
    // The limit cuts what is shown, not what can be looked up: row 6 still answers with its ID. An
    // index outside the seven rows, -1 or 7, gives an empty string.
    EXPECT_EQ(recent.TargetAtRow(6), "100000001");
    EXPECT_EQ(recent.TargetAtRow(7), "");
    EXPECT_EQ(recent.TargetAtRow(-1), "");
}

TEST_F(RowListViewTest, EmptyStoreIsOnePointHighAndClicksOnlyClearTheSelection) {
    VorlYNRowListView devices(RowListKind::kDevices, 0);
    devices.SetOwner(&owner_);
    devices.SetFrame({0, 0, 400, 300});
    devices.Reload();
    EXPECT_EQ(devices.RowCount(), 0);
    EXPECT_EQ(devices.Frame().height, 1);
    // y = 0 lies within the one point of height, so the click does land in the view, yet there is
    // no row to select.
    devices.MouseDown(Click(10, 0));
    EXPECT_EQ(devices.SelectedRow(), -1);
    EXPECT_EQ(devices.MenuForEvent(Click(10, 0)), nullptr);
    EXPECT_TRUE(owner_.calls.empty());
}

// A row is 54 high, so y = 60 falls in row 1 (100000006) and y = 118 in row 2 (100000005). A
// double click selects first and then connects. In the alias box it only asks for the alias: x =
// 370 is inside the box, x = 356 is left of it and selects as usual.
TEST_F(RowListViewTest, ClicksSelectEditTheAliasAndConnect) {
    VorlYNRowListView list(RowListKind::kHistory, 0);
    list.SetOwner(&owner_);
    list.SetFrame({0, 0, 400, 10});
    list.Reload();
    const struct {
        MouseEvent event;
        Calls calls;
        int selected;
    } cases[] = {
        {Click(20, 60), {"select 100000006"}, 1},
        {Click(20, 60, 2), {"select 100000006", "connect 1 list 0"}, 1},
        // The alias box at the row's right end, also on a double click.
        {Click(400 - 30, 54 * 2 + 10, 2), {"alias 100000005"}, 2},
        {Click(400 - 44, 54 * 2 + 10), {"select 100000005"}, 2},
        // Below the last row.
        {Click(20, 54 * 7 + 1, 2), {}, -1},
    };
    // The cases share one list and run in order, so the last one also shows that a click below the
    // rows clears an existing selection.
    for (const auto& c : cases) {
        owner_.calls.clear();
        list.MouseDown(c.event);
        EXPECT_EQ(owner_.calls, c.calls) << c.event.location.x << "," << c.event.location.y;
        EXPECT_EQ(list.SelectedRow(), c.selected);
    }
}

// Separators become "-" and keep their place, so a position in the expected titles is also the
// index for ItemAt.
std::vector<std::string> Titles(platform::ui::Menu& menu) {
    std::vector<std::string> titles;
    for (std::size_t i = 0; i < menu.ItemCount(); ++i) {
        titles.push_back(menu.ItemAt(i).IsSeparator() ? "-" : menu.ItemAt(i).Title());
    }
    return titles;
}

TEST_F(RowListViewTest, ContextMenuOfAHistoryRowConnectsAndRenames) {
    AddressBook::Instance().Save("100000006", "100000006", "");
    VorlYNRowListView list(RowListKind::kHistory, 0);
    list.SetOwner(&owner_);
    list.Reload();
    // Asking for the menu selects the row under the pointer and tells the owner, before an item is
    // chosen.
    platform::ui::Menu* menu = list.MenuForEvent(Click(20, 60));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(list.SelectedRow(), 1);
    // An alias equal to the ID counts as none.
    EXPECT_EQ(Titles(*menu), (std::vector<std::string>{"Conectează-te", "-", "Setează Nume / Alias...", "Copiază ID"}));
    // Item 1 is the separator, so 0 connects and 2 edits the alias. Neither selects the row again:
    // the owner hears of one selection only.
    menu->ItemAt(0).Perform();
    menu->ItemAt(2).Perform();
    EXPECT_EQ(owner_.calls, (Calls{"select 100000006", "connect 1 list 0", "alias 100000006"}));
    // A right click below the rows: no menu, the selection stays.
    EXPECT_EQ(list.MenuForEvent(Click(20, 54 * 9)), nullptr);
    EXPECT_EQ(list.SelectedRow(), 1);
}

// Removal changes the address book and the list straight away, with no Reload by the caller.
TEST_F(RowListViewTest, ContextMenuOfASavedDeviceRemovesItAtOnce) {
    AddressBook::Instance().Save("200000001", "Office \xE2\x80\xAEPC\x07", "");
    AddressBook::Instance().Save("200000002", "Laptop", "");
    VorlYNRowListView list(RowListKind::kDevices, 0);
    list.SetOwner(&owner_);
    list.Reload();
    ASSERT_EQ(list.RowCount(), 2);
    platform::ui::Menu* menu = list.MenuForEvent(Click(20, 10));
    ASSERT_NE(menu, nullptr);
    const std::string target = list.TargetAtRow(0);
    ASSERT_EQ(target, "200000002");  // by alias in byte order: "Laptop" before "Office"
    EXPECT_EQ(Titles(*menu), (std::vector<std::string>{"Conectează-te", "-", "Redenumește \"Laptop\"...",
                                                       "Copiază ID", "-", "Șterge din agendă"}));
    // y = 60 is row 1, the device saved as 200000001.
    menu = list.MenuForEvent(Click(20, 60));
    ASSERT_NE(menu, nullptr);
    // The alias comes from the directory: shown without its direction override and control character.
    EXPECT_EQ(menu->ItemAt(2).Title(), "Redenumește \"Office PC\"...");
    // Item 5 is the last one, after connect, separator, rename, copy and separator.
    menu->ItemAt(5).Perform();
    EXPECT_EQ(list.RowCount(), 1);
    EXPECT_EQ(list.TargetAtRow(0), "200000002");
    // A removed device has an empty alias.
    EXPECT_EQ(AddressBook::Instance().AliasFor("200000001"), "");
}

TEST_F(RowListViewTest, PaintsOneCardPerRowWithItsOutcomeDot) {
    VorlYNRowListView list(RowListKind::kHistory, 3);
    list.SetFrame({0, 0, 500, 10});
    list.Reload();
    // Four rows high for a list limited to three, so that the space of a fourth row can be checked
    // for stray paint.
    platform::ui::OffscreenSurface surface(500, 54 * 4);
    {
        // Drawing goes to the surface only while this object lives; the inner block ends it before
        // the pixels are read.
        platform::ui::ScopedDrawingContext current(surface.Context());
        list.Draw({0, 0, 500, 54 * 4});
    }
    const platform::ui::Color direct = ui::Col(ConnectionHistory::OutcomeColor(ConnectionHistory::kDirect));
    // Counts the pixels of one row's 54-point band that are nearly opaque and within 8 of the
    // dot's colour in each channel, so blended edge pixels do not matter.
    auto dots = [&](int row) {
        int count = 0;
        for (int y = 54 * row; y < 54 * (row + 1); ++y) {
            for (int x = 0; x < 500; ++x) {
                const auto p = surface.PixelAt(x, y);
                count += p.alpha > 0.9 && std::abs(p.red - direct.red) < 8 && std::abs(p.green - direct.green) < 8 &&
                         std::abs(p.blue - direct.blue) < 8;
            }
        }
        return count;
    };
    // More than five matching pixels rule out a single stray one.
    EXPECT_GT(dots(0), 5);
    EXPECT_GT(dots(2), 5);
    EXPECT_EQ(dots(3), 0);  // beyond the limit nothing is painted
}

}  // namespace
}  // namespace vorlyn::app
