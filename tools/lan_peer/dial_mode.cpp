#include "tools/lan_peer/modes.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/engine/engine_start.h"
#include "calls/supportchat/history_store_install.h"
#include "foundation/activity_log.h"
#include "net/connect/dial_intent.h"
#include "net/connect/dial_target.h"
#include "net/connect/ui_hooks.h"
#include "net/lan_addresses.h"
#include "net/opening_records.h"
#include "tools/lan_peer/camera_call_follow.h"
#include "tools/lan_peer/chat_follow.h"
#include "tools/lan_peer/peer_process.h"
#include "tools/lan_peer/picture_report.h"
#include "tools/lan_peer/recovery_report.h"
#include "tools/lan_peer/rendezvous_link.h"
#include "tools/lan_peer/transfer_follow.h"
#include "viewer/recovery_ui.h"
#include "viewer/refusal_texts.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::lanpeer {

namespace {

constexpr std::uint8_t kLastRefusalReason = kReasonNoScreenRecording;
constexpr auto kSessionCloseWait = std::chrono::seconds(3);
constexpr auto kRegistrationWait = std::chrono::seconds(10);

enum class Outcome { kPending, kAccepted, kRefused, kFailed };

// Follows the connect card: a route that reached signing in and then failed was refused by the
// host; a failure before that is the connect road giving up.
struct DialWatch {
    Outcome outcome = Outcome::kPending;
    bool signingIn = false;
    std::string failureText;

    void OnPhase(ConnectPhase phase, const std::string& text) {
        if (outcome != Outcome::kPending) return;
        if (phase == ConnectPhase::kSigningIn) signingIn = true;
        if (phase == ConnectPhase::kConnected) outcome = Outcome::kAccepted;
        if (phase == ConnectPhase::kFailed) {
            outcome = signingIn ? Outcome::kRefused : Outcome::kFailed;
            failureText = text;
        }
    }
};

// The refusal reason whose card text the viewer showed; 0 when none matches.
unsigned RefusalReasonOf(const std::string& cardText) {
    for (std::uint8_t reason = 1; reason <= kLastRefusalReason; ++reason) {
        if (cardText == DescribeRefusal(reason, false, RefusedPassword::Other).card) return reason;
    }
    return 0;
}

// The receive loop posts this status once the accepted session's renderer is in place.
bool AnnouncesStreaming(const std::string& status) { return status.starts_with("Connected to "); }

// Presents the accepted session's picture for a test until `limit` or a stop request, once its renderer is there.
void ReportPicture(const std::string& path, std::chrono::milliseconds limit, const bool& streaming,
                   const std::function<void()>& alongside) {
    const auto start = std::chrono::steady_clock::now();
    RunMainLoop(limit, [&] {
        if (alongside) alongside();
        return streaming;
    });
    const auto sessions = ViewerSessionsSnapshot();
    if (!streaming || sessions.empty()) {
        Report("error no picture to report");
        return;
    }
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    RunPictureReport(sessions.front(), path, std::max(limit - spent, std::chrono::milliseconds(0)), alongside);
}

// Takes part in the meeting once the accepted session is listed, which follows the connect phase closely.
int JoinMeeting(const MeetingMemberOptions& meeting, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    if (!RunMainLoop(limit, [] { return !ViewerSessionsSnapshot().empty(); })) {
        Report("error no session listed");
        return kExitNoOutcome;
    }
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return RunMeetingMember(ViewerSessionsSnapshot().front(), std::max(limit - spent, std::chrono::milliseconds(0)),
                            meeting);
}

// Ends the accepted session as the user would, so the host sees the viewer leave.
void CloseSessions() {
    for (const auto& session : ViewerSessionsSnapshot()) session->Close();
    RunMainLoop(kSessionCloseWait, [] { return ViewerSessionsSnapshot().empty(); });
}

}  // namespace

int RunDial(const std::string& target, std::chrono::milliseconds limit, const std::string& rendezvous,
            const std::string& picturePath, const std::optional<TransferRequest>& transfer,
            const std::vector<std::string>& chatLines, const std::optional<MeetingMemberOptions>& meeting,
            const std::optional<CameraCallOptions>& camera) {
    // A viewer works without an identity (it only names this installation in logs), unless it has to
    // register with a rendezvous server.
    if (!engine::LoadDeviceIdentity() && !rendezvous.empty()) {
        Report("error device identity unavailable");
        return kExitStartFailed;
    }
    RefreshLocalLanIps();
    // Taken before the connect threads start: the environment is not safe to change while others read it.
    if (const auto password = TakePassword()) {
        SetNextDialPassword(*password);
        SetNextDialPasswordTyped(true);
    }
    if (!rendezvous.empty()) {
        StartRendezvousLink(rendezvous);
        // The dial asks the server only briefly for a registered connection, so it waits for one here;
        // without it the dial goes on and reports the server unreachable.
        RunMainLoop(std::min<std::chrono::milliseconds>(limit, kRegistrationWait), RendezvousRegistered);
    }

    // Chat keeps its history as the application does; the store must be in place before the host offers chat.
    if (!chatLines.empty() && !meeting) macchat::InstallHistoryStore();

    // A transfer outlives a lost link: recovery dials again, and needs a connect card to follow its dials.
    static RecoveryReport recovery;
    if (transfer) SetRecoveryUi(&recovery);
    DialWatch watch;
    SetConnectPhaseCallback([&watch](ConnectPhase phase, const std::string& text) {
        Report("phase " + std::to_string(static_cast<int>(phase)) + " " + text);
        watch.OnPhase(phase, text);
        recovery.DialReached(static_cast<int>(phase));
    });
    bool streaming = false;
    SetStatusCallback([&streaming](const std::string& text, bool failure) {
        Report(std::string(failure ? "status failed " : "status ") + text);
        if (!failure && AnnouncesStreaming(text)) streaming = true;
    });
    SetLogCallback([](const std::string& line) { Report("log " + line); });

    const auto start = std::chrono::steady_clock::now();
    bool rejoined = false;
    for (;;) {
        watch = DialWatch{};
        if (meeting) PrepareMeetingJoin(*meeting);
        std::thread(DialTarget, target).detach();
        RunMainLoop(limit - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  start),
                    [&watch] { return watch.outcome != Outcome::kPending; });

        switch (watch.outcome) {
            case Outcome::kAccepted: {
                Report("outcome accepted");
                const auto spent =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
                const auto left = std::max(limit - spent, std::chrono::milliseconds(0));
                if (meeting) {
                    const int code = JoinMeeting(*meeting, left);
                    CloseSessions();
                    // A removed member tries once more, as its user would from the still running application.
                    if (code == kExitSessionEnded && meeting->rejoin && !rejoined) {
                        rejoined = true;
                        break;
                    }
                    return code;
                }
                if (transfer) {
                    const int code = RunTransfer(*transfer, left);
                    CloseSessions();
                    return code;
                }
                std::optional<ChatFollow> chat;
                if (!chatLines.empty()) chat.emplace(chatLines);
                std::optional<CameraCallFollow> call;
                if (camera) call.emplace(*camera);
                const std::function<void()> follow =
                    chat || call ? std::function<void()>([&chat, &call] {
                        if (chat) chat->Poll();
                        if (call) call->Poll();
                    })
                                 : nullptr;
                if (!picturePath.empty()) {
                    ReportPicture(picturePath, left, streaming, follow);
                } else if (follow) {
                    RunMainLoop(left, [&follow] {
                        follow();
                        return false;
                    });
                }
                CloseSessions();
                return kExitOk;
            }
            case Outcome::kRefused:
                Report("outcome refused reason " + std::to_string(RefusalReasonOf(watch.failureText)));
                return kExitRefused;
            case Outcome::kFailed:
                Report("outcome failed " + watch.failureText);
                return kExitDialFailed;
            case Outcome::kPending:
                Report("outcome none");
                return kExitNoOutcome;
        }
    }
}

}  // namespace vorlyn::lanpeer
