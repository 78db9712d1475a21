// Mode choice, sampling, violation counting and snapshot triggers of the plane-sync recorder, and its files.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "viewer/syncdiag/build_banner.h"
#include "viewer/syncdiag/diagnostics.h"

namespace vorlyn::syncdiag {
namespace {

using namespace std::chrono_literals;

// Follows the recorder from the choice of a mode, through events and violations entering the ring,
// to a trigger that TakePendingSnapshot hands over and WriteSnapshot turns into a timeline and a
// summary under `logs`. Tests that check times or file contents build their own recorder, give it
// the settable clock before its first event and take the trigger themselves. The last test uses
// the shared instance instead, where a writer thread does the taking and writing until StopWriter.
void WriteText(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// A file that cannot be opened gives an empty string, so a comparison with expected text fails
// instead of throwing.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Looks only at entries directly in `logs`. If that folder does not exist, the error code takes
// the failure and the list is empty, which lets a caller poll before anything has been written.
std::vector<std::filesystem::path> LogsEnding(const std::filesystem::path& folder, const std::string& suffix) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "logs", error)) {
        if (entry.path().string().ends_with(suffix)) found.push_back(entry.path());
    }
    return found;
}

TEST(SyncDiagnosticsTest, ModeComesFromTheVariableOrElseTheFileBesideTheExecutable) {
    struct Case {
        const char* variable;      // null: unset
        const char* file;          // null: no file
        Mode mode;
        std::string source;
    };
    // The variable wins when it names a mode, in whatever case, so "Verbose" beats a file that
    // says forensic. "off" and "0" do not forbid recording; they pass the choice on to the file.
    // Of the file the first word counts, with leading blanks skipped: "  FORENSIC\nverbose" gives
    // FORENSIC. An unknown word such as "nonsense" still means NORMAL, because the file's presence
    // is enough; DISABLED needs both to be silent.
    const Case cases[] = {
        {"Verbose", "forensic", Mode::VERBOSE, "env"},
        {"on", nullptr, Mode::NORMAL, "env"},
        {"off", "forensic", Mode::FORENSIC, "sync_diag.txt"},
        {"0", "  FORENSIC\nverbose", Mode::FORENSIC, "sync_diag.txt"},
        {nullptr, "", Mode::NORMAL, "sync_diag.txt"},
        {nullptr, "nonsense", Mode::NORMAL, "sync_diag.txt"},
        {"off", nullptr, Mode::DISABLED, "default"},
        {nullptr, nullptr, Mode::DISABLED, "default"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that a file written for an earlier case cannot decide a
        // later one.
        const test::TempDir folder;
        if (c.file != nullptr) WriteText(folder.path() / "sync_diag.txt", c.file);
        const ModeChoice choice = ChooseMode(c.variable, folder.path());
        // Null pointers are replaced by words here because streaming a null C string is not
        // allowed.
        EXPECT_EQ(choice.mode, c.mode) << (c.variable ? c.variable : "unset") << " / " << (c.file ? c.file : "none");
        EXPECT_EQ(choice.source, c.source) << (c.variable ? c.variable : "unset") << " / "
                                           << (c.file ? c.file : "none");
    }
}

// Counts what a snapshot of the ring would contain; the number of lost events is fetched only
// because Snapshot requires it.
std::uint64_t RingSize(const Diagnostics& diagnostics) {
    std::vector<Event> events;
    std::uint64_t lost = 0;
    diagnostics.Ring().Snapshot(events, lost);
    return events.size();
}

TEST(SyncDiagnosticsTest, NormalModeSamplesOrdinaryTileEventsButKeepsEveryViolation) {
    struct Case {
        std::uint32_t tile;
        Action action;
        bool kept;
    };
    // Tiles 33 and 64 with the same DISPLAYED action show that sampling goes by tile number: the
    // first is dropped, the second kept. An event without a tile is kept too, and a plane switch,
    // a stale rejection or a recovery is kept even for tile 33, whereas ACCEPTED is sampled like
    // DISPLAYED.
    const Case cases[] = {
        {33, Action::DISPLAYED, false},      {64, Action::DISPLAYED, true},
        {kNoTile, Action::DISPLAYED, true},  {33, Action::PLANE_SWITCH, true},
        {33, Action::REJECTED_STALE, true},  {33, Action::RECOVERY, true},
        {33, Action::ACCEPTED, false},
    };
    for (const Case& c : cases) {
        // Each case gets its own recorder, so the ring holds either this one event or nothing.
        const auto diagnostics = std::make_unique<Diagnostics>();
        diagnostics->Initialize({Mode::NORMAL, "env"});
        diagnostics->Record({.tile = c.tile, .stage = Stage::PRESENT, .plane = Plane::EXACT, .action = c.action});
        EXPECT_EQ(RingSize(*diagnostics), c.kept ? 1u : 0u) << c.tile << " " << ToString(c.action);
    }
    const auto diagnostics = std::make_unique<Diagnostics>();
    diagnostics->Initialize({Mode::NORMAL, "env"});
    // Tile 33 again, which sampling drops for ordinary events: a violation gets past it.
    diagnostics->RecordViolation({.tile = 33, .stage = Stage::ARBITRATE, .violation = Violation::STALE_EXACT_UPDATE});
    EXPECT_EQ(RingSize(*diagnostics), 1u);

    // Without Initialize the recorder stays disabled, and then even a violation reaches neither
    // the ring nor the counters.
    const auto disabled = std::make_unique<Diagnostics>();
    disabled->RecordViolation({.violation = Violation::STALE_EXACT_UPDATE});
    disabled->Record({.tile = 0, .action = Action::DISPLAYED});
    EXPECT_EQ(RingSize(*disabled), 0u);
    EXPECT_EQ(disabled->TotalViolations(), 0u);
}

// Microseconds. The value carries over from one test to the next, so each user sets it before
// recording its first event.
std::int64_t g_nowUs = 0;
std::int64_t FakeNow() { return g_nowUs; }

TEST(SyncDiagnosticsTest, ViolationsCountAndTriggerOneSnapshotPerTenSeconds) {
    const auto diagnostics = std::make_unique<Diagnostics>();
    diagnostics->SetClock(&FakeNow);
    diagnostics->Initialize({Mode::VERBOSE, "env"});
    const Event stale{.generation = 7, .stage = Stage::EXACT_APPLY, .violation = Violation::STALE_EXACT_UPDATE};
    Event trigger;

    g_nowUs = 1'000'000;
    diagnostics->RecordViolation(stale);
    g_nowUs = 4'000'000;  // 3 s later: counted, no second trigger even once the first was taken
    diagnostics->RecordViolation({.stage = Stage::PRESENT, .violation = Violation::SEQUENCE_REGRESSION});
    // The trigger is still the first violation, with its generation 7 and its time of 1 s; the one
    // at 4 s did not replace it.
    ASSERT_TRUE(diagnostics->TakePendingSnapshot(trigger));
    EXPECT_EQ(trigger.generation, 7u);
    EXPECT_EQ(trigger.timeUs, 1'000'000);
    // Still at 4 s. Taking the trigger does not open a new window: the ten seconds run from the
    // first trigger, not from when it was taken.
    diagnostics->RecordViolation(stale);
    EXPECT_FALSE(diagnostics->TakePendingSnapshot(trigger));

    g_nowUs = 12'000'000;  // 11 s after the first trigger
    diagnostics->RecordViolation({.generation = 9, .violation = Violation::UNKNOWN_GENERATION});
    ASSERT_TRUE(diagnostics->TakePendingSnapshot(trigger));
    EXPECT_EQ(trigger.generation, 9u);

    // The stale update was recorded at 1 s and again at 4 s, the regression once at 4 s and the
    // unknown generation once at 12 s, four in all. Violations that triggered nothing are counted
    // as well.
    EXPECT_EQ(diagnostics->ViolationCount(Violation::STALE_EXACT_UPDATE), 2u);
    EXPECT_EQ(diagnostics->ViolationCount(Violation::SEQUENCE_REGRESSION), 1u);
    // A number cast to the enum that was never recorded has to answer 0.
    EXPECT_EQ(diagnostics->ViolationCount(static_cast<Violation>(16)), 0u);
    EXPECT_EQ(diagnostics->TotalViolations(), 4u);
    // NONE marks an event without a violation, so it leaves the total at 4.
    diagnostics->RecordViolation({.violation = Violation::NONE});
    EXPECT_EQ(diagnostics->TotalViolations(), 4u);
}

TEST(SyncDiagnosticsTest, SnapshotFilesDescribeTheTriggerAndEscapeTheSummarysStrings) {
    const test::TempDir folder;
    const auto diagnostics = std::make_unique<Diagnostics>();
    diagnostics->SetClock(&FakeNow);
    diagnostics->SetSnapshotFolder(folder.path());
    diagnostics->Initialize({Mode::FORENSIC, "env"});
    // The device id holds a quote, a backslash and a line break. The timeline prints them as they
    // are, so its header line breaks after the id, while the summary has to escape all three to
    // remain valid JSON.
    diagnostics->SetSession({.role = Role::VIEWER,
                             .sessionId = 42,
                             .width = 1920,
                             .height = 1080,
                             .videoEpoch = 3,
                             .deviceId = "12\"3\\4\n"});
    g_nowUs = 5'000'000;
    diagnostics->Record({.generation = 11, .sequence = 5, .tile = 64, .tileX = 2, .tileY = 1, .stage = Stage::PRESENT,
                         .plane = Plane::EXACT, .action = Action::DISPLAYED});
    // 2,500 microseconds after the first event. The timeline counts from that event and cuts to
    // whole milliseconds, hence +0ms and +2ms.
    g_nowUs = 5'002'500;
    // The generation is left out and there is no tile, which each output shows in its own way:
    // UNKNOWN in the event line and null in the summary, but generation=0 in the TRIGGER line and
    // the log, where the tile reads "-" and -1.
    diagnostics->RecordViolation({.relatedGeneration = 12, .tile = kNoTile, .stage = Stage::ARBITRATE,
                                  .plane = Plane::COMPOSITOR, .violation = Violation::VIEWER_HOST_STATE_MISMATCH});
    Event trigger;
    ASSERT_TRUE(diagnostics->TakePendingSnapshot(trigger));
    test::LogCapture log;
    diagnostics->WriteSnapshot(trigger);

    const auto timelines = LogsEnding(folder.path(), "_timeline.txt");
    const auto summaries = LogsEnding(folder.path(), "_violation.json");
    // Asserted rather than expected, because the checks below index the first element.
    ASSERT_EQ(timelines.size(), 1u);
    ASSERT_EQ(summaries.size(), 1u);
    // The violation is itself one of the two ring events, marked by the arrows. Event lines leave
    // out fields that were not set, such as the related generation of the first and the tile and
    // sequence of the second.
    EXPECT_EQ(ReadText(timelines[0]),
              "VorlYN sync diagnostic snapshot\n"
              "role=VIEWER device=12\"3\\4\n session=42 res=1920x1080 videoEpoch=3\n"
              "TRIGGER VIEWER_HOST_STATE_MISMATCH stage=ARBITRATE plane=COMPOSITOR tile=- (0,0) generation=0 "
              "related=12\n"
              "events=2 lostToRecycling=0\n"
              "NOTE: times are this machine's monotonic clock. Correlate the\n"
              "      two sides on GENERATION, never on the clock.\n\n"
              "+0ms PRESENT EXACT DISPLAYED tile=64 (2,1) generation=11 seq=5\n"
              "+2ms ARBITRATE COMPOSITOR NONE generation=UNKNOWN related=12  <<< VIEWER_HOST_STATE_MISMATCH\n");
    EXPECT_EQ(ReadText(summaries[0]),
              "{\n"
              "  \"type\": \"VIEWER_HOST_STATE_MISMATCH\",\n"
              "  \"stage\": \"ARBITRATE\",\n"
              "  \"plane\": \"COMPOSITOR\",\n"
              "  \"role\": \"VIEWER\",\n"
              "  \"deviceId\": \"12\\\"3\\\\4\\u000a\",\n"
              "  \"sessionId\": 42,\n"
              "  \"width\": 1920,\n"
              "  \"height\": 1080,\n"
              "  \"videoEpoch\": 3,\n"
              "  \"tile\": null,\n"
              "  \"tileX\": 0,\n"
              "  \"tileY\": 0,\n"
              "  \"generation\": null,\n"
              "  \"relatedGeneration\": 12,\n"
              "  \"ringEvents\": 2,\n"
              "  \"lostToRecycling\": 0\n"
              "}\n");
    EXPECT_TRUE(log.Contains("[SYNC-SNAPSHOT] VIEWER_HOST_STATE_MISMATCH written: stage=ARBITRATE plane=COMPOSITOR "
                             "tile=-1 generation=0 related=12 (2 events, 0 lost)"))
        << log.Text();
}

// The process-wide recorder, chosen from the environment, takes the host's violation reports and its writer thread
// writes the snapshot; the build banner names the build and the mode.
TEST(SyncDiagnosticsTest, InitialisedRecorderWritesTheHostsViolationInTheBackground) {
    const test::TempDir folder;
    test::LogCapture log;
    ::setenv(kEnvironmentVariable, "Verbose", 1);
    Diagnostics& diagnostics = Diagnostics::Instance();
    // Set before the recorder is initialised, so that its files go to the temporary folder from
    // the start.
    diagnostics.SetSnapshotFolder(folder.path());
    diagnostics.InitFromEnvironment();
    ::unsetenv(kEnvironmentVariable);
    EXPECT_TRUE(log.Contains("[SYNC-DIAG] mode=VERBOSE source=env ring=8192 events")) << log.Text();

    // Reports through the free function, which needs no recorder passed in; the count on the
    // shared instance shows where the report went.
    NoteViolation(Violation::VIEWER_HOST_STATE_MISMATCH, Stage::ARBITRATE, Plane::COMPOSITOR, 5, 6, kNoTile, 0, 0);
    EXPECT_EQ(diagnostics.ViolationCount(Violation::VIEWER_HOST_STATE_MISMATCH), 1u);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls because the snapshot is written on another thread. At the deadline the loop just ends,
    // and the file counts below then fail.
    while (LogsEnding(folder.path(), "_violation.json").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    // Ends the background writing before the files are counted and before the temporary folder is
    // removed.
    StopWriter();
    EXPECT_EQ(LogsEnding(folder.path(), "_violation.json").size(), 1u);
    EXPECT_EQ(LogsEnding(folder.path(), "_timeline.txt").size(), 1u);

    LogBuildBanner("viewer");
    // A null role is allowed and is printed as "?".
    LogBuildBanner(nullptr);
    const std::string text = log.Text();
    // Only fragments are compared, since the commit differs between builds. The mode is still
    // VERBOSE although the variable has been unset by now: it was fixed at initialisation.
    EXPECT_NE(text.find("[BUILD] build=558 version=2.50.58 commit="), std::string::npos) << text;
    EXPECT_NE(text.find(" role=viewer syncDiag=VERBOSE (from env) | pendulumDamping=on keyframeMirrors=on "
                        "videoSubmittedGen=on"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" role=? syncDiag=VERBOSE"), std::string::npos) << text;
}

}  // namespace
}  // namespace vorlyn::syncdiag
