/*
 * Runs the recording controls: starting and stopping, choosing and opening the folder, and the
 * question whether to record. Each path takes the folder from the preferences when it needs it, so
 * a newly chosen folder applies from the next recording on. Notices from a recording's start are
 * posted to the main queue, while those from the periodic tick go straight to the host. The sheets
 * answer later, so their callbacks hold only what outlives the call: the preferences and, for the
 * question, the session.
 */
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/main_queue.h"
#include "platform/ui/alert.h"
#include "platform/ui/folder_panel.h"
#include "viewer/commands/session_commands.h"
#include "viewer/session_recording.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::viewer {
namespace {

// Recording notices come from the start thread: they reach the window's toast on the main queue.
RecordingNotice PostedNotice() {
    // The tab host is looked up when the posted task runs, not when the notice is made, so a
    // notice arriving after the host is gone is dropped.
    return [](std::string text) {
        platform::MainQueue::Instance().Post([text = std::move(text)] {
            if (SessionTabHost* host = InstalledSessionTabHost()) host->ShowSessionNotice(text);
        });
    };
}

// Makes the folder and its missing parents; the folder itself is the owner's only, as the recorder makes it.
bool MakeOwnerFolder(const std::filesystem::path& folder) {
    // An existing folder is accepted with the permissions it has; mode 0700 applies only to one
    // made here. Errors while making the parents need no check of their own, since mkdir then
    // fails too. The second is_directory accepts a folder that something else created in the
    // meantime.
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return true;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
    return ::mkdir(folder.c_str(), 0700) == 0 || std::filesystem::is_directory(folder, error);
}

}  // namespace

std::string SessionCommands::RecordingsFolder() const { return vorlyn::RecordingsFolder(preferences_).string(); }

void SessionCommands::OnSessionRecording() {
    const std::shared_ptr<ViewerSession> session = ActiveTabSession();
    if (!session) return;
    ToggleSessionRecording(session, RecordingsFolder(), PostedNotice());
}

void SessionCommands::StartRecording(const std::shared_ptr<ViewerSession>& session) {
    StartRecordingSession(session, RecordingsFolder(), PostedNotice());
}

void SessionCommands::ChooseRecordingsFolder() {
    platform::ui::Window* window = hooks_.window ? hooks_.window() : nullptr;
    if (window == nullptr) return;
    const platform::ui::FolderPanelSpec spec{.prompt = "Choose folder",
                                             .message = "Save remote-screen recordings on this computer.",
                                             .startFolder = RecordingsFolder(),
                                             .canCreateFolders = true};
    // The callback captures the preferences rather than this object. A cancelled sheet or an empty
    // path leaves the stored folder as it was.
    platform::Preferences& preferences = preferences_;
    platform::ui::BeginFolderPanelSheet(spec, *window, [&preferences](std::optional<std::string> chosen) {
        if (!chosen || chosen->empty()) return;
        preferences.SetString(kRecordingFolderKey, *chosen);
        if (SessionTabHost* host = InstalledSessionTabHost()) host->Relayout();
    });
}

void SessionCommands::ToggleAskRecording() {
    // A setting that was never stored counts as off, so the first toggle turns it on.
    preferences_.SetBool(kAskRecordingKey, !preferences_.GetBool(kAskRecordingKey).value_or(false));
    Relayout();
}

void SessionCommands::OpenRecordingsFolder() {
    const std::string folder = RecordingsFolder();
    if (folder.empty() || !MakeOwnerFolder(folder)) {
        Notice("The recordings folder cannot be created.");
        return;
    }
    services_.openFolder(folder);
}

void SessionCommands::TickRecordings() {
    const RecordingNotice notice = [this](std::string text) { Notice(text); };
    for (const std::shared_ptr<ViewerSession>& session : ViewerSessionsSnapshot()) {
        TickSessionRecording(session, notice);
        AskToRecord(session);
    }
}

void SessionCommands::AskToRecord(const std::shared_ptr<ViewerSession>& session) {
    // Sheets need a window to hang from; without one the session is not asked about at all on this
    // tick.
    platform::ui::Window* window = hooks_.window ? hooks_.window() : nullptr;
    if (window == nullptr) return;
    if (!ShouldAskToRecord(*session, preferences_.GetBool(kAskRecordingKey).value_or(false))) return;
    const platform::ui::AlertSpec question{.message = kAskRecordingMessage,
                                           .informativeText = kAskRecordingText,
                                           .buttons = {"Not now", "Start recording"},
                                           .style = platform::ui::AlertStyle::Informational};
    platform::Preferences& preferences = preferences_;
    // The callback owns a share of the session, which therefore survives until the sheet is
    // answered. The first button is "Not now", so first + 1 is "Start recording". The folder is
    // read at the answer, so a change made while the sheet was open counts.
    platform::ui::BeginAlertSheet(question, *window, [session, &preferences](int answer) {
        if (answer != platform::ui::kAlertFirstButtonReturn + 1) return;
        StartRecordingSession(session, vorlyn::RecordingsFolder(preferences).string(), PostedNotice());
    });
}

}  // namespace vorlyn::viewer
