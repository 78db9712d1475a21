#pragma once

// For tests only: a dialling peer that joins the meeting its target hosts ("dial TARGET --join-meeting"), as the
// application does when the user commits the lobby of a meeting to join: the dial is marked as a meeting join and
// the member takes a seat with its camera on and its microphone on (unless muted). Once accepted it reports what
// its call model shows (call_model_report.h), sends synthetic media when asked (synthetic_media.h), sends its chat
// lines on SIGUSR1, and reports "session ended" when the host ends its session. With real media the member's own
// devices go out instead, as the application's do: the default camera (the test-pattern camera when
// VORLYN_TEST_CAMERA=1) and the sound server's default input as the microphone. It may also present its screen
// (share_presenter.h) and keep the share it decodes in a file (share_report.h).

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/lan_peer/synthetic_media.h"

namespace vorlyn {
class ViewerSession;
}

namespace vorlyn::lanpeer {

inline constexpr int kMaxChatBurst = 100;
inline constexpr int kMaxStallSeconds = 3600;

struct MeetingMemberOptions {
    std::optional<SyntheticMediaOptions> media;  // --synthetic-media; its tone follows the microphone
    bool microphone = true;                      // --mute clears it
    std::vector<std::string> chatLines;          // --chat, all sent on SIGUSR1
    // --chat-burst N: the first chat text is sent as N numbered lines "TEXT 1" ... "TEXT N", back to back.
    int chatBurst = 0;
    // --stall-after-seconds N: N seconds after acceptance the member reports "stalled" and stops the whole
    // process (SIGSTOP), so that it neither reads nor writes while its connection stays open, until SIGCONT.
    int stallAfterSeconds = 0;
    // --rejoin: once the host has ended its session, the member dials the meeting once more from the same process,
    // as its user would from the running application, and reports that dial's outcome.
    bool rejoin = false;
    // --real-media: the camera runs once the member knows its id, and the session's uplinks send it and the
    // microphone.
    bool realMedia = false;
    bool present = false;     // --present
    std::string sharePath;    // --report-share PATH; empty: none
};

// Before the dial: marks it as a meeting join and switches the call devices on.
void PrepareMeetingJoin(const MeetingMemberOptions& options);

// Runs the accepted meeting session until `limit`, SIGTERM or SIGINT (kExitOk), or until the session ends
// (kExitSessionEnded).
int RunMeetingMember(const std::shared_ptr<ViewerSession>& session, std::chrono::milliseconds limit,
                     const MeetingMemberOptions& options);

}  // namespace vorlyn::lanpeer
