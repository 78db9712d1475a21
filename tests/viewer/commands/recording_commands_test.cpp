/*
 * These tests run the recording commands on a fixture session and follow each effect to where it
 * lands: notices on the tab host, messages to the host on the session link, the recorder in the
 * session's slot and folders on disk. Some effects arrive through the UI loop, so a test pumps the
 * loop before it checks them. Alerts and the folder panel are answered by scripted responders. The
 * last test skips the commands and puts a recorder into the slot itself.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/session/stream/input_messages.h"
#include "platform/ui/folder_panel.h"
#include "platform/ui/testing/scripted_alert_responder.h"
#include "platform/ui/window.h"
#include "tests/viewer/canvas/test_tab_host.h"
#include "tests/viewer/commands/command_fixture.h"
#include "viewer/commands/viewer_command_tags.h"
#include "viewer/recorder.h"
#include "viewer/session_recording.h"

namespace vorlyn::viewer {
namespace {

using namespace std::chrono_literals;
using cmdtest::ActiveSession;

// Pumps the UI loop until the condition holds, for at most 10 seconds.
bool RunUntil(const std::function<bool()>& done) { return tabtest::RunUiUntil(done, 10s); }

// A failed ASSERT returns from this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop the test as well.
void MakeRecordable(ActiveSession& active) {
    active.session().recordingSupported.store(true);
    // The folder does not exist yet; starting a recording has to create it.
    ASSERT_TRUE(active.preferences().SetString(kRecordingFolderKey, (active.folder() / "movies").string()));
}

TEST(RecordingCommandsTest, TheRecordingCommandTellsTheHostFirstAndStopsOnTheSecondRun) {
    ActiveSession active;
    ASSERT_NO_FATAL_FAILURE(MakeRecordable(active));
    active.commands().Run(kCommandRecording);
    EXPECT_TRUE(RunUntil([&] { return !active.host().notices.empty(); }));
    EXPECT_EQ(active.host().notices, std::vector<std::string>{kRecordingStartedNotice});
    // Records are read in the order they were sent: the announcement must come before the message
    // that asks for video.
    const auto announce = active.link().Next();
    const auto running = active.link().Next();
    ASSERT_TRUE(announce && running);
    EXPECT_EQ(announce->Packet().message, stream::kMessageRecordingState);
    EXPECT_EQ(announce->Packet().wParam, 1u);
    EXPECT_EQ(running->Packet().message, stream::kMessageVideoWanted);
    EXPECT_TRUE(SessionRecords(active.session()));
    EXPECT_TRUE(std::filesystem::is_directory(active.folder() / "movies"));

    active.commands().Run(kCommandRecording);
    // Waits for a second notice, because the one from the start is still in the list.
    EXPECT_TRUE(RunUntil([&] { return active.host().notices.size() == 2; }));
    EXPECT_EQ(active.host().notices.back(), kRecordingFinishingNotice);
    EXPECT_FALSE(SessionRecords(active.session()));
    // The next tick takes the host's notice down.
    active.commands().TickRecordings();
    const auto withdrawn = active.link().Next();
    ASSERT_TRUE(withdrawn);
    EXPECT_EQ(withdrawn->Packet().message, stream::kMessageRecordingState);
    // The same message as the announcement, with 0 in place of 1.
    EXPECT_EQ(withdrawn->Packet().wParam, 0u);
}

TEST(RecordingCommandsTest, TheQuestionIsAskedOnceAndStartRecordingStartsIt) {
    ActiveSession active;
    ASSERT_NO_FATAL_FAILURE(MakeRecordable(active));
    ASSERT_TRUE(active.preferences().SetBool(kAskRecordingKey, true));
    platform::ui::Window window({0, 0, 200, 100}, 0);
    // The fixture's own commands are built without a window callback, so this test makes another
    // set over the same host, preferences and neighbours and gives it a window for the question.
    SessionCommands commands(active.host(), active.preferences(), active.neighbours().Services(),
                             {.window = [&window] { return &window; }});
    platform::ui::testing::ScriptedAlertResponder answers;
    // Buttons count from 0 in the order checked below, so 1 is "Start recording".
    answers.Press(1);
    commands.TickRecordings();
    // The second tick comes before the UI loop has run, and it must not put the question again.
    commands.TickRecordings();
    EXPECT_TRUE(RunUntil([&] { return SessionRecords(active.session()); }));
    ASSERT_EQ(answers.Answered().size(), 1u);
    EXPECT_EQ(answers.Answered()[0].message, kAskRecordingMessage);
    EXPECT_EQ(answers.Answered()[0].informativeText, kAskRecordingText);
    EXPECT_EQ(answers.Answered()[0].buttons, (std::vector<std::string>{"Not now", "Start recording"}));
}

TEST(RecordingCommandsTest, NotNowRecordsNothing) {
    ActiveSession active;
    ASSERT_NO_FATAL_FAILURE(MakeRecordable(active));
    ASSERT_TRUE(active.preferences().SetBool(kAskRecordingKey, true));
    platform::ui::Window window({0, 0, 200, 100}, 0);
    SessionCommands commands(active.host(), active.preferences(), active.neighbours().Services(),
                             {.window = [&window] { return &window; }});
    platform::ui::testing::ScriptedAlertResponder answers;
    answers.Press(0);
    commands.TickRecordings();
    // The condition is never true, so the loop runs for the full 200 ms and a recording started by
    // mistake has time to show up.
    tabtest::RunUiUntil([] { return false; }, 200ms);
    EXPECT_EQ(answers.Answered().size(), 1u);
    EXPECT_FALSE(active.session().recordingSlot.load());
    // The host must not have been sent anything either.
    EXPECT_TRUE(active.link().CloseAndDrain().empty());
}

TEST(RecordingCommandsTest, TheChosenFolderBecomesTheRecordingsFolder) {
    ActiveSession active;
    platform::ui::Window window({0, 0, 200, 100}, 0);
    SessionCommands commands(active.host(), active.preferences(), active.neighbours().Services(),
                             {.window = [&window] { return &window; }});
    std::vector<platform::ui::FolderPanelSpec> shown;
    // The responder reads this variable by reference, so changing it changes the answer to the
    // next panel.
    std::optional<std::string> answer = "/srv/recordings";
    platform::ui::SetFolderPanelResponder([&](const platform::ui::FolderPanelSpec& spec) {
        shown.push_back(spec);
        // The outer optional is filled both times. The inner one holds the chosen folder, or
        // nothing when the panel is cancelled.
        return std::optional<std::optional<std::string>>(answer);
    });
    commands.ChooseRecordingsFolder();
    EXPECT_TRUE(RunUntil([&] { return commands.RecordingsFolder() == "/srv/recordings"; }));
    answer.reset();  // Cancel
    commands.ChooseRecordingsFolder();
    // Nothing observable follows a cancel, so the loop runs for a fixed time before the folder is
    // checked for being unchanged.
    tabtest::RunUiUntil([] { return false; }, 100ms);
    EXPECT_EQ(commands.RecordingsFolder(), "/srv/recordings");
    // The responder refers to locals of this test and must be removed before they go out of scope.
    platform::ui::SetFolderPanelResponder({});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].prompt, "Choose folder");
    EXPECT_EQ(shown[0].message, "Save remote-screen recordings on this computer.");
    // The second panel starts in the folder picked in the first.
    EXPECT_EQ(shown[1].startFolder, "/srv/recordings");
}

TEST(RecordingCommandsTest, OpeningTheFolderMakesItForTheOwnerOnly) {
    ActiveSession active;
    // None of the three levels exists beforehand, so the command has to create the parents too.
    const std::filesystem::path folder = active.folder() / "deep" / "er" / "movies";
    ASSERT_TRUE(active.preferences().SetString(kRecordingFolderKey, folder.string()));
    active.commands().Run(kCommandOpenRecordingsFolder);
    EXPECT_EQ(active.neighbours().openedFolders, std::vector<std::string>{folder.string()});
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: full access for the owner,
    // none for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(RecordingCommandsTest, QuittingFinishesEveryMovie) {
    ActiveSession active;
    auto recorder = std::make_shared<macrecording::Recorder>();
    ASSERT_TRUE(recorder->Start(active.folder().string(), "quit"));
    // Puts the recorder where a session's recording is kept, so that quitting finds it without the
    // command having run.
    active.session().recordingSlot.store(recorder);
    // A 64 x 48 picture with 4 bytes for each pixel, 12288 bytes in all.
    std::vector<std::uint8_t> picture(64 * 48 * 4, 0x80);
    recorder->Offer(picture.data(), 64, 48);
    // The picture is counted some time after Offer returns, so this waits up to 400 x 5 ms, or 2
    // seconds, to have one frame in the movie before quitting.
    for (int i = 0; i < 400 && recorder->Get().frames == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(recorder->Get().frames, 1u) << recorder->Get().error;
    EXPECT_TRUE(FinishRecordingsBeforeQuit(10s));
    const macrecording::Status status = recorder->Get();
    // A true result has to mean that the movie is closed, not merely that it was told to stop.
    EXPECT_FALSE(status.recording || status.finishing);
    EXPECT_EQ(status.error, "");
    EXPECT_GT(std::filesystem::file_size(status.path), 0u);
    EXPECT_EQ(macrecording::Recorder::UnfinishedMovies(), 0);
}

}  // namespace
}  // namespace vorlyn::viewer
