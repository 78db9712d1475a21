/*
 * Takes part in a meeting as a scripted member until the time limit passes or the session ends.
 * PrepareMeetingJoin must run before the dial, because it opens the media gates and marks the next
 * dial as a meeting. RunMeetingMember then does its work in one main-loop callback, which waits
 * for this member's own id before it starts media or presenting. Chat is requested by a signal,
 * whose handler sets an atomic flag that the callback reads.
 */
#include "tools/lan_peer/meeting_member.h"

#include <signal.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <optional>

#include "calls/hostsend/host_call_media.h"
#include "calls/media/camera_preview.h"
#include "calls/registry/media_gate.h"
#include "foundation/activity_log.h"
#include "foundation/settings.h"
#include "net/connect/dial_intent.h"
#include "tools/lan_peer/call_model_report.h"
#include "tools/lan_peer/peer_process.h"
#include "tools/lan_peer/share_presenter.h"
#include "tools/lan_peer/share_report.h"
#include "viewer/call_roster_apply.h"
#include "viewer/meeting_chat.h"
#include "viewer/viewer_session.h"

namespace vorlyn::lanpeer {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_chatRequested{false};

// Does nothing but store a flag, since a signal handler may interrupt code that holds locks or is
// allocating; the sending is left to the main loop.
void OnChatRequest(int) { g_chatRequested.store(true); }

void SendChat(ViewerSession& session, const std::string& text) {
    SendMeetingChat(&session, Utf8ToWideBounded(text.c_str(), text.size()));
}

void SendChatLines(ViewerSession& session, const MeetingMemberOptions& options) {
    // A burst numbers the first text and ignores the others: "hi" with a burst of 3 sends "hi 1",
    // "hi 2" and "hi 3". It needs at least one chat line, because front() on an empty vector is
    // undefined.
    if (options.chatBurst > 0) {
        for (int line = 1; line <= options.chatBurst; ++line) {
            SendChat(session, options.chatLines.front() + " " + std::to_string(line));
        }
        return;
    }
    for (const std::string& line : options.chatLines) SendChat(session, line);
}

bool Ended(const ViewerSession& session) { return !session.running.load() || session.socket.load() == -1; }

}  // namespace

void PrepareMeetingJoin(const MeetingMemberOptions& options) {
    settings::SetCallFeaturesEnabled(true);
    media::MediaGate& gate = media::MediaGate::Instance();
    gate.cameraOn.store(true);
    gate.microphoneOn.store(options.microphone);
    g_nextDialIsMeeting.store(true);
    if (options.realMedia) {
        // Once per process, as the application does at start-up: a rejoin prepares again.
        static std::once_flag installed;
        std::call_once(installed, [] { hostcall::InstallHostCallMedia(g_localParticipantId); });
    }
    if (!options.chatLines.empty()) {
        HandleSignal(SIGUSR1, OnChatRequest);
    }
}

int RunMeetingMember(const std::shared_ptr<ViewerSession>& session, std::chrono::milliseconds limit,
                     const MeetingMemberOptions& options) {
    // Counted from the start of this run, not from admission to the meeting. With 0 seconds this
    // time has already passed, so the stall check tests the option first.
    const auto stallAt = Clock::now() + std::chrono::seconds(options.stallAfterSeconds);
    bool stalled = false;
    bool chatSent = false;
    bool ended = false;
    CallModelReport report;
    std::unique_ptr<SyntheticMedia> synthetic;
    bool cameraStarted = false;
    std::optional<SharePresenter> presenter;
    std::optional<ShareReport> share;
    if (!options.sharePath.empty()) share.emplace(options.sharePath);
    RunMainLoop(limit, [&] {
        report.Poll();
        if (share) share->Poll();
        // The pointer doubles as the started mark: if Start returned null, the next pass would try
        // again.
        if (options.media && !synthetic && report.Self()) {
            SyntheticMediaOptions mediaOptions = *options.media;
            mediaOptions.tone = options.microphone;
            synthetic = SyntheticMedia::Start(session, *report.Self(), mediaOptions);
        }
        // The camera's pictures are this member's own only once its id is known.
        if (options.realMedia && !cameraStarted && report.Self()) {
            cameraStarted = true;
            media::StartCameraPreview(nullptr, "");
        }
        if (options.present && !presenter && report.Self()) presenter.emplace(session);
        if (presenter) presenter->Poll();
        if (!chatSent && g_chatRequested.load()) {
            chatSent = true;
            SendChatLines(*session, options);
        }
        if (options.stallAfterSeconds > 0 && !stalled && Clock::now() >= stallAt) {
            // Marked and reported before the stop, because nothing runs after it until SIGCONT.
            // The loop then carries on without stopping a second time.
            stalled = true;
            Report("stalled");
            std::raise(SIGSTOP);
        }
        // Kept outside the callback so the code after the loop can tell an ended session from a
        // reached time limit.
        ended = Ended(*session);
        return ended;
    });
    // Media and presenter are torn down here, before the camera stops and the end is reported,
    // rather than when the function returns.
    synthetic.reset();
    presenter.reset();
    if (options.realMedia) media::StopCameraPreview();
    if (!ended) return kExitOk;
    Report("session ended");
    return kExitSessionEnded;
}

}  // namespace vorlyn::lanpeer
