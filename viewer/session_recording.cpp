/*
 * Starts, stops and watches the recorder held in a session's recordingSlot. StartRecordingSession
 * claims recordingStartPending and leaves the work to a thread, which tells the host, starts the
 * recorder and only then puts it into the slot, where the Offer functions find it. A stopped
 * recorder may still be finishing its movie. TickSessionRecording has to be called repeatedly,
 * since it is what notices the end of a recording, tells the host and reports an error. Atomic
 * exchanges on the session's flags keep those reports from repeating.
 */
#include "viewer/session_recording.h"

#include <thread>
#include <utility>

#include "foundation/logger.h"
#include "host/session/stream/input_messages.h"
#include "platform/paths.h"
#include "viewer/recorder.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn {

namespace {

bool RecorderRuns(const std::shared_ptr<macrecording::Recorder>& recorder) {
    if (!recorder) return false;
    const macrecording::Status status = recorder->Get();
    return status.recording;
}

bool CanRecord(const ViewerSession& session) {
    return session.socket.load() != -1 && session.recordingSupported.load() && !session.joinsConversation;
}

bool SendRecordingState(ViewerSession& session, std::uint32_t message, std::uint64_t value) {
    return session.SendPacket({.message = message, .wParam = value});
}

void RunRecordingStart(const std::shared_ptr<ViewerSession>& session, const std::string& folder,
                       const RecordingNotice& notice) {
    // The host is told before anything is started, so a failed send leaves only the pending flag
    // to undo. The notice is not called in that case.
    if (!SendRecordingState(*session, stream::kMessageRecordingState, 1)) {
        session->recordingStartPending.store(false);
        return;
    }
    auto recorder = std::make_shared<macrecording::Recorder>();
    const bool started = recorder->Start(folder, session->label);
    bool stored = false;
    {
        MutexLock lock(session->stateMutex);
        // The session may have ended while the recorder was starting, so its state is checked
        // again. Check and store share one lock, so nothing else holding stateMutex can come
        // between them.
        if (!started || session->socket.load() == -1 || !session->running.load()) {
            recorder->Stop();
            // Takes back the 1 sent at the beginning.
            SendRecordingState(*session, stream::kMessageRecordingState, 0);
        } else {
            // Both flags are set before the recorder appears in the slot. Otherwise a tick could
            // meet the new recorder with the previous recording's flags and swallow its error.
            session->recordingErrorShown.store(false);
            session->recordingNoticeUp.store(true);
            session->recordingSlot.store(recorder);
            // Turns the stream back on in case a file transfer had paused it with a 0.
            SendRecordingState(*session, stream::kMessageVideoWanted, 1);
            stored = true;
        }
    }
    session->recordingStartPending.store(false);
    if (!notice) return;
    notice(stored ? std::string(kRecordingStartedNotice) : recorder->Get().error);
}

}  // namespace

std::filesystem::path RecordingsFolder(const platform::Preferences& preferences) {
    // An empty stored string counts as no choice. Without a Movies folder the result is an empty
    // path, which callers must expect.
    if (auto chosen = preferences.GetString(kRecordingFolderKey); chosen && !chosen->empty()) return *chosen;
    const auto movies = platform::UserFolderPath(platform::UserFolder::Movies);
    return movies ? *movies / "VorlYn-Remote" : std::filesystem::path();
}

bool SessionRecords(const ViewerSession& session) { return RecorderRuns(session.recordingSlot.load()); }

bool SessionRecordingBusy(const ViewerSession& session) {
    const auto recorder = session.recordingSlot.load();
    if (!recorder) return false;
    const macrecording::Status status = recorder->Get();
    // A recorder still finishing its movie counts as busy, so a new start is refused until it is
    // done.
    return status.recording || status.finishing;
}

void OfferRecordingPicture(ViewerSession& session, const std::uint32_t* pixels, std::uint32_t width,
                           std::uint32_t height) {
    // The local pointer keeps the recorder alive through the call even if the slot is changed
    // meanwhile.
    if (auto recorder = session.recordingSlot.load()) {
        recorder->Offer(reinterpret_cast<const std::uint8_t*>(pixels), width, height);
    }
}

void OfferRecordingSurface(ViewerSession& session, std::shared_ptr<const platform::PixelBuffer> surface,
                           std::uint32_t width, std::uint32_t height) {
    if (auto recorder = session.recordingSlot.load()) recorder->OfferSurface(std::move(surface), width, height);
}

bool StartRecordingSession(const std::shared_ptr<ViewerSession>& session, std::string folder,
                           RecordingNotice notice) {
    if (!session || !CanRecord(*session) || SessionRecordingBusy(*session)) return false;
    // The exchange claims the start in one step: of two callers arriving together, only one reads
    // false and goes on.
    if (session->recordingStartPending.exchange(true)) return false;
    try {
        std::thread([session, folder = std::move(folder), notice = std::move(notice)] {
            RunRecordingStart(session, folder, notice);
        }).detach();
    } catch (const std::system_error& error) {
        common::Logger::GetCoreLogger()->error("[RECORD] Session {}: cannot start the recording thread: {}",
                                               session->id, error.what());
        // Without this reset every later start would be refused as pending.
        session->recordingStartPending.store(false);
        return false;
    }
    return true;
}

void ToggleSessionRecording(const std::shared_ptr<ViewerSession>& session, std::string folder,
                            const RecordingNotice& notice) {
    if (!session) return;
    // A recorder that is only finishing does not count as running, so the toggle falls through to
    // a start, which is refused as busy without a notice.
    if (auto recorder = session->recordingSlot.load(); RecorderRuns(recorder)) {
        recorder->Stop();
        if (notice) notice(kRecordingFinishingNotice);
        return;
    }
    StartRecordingSession(session, std::move(folder), notice);
}

void TickSessionRecording(const std::shared_ptr<ViewerSession>& session, const RecordingNotice& notice) {
    const auto recorder = session->recordingSlot.load();
    if (!recorder) return;
    const macrecording::Status status = recorder->Get();
    // The order of the tests matters: the flag is consumed only once recording has ended, so the
    // first tick after the end sends the 0 and later ones do not.
    if (!status.recording && session->recordingNoticeUp.exchange(false)) {
        try {
            // Sent from its own thread so that the tick does not wait for the network; the packet
            // is sent directly only when no thread can be had.
            std::thread([session] { SendRecordingState(*session, stream::kMessageRecordingState, 0); }).detach();
        } catch (const std::system_error&) {
            SendRecordingState(*session, stream::kMessageRecordingState, 0);
        }
    }
    if (!status.error.empty() && !session->recordingErrorShown.exchange(true) && notice) notice(status.error);
}

bool FinishRecordingsBeforeQuit(std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
    for (const auto& session : ViewerSessionsSnapshot()) {
        // Every recorder is stopped before the waiting begins, so the movies finish side by side
        // within one shared limit.
        if (auto recorder = session->recordingSlot.load()) recorder->Stop();
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (macrecording::Recorder::UnfinishedMovies() > 0) {
        // The count is tested before the deadline, so a limit of 0 still succeeds when nothing is
        // unfinished. The wait can overrun by about one poll: with limit 1000 ms and poll 300 ms
        // it gives up near 1200 ms.
        if (std::chrono::steady_clock::now() >= deadline) {
            common::Logger::GetCoreLogger()->warn("[RECORD] {} recording(s) not finished before quitting.",
                                                  macrecording::Recorder::UnfinishedMovies());
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

bool ShouldAskToRecord(ViewerSession& session, bool askPreference) {
    if (!askPreference || !session.accepted.load() || !CanRecord(session)) return false;
    // The exchange comes last, so a session that cannot record yet does not use up its one
    // question.
    return !session.recordingQuestionAsked.exchange(true);
}

}  // namespace vorlyn
