// The panel's model against a real file client and file server over temporary folders: listings, navigation,
// sorting, compare marks, keys, action numbers, prompts and the operations they lead to.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "filexfer/fx_paths.h"
#include "filexfer/panel/panel_internal.h"
#include "filexfer/panel/panel_model.h"
#include "filexfer/panel/panel_prompts.h"
#include "platform/main_queue.h"
#include "platform/ui/key_codes.h"
#include "tests/filexfer/file_bytes.h"
#include "tests/filexfer/host_link.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::files {
namespace {

namespace fs = std::filesystem;
namespace key = platform::ui::key;
using fx::testing::Bytes;
using fx::testing::Wide;
using fx::testing::WriteAll;

// The kind keeps its default, which the sort and compare code treat as a plain file. Size and time
// default to zero for tests that look at names alone.
fx::FxEntry File(std::wstring name, std::uint64_t size = 0, std::uint64_t mtime = 0) {
    fx::FxEntry entry;
    entry.size = size;
    entry.mtime = mtime;
    entry.name = std::move(name);
    return entry;
}
// A folder has size 0 here, so a sort by size finds all folders equal and has to order them by
// name.
fx::FxEntry Folder(std::wstring name, std::uint64_t mtime = 0) {
    fx::FxEntry entry = File(std::move(name), 0, mtime);
    entry.kind = fx::EntryKind::kFolder;
    return entry;
}
// The listing order is kept, so comparing the result checks the order of the rows as well as which
// names are there.
std::vector<std::wstring> Names(const Pane& pane) {
    std::vector<std::wstring> names;
    for (const fx::FxEntry& entry : pane.entries) names.push_back(entry.name);
    return names;
}
// A tick is 100 ns, hence ten million to the second. The compare test writes its times as
// multiples of this to put files a known number of seconds apart.
constexpr std::uint64_t kSecond = 10'000'000;  // FILETIME units

platform::ui::KeyEvent Key(std::uint16_t code, unsigned modifiers = 0) {
    platform::ui::KeyEvent event;
    event.keyCode = code;
    event.modifiers = modifiers;
    return event;
}

// Sorting and marks need no client: a pane is a plain value.
TEST(PanelOrderTest, SortsFoldersFirstByTheChosenColumnAndLeavesTheRootsAlone) {
    struct Case {
        std::uint32_t column;
        bool descending;
        std::vector<std::wstring> expected;
    };
    Pane pane;
    pane.path = L"/x";
    // The names differ in case and in the length of their numbers, so a plain character sort would
    // fail: the expected A1, a2, a10 needs case ignored and digits compared as numbers. The sizes
    // 5, 7, 5 give one tie, and the times 1 to 3 differ from the name order.
    const std::vector<fx::FxEntry> listed = {File(L"a10.txt", 5, 3), Folder(L"B10", 1), File(L"a2.txt", 7, 1),
                                             Folder(L"b2", 2), File(L"A1.txt", 5, 2)};
    // Columns are 0 for the name, 1 for the size and 2 for the time. Descending turns the order
    // round within the folders and within the files, but folders stay on top. The fallback to
    // names turns round too: at equal size 5, A1 comes before a10 ascending and after it
    // descending.
    const Case table[] = {
        {0, false, {L"b2", L"B10", L"A1.txt", L"a2.txt", L"a10.txt"}},
        {0, true, {L"B10", L"b2", L"a10.txt", L"a2.txt", L"A1.txt"}},
        // Equal sizes fall back to the names; folders by size keep the name order.
        {1, false, {L"b2", L"B10", L"A1.txt", L"a10.txt", L"a2.txt"}},
        {1, true, {L"B10", L"b2", L"a2.txt", L"a10.txt", L"A1.txt"}},
        {2, false, {L"B10", L"b2", L"a2.txt", L"A1.txt", L"a10.txt"}},
        {2, true, {L"b2", L"B10", L"a10.txt", L"A1.txt", L"a2.txt"}},
    };
    for (const Case& c : table) {
        // Sorting works in place, so each case starts again from the listed order; otherwise a tie
        // could pass thanks to the order the case before left behind.
        pane.entries = listed;
        pane.sortColumn = c.column;
        pane.descending = c.descending;
        detail::SortEntries(pane);
        EXPECT_EQ(Names(pane), c.expected) << c.column << " " << c.descending;
    }
    // An empty path stands for the list of roots. The last case left the sort at column 2,
    // descending, yet the entries must keep the order in which they were listed.
    pane.path.clear();
    pane.entries = listed;
    detail::SortEntries(pane);
    EXPECT_EQ(Names(pane), (std::vector<std::wstring>{L"a10.txt", L"B10", L"a2.txt", L"b2", L"A1.txt"}));
}

// Entries are paired by name without regard to case. A gap of 2 s (100 against 102) still counts
// as the same, while 3 s makes the later file newer. At equal times but sizes 10 and 12, the left
// pane's file is the one marked newer. Names found on both sides are marked the same whenever a
// folder is involved, even if the other is a file.
TEST(PanelOrderTest, CompareMarksTellWhatEachSideLacksOrHasNewer) {
    State state;
    state.compare = true;
    state.panes[0].path = L"/here";
    state.panes[1].path = L"C:\\there";
    state.panes[0].entries = {File(L"only.txt"),          File(L"Same.txt", 10, 100 * kSecond),
                              File(L"near.txt", 10, 100 * kSecond), File(L"older.txt", 10, 100 * kSecond),
                              File(L"tie.txt", 10, 5 * kSecond),    Folder(L"dir"), Folder(L"mixed")};
    state.panes[1].entries = {File(L"same.txt", 10, 102 * kSecond), File(L"near.txt", 10, 103 * kSecond),
                              File(L"older.txt", 11, 200 * kSecond), File(L"TIE.txt", 12, 5 * kSecond),
                              Folder(L"dir"), File(L"mixed", 4), File(L"remote.txt")};
    detail::RecomputeMarks(state);
    // The keys are the lower-case names, so Same.txt is found under same.txt. The older copy of a
    // pair gets no mark: near.txt and older.txt are absent here and marked newer on the right.
    // Comparing whole maps also checks that nothing else was marked.
    const std::map<std::wstring, Mark> left = {{L"only.txt", Mark::kOnlyHere}, {L"same.txt", Mark::kSame},
                                               {L"tie.txt", Mark::kNewer},
                                               {L"dir", Mark::kSame},          {L"mixed", Mark::kSame}};
    const std::map<std::wstring, Mark> right = {{L"same.txt", Mark::kSame}, {L"older.txt", Mark::kNewer},
                                                {L"near.txt", Mark::kNewer},  // 3 s later: no longer the same
                                                {L"dir", Mark::kSame},      {L"mixed", Mark::kSame},
                                                {L"remote.txt", Mark::kOnlyHere}};
    EXPECT_EQ(state.panes[0].marks, left);
    EXPECT_EQ(state.panes[1].marks, right);

    state.activePane = 0;
    // This takes the active pane's entries marked as only here or newer. The left near.txt and
    // older.txt carry no mark and stay out, as do the entries marked the same.
    SelectDifferent(state);
    EXPECT_EQ(state.panes[0].selection, (std::set<std::wstring>{L"only.txt", L"tie.txt"}));

    state.panes[1].path.clear();  // the roots list has no marks
    // One pane showing the roots is enough to empty the other pane's marks too, because there is
    // no folder to compare with. Selecting then clears the earlier selection and explains itself
    // in a toast.
    detail::RecomputeMarks(state);
    EXPECT_TRUE(state.panes[0].marks.empty());
    state.activePane = 0;
    SelectDifferent(state);
    EXPECT_TRUE(state.panes[0].selection.empty());
    EXPECT_EQ(state.toast, L"Nothing on this side is new or newer.");
}

// The minimum is applied before the cap. Half of 1000 is 500, raised to 560; half of 400 is 200,
// raised to 560 and then cut to the window's 400; half of 1600 is 800 and stands.
TEST(PanelApiTest, DockTakesHalfTheWindowButAtLeast560AndNeverMoreThanTheWindow) {
    EXPECT_EQ(DockWidth(400), 400);
    EXPECT_EQ(DockWidth(1000), 560);
    EXPECT_EQ(DockWidth(1600), 800);
}

// One attached session over a real link: C: on the remote side is `remote/`, this computer's files are in `local/`.
class PanelModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter is shared by all tests of the process, so each test gets its own session
        // number, from 1001 upwards, and finds no state of an earlier one.
        static std::uint64_t next = 1000;
        session_ = ++next;
        fs::create_directories(Remote());
        fs::create_directories(Local());
        link_ = std::make_unique<fx::testing::HostLink>(Remote(), dir_.path().filename().string());
        // The peer name comes from this test's temporary folder. The panel remembers the last
        // folders by peer, so a fixed name would let one test start in the folders of another.
        AttachClient(session_, link_->Client(), Peer(), [](bool) {});
        SetShownId(session_);
        // The condition holds at once, but Pump runs the queue before it asks, so work posted by
        // attaching gets one turn before the test begins.
        Pump([] { return true; });
    }
    void TearDown() override {
        // The hooks go first because a test may have installed one that refers to a local variable
        // of its body, which no longer exists at this point.
        SetViewHooks({});
        DetachClient(session_);
        // The state disappears on a later turn of the queue, not inside DetachClient. The link is
        // kept until then and dropped afterwards.
        Pump([this] { return StateFor(session_) == nullptr; });
        link_.reset();
        SetShownId(0);
    }

    fs::path Remote() const { return dir_.path() / "remote"; }
    fs::path Local() const { return dir_.path() / "local"; }
    std::wstring Peer() const { return L"peer " + Wide(dir_.path().filename()); }
    // There must be a state: the first Toggle of an attached session creates it and detaching
    // removes it. Closing the panel keeps it. References taken from here must not be used after a
    // detach.
    State& S() { return *StateFor(session_); }
    fx::FileXferClient& Client() { return *link_->Client(); }

    // Runs the main queue until `done` holds; fails the test after a minute.
    void Pump(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The queue runs before the first check, so even a condition that already holds costs one
        // turn. The steady clock keeps the deadline independent of changes to the system time.
        do {
            platform::MainQueue::Instance().RunFor(std::chrono::milliseconds(2));
            if (done()) return;
        } while (std::chrono::steady_clock::now() < end);
        // FAIL returns from Pump alone. The calling test goes on, so its later checks may fail as
        // well after a timeout.
        FAIL() << "timed out";
    }
    // A failed listing also ends the loading, so this says that both replies are in, not that they
    // succeeded. Tests that care look at the pane's error.
    bool Listed() { return !S().panes[0].loading && !S().panes[1].loading; }
    // Opens the panel with the left pane in local/ and the right one in C:\.
    void Open() {
        // Toggle would close a panel that is already open, so a test calls Open once. Opening
        // starts listings of its own, which the two navigations below replace.
        Toggle(session_);
        ASSERT_TRUE(IsOpenFor(session_));
        detail::Navigate(session_, 0, Wide(Local()), {});
        detail::Navigate(session_, 1, L"C:\\", {});
        Pump([this] { return Listed(); });
    }
    bool AllFinished() {
        const auto jobs = Client().Snapshot();
        // With no jobs this is true at once, so it means something only after a copy has been
        // queued. A job whose file was skipped counts as finished too, which is why the tests look
        // at the files afterwards.
        return std::ranges::all_of(jobs, [](const fx::JobView& job) { return fx::IsTerminal(job.state); });
    }
    // Puts the cursor of the active pane on the entry named `name`.
    void CursorOn(const std::wstring& name) {
        Pane& pane = S().panes[S().activePane];
        for (std::int32_t row = 0; row < pane.Rows(); ++row) {
            // The ".." row counts in Rows() but has no entry, hence the null check. If the name is
            // not listed, the cursor stays where it was.
            if (pane.EntryAt(row) != nullptr && pane.EntryAt(row)->name == name) pane.cursor = row;
        }
    }

    // Members are destroyed in reverse order, so the link goes before the folders it serves, and
    // the test's home outlasts them both.
    test::ScopedHome home_;  // deleted and moved items go to the trash of the test's own home
    test::TempDir dir_;
    std::unique_ptr<fx::testing::HostLink> link_;
    std::uint64_t session_ = 0;
};

TEST_F(PanelModelTest, ToggleOpensAndClosesOnlyAnAttachedSession) {
    // No client was attached under this number, so the call must leave no state behind.
    Toggle(session_ + 5000);
    EXPECT_EQ(StateFor(session_ + 5000), nullptr);
    EXPECT_FALSE(Available(session_ + 5000));
    EXPECT_TRUE(Available(session_));

    Toggle(session_);
    ASSERT_NE(StateFor(session_), nullptr);
    EXPECT_TRUE(IsOpenFor(session_));
    EXPECT_EQ(S().peerName, Peer());
    Pump([this] { return Listed(); });
    EXPECT_EQ(S().panes[1].entries.size(), 1u) << "the remote roots: the one drive";
    Toggle(session_);
    EXPECT_FALSE(IsOpenFor(session_));
    ASSERT_NE(StateFor(session_), nullptr) << "closing keeps the state";

    DetachClient(session_);
    Pump([this] { return StateFor(session_) == nullptr; });
    // After the detach the number is as unknown as one that was never attached, and toggling it
    // must not bring the state back.
    Toggle(session_);
    EXPECT_EQ(StateFor(session_), nullptr);
}

TEST_F(PanelModelTest, OnlyTheNewestListingOfAPaneIsTaken) {
    fs::create_directories(Remote() / "first");
    fs::create_directories(Remote() / "second");
    WriteAll(Remote() / "first" / "a.txt", Bytes(1, 'a'));
    WriteAll(Remote() / "second" / "b.txt", Bytes(1, 'b'));
    Toggle(session_);
    // There is no Pump between the two calls, so both requests are under way when the first reply
    // arrives.
    detail::Navigate(session_, 1, L"C:\\first", {});
    detail::Navigate(session_, 1, L"C:\\second", {});
    // The reply for "first" comes first; were it taken, the pane would stop loading with its entries.
    Pump([this] { return !S().panes[1].loading; });
    EXPECT_EQ(Names(S().panes[1]), std::vector<std::wstring>{L"b.txt"});
    EXPECT_EQ(S().panes[1].path, L"C:\\second");
}

TEST_F(PanelModelTest, ListingFailuresToastOnlyInsideAFolderThatShowsNothing) {
    Open();
    detail::Navigate(session_, 1, L"C:\\missing", {});
    Pump([this] { return Listed(); });
    EXPECT_FALSE(S().panes[1].error.empty());
    EXPECT_EQ(S().toast, S().panes[1].error);
    EXPECT_GT(S().toastUntil, Now() + 4);

    // The toast of the failed navigation is cleared so that the last check sees what the refresh
    // alone does.
    S().toast.clear();
    fs::create_directories(Remote() / "gone");
    WriteAll(Remote() / "gone" / "x", Bytes(1, 'x'));
    detail::Navigate(session_, 1, L"C:\\gone", {});
    Pump([this] { return Listed(); });
    // The folder vanishes while its entries are on show. The refresh then fails and records the
    // error in the pane, but the rows stay and no toast appears.
    fs::remove_all(Remote() / "gone");
    detail::Refresh(session_, 1);
    Pump([this] { return Listed(); });
    EXPECT_FALSE(S().panes[1].error.empty());
    EXPECT_EQ(Names(S().panes[1]), std::vector<std::wstring>{L"x"}) << "the old entries stay";
    EXPECT_TRUE(S().toast.empty());
}

TEST_F(PanelModelTest, AReconnectToThePeerStartsInItsLastFoldersAndGoingUpFocusesTheFolderLeft) {
    fs::create_directories(Remote() / "Users" / "ann");
    fs::create_directories(Local() / "inner");
    Open();
    detail::Navigate(session_, 0, Wide(Local() / "inner"), {});
    detail::Navigate(session_, 1, L"C:\\Users\\ann", {});
    Pump([this] { return Listed(); });

    DetachClient(session_);
    Pump([this] { return StateFor(session_) == nullptr; });
    const std::uint64_t old = session_;
    // The jump keeps the new number clear of those SetUp hands out by counting up. What links the
    // two sessions is the peer name alone.
    session_ = old + 100000;
    AttachClient(session_, link_->Client(), Peer(), [](bool) {});
    SetShownId(session_);
    Toggle(session_);
    // The paths are checked before the queue runs: the remembered folders are set on opening, and
    // their entries follow with the listings.
    EXPECT_EQ(S().panes[0].path, Wide(Local() / "inner"));
    EXPECT_EQ(S().panes[1].path, L"C:\\Users\\ann");
    Pump([this] { return Listed(); });

    S().activePane = 1;
    EXPECT_TRUE(HandleKey(Key(key::kDelete)));  // up from C:\Users\ann
    Pump([this] { return Listed(); });
    EXPECT_EQ(S().panes[1].path, L"C:\\Users");
    ASSERT_NE(S().panes[1].EntryAt(S().panes[1].cursor), nullptr);
    EXPECT_EQ(S().panes[1].EntryAt(S().panes[1].cursor)->name, L"ann");
    HandleKey(Key(key::kDelete));
    HandleKey(Key(key::kDelete));  // from the drive root to the roots list
    Pump([this] { return Listed(); });
    EXPECT_EQ(S().panes[1].path, L"");
    EXPECT_EQ(S().panes[1].cursor, 0);

    // The roots list has no ".." row, so row 0, where the cursor stands, is the drive itself.
    HandleKey(Key(key::kReturn));  // the drive
    Pump([this] { return Listed(); });
    EXPECT_EQ(S().panes[1].path, L"C:\\");
}

TEST_F(PanelModelTest, KeysMoveTheCursorAndSelectWhileAPromptSwallowsAllButItsAnswers) {
    for (const char* name : {"a", "b", "c", "d", "e"}) WriteAll(Local() / name, Bytes(1, 'x'));
    Open();
    S().activePane = 0;
    Pane& pane = S().panes[0];
    // Five files and the ".." row make six, so ".." is row 0 and a to e are rows 1 to 5. The steps
    // below count on these numbers.
    ASSERT_EQ(pane.Rows(), 6);

    struct Step {
        platform::ui::KeyEvent key;
        std::int32_t cursor;
        std::set<std::wstring> selection;
    };
    // Each step starts from the state the last one left. Space toggles the row and moves down;
    // Shift selects from the anchor to the cursor. After Down to row 2, Shift+Down selects rows 2
    // and 3, b and c. Space on row 4 adds d and moves cursor and anchor to row 5, so Shift+End
    // replaces the selection with e alone. A page of two rows moves by one, from 0 to 1.
    const Step steps[] = {
        {Key(key::kSpace), 1, {}},                                    // ".." selects nothing
        {Key(key::kDownArrow), 2, {}},
        {Key(key::kDownArrow, platform::ui::kModifierShift), 3, {L"b", L"c"}},
        {Key(key::kDownArrow), 4, {L"b", L"c"}},                      // keeps the selection, moves the anchor
        {Key(key::kSpace), 5, {L"b", L"c", L"d"}},
        {Key(key::kEnd, platform::ui::kModifierShift), 5, {L"e"}},
        {Key(key::kA), 5, {L"e"}},                                    // without Command: swallowed
        {Key(key::kA, platform::ui::kModifierCommand), 5, {L"a", L"b", L"c", L"d", L"e"}},
        {Key(key::kEscape), 5, {}},
        {Key(key::kHome), 0, {}},
        {Key(key::kPageDown), 1, {}},                                 // without a view, pages of two rows
    };
    for (const Step& step : steps) {
        EXPECT_TRUE(HandleKey(step.key)) << step.key.keyCode;
        EXPECT_EQ(pane.cursor, step.cursor) << step.key.keyCode;
        EXPECT_EQ(pane.selection, step.selection) << step.key.keyCode;
    }
    // False means that the panel has no use for the key, unlike the plain A above, which does
    // nothing but is still taken.
    EXPECT_FALSE(HandleKey(Key(key::kF1)));
    HandleKey(Key(key::kTab));
    EXPECT_EQ(S().activePane, 1);
    HandleKey(Key(key::kLeftArrow));
    EXPECT_EQ(S().activePane, 0);
    HandleKey(Key(key::kF2, platform::ui::kModifierShift));
    EXPECT_TRUE(S().compare);

    // Page Down left the cursor on row 1 and nothing is selected, so the entry under the cursor is
    // the one asked about.
    HandleKey(Key(key::kF8));  // asks about "a"
    ASSERT_EQ(S().prompts.size(), 1u);
    // Without a prompt these keys would move the cursor, change the pane or start a copy. Each is
    // reported as handled, and the checks below show that cursor and pane did not move.
    for (const std::uint16_t code : {key::kUpArrow, key::kTab, key::kF5, key::kRightArrow}) {
        EXPECT_TRUE(HandleKey(Key(code)));
    }
    EXPECT_EQ(pane.cursor, 1);
    EXPECT_EQ(S().activePane, 0);
    RunAction(4);  // any button but the prompt's is ignored
    EXPECT_EQ(S().prompts.size(), 1u);
    HandleKey(Key(key::kEscape));
    EXPECT_TRUE(S().prompts.empty());
    EXPECT_TRUE(fs::exists(Local() / "a"));
}

TEST_F(PanelModelTest, ActionNumbersSortPaneHeadersAndDriveTheJobs) {
    Open();
    struct Case {
        std::int32_t action;
        std::int32_t pane;
        std::uint32_t column;
        bool descending;
    };
    // A header's number is 100 plus 10 times the pane plus the column, so 112 is pane 1, column 2.
    // Choosing another column starts with names ascending and with size or time descending; the
    // same number again turns the order round.
    const Case cases[] = {{101, 0, 1, true}, {101, 0, 1, false}, {112, 1, 2, true}, {110, 1, 0, false},
                          {110, 1, 0, true}};
    for (const Case& c : cases) {
        RunAction(c.action);
        EXPECT_EQ(S().panes[c.pane].sortColumn, c.column) << c.action;
        EXPECT_EQ(S().panes[c.pane].descending, c.descending) << c.action;
    }
    RunAction(3);
    EXPECT_TRUE(S().compare);
    // The pause is a toggle, so the test compares with the state before the action instead of
    // expecting a fixed value.
    const bool paused = Client().PauseScreen();
    RunAction(2);
    EXPECT_EQ(Client().PauseScreen(), !paused);

    RunAction(6);
    EXPECT_EQ(S().activePane, 1);
    EXPECT_EQ(S().panes[1].path, L"");
    RunAction(1);
    EXPECT_FALSE(IsOpenFor(session_));
}

TEST_F(PanelModelTest, CopyAndMoveTakeTheSelectionToTheOtherSide) {
    WriteAll(Local() / "one.txt", Bytes(100, '1'));
    WriteAll(Local() / "two.txt", Bytes(200, '2'));
    fs::create_directories(Local() / "folder");
    WriteAll(Local() / "folder" / "in.txt", Bytes(3, '3'));
    fs::create_directories(Remote() / "dest");
    Open();
    S().activePane = 0;
    S().panes[0].selection = {L"one.txt", L"folder"};
    HandleKey(Key(key::kF5));
    EXPECT_TRUE(S().panes[0].selection.empty()) << "a copy clears the selection at once";
    Pump([this] { return AllFinished(); });
    EXPECT_TRUE(fs::exists(Remote() / "one.txt"));
    EXPECT_TRUE(fs::exists(Remote() / "folder" / "in.txt"));
    Tick();  // finished jobs re-list both panes
    Pump([this] { return Listed(); });
    // Two selected items are two jobs: the folder counts once, although the file inside it was
    // copied as well.
    EXPECT_EQ(S().doneCount, 2u);
    EXPECT_EQ(S().jobs.size(), 2u);
    const std::vector<std::wstring> remote = Names(S().panes[1]);
    EXPECT_NE(std::ranges::find(remote, L"one.txt"), remote.end());

    // A move asks first, keeps the selection, and sends into the folder given.
    S().panes[0].selection = {L"two.txt"};
    // The arguments are the state, whether to move, the pane to take from and the destination
    // folder. A destination given here replaces the other pane's current folder.
    DoCopy(S(), true, 0, L"C:\\dest");
    ASSERT_EQ(S().prompts.size(), 1u);
    // This refers into the list of prompts, so it must not be used once an answer has taken the
    // prompt out.
    const Prompt& prompt = S().prompts.front();
    EXPECT_EQ(prompt.title, L"Move 1 item?");
    EXPECT_EQ(prompt.text, L"They are copied to the remote PC, then the originals go to the Trash on this computer.");
    EXPECT_EQ(prompt.buttons.back(), (std::pair<std::wstring, std::int32_t>{L"Move", 1}));
    EXPECT_EQ(S().panes[0].selection.size(), 1u);
    // A prompt's buttons are actions from 4000 on: 4000 plus the button's value, so 4001 is the
    // Move button with value 1 and 4000 is Cancel.
    RunAction(4001);
    // The original goes to the Trash after the copy, so the wait covers its disappearance as well
    // as the end of the jobs.
    Pump([this] { return AllFinished() && !fs::exists(Local() / "two.txt"); });
    EXPECT_EQ(fx::testing::ReadAll(Remote() / "dest" / "two.txt"), Bytes(200, '2'));
}

TEST_F(PanelModelTest, CopyRefusalsSayWhy) {
    Open();
    struct Case {
        std::function<void()> arrange;
        std::wstring toast;
    };
    const Case cases[] = {
        {[this] { S().panes[1].path.clear(); S().activePane = 1; },
         L"Open a folder first - drives themselves cannot be copied."},
        {[this] { S().panes[1].path.clear(); S().activePane = 0; },
         L"Open a destination folder on the other side first."},
        {[this] { S().activePane = 0; S().panes[0].cursor = 0; }, L"Nothing selected."},
        // Names from the remote side must be plain names here: a path or ".." is never joined onto this folder.
        {[this] {
             S().activePane = 1;
             // These are put straight into the pane, since a listing of the real folder could not
             // produce them. One has a slash, one a backslash and one is the parent folder; all
             // three are refused, which gives the count in the toast.
             S().panes[1].entries = {File(L"../escape"), File(L"a\\b"), File(L"..")};
             S().panes[1].selection = {L"../escape", L"a\\b", L".."};
         },
         L"Left out 3 items whose names cannot be used on this computer."},
    };
    // Both panes are listed anew for each case, and the case is arranged after the replies are in;
    // a late listing would overwrite the paths and entries it plants. Each refusal must come
    // before any job is queued.
    for (const Case& c : cases) {
        detail::Navigate(session_, 0, Wide(Local()), {});
        detail::Navigate(session_, 1, L"C:\\", {});
        Pump([this] { return Listed(); });
        c.arrange();
        HandleKey(Key(key::kF5));
        EXPECT_EQ(S().toast, c.toast);
        EXPECT_TRUE(Client().Snapshot().empty());
    }
}

TEST_F(PanelModelTest, NewFolderAndRenameCheckTheNameForItsSide) {
    WriteAll(Remote() / "report.pdf", Bytes(5, 'r'));
    Open();
    std::wstring typed;
    ViewHooks hooks;
    // The hook takes the place of the text field. It reads the variable by reference, so each case
    // sets its text after the prompt has opened and before it is confirmed.
    hooks.editText = [&typed] { return typed; };
    SetViewHooks(std::move(hooks));
    struct Case {
        std::int32_t pane;
        std::wstring name;
        std::wstring toast;     // empty: created
        fs::path created;
    };
    // The remote side follows Windows rules and refuses a question mark or a colon. This computer
    // accepts the colon but refuses a slash and "..". Spaces at the end are cut off while one at
    // the start stays, so " spaced   " becomes " spaced".
    const Case cases[] = {
        {1, L"what?", L"That name is not allowed.", {}},
        {1, L"a:b", L"That name is not allowed.", {}},
        {0, L"a:b", L"", Local() / "a:b"},
        {0, L"a/b", L"That name is not allowed.", {}},
        {0, L"..", L"That name is not allowed.", {}},
        {1, L" spaced   ", L"", Remote() / " spaced"},
    };
    for (const Case& c : cases) {
        // An old toast would spoil the successful cases, which expect none at the end.
        S().toast.clear();
        S().activePane = c.pane;
        HandleKey(Key(key::kF7));
        ASSERT_EQ(S().prompts.size(), 1u);
        EXPECT_EQ(S().prompts.front().title, L"New folder");
        EXPECT_EQ(S().prompts.front().input, L"New folder");
        EXPECT_EQ(S().prompts.front().kind, PromptKind::kNameInput);
        typed = c.name;
        HandleKey(Key(key::kReturn));
        EXPECT_TRUE(S().prompts.empty());
        if (c.toast.empty()) {
            // The pane is listed again with the cursor on the new folder.
            const Pane& pane = S().panes[c.pane];
            Pump([&] {
                const fx::FxEntry* entry = pane.EntryAt(pane.cursor);
                return entry != nullptr && entry->name == fx::LeafName(Wide(c.created));
            });
            EXPECT_TRUE(fs::is_directory(c.created));
        }
        EXPECT_EQ(S().toast, c.toast) << std::string(c.name.begin(), c.name.end());
    }

    // Rename: the same name sends nothing, a change of case is sent.
    S().activePane = 1;
    CursorOn(L"report.pdf");
    HandleKey(Key(key::kF2));
    ASSERT_EQ(S().prompts.size(), 1u);
    EXPECT_EQ(S().prompts.front().input, L"report.pdf");
    typed = L"report.pdf";
    RunAction(4001);
    // A rename that was sent would be followed by a new listing, so a pane that is not loading
    // shows that the prompt closed without a request.
    EXPECT_FALSE(S().panes[1].loading) << "nothing was asked of the client";
    S().panes[1].selection = {L"report.pdf"};
    HandleKey(Key(key::kF6, platform::ui::kModifierShift));
    typed = L"Report.PDF";
    RunAction(4001);
    // Until the listing after the rename is in: the one before it may still be showing.
    Pump([this] {
        const fx::FxEntry* entry = S().panes[1].EntryAt(S().panes[1].cursor);
        // The pending focus name is empty once the cursor has been put on the renamed entry. The
        // listed name matters because a volume that ignores case would find the file under either
        // spelling.
        return Listed() && S().panes[1].focusName.empty() && entry != nullptr && entry->name == L"Report.PDF";
    });
    EXPECT_TRUE(fs::exists(Remote() / "Report.PDF"));
    EXPECT_TRUE(S().panes[1].selection.empty()) << "the old name left the listing";
    EXPECT_EQ(S().panes[1].EntryAt(S().panes[1].cursor)->name, L"Report.PDF");
}

TEST_F(PanelModelTest, DeleteAsksByNameOrCountAndTrashesOnYes) {
    WriteAll(Remote() / "old.log", Bytes(3, 'o'));
    WriteAll(Remote() / "x1", Bytes(3, 'o'));
    WriteAll(Remote() / "x2", Bytes(3, 'o'));
    Open();
    S().activePane = 1;
    // Nothing is selected, so the entry under the cursor is meant and the title can name it.
    CursorOn(L"old.log");
    HandleKey(Key(key::kForwardDelete));
    ASSERT_EQ(S().prompts.size(), 1u);
    EXPECT_EQ(S().prompts.front().title, L"Delete old.log?");
    EXPECT_EQ(S().prompts.front().text, L"They go to the Recycle Bin on the remote PC, where they can be restored.");
    RunAction(4000);  // Cancel
    EXPECT_TRUE(fs::exists(Remote() / "old.log"));

    // The cursor still stands on old.log, but a selection takes precedence over it. The last check
    // makes sure that old.log is not deleted along with the two.
    S().panes[1].selection = {L"x1", L"x2"};
    HandleKey(Key(key::kDelete, platform::ui::kModifierCommand));
    ASSERT_EQ(S().prompts.size(), 1u);
    EXPECT_EQ(S().prompts.front().title, L"Delete 2 items?");
    HandleKey(Key(key::kKeypadEnter));
    // The selection empties when a new listing no longer has the names, so the wait also covers
    // x2, not just x1.
    Pump([this] { return !fs::exists(Remote() / "x1") && Listed() && S().panes[1].selection.empty(); });
    EXPECT_FALSE(fs::exists(Remote() / "x2"));
    EXPECT_TRUE(fs::exists(Remote() / "old.log"));
}

TEST_F(PanelModelTest, ConflictsAreAskedInTurnAndTheAnswersReachTheEngine) {
    fs::create_directories(Remote() / "in");
    for (const char* name : {"a.txt", "b.txt"}) {
        // The two sides differ in size and content, 10 times L against 20 times R, so the bytes at
        // the end tell which file survived.
        WriteAll(Local() / name, Bytes(10, 'L'));
        WriteAll(Remote() / "in" / name, Bytes(20, 'R'));
    }
    Open();
    detail::Navigate(session_, 1, L"C:\\in", {});
    Pump([this] { return Listed(); });
    Toggle(session_);  // closed: the question opens it
    S().activePane = 0;
    S().panes[0].selection = {L"a.txt", L"b.txt"};
    // With -1 and an empty folder the copy runs from the active pane to the folder the other pane
    // shows, here C:\in.
    DoCopy(S(), false, -1, {});
    Pump([this] { return S().prompts.size() == 1; });
    EXPECT_TRUE(IsOpenFor(session_));
    const Prompt& first = S().prompts.front();
    EXPECT_EQ(first.kind, PromptKind::kChoice);
    EXPECT_EQ(first.title, L"Replace a.txt?");
    EXPECT_EQ(first.text, L"A file with this name is already in \u201Cin\u201D on the remote PC, with a different size "
                          L"or date.");
    // The last button is the one Return presses, so Return replaces. Escape skips this one file
    // and leaves the question open for the next.
    const std::vector<std::pair<std::wstring, std::int32_t>> buttons = {
        {L"Skip all", 4}, {L"Skip", 2}, {L"Replace all", 3}, {L"Replace", 1}};
    EXPECT_EQ(first.buttons, buttons);

    HandleKey(Key(key::kEscape));  // skips a.txt; then b.txt is asked
    Pump([this] { return S().prompts.size() == 1; });
    EXPECT_EQ(S().prompts.front().title, L"Replace b.txt?");
    HandleKey(Key(key::kReturn));  // Replace
    Pump([this] { return AllFinished(); });
    EXPECT_EQ(fx::testing::ReadAll(Remote() / "in" / "a.txt"), Bytes(20, 'R'));
    EXPECT_EQ(fx::testing::ReadAll(Remote() / "in" / "b.txt"), Bytes(10, 'L'));
}

TEST_F(PanelModelTest, AConflictOfASessionWithoutAPanelIsSkippedUnasked) {
    WriteAll(Local() / "a.txt", Bytes(10, 'L'));
    WriteAll(Remote() / "a.txt", Bytes(20, 'R'));
    // The job goes straight to the client and the panel was never opened, so there is no state
    // that could hold a prompt. The conflict must still be answered, or the job would wait for
    // ever.
    Client().Enqueue(fx::Side::kLocal, {{Wide(Local() / "a.txt"), false, 10, 0}}, L"C:\\", false);
    Pump([this] { return AllFinished(); });
    EXPECT_EQ(StateFor(session_), nullptr);
    EXPECT_EQ(fx::testing::ReadAll(Remote() / "a.txt"), Bytes(20, 'R'));
}

TEST(PanelConflictAnswerTest, MapsEveryValueToAnEngineAnswerAndNeverAsks) {
    // Values that belong to no button, such as 0, -1 and 99, become a skip, which leaves the
    // existing file as it is.
    const std::pair<std::int32_t, fx::Conflict> cases[] = {
        {0, fx::Conflict::kSkip},       {1, fx::Conflict::kReplace}, {2, fx::Conflict::kSkip},
        {3, fx::Conflict::kReplaceAll}, {4, fx::Conflict::kSkipAll}, {-1, fx::Conflict::kSkip},
        {99, fx::Conflict::kSkip},
    };
    for (const auto& [value, answer] : cases) EXPECT_EQ(ConflictAnswer(value), answer) << value;
}

TEST_F(PanelModelTest, DroppedFilesAndFoldersGoToTheRemoteFolderAndLinksAreLeftOut) {
    WriteAll(Local() / "doc.txt", Bytes(7, 'd'));
    fs::create_directories(Local() / "pics");
    WriteAll(Local() / "pics" / "p.png", Bytes(9, 'p'));
    fs::create_symlink(Local() / "doc.txt", Local() / "link.txt");
    fs::create_directories(Remote() / "in");
    Open();
    const std::string base = "file://" + Local().string();
    // Of the four lines, a file and a folder can be sent; the link and the name that does not
    // exist are passed over without stopping the rest.
    const std::string list = base + "/doc.txt\r\n" + base + "/pics\r\n" + base + "/link.txt\r\n" + base + "/none\r\n";

    detail::Navigate(session_, 1, L"", {});
    // The pane's path is empty as soon as Navigate returns, so the drop is refused without waiting
    // for the listing.
    EXPECT_FALSE(DropUriList(list));
    EXPECT_EQ(S().toast, L"Open a folder on the remote PC first.");
    detail::Navigate(session_, 1, L"C:\\in", {});
    // A list with nothing left to send is reported as not taken, even though a remote folder is
    // open.
    EXPECT_FALSE(DropUriList(base + "/link.txt\r\n"));
    ASSERT_TRUE(DropUriList(list));
    Pump([this] { return AllFinished(); });
    EXPECT_EQ(Client().Snapshot().size(), 2u);
    EXPECT_TRUE(fs::exists(Remote() / "in" / "doc.txt"));
    EXPECT_TRUE(fs::exists(Remote() / "in" / "pics" / "p.png"));
    EXPECT_FALSE(fs::exists(Remote() / "in" / "link.txt"));
}

}  // namespace
}  // namespace vorlyn::files
