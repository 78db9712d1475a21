// The connection history: its rows in memory, the file it keeps them in, and the texts the dashboard shows.
#include "directory/connection_history.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "directory/connection_history_file.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Entry = ConnectionHistory::Entry;

// Keeps the order of the snapshot, newest first, so tests can compare order and content in one
// step.
std::vector<std::wstring> Targets(const ConnectionHistory& history) {
    std::vector<std::wstring> targets;
    for (const Entry& entry : history.Snapshot()) targets.push_back(entry.target);
    return targets;
}

// The file's text with every line's time stamp shown as "<when>", once it has the shape "YYYY-MM-DD HH:MM".
std::string WithoutStamps(const std::string& text) {
    // A 'd' stands for a digit; the other characters must match exactly.
    constexpr std::string_view kShape = "dddd-dd-dd dd:dd";
    std::string out;
    for (std::size_t start = 0; start < text.size();) {
        // One past the line's newline, or the end of the text if the last line has none. For
        // "ab\ncd" the first round gives 3; the second finds no newline, so min picks 4 and the
        // end is 5. The size cannot be 0 inside the loop, so the subtraction does not wrap.
        const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        std::string line = text.substr(start, end - start);
        // A line shorter than the shape is ruled out first, which keeps the indexing below within
        // the line.
        bool stamped = line.size() >= kShape.size();
        for (std::size_t i = 0; stamped && i < kShape.size(); ++i) {
            stamped = kShape[i] == 'd' ? line[i] >= '0' && line[i] <= '9' : line[i] == kShape[i];
        }
        // A line without a proper stamp is passed through unchanged, so the comparison in the
        // calling test fails and shows it.
        out += stamped ? "<when>" + line.substr(kShape.size()) : line;
        start = end;
    }
    return out;
}

// Permission bits including set-id and sticky, without the file type. A path that cannot be read
// gives 0, which matches none of the modes expected here.
mode_t ModeOf(const fs::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class ConnectionHistoryFileTest : public testing::Test {
protected:
    fs::path Folder() const { return home_.path() / ".local/share/VorlYN"; }
    fs::path File() const { return Folder() / "connection_history.txt"; }
    void WriteStored(const std::string& text) {
        // An output stream does not create missing folders, so this has to come first.
        fs::create_directories(Folder());
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before a history reads it.
        std::ofstream(File(), std::ios::binary) << text;
    }

    // gtest builds a new fixture for every test, so each one gets its own home object.
    test::ScopedHome home_;
};

TEST_F(ConnectionHistoryFileTest, NewestFirstSameTargetUpdatedInPlaceAndBounded) {
    ConnectionHistory history;
    history.Record(L"123456782", ConnectionHistory::kDirect);
    history.Record(L"10.0.0.7", ConnectionHistory::kFailed);
    history.RecordDuration(L"10.0.0.7", 42);
    // The newest row already has this target, so its outcome is replaced and no third row appears.
    history.Record(L"10.0.0.7", ConnectionHistory::kViaServer);

    auto rows = history.Snapshot();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].target, L"10.0.0.7");
    EXPECT_EQ(rows[0].outcome, ConnectionHistory::kViaServer);
    EXPECT_EQ(rows[0].durationSeconds, 42u);  // the update keeps the length
    EXPECT_EQ(rows[1].target, L"123456782");
    EXPECT_EQ(history.TargetAt(1), L"123456782");
    // An index past the last row gives an empty text.
    EXPECT_EQ(history.TargetAt(2), L"");

    // Only the newest row is updated; an older row with the same target gets a new row.
    history.Record(L"123456782", ConnectionHistory::kFailed);
    EXPECT_EQ(history.Snapshot().size(), 3u);

    // The 101st row drops the oldest.
    for (int i = 0; i < 98; ++i) history.Record(std::to_wstring(i), ConnectionHistory::kDirect);
    rows = history.Snapshot();
    ASSERT_EQ(rows.size(), ConnectionHistory::kMaxRows);
    EXPECT_EQ(rows.back().target, L"10.0.0.7");
    history.Record(L"newest", ConnectionHistory::kDirect);
    rows = history.Snapshot();
    ASSERT_EQ(rows.size(), ConnectionHistory::kMaxRows);
    EXPECT_EQ(rows.front().target, L"newest");
    EXPECT_EQ(rows.back().target, L"123456782");
}

TEST_F(ConnectionHistoryFileTest, DurationGoesToTheNewestRowOfItsTargetOnly) {
    ConnectionHistory history;
    history.Record(L"111", ConnectionHistory::kDirect);
    history.Record(L"222", ConnectionHistory::kDirect);
    history.Record(L"111", ConnectionHistory::kViaServer);
    // Two rows have this target; the 30 seconds belong to the one recorded last, at index 0, and
    // the one at index 2 stays at 0.
    history.RecordDuration(L"111", 30);
    history.RecordDuration(L"222", 0);        // nothing for no length
    history.RecordDuration(L"333", 10);       // nothing for an unknown target
    const auto rows = history.Snapshot();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].durationSeconds, 30u);
    EXPECT_EQ(rows[1].durationSeconds, 0u);
    EXPECT_EQ(rows[2].durationSeconds, 0u);
}

TEST_F(ConnectionHistoryFileTest, RowsSurviveInAFreshInstanceInAPrivateFile) {
    {
        ConnectionHistory history;
        history.Load();
        history.Record(L"123456782", ConnectionHistory::kViaServer);
        // Must come before the next Record to show that a finished length is kept when another
        // target is put above it.
        history.RecordDuration(L"123456782", 754);
        history.Record(L"192.168.1.20", ConnectionHistory::kIncomingDirect);
    }
    const std::string text = test::ReadFile(File());
    // Newest line first, with tab-separated stamp, target, outcome number and seconds. The second
    // line ends in 2 and 754, the server outcome and the length recorded above.
    EXPECT_EQ(WithoutStamps(text), "<when>\t192.168.1.20\t4\t0\n<when>\t123456782\t2\t754\n");
    EXPECT_EQ(ModeOf(File()), 0600u);
    EXPECT_EQ(ModeOf(Folder()), 0700u);
    // Nothing but the file is left behind by the writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);

    ConnectionHistory fresh;
    fresh.Load();
    const auto rows = fresh.Snapshot();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].target, L"192.168.1.20");
    EXPECT_EQ(rows[0].outcome, ConnectionHistory::kIncomingDirect);
    EXPECT_EQ(rows[1].target, L"123456782");
    EXPECT_EQ(rows[1].outcome, ConnectionHistory::kViaServer);
    EXPECT_EQ(rows[1].durationSeconds, 754u);
}

TEST_F(ConnectionHistoryFileTest, AFolderOthersCouldEnterIsClosedBeforeTheFileIsWritten) {
    fs::create_directories(Folder());
    // Set explicitly because the mode of a newly created folder depends on the process's umask.
    fs::permissions(Folder(), fs::perms(0755));
    ConnectionHistory history;
    // There is no Load here: recording a row is enough to store it, and that write must also
    // tighten the existing folder from 0755 to 0700.
    history.Record(L"123456782", ConnectionHistory::kDirect);
    EXPECT_EQ(ModeOf(Folder()), 0700u);
    EXPECT_EQ(ModeOf(File()), 0600u);
}

TEST_F(ConnectionHistoryFileTest, NonAsciiTargetsRoundTripAsUtf8) {
    // Covers UTF-8 sequences of two, three and four bytes.
    const std::wstring target = L"B\u00fcro-Mac \u2603 \U0001D11E";
    {
        ConnectionHistory history;
        history.Record(target, ConnectionHistory::kDirect);
    }
    const std::string text = test::ReadFile(File());
    // The search text runs from the tab after the stamp to the newline, so it proves the whole
    // target field without depending on the time.
    EXPECT_NE(text.find("\tB\xC3\xBCro-Mac \xE2\x98\x83 \xF0\x9D\x84\x9E\t0\t0\n"), std::string::npos) << text;
    ConnectionHistory fresh;
    fresh.Load();
    EXPECT_EQ(Targets(fresh), std::vector<std::wstring>{target});
}

TEST_F(ConnectionHistoryFileTest, TargetsThatCouldBreakALineAreRefused) {
    // Tabs separate fields and newlines end lines, so either would split a row when read back. The
    // text with a NUL is given its length, as a plain literal would stop at "x". 1F and 7F are the
    // last control below the blank and the delete character.
    const std::wstring targets[] = {L"", L"123\t456", L"10.0.0.7\n", L"a\rb", std::wstring(L"x\0y", 3), L"\x1F", L"del\x7F"};
    ConnectionHistory history;
    for (const std::wstring& target : targets) history.Record(target, ConnectionHistory::kDirect);
    EXPECT_TRUE(history.Snapshot().empty());
    // A refused target does not even cause a write, so the file was never created.
    EXPECT_FALSE(fs::exists(File()));
    // Characters beyond the controls are fine.
    history.Record(L"\x80 \xA0 ok", ConnectionHistory::kDirect);
    EXPECT_EQ(history.Snapshot().size(), 1u);
}

// Each block uses a new instance and never calls Load before its change. The change has to read
// the file itself first; otherwise saving would replace the stored rows with the new state alone.
TEST_F(ConnectionHistoryFileTest, ChangesBeforeLoadKeepTheStoredRows) {
    const std::string stored = "2026-03-01 10:00\t111111111\t0\t60\n2026-02-01 09:00\t222222222\t2\t0\n";
    {
        WriteStored(stored);
        ConnectionHistory history;
        history.Record(L"333333333", ConnectionHistory::kFailed);
        // The new row goes above the two stored ones, whose order is unchanged.
        EXPECT_EQ(Targets(history), (std::vector<std::wstring>{L"333333333", L"111111111", L"222222222"}));
    }
    {
        WriteStored(stored);
        ConnectionHistory history;
        // The target is the older of the two rows, so the length is matched by target and not
        // simply given to the top row.
        history.RecordDuration(L"222222222", 90);
        const auto rows = history.Snapshot();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].durationSeconds, 90u);
        // The last field of one line goes from 0 to 90; the rest, stamps included, is written back
        // as it was.
        EXPECT_EQ(test::ReadFile(File()), "2026-03-01 10:00\t111111111\t0\t60\n2026-02-01 09:00\t222222222\t2\t90\n");
    }
    {
        WriteStored(stored);
        ConnectionHistory history;
        EXPECT_TRUE(history.Clear());
        history.Load();  // already loaded by Clear: the rows stay gone
        EXPECT_TRUE(history.Snapshot().empty());
        EXPECT_EQ(test::ReadFile(File()), "");
    }
}

TEST_F(ConnectionHistoryFileTest, LoadReadsAtMostAHundredRowsOnce) {
    std::string stored;
    // Rows are numbered from the top of the file, where the newest belongs, so keeping the first
    // hundred, 0 to 99, drops the oldest.
    for (int i = 0; i < 150; ++i) stored += "2026-03-01 10:00\t" + std::to_string(i) + "\t0\t1\n";
    WriteStored(stored);
    ConnectionHistory history;
    history.Load();
    auto rows = history.Snapshot();
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows.front().target, L"0");
    EXPECT_EQ(rows.back().target, L"99");

    // A second Load that read the file again would leave one row, so the count of 100 shows that
    // it did nothing.
    WriteStored("2026-03-01 10:00\tlater\t0\t1\n");
    history.Load();
    EXPECT_EQ(history.Snapshot().size(), 100u);
}

TEST(ConnectionHistoryTest, ClearTellsWhetherTheEmptyFileWasWritten) {
    test::ScopedHome home;
    // A regular file where the application-support folder's parent should be: nothing can be stored.
    std::ofstream(home.path() / "blocked") << "x";
    // Making a folder below a regular file fails whatever rights the process has, so this also
    // holds when the tests run as root.
    const test::ScopedEnv data("XDG_DATA_HOME", (home.path() / "blocked").string());
    ConnectionHistory history;
    history.Record(L"123456782", ConnectionHistory::kDirect);
    EXPECT_EQ(history.Snapshot().size(), 1u);  // kept in memory
    // The result speaks for the file alone: the rows in memory are gone even though nothing could
    // be written.
    EXPECT_FALSE(history.Clear());
    EXPECT_TRUE(history.Snapshot().empty());
}

struct LineCase {
    const char* name;
    std::string line;
    // No value means the line must be skipped and give no row.
    std::optional<Entry> expected;
};

TEST(ConnectionHistoryFileFormatTest, LinesReadOrSkipped) {
    // The outcome comes as a plain int so that numbers without a name, such as -2, can be expected
    // too.
    const auto entry = [](std::wstring target, int outcome, std::uint32_t seconds) {
        return std::optional<Entry>(
            Entry{L"2026-03-14 09:05", std::move(target), static_cast<ConnectionHistory::Outcome>(outcome), seconds});
    };
    // Numbers are read up to the first character that does not fit, so " +5x" gives 5. An outcome
    // above 5 becomes 3, while a negative one is kept. 99999999999 seconds fit 64 bits and are cut
    // to 4294967295, but 9223372036854775808, which is 2^63, does not fit and loses the row; so
    // does an outcome of 2^31. The NUL case needs the s suffix to keep the text behind the NUL.
    const LineCase cases[] = {
        {"AllFields", "2026-03-14 09:05\t123456782\t2\t754", entry(L"123456782", 2, 754)},
        {"ThreeFieldsHaveNoDuration", "2026-03-14 09:05\t1.2.3.4\t4", entry(L"1.2.3.4", 4, 0)},
        {"OutcomeAboveFiveFails", "2026-03-14 09:05\tA\t7\t3", entry(L"A", 3, 3)},
        {"NegativeOutcomeKept", "2026-03-14 09:05\tA\t-2\t3", entry(L"A", -2, 3)},
        {"NegativeDurationIsZero", "2026-03-14 09:05\tA\t1\t-5", entry(L"A", 1, 0)},
        {"HugeDurationIsTheLargest", "2026-03-14 09:05\tA\t1\t99999999999", entry(L"A", 1, 4294967295u)},
        {"BlanksSignAndTrailingText", "2026-03-14 09:05\tA\t +5x\t 12\r", entry(L"A", 5, 12)},
        {"FifthFieldIgnored", "2026-03-14 09:05\tA\t0\t8\tmore", entry(L"A", 0, 8)},
        {"Utf8Target", "2026-03-14 09:05\t\xC3\xA9t\xC3\xA9\t0\t0", entry(L"\u00e9t\u00e9", 0, 0)},
        {"NoSecondTab", "2026-03-14 09:05\t123456782", std::nullopt},
        {"NoTab", "2026-03-14 09:05", std::nullopt},
        {"OutcomeNotANumber", "2026-03-14 09:05\tA\tx\t3", std::nullopt},
        {"OutcomeEmpty", "2026-03-14 09:05\tA\t\t3", std::nullopt},
        {"OutcomeBeyond32Bits", "2026-03-14 09:05\tA\t2147483648\t3", std::nullopt},
        {"DurationNotANumber", "2026-03-14 09:05\tA\t1\tsoon", std::nullopt},
        {"DurationBeyond64Bits", "2026-03-14 09:05\tA\t1\t9223372036854775808", std::nullopt},
        {"EmptyTarget", "2026-03-14 09:05\t\t1\t3", std::nullopt},
        {"ControlInTarget", "2026-03-14 09:05\tA\x01\t1\t3", std::nullopt},
        {"NulInTarget", std::string("2026-03-14 09:05\tA\0B\t1\t3"s), std::nullopt},
        {"TargetNotUtf8", "2026-03-14 09:05\t\xC3(\t1\t3", std::nullopt},
    };
    for (const LineCase& c : cases) {
        const auto rows = connectionhistory::ParseFile(c.line + "\n");
        if (!c.expected) {
            EXPECT_TRUE(rows.empty()) << c.name;
            continue;
        }
        // Stops here on a wrong count, because the checks below index the first row.
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0].when, c.expected->when) << c.name;
        EXPECT_EQ(rows[0].target, c.expected->target) << c.name;
        EXPECT_EQ(rows[0].outcome, c.expected->outcome) << c.name;
        EXPECT_EQ(rows[0].durationSeconds, c.expected->durationSeconds) << c.name;
    }
}

TEST(ConnectionHistoryFileFormatTest, SkippedLinesDoNotStopTheRestAndTheLastLineMayLackItsEnd) {
    // Of the five lines, the empty one, the one without tabs and the one with outcome "x" are
    // skipped. The stamp is not checked on reading, so "w" passes.
    const auto rows = connectionhistory::ParseFile("w\t1\t0\t1\n\nbroken\nw\t2\tx\nw\t3\t2");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].target, L"1");
    EXPECT_EQ(rows[1].target, L"3");
    // Writing fills in what reading let pass: the row without a length gets a 0, and the last line
    // gets its newline.
    EXPECT_EQ(connectionhistory::FormatFile(rows), "w\t1\t0\t1\nw\t3\t2\t0\n");
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    // mktime counts years from 1900 and months from 0, so March 2026 is 126 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // Leaves it to the system's time zone rules whether daylight saving applies on that day; a
    // fixed value could shift the hour.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST(ConnectionHistoryTest, FormatWhenNamesTodayAndYesterdayAndDatesOlderDays) {
    // A fixed time is passed in, so the expected texts do not depend on the day the test runs.
    const std::time_t now = LocalTime(2026, 3, 14, 12, 0);
    // Stamps are read as numbers and written anew, so "9:5" becomes "09:05". A later day gets a
    // date just like an older one. Whatever is not a valid stamp comes back unchanged, including a
    // month 13, an hour 24 and a year before 1970. In the last case, cutting the first character
    // to its low byte, 32 hex, would wrongly read it as a "2".
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"2026-03-14 09:05", L"Today 09:05"},
        {L"2026-03-14 9:5", L"Today 09:05"},
        {L"2026-03-13 21:40", L"Yesterday 21:40"},
        {L"2026-03-12 23:59", L"3/12/26 23:59"},
        {L"2025-12-31 00:00", L"12/31/25 00:00"},
        {L"2026-03-15 08:00", L"3/15/26 08:00"},
        {L"garbage", L"garbage"},
        {L"", L""},
        {L"2026-13-01 10:00", L"2026-13-01 10:00"},
        {L"2026-00-01 10:00", L"2026-00-01 10:00"},
        {L"2026-03-32 10:00", L"2026-03-32 10:00"},
        {L"2026-03-14 24:00", L"2026-03-14 24:00"},
        {L"2026-03-14 10:60", L"2026-03-14 10:60"},
        {L"1969-12-31 10:00", L"1969-12-31 10:00"},
        {L"2026-03-14", L"2026-03-14"},
        {L"2026-03-14 99999999999:00", L"2026-03-14 99999999999:00"},
        {L"\u0132026-03-14 09:05", L"\u0132026-03-14 09:05"},  // a character whose low byte is a digit
    };
    for (const auto& [stamp, shown] : cases) EXPECT_EQ(ConnectionHistory::FormatWhen(stamp, now), shown) << stamp;

    // On the first of a month yesterday is the last day of the month before.
    EXPECT_EQ(ConnectionHistory::FormatWhen(L"2026-02-28 18:30", LocalTime(2026, 3, 1, 0, 5)), L"Yesterday 18:30");
    // A stamp written now reads as today.
    EXPECT_TRUE(ConnectionHistory::FormatWhen(ConnectionHistory::NowStamp()).starts_with(L"Today "));
}

TEST(ConnectionHistoryTest, LabelsAndColoursOfEveryOutcome) {
    struct Case {
        // A plain int, so that -1 and 6, which lie outside the known outcomes, can be tried as
        // well; both must fall back to Failed.
        int outcome;
        const wchar_t* label;
        std::uint32_t red, green, blue;
    };
    const Case cases[] = {
        {0, L"Direct", 34, 197, 94},          {1, L"Direct", 56, 189, 248},
        {2, L"Via server", 251, 191, 36},     {3, L"Failed", 248, 113, 113},
        {4, L"Incoming (direct)", 168, 85, 247}, {5, L"Incoming (server)", 168, 85, 247},
        {-1, L"Failed", 248, 113, 113},       {6, L"Failed", 248, 113, 113},
    };
    for (const Case& c : cases) {
        const auto outcome = static_cast<ConnectionHistory::Outcome>(c.outcome);
        EXPECT_EQ(ConnectionHistory::OutcomeLabel(outcome), c.label) << c.outcome;
        // Red sits in the lowest byte and blue in the third, and the shifts bind tighter than the
        // ors. Outcome 0 with 34, 197, 94 gives 0x5EC522.
        EXPECT_EQ(ConnectionHistory::OutcomeColor(outcome), c.red | c.green << 8 | c.blue << 16) << c.outcome;
    }
}

}  // namespace
}  // namespace vorlyn
