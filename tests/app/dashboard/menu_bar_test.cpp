// The application's menus: every item's title, key and command as a table, the check marks, which commands stay
// disabled without their hook, and what the commands the dashboard performs itself do.

#include "app/dashboard/menu_bar.h"

#include <QAction>
#include <QKeySequence>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/dashboard/application_menus.h"
#include "app/dashboard/theme_actions.h"
#include "platform/preferences.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::app {
namespace {

using namespace std::chrono_literals;
using platform::ui::Menu;
using platform::ui::MenuItem;
using platform::ui::MenuItemState;
using enum MenuCommand;

// One row of a menu as the user sees it: the title, the key as Qt shows it ("" for none, "-" for a separator,
// ">" for a submenu) and the command it runs.
struct Row {
    std::string title;
    std::string key;
    // Empty for separators and submenus, which run nothing themselves.
    std::optional<MenuCommand> command;

    // Lets EXPECT_EQ compare whole menus as vectors, so a missing, extra or moved item fails as
    // well as a changed one.
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to print rows in failure
// messages. A command appears as its enumerator's number, and -1 stands for no command.
void PrintTo(const Row& row, std::ostream* out) {
    *out << '"' << row.title << "\" [" << row.key << "] " << (row.command ? int(*row.command) : -1);
}

// Gives one row per item in menu order, separators included, so a row's position is also the index
// to pass to ItemAt. Separators and submenus are sorted out first because they get fixed key marks
// instead of a shortcut and a command.
std::vector<Row> Rows(MenuBar& bar, Menu& menu) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < menu.ItemCount(); ++i) {
        MenuItem& item = menu.ItemAt(i);
        if (item.IsSeparator()) {
            rows.push_back({"", "-", std::nullopt});
        } else if (item.Submenu() != nullptr) {
            rows.push_back({item.Submenu()->Title(), ">", std::nullopt});
        } else {
            // PortableText writes the shortcut the same way whatever the platform and language, so
            // the expected tables can hold plain strings such as "Ctrl+Shift+Z". An item without a
            // shortcut gives an empty string.
            rows.push_back({item.Title(), item.native()->shortcut().toString(QKeySequence::PortableText).toStdString(),
                            bar.CommandOf(item)});
        }
    }
    return rows;
}

// Dereferences the submenu unchecked, so `index` must name an item that has one. In the main menu
// these are 0 to 4: application, Edit, View, Window and Help.
Menu& Submenu(MenuBar& bar, std::size_t index) { return *bar.MainMenu().ItemAt(index).Submenu(); }

const Row kSeparator{"", "-", std::nullopt};

class MenuBarTest : public ::testing::Test {
protected:
    void SetUp() override { platform::ui::test::StartOffscreenUi(); }

    // A handler that records the commands it performs.
    MenuCommandHandler Recorder() {
        // Leaves canPerform unset, which keeps the items enabled; a disabled item would ignore
        // Perform and record nothing.
        return {.perform = [this](MenuCommand command) { performed_.push_back(command); }};
    }

    // Holds the commands in the order they were performed, so comparing the whole vector also
    // catches a command that ran twice or out of turn.
    std::vector<MenuCommand> performed_;
};

TEST_F(MenuBarTest, StatusMenuShowsTheDashboardOrQuitsWithoutKeys) {
    MenuBar bar(Recorder(), {});
    EXPECT_EQ(Rows(bar, bar.StatusMenu()), (std::vector<Row>{{"Show VorlYn-Remote", "", ShowDashboard},
                                                              kSeparator,
                                                              {"Quit VorlYn-Remote", "", Quit}}));
    // Index 1 is the separator, so Quit is item 2.
    bar.StatusMenu().ItemAt(0).Perform();
    bar.StatusMenu().ItemAt(2).Perform();
    EXPECT_EQ(performed_, (std::vector<MenuCommand>{ShowDashboard, Quit}));
}

TEST_F(MenuBarTest, MainMenuItemsTitlesKeysAndCommands) {
    MenuBar bar(Recorder(), {});
    ASSERT_EQ(bar.MainMenu().ItemCount(), 5u);
    // Rows reports a submenu by the submenu's own title, so the title of the item that holds it is
    // compared here separately.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(bar.MainMenu().ItemAt(i).Title(), bar.MainMenu().ItemAt(i).Submenu()->Title());

    // The positions in these tables are the indices that the other tests pass to ItemAt, counting
    // separators. In the application menu "Upload Logs to Server..." is item 8 and Quit is item
    // 18; in View the screen quality submenu is item 12. Inserting an item therefore means
    // adjusting those tests too. A command may stand in several places, and its key may differ
    // between them: Permissions has Ctrl+P in the application menu and Ctrl+Shift+P in View.
    const std::vector<std::pair<std::string, std::vector<Row>>> menus = {
        {"VorlYn-Remote",
         {{"About VorlYn-Remote", "", About},
          kSeparator,
          {"VorlYn-Remote Website...", "", OpenWebsite},
          {"Reset Account Password...", "", ResetAccountPassword},
          {"Company & Account…", "", CompanyAndAccount},
          {"Check for Updates...", "", CheckForUpdates},
          kSeparator,
          {"Open Logs Folder...", "", OpenLogs},
          {"Upload Logs to Server...", "", SendLogs},
          kSeparator,
          {"Settings...", "Ctrl+,", Settings},
          {"Permissions...", "Ctrl+P", Permissions},
          {"Access & Background Hosting...", "", ManagedSetup},
          kSeparator,
          {"Hide VorlYn-Remote", "Ctrl+H", Hide},
          {"Hide Others", "Ctrl+Alt+H", HideOthers},
          {"Show All", "", ShowAll},
          kSeparator,
          {"Quit VorlYn-Remote", "Ctrl+Q", Quit}}},
        {"Edit",
         {{"Undo", "Ctrl+Z", Undo},
          {"Redo", "Ctrl+Shift+Z", Redo},
          kSeparator,
          {"Cut", "Ctrl+X", Cut},
          {"Copy", "Ctrl+C", Copy},
          {"Paste", "Ctrl+V", Paste},
          {"Select All", "Ctrl+A", SelectAll}}},
        {"View",
         {{"Light", "", ThemeLight},
          {"Dark", "", ThemeDark},
          {"Match System", "", ThemeSystem},
          kSeparator,
          {"Dashboard", "Ctrl+1", Dashboard},
          {"Company", "", CompanyAndAccount},
          {"Devices", "Ctrl+2", Devices},
          {"History", "Ctrl+3", History},
          {"Activity", "Ctrl+4", Activity},
          {"Meetings", "Ctrl+5", Meetings},
          {"Settings", "Ctrl+,", Settings},
          {"Permissions", "Ctrl+Shift+P", Permissions},
          {"This computer’s screen quality", ">", std::nullopt}}},
        {"Window", {{"Minimize", "Ctrl+M", Minimize}, {"Zoom", "", Zoom}}},
        {"Help",
         {{"VorlYn-Remote Website (vorlyn-remote.example)", "", OpenWebsite},
          {"Reset Account Password (account.vorlyn-remote.example)...", "", ResetAccountPassword}}},
    };
    for (std::size_t i = 0; i < menus.size(); ++i) {
        // Names the menu in a failure message, since the comparison below is the same line for all
        // five.
        SCOPED_TRACE(menus[i].first);
        EXPECT_EQ(Submenu(bar, i).Title(), menus[i].first);
        EXPECT_EQ(Rows(bar, Submenu(bar, i)), menus[i].second);
    }
    Menu& quality = *Submenu(bar, 2).ItemAt(12).Submenu();
    EXPECT_EQ(Rows(bar, quality), (std::vector<Row>{{"Balanced (up to 2560 × 1600)", "", CaptureBalanced},
                                                    {"Native detail", "", CaptureNative}}));

    // Every item runs its own command when chosen.
    performed_.clear();
    // Takes one item from Edit, one from View and one from the nested submenu: Copy is item 4 of
    // Edit, after Undo, Redo, a separator and Cut.
    Submenu(bar, 1).ItemAt(4).Perform();
    Submenu(bar, 2).ItemAt(7).Perform();
    quality.ItemAt(1).Perform();
    EXPECT_EQ(performed_, (std::vector<MenuCommand>{Copy, History, CaptureNative}));
}

TEST_F(MenuBarTest, TheRepeatedSettingsKeyIsAnsweredByOneItemOnly) {
    MenuBar bar(Recorder(), {});
    const QAction* application = Submenu(bar, 0).ItemAt(10).native();
    const QAction* view = Submenu(bar, 2).ItemAt(10).native();
    EXPECT_EQ(application->shortcut(), view->shortcut());
    // Two window-wide actions on one key would cancel each other out.
    EXPECT_EQ(application->shortcutContext(), Qt::WindowShortcut);
    // Qt answers a widget shortcut only while a widget that carries the action has the focus. The
    // View item can thus still show Ctrl+, beside its title while the application menu's item
    // answers the key across the window.
    EXPECT_EQ(view->shortcutContext(), Qt::WidgetShortcut);
    // This item's key differs from the one Permissions has in the application menu, so there is no
    // clash and it stays window-wide.
    EXPECT_EQ(Submenu(bar, 2).ItemAt(11).native()->shortcutContext(), Qt::WindowShortcut);  // Shift-Command-P
}

TEST_F(MenuBarTest, CheckMarksFollowThemeModeAndCaptureDetail) {
    struct Case {
        ui::ThemeMode mode;
        bool native;
        std::vector<MenuItemState> theme;  // Light, Dark, Match System
        // Balanced first, then Native detail, as the items stand in the submenu.
        std::vector<MenuItemState> quality;
    };
    constexpr auto kOn = MenuItemState::On;
    constexpr auto kOff = MenuItemState::Off;
    for (const Case& c : std::vector<Case>{{ui::ThemeMode::System, false, {kOff, kOff, kOn}, {kOn, kOff}},
                                           {ui::ThemeMode::Light, true, {kOn, kOff, kOff}, {kOff, kOn}},
                                           {ui::ThemeMode::Dark, false, {kOff, kOn, kOff}, {kOn, kOff}}}) {
        // Builds a new bar for each case, so the marks come from the state passed to the
        // constructor and not from a later ShowThemeMode or ShowCaptureDetail.
        MenuBar bar(Recorder(), {.themeMode = c.mode, .nativeCaptureDetail = c.native});
        Menu& view = Submenu(bar, 2);
        Menu& quality = *view.ItemAt(12).Submenu();
        EXPECT_EQ((std::vector{view.ItemAt(0).State(), view.ItemAt(1).State(), view.ItemAt(2).State()}), c.theme);
        EXPECT_EQ((std::vector{quality.ItemAt(0).State(), quality.ItemAt(1).State()}), c.quality);
        // The tags number the theme items by position and stay the same whichever mode is checked.
        EXPECT_EQ((std::vector{view.ItemAt(0).Tag(), view.ItemAt(1).Tag(), view.ItemAt(2).Tag()}),
                  (std::vector{0, 1, 2}));
    }
    // Begins with Dark checked so that the switch to Light has an old mark to remove. Both the
    // newly set and the cleared item are checked below, for the theme and for the screen quality.
    MenuBar bar(Recorder(), {.themeMode = ui::ThemeMode::Dark});
    bar.ShowThemeMode(ui::ThemeMode::Light);
    bar.ShowCaptureDetail(true);
    EXPECT_EQ(Submenu(bar, 2).ItemAt(0).State(), kOn);
    EXPECT_EQ(Submenu(bar, 2).ItemAt(1).State(), kOff);
    EXPECT_EQ(Submenu(bar, 2).ItemAt(12).Submenu()->ItemAt(1).State(), kOn);
    EXPECT_EQ(Submenu(bar, 2).ItemAt(12).Submenu()->ItemAt(0).State(), kOff);
}

TEST_F(MenuBarTest, ItemsOfCommandsTheHandlerCannotPerformAreDisabled) {
    MenuBar bar({.perform = [this](MenuCommand command) { performed_.push_back(command); },
                 .canPerform = [](MenuCommand command) { return command != SendLogs; }},
                {});
    MenuItem& upload = Submenu(bar, 0).ItemAt(8);
    EXPECT_FALSE(upload.IsEnabled());
    // Choosing a disabled item must not reach the handler, even though its `perform` would accept
    // the command.
    upload.Perform();
    EXPECT_TRUE(performed_.empty());
    // The item just above is still enabled, so the refusal applies to the one command and not to
    // the whole menu.
    EXPECT_TRUE(Submenu(bar, 0).ItemAt(7).IsEnabled());
}

class ApplicationMenusTest : public MenuBarTest {
protected:
    // Members are initialised in the order of declaration, so `home_` must stay declared before
    // `preferences_`, whose path is built from it. This constructor runs before SetUp starts the
    // offscreen interface, so nothing that needs Qt's widgets should be created here.
    ApplicationMenusTest() : preferences_(home_.path() / "preferences") {}

    test::TempDir home_;
    platform::Preferences preferences_;
    // Web addresses handed to the test's own hook, in the order they were opened.
    std::vector<std::string> opened_;
};

TEST_F(ApplicationMenusTest, CommandsWithoutTheirHooksStayDisabled) {
    ApplicationMenus menus({}, {});
    Menu& application = Submenu(menus.Bar(), 0);
    // The indices left out are the separators 1, 6, 9, 13 and 17, and the items 0 and 2, which
    // need no hook and are checked below. Streaming the title into the failure tells which item
    // was wrongly enabled.
    for (const std::size_t index : {3u, 4u, 5u, 7u, 8u, 10u, 11u, 12u, 14u, 15u, 16u, 18u}) {
        EXPECT_FALSE(application.ItemAt(index).IsEnabled()) << application.ItemAt(index).Title();
    }
    EXPECT_TRUE(application.ItemAt(0).IsEnabled());  // About
    EXPECT_TRUE(application.ItemAt(2).IsEnabled());  // the web site
    // Showing the dashboard needs a window, and none was given.
    EXPECT_FALSE(menus.Bar().StatusMenu().ItemAt(0).IsEnabled());
}

TEST_F(ApplicationMenusTest, AccessAndBackgroundHostingRunsTheSetupCommand) {
    int opened = 0;
    ApplicationMenus menus({.managedSetup = [&opened] { ++opened; }}, {});
    MenuItem& item = Submenu(menus.Bar(), 0).ItemAt(12);
    // Stops the test if the menu's order has changed, so that the steps below do not run some
    // other item by its index.
    ASSERT_EQ(item.Title(), "Access & Background Hosting...");
    EXPECT_TRUE(item.IsEnabled());
    item.Perform();
    EXPECT_EQ(opened, 1);
}

TEST_F(ApplicationMenusTest, WebsiteAndLogsOpenTheirFixedPlaces) {
    // Collects strings although the hook receives a path: a path converts implicitly to its native
    // string, which on POSIX systems is std::string.
    std::vector<std::string> folders;
    ApplicationMenus menus(
        {
            .openWebAddress = [this](std::string_view url) { opened_.emplace_back(url); return true; },
            .openFolder = [&folders](const std::filesystem::path& folder) { folders.push_back(folder); return true; },
            .logFolder = home_.path() / "logs",
        },
        {});
    // Performs the command directly first and then through the Help menu's item, so the same
    // address is expected twice. The hooks stand in for the desktop, which keeps a browser or file
    // manager from opening during the test.
    menus.Perform(OpenWebsite);
    Submenu(menus.Bar(), 4).ItemAt(0).Perform();
    Submenu(menus.Bar(), 0).ItemAt(7).Perform();
    EXPECT_EQ(opened_, (std::vector<std::string>{"https://vorlyn-remote.example/", "https://vorlyn-remote.example/"}));
    EXPECT_EQ(folders, (std::vector<std::string>{(home_.path() / "logs").string()}));
}

TEST_F(ApplicationMenusTest, ScreenQualityIsStoredAndOnlyTheChosenItemChecked) {
    // One entry per stored choice, true for native detail. Choosing item 1 and then item 0 must
    // therefore leave true, false.
    std::vector<bool> stored;
    ApplicationMenus menus({.storeCaptureDetail = [&stored](bool native) { stored.push_back(native); }}, {});
    Menu& quality = *Submenu(menus.Bar(), 2).ItemAt(12).Submenu();
    quality.ItemAt(1).Perform();
    EXPECT_EQ(quality.ItemAt(1).State(), MenuItemState::On);
    EXPECT_EQ(quality.ItemAt(0).State(), MenuItemState::Off);
    quality.ItemAt(0).Perform();
    EXPECT_EQ(quality.ItemAt(0).State(), MenuItemState::On);
    EXPECT_EQ(quality.ItemAt(1).State(), MenuItemState::Off);
    EXPECT_EQ(stored, (std::vector<bool>{true, false}));
}

TEST_F(ApplicationMenusTest, ViewMenuSelectsPanesAndThemes) {
    std::vector<ui::Pane> panes;
    // The mode is shared by the whole process and not part of the fixture, so it is set here to
    // keep an earlier test's choice from leaking in. It matches the mode given to the menus below.
    ui::SetMode(ui::ThemeMode::Dark);
    ThemeActions theme({}, preferences_);
    ApplicationMenus menus({.theme = &theme, .selectPane = [&panes](ui::Pane pane) { panes.push_back(pane); }},
                           {.themeMode = ui::ThemeMode::Dark});
    // The menus need the address of `theme` when they are built, and `theme` needs their bar, so
    // this second link can be made only once both exist.
    theme.SetMenuBar(&menus.Bar());
    Menu& view = Submenu(menus.Bar(), 2);
    // Item 5, Company, is left out because it selects no pane, and item 3 is a separator.
    // Dashboard selects Pane::Remote. The application menu's Settings item is performed
    // afterwards, which is why Pane::Settings is expected a second time at the end.
    for (const std::size_t index : {4u, 6u, 7u, 8u, 9u, 10u, 11u}) view.ItemAt(index).Perform();
    Submenu(menus.Bar(), 0).ItemAt(10).Perform();
    EXPECT_EQ(panes, (std::vector<ui::Pane>{ui::Pane::Remote, ui::Pane::Devices, ui::Pane::History, ui::Pane::Activity,
                                            ui::Pane::Meetings, ui::Pane::Settings, ui::Pane::Permissions,
                                            ui::Pane::Settings}));

    view.ItemAt(0).Perform();  // Light
    EXPECT_EQ(ui::CurrentMode(), ui::ThemeMode::Light);
    // Reads the mode back from the preferences in the temporary folder, which shows that the
    // choice was stored and not merely applied.
    EXPECT_EQ(ui::LoadPersistedMode(preferences_), ui::ThemeMode::Light);
    EXPECT_EQ(view.ItemAt(0).State(), MenuItemState::On);
    EXPECT_EQ(view.ItemAt(1).State(), MenuItemState::Off);
    EXPECT_EQ(view.ItemAt(2).State(), MenuItemState::Off);
}

TEST_F(ApplicationMenusTest, UploadRunsOnAThreadOfItsOwnAndReturnsAtOnce) {
    // Counts the uploads running at the moment: it rises when one begins and falls when it ends.
    // Reaching 2 therefore proves that two of them overlap.
    std::atomic<int> uploads{0};
    // Holds the uploads in their loop until the test has seen both.
    std::atomic<bool> release{false};
    const std::thread::id menuThread = std::this_thread::get_id();
    std::atomic<bool> onMenuThread{false};
    ApplicationMenus menus({.uploadLogs =
                                [&] {
                                    if (std::this_thread::get_id() == menuThread) onMenuThread = true;
                                    ++uploads;
                                    while (!release) std::this_thread::sleep_for(1ms);
                                    --uploads;
                                }},
                           {});
    MenuItem& upload = Submenu(menus.Bar(), 0).ItemAt(8);
    // An upload run on this thread would wait for `release` without end, because that is set
    // further down. Getting past this call already shows that the work went elsewhere.
    upload.Perform();
    upload.Perform();  // returns although the first still runs
    // The loop gives the threads up to 10 s to start, and the expectation after it decides whether
    // they did.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; uploads < 2 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(uploads, 2);
    release = true;
    // The uploads use this test's local variables by reference, so the test waits for them to
    // finish before those variables go out of scope.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; uploads > 0 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(uploads, 0);
    EXPECT_FALSE(onMenuThread);
}

TEST_F(ApplicationMenusTest, WindowCommandsAndTheStatusMenuBringTheDashboardBack) {
    platform::ui::Window window({100, 100, 400, 300}, platform::ui::kWindowTitled | platform::ui::kWindowResizable);
    int quits = 0;
    ApplicationMenus menus({.window = &window, .quit = [&quits] { ++quits; }}, {});
    menus.Bar().Install(window);
    // Installing the menus does not show the window, so the visibility checked next comes from the
    // status menu's item.
    EXPECT_FALSE(window.IsVisible());
    menus.Bar().StatusMenu().ItemAt(0).Perform();
    EXPECT_TRUE(window.IsVisible());
    Submenu(menus.Bar(), 3).ItemAt(1).Perform();  // Zoom
    EXPECT_TRUE(window.IsZoomed());
    // The same command undoes the zoom, so the window is back in its normal state.
    Submenu(menus.Bar(), 3).ItemAt(1).Perform();
    EXPECT_FALSE(window.IsZoomed());
    menus.Bar().StatusMenu().ItemAt(2).Perform();
    // Quit is reached from both the status menu, item 2, and the application menu, item 18, and
    // both end in the one hook, hence a count of 2.
    Submenu(menus.Bar(), 0).ItemAt(18).Perform();
    EXPECT_EQ(quits, 2);
}

}  // namespace
}  // namespace vorlyn::app
