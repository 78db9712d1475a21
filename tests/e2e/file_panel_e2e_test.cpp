// The file panel of the built executable end to end: two installations, each in a network namespace of its own
// with its own home and X server, meet through a rendezvous server between them. A user at the second
// installation's dashboard dials the first, opens the session's file panel with the Files button and works it
// with XTest keys and pointer: typed paths into both panes, a folder copied from the remote PC over a partial copy
// with "Replace all", a drag from one pane to the other, a move the other way, and a rename and a delete on the
// remote side. Every outcome is checked on disk. Needs root, setpriv and Xvfb; skipped with the reason where one
// is missing.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/dashboard_layout.h"
#include "app/ui/tab_strip_layout.h"
#include "filexfer/panel/panel_layout.h"
#include "filexfer/panel/panel_model.h"
#include "platform/crypto/hash.h"
#include "tests/e2e/app_process.h"
#include "tests/e2e/dashboard_window.h"
#include "tests/e2e/installation_pair.h"
#include "tests/e2e/window_driver.h"
#include "tests/platform/ui/draw/gui_app.h"
#include "tests/support/linked_namespaces.h"
#include "tests/support/x11_test_screen.h"
#include "tests/support/eventually.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::Key;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr test::BedAddresses kAddresses{"vf", "10.213.93.1", "10.213.94.2", "10.213.95.1"};
// Under a loaded machine a sanitised installation answers a listing or finishes a small transfer within this.
constexpr auto kFilesLimit = 30s;

// Bytes that differ from file to file: `seed` picks the pattern.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The file's SHA-256 as hex; "" when it cannot be read.
std::string FileSha256(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    platform::Sha256Digest digest{};
    if (!platform::Sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), digest)) {
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return hex;
}

// Whether `done` holds within `limit`, looked at every 100 ms.
template <typename Condition>
bool Eventually(Condition done, std::chrono::milliseconds limit = kFilesLimit) {
    return test::Eventually(done, limit);
}

// The host's wire path of a folder on its root file system, which it shows as C:.
std::string HostWirePath(const fs::path& folder) {
    std::string wire = "C:";
    for (const char c : folder.string()) wire += c == '/' ? '\\' : c;
    return wire;
}

// The file panel as the second installation's window shows it: where the panel is docked in the root view and where
// its layout puts panes and rows, in screen pixels.
class PanelOnScreen {
public:
    PanelOnScreen(test::X11TestScreen& screen, const test::DashboardWindow& dashboard) : screen_(screen) {
        const double width = dashboard.window.width;
        const double height = dashboard.window.height - dashboard.top;
        const double dock = files::DockWidth(width);
        left_ = dashboard.window.x + static_cast<int>(width - dock);
        top_ = dashboard.window.y + dashboard.top + static_cast<int>(ui::TabStripHeight());
        bounds_ = {0, 0, dock, height - ui::TabStripHeight()};
    }

    // The layout while the transfers list shows `jobRows` jobs; the panes do not move with it.
    files::LayoutRects Layout(std::size_t jobRows = 0) const { return files::ComputeLayout(bounds_, jobRows); }

    void Click(const files::ViewRect& rect) const {
        test::Click(screen_.connection(), left_ + static_cast<int>(rect.x + rect.width / 2),
                    top_ + static_cast<int>(rect.y + rect.height / 2));
    }
    // The middle of the name column of `row` in `pane`'s list (the list scrolled to its top).
    std::pair<int, int> RowPoint(int pane, int row) const {
        const files::PaneLayout& l = Layout().panes[pane];
        return {left_ + static_cast<int>(l.list.x + 60),
                top_ + static_cast<int>(l.list.y + files::kRowHeight * row + 12)};
    }

    std::vector<std::uint8_t> Read(const files::ViewRect& rect) const {
        return screen_.ReadBgra(left_ + static_cast<int>(rect.x), top_ + static_cast<int>(rect.y),
                                static_cast<int>(rect.width), static_cast<int>(rect.height));
    }
    std::vector<std::uint8_t> ReadAll() const { return Read(bounds_); }
    std::vector<std::uint8_t> ReadList(int pane) const { return Read(Layout().panes[pane].list); }

    // Rows with something painted in their icon column, counted from the top of the pane's list: the ".." row and
    // each entry have an icon, rows past the last have none.
    int RowsShown(int pane) const {
        const files::PaneLayout& l = Layout().panes[pane];
        int rows = 0;
        for (; rows < l.visibleRows; ++rows) {
            const std::vector<std::uint8_t> icon =
                Read({l.list.x + 4, l.list.y + files::kRowHeight * rows + 5, 14, files::kRowHeight - 10});
            if (icon.empty() || Uniform(icon)) break;
        }
        return rows;
    }

    // Whether the panel is painted there: in both panes the inside of the path box right of its text is one colour,
    // the same in both, and so is the foot of the list.
    bool Shown() const {
        std::optional<std::vector<std::uint8_t>> seen[2];
        for (int pane = 0; pane < 2; ++pane) {
            const files::PaneLayout& l = Layout().panes[pane];
            const std::vector<std::uint8_t> path =
                Read({l.path.x + l.path.width - 50, l.path.y + 8, 30, l.path.height - 16});
            const std::vector<std::uint8_t> foot =
                Read({l.list.x + 4, l.list.y + l.list.height - 20, l.list.width - 20, 12});
            if (path.empty() || foot.empty() || !Uniform(path) || !Uniform(foot)) return false;
            std::vector<std::uint8_t> both(path.begin(), path.begin() + 3);
            both.insert(both.end(), foot.begin(), foot.begin() + 3);
            seen[pane] = std::move(both);
        }
        return seen[0] == seen[1];
    }

    // Waits until the pane's list differs from `before` and shows `rows` rows.
    bool WaitForList(int pane, const std::vector<std::uint8_t>& before, int rows) const {
        return Eventually([&] { return ReadList(pane) != before && RowsShown(pane) == rows; });
    }

    // Waits until the panel differs from `before` and then holds still for half a second (a prompt shown, a
    // listing applied and the transfers list caught up with them).
    bool WaitForSettledChange(const std::vector<std::uint8_t>& before) const {
        if (!Eventually([&] { return ReadAll() != before; })) return false;
        return Eventually([&] {
            const std::vector<std::uint8_t> first = ReadAll();
            std::this_thread::sleep_for(500ms);
            return ReadAll() == first;
        });
    }

    // The first row of the pane's list whose margin between icon and name is not the list's background: the cursor
    // row's frame and fill, or a selected row. -1 when there is none or no row past the last to compare with.
    int CursorRow(int pane) const {
        const files::PaneLayout& l = Layout().panes[pane];
        const int rows = RowsShown(pane);
        if (rows >= l.visibleRows) return -1;
        const auto margin = [&](int row) {
            return Read({l.list.x + 20, l.list.y + files::kRowHeight * row + 4, 2, 1});
        };
        const std::vector<std::uint8_t> background = margin(rows);
        for (int row = 0; row < rows; ++row) {
            if (margin(row) != background) return row;
        }
        return -1;
    }

    // Clicks the button left of the front prompt's primary one (its second choice). The prompt sits higher or lower
    // with the number of transfer rows the panel shows; for each, its button row is looked at 5 points below the
    // buttons' top (clear of their rounded corners and labels): the primary is a run of one colour other than the
    // box's own from the box's right margin, and the next button ends 8 points left of it. False while no prompt's
    // primary button stays in one place for half a second.
    bool ClickSecondPromptButton() const {
        const std::optional<std::pair<int, int>> found = SecondPromptButton();
        if (!found) return false;
        std::this_thread::sleep_for(500ms);
        if (SecondPromptButton() != found) return false;
        test::Click(screen_.connection(), found->first, found->second);
        return true;
    }

private:
    std::optional<std::pair<int, int>> SecondPromptButton() const {
        for (std::size_t jobs = 0; jobs <= files::kMaxJobRows; ++jobs) {
            const files::ViewRect p = Layout(jobs).prompt;
            const std::vector<std::uint8_t> row = Read({p.x, p.y + p.height - 44 + 5, p.width, 1});
            if (row.size() != static_cast<std::size_t>(p.width) * 4) continue;
            const auto pixel = [&row](int x) {
                const std::size_t at = static_cast<std::size_t>(x) * 4;
                return std::uint32_t{row[at]} | std::uint32_t{row[at + 1]} << 8 | std::uint32_t{row[at + 2]} << 16;
            };
            const int margin = static_cast<int>(p.width) - 18;
            const std::uint32_t surface = pixel(6);
            const std::uint32_t fill = pixel(margin - 3);
            if (fill == surface || pixel(margin + 3) != surface) continue;
            int left = margin - 3;
            while (left > 18 && pixel(left - 1) == fill) --left;
            // A primary button is at least 28 points wide.
            if (margin - left < 28 || left < 60) continue;
            return std::pair{left_ + static_cast<int>(p.x) + left - 8 - 12,
                             top_ + static_cast<int>(p.y + p.height - 30)};
        }
        return std::nullopt;
    }

    static bool Uniform(const std::vector<std::uint8_t>& bgra) {
        for (std::size_t at = 4; at + 3 < bgra.size(); at += 4) {
            if (!std::equal(bgra.begin() + static_cast<std::ptrdiff_t>(at),
                            bgra.begin() + static_cast<std::ptrdiff_t>(at + 3), bgra.begin())) {
                return false;
            }
        }
        return true;
    }

    test::X11TestScreen& screen_;
    int left_ = 0;
    int top_ = 0;
    files::ViewRect bounds_;
};

class FilePanelEndToEndTest : public test::InstallationPairTest {
protected:
    void SetUp() override {
        if (const auto why = test::AppUserUnavailable()) GTEST_SKIP() << *why;
        // The host shows its root file system as C:; the test's folders must lie on it to be reached from there.
        struct stat root{}, home{};
        if (::stat("/", &root) != 0 || ::stat(firstHome_.path().c_str(), &home) != 0 || root.st_dev != home.st_dev) {
            GTEST_SKIP() << "the temporary folder " << firstHome_.path() << " is not on the root file system";
        }
        MakeFiles();
        SetUpPair(kAddresses, 740, 760);
    }

    // The host's shared folder holds only "outbox"; this computer's "inbox" holds part of outbox's "photos" with
    // other contents, and a file to move over.
    void MakeFiles() {
        WriteFile(Outbox() / "photos/a.bin", Pattern(150000, 1));
        WriteFile(Outbox() / "photos/b.bin", Pattern(70000, 2));
        WriteFile(Outbox() / "photos/c.bin", Pattern(90000, 3));
        WriteFile(Outbox() / "old.log", Pattern(3000, 4));
        WriteFile(Outbox() / "report.txt", Pattern(5000, 5));
        WriteFile(Outbox() / "song.ogg", Pattern(250000, 6));
        WriteFile(Inbox() / "photos/a.bin", Pattern(1000, 7));
        WriteFile(Inbox() / "photos/b.bin", Pattern(2000, 8));
        WriteFile(Inbox() / "draft.txt", Pattern(4000, 9));
    }

    fs::path Share() const { return firstHome_.path() / "share"; }
    fs::path Outbox() const { return Share() / "outbox"; }
    fs::path Inbox() const { return secondHome_.path() / "inbox"; }
};

TEST_F(FilePanelEndToEndTest, UserCopiesMovesRenamesAndDeletesThroughThePanel) {
    std::string firstId, secondId;
    StartInstallations(firstId, secondId);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(second_->WaitForOutput(test::kDashboardUp, 20s)) << Outputs();

    _XDisplay* const x11 = secondScreen_->connection();
    const auto dashboard = test::WaitForDashboard(*secondScreen_);
    ASSERT_TRUE(dashboard.has_value()) << dashboard.error() << "\n" << Outputs();
    const ui::DashboardLayout& layout = dashboard->layout;
    dashboard->Click(x11, layout.dialFieldFrame);
    ASSERT_TRUE(test::TypeText(x11, test::IdDigits(firstId)));
    dashboard->Click(x11, layout.pinFieldFrame);
    ASSERT_TRUE(test::TypeText(x11, test::kPassword));
    dashboard->Click(x11, layout.connectButton);
    ASSERT_TRUE(second_->WaitForOutput("[VIEWER] Session 1 with ", test::kAcceptLimit)) << Outputs();
    ASSERT_TRUE(second_->WaitForOutput(" accepted (", 5s)) << Outputs();

    // Once the host offers its files, the session tab's Files button docks the panel at the right of the session
    // area. Under load the first click can land before the strip takes input: click until the panel shows.
    const PanelOnScreen panel(*secondScreen_, *dashboard);
    test::EnsureGuiApplication();  // the Files button lies by the width of the strip's account label
    const ui::Rect files = ui::SessionFilesRect(dashboard->window.width, false, "");
    ASSERT_TRUE(second_->WaitForOutput("[FILES] The remote PC offers the file browser", 10s)) << Outputs();
    bool shown = false;
    for (const auto deadline = Clock::now() + 20s; !shown && Clock::now() < deadline;) {
        dashboard->Click(x11, files);
        shown = Eventually([&] { return panel.Shown(); }, 5s);
    }
    ASSERT_TRUE(shown) << "the file panel did not open\n" << Outputs();
    const files::LayoutRects places = panel.Layout();

    // The remote pane goes to the host's shared folder by its typed path, this computer's pane to the inbox.
    std::vector<std::uint8_t> before = panel.ReadList(1);
    panel.Click(places.panes[1].path);
    ASSERT_TRUE(test::TypeText(x11, HostWirePath(Share())));
    ASSERT_TRUE(test::PressKey(x11, Key::kReturn));
    ASSERT_TRUE(panel.WaitForList(1, before, 2)) << "the remote pane did not show the shared folder\n" << Outputs();
    before = panel.ReadList(0);
    panel.Click(places.panes[0].path);
    ASSERT_TRUE(test::TypeText(x11, Inbox().string()));
    ASSERT_TRUE(test::PressKey(x11, Key::kReturn));
    ASSERT_TRUE(panel.WaitForList(0, before, 3)) << "this computer's pane did not show the inbox\n" << Outputs();

    // Tab goes back to the remote pane; Down and Return open "outbox": "..", photos, old.log, report.txt, song.ogg.
    before = panel.ReadList(1);
    ASSERT_TRUE(test::PressKey(x11, Key::kTab));
    ASSERT_TRUE(test::PressKey(x11, Key::kDown));
    ASSERT_TRUE(test::PressKey(x11, Key::kReturn));
    ASSERT_TRUE(panel.WaitForList(1, before, 5)) << "the remote pane did not open outbox\n" << Outputs();

    // F5 on "photos" copies it over the partial copy here: the first file already here asks, and "Replace all"
    // answers for the second as well.
    ASSERT_TRUE(test::PressKey(x11, Key::kDown));
    ASSERT_TRUE(test::PressKey(x11, Key::kF5));
    ASSERT_TRUE(Eventually([&] { return panel.ClickSecondPromptButton(); })) << "no conflict prompt\n" << Outputs();
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        const std::string want = FileSha256(Outbox() / "photos" / name);
        EXPECT_TRUE(Eventually([&] { return FileSha256(Inbox() / "photos" / name) == want; }))
            << name << "\n" << Outputs();
    }

    // song.ogg (row 4) dragged onto the empty part of this computer's list is copied into the inbox.
    const auto [songX, songY] = panel.RowPoint(1, 4);
    const auto [dropX, dropY] = panel.RowPoint(0, std::min(8, places.panes[0].visibleRows - 1));
    test::Drag(x11, songX, songY, dropX, dropY);
    const std::string song = FileSha256(Outbox() / "song.ogg");
    EXPECT_TRUE(Eventually([&] { return FileSha256(Inbox() / "song.ogg") == song; })) << Outputs();
    EXPECT_EQ(FileSha256(Outbox() / "song.ogg"), song);

    // The other way, F6 on draft.txt ("..", photos, draft.txt, song.ogg here) moves it to the remote folder once
    // the prompt is confirmed; the original goes to this computer's trash.
    before = panel.ReadList(0);
    ASSERT_TRUE(test::PressKey(x11, Key::kLeft));
    ASSERT_TRUE(panel.WaitForList(0, before, 4)) << Outputs();
    const std::string draft = FileSha256(Inbox() / "draft.txt");
    ASSERT_TRUE(test::PressKey(x11, Key::kUp, 4));
    ASSERT_TRUE(test::PressKey(x11, Key::kDown, 2));
    std::vector<std::uint8_t> whole = panel.ReadAll();
    ASSERT_TRUE(test::PressKey(x11, Key::kF6));
    ASSERT_TRUE(panel.WaitForSettledChange(whole)) << Outputs();
    ASSERT_TRUE(test::PressKey(x11, Key::kReturn));
    EXPECT_TRUE(Eventually(
        [&] { return FileSha256(Outbox() / "draft.txt") == draft && !fs::exists(Inbox() / "draft.txt"); }))
        << Outputs();
    EXPECT_EQ(FileSha256(secondHome_.path() / "data/Trash/files/draft.txt"), draft);

    // F2 on report.txt in the remote pane ("..", photos, draft.txt, old.log, report.txt, song.ogg) asks for the new
    // name with "report" selected; typing replaces it.
    before = panel.ReadList(1);
    ASSERT_TRUE(test::PressKey(x11, Key::kRight));
    ASSERT_TRUE(panel.WaitForList(1, before, 6)) << Outputs();
    const std::string report = FileSha256(Outbox() / "report.txt");
    ASSERT_TRUE(test::PressKey(x11, Key::kUp, 6));
    ASSERT_TRUE(test::PressKey(x11, Key::kDown, 4));
    whole = panel.ReadAll();
    ASSERT_TRUE(test::PressKey(x11, Key::kF2));
    ASSERT_TRUE(panel.WaitForSettledChange(whole)) << Outputs();
    ASSERT_TRUE(test::TypeText(x11, "summary"));
    ASSERT_TRUE(test::PressKey(x11, Key::kReturn));
    EXPECT_TRUE(Eventually(
        [&] { return FileSha256(Outbox() / "summary.txt") == report && !fs::exists(Outbox() / "report.txt"); }))
        << Outputs();

    // The listing that follows puts the cursor on the new name, the last of "..", photos, draft.txt, old.log,
    // song.ogg, summary.txt. F8 on old.log, confirmed, sends it to the host's trash.
    ASSERT_TRUE(Eventually([&] { return panel.CursorRow(1) == 5; })) << Outputs();
    const std::string old = FileSha256(Outbox() / "old.log");
    ASSERT_TRUE(test::PressKey(x11, Key::kUp, 6));
    ASSERT_TRUE(test::PressKey(x11, Key::kDown, 3));
    whole = panel.ReadAll();
    ASSERT_TRUE(test::PressKey(x11, Key::kF8));
    ASSERT_TRUE(panel.WaitForSettledChange(whole)) << Outputs();
    ASSERT_TRUE(test::PressKey(x11, Key::kReturn));
    EXPECT_TRUE(Eventually([&] { return !fs::exists(Outbox() / "old.log"); })) << Outputs();
    EXPECT_EQ(FileSha256(firstHome_.path() / "data/Trash/files/old.log"), old);
    // Nothing else in the remote folder changed.
    EXPECT_EQ(FileSha256(Outbox() / "song.ogg"), song);
    EXPECT_TRUE(fs::is_directory(Outbox() / "photos"));

    EXPECT_EQ(second_->Terminate(test::kQuitLimit), 0) << Outputs();
    EXPECT_EQ(first_->Terminate(test::kQuitLimit), 0) << Outputs();
}

}  // namespace
}  // namespace vorlyn
