#pragma once

// For tests only: a host that serves a meeting ("host --meeting"), started as the application starts one when the
// user commits the lobby of a new meeting, with the host's own camera and microphone off. The person at the host
// admits every guest who asks to join (other consent prompts are declined). The host reports each roster of its
// call model (call_model_report.h). Test switches: "--chat-host-only" limits the meeting chat to the host from the
// start; "--ban-member N@MS" removes and bans member N, as the meeting room's moderation does, MS milliseconds
// after N first appears in the host's roster, and reports "banned N"; "--host-media" turns the host's own camera and
// microphone on as the meeting starts (the camera is the test-pattern camera when VORLYN_TEST_CAMERA=1, the
// microphone the sound server's default input); "--allow-share" lets every member that asks present its screen, as
// the meeting room's host allows a member to share, and reports "allowed share N".

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

#include "tools/lan_peer/call_model_report.h"

namespace vorlyn::lanpeer {

inline constexpr std::chrono::milliseconds kMaxBanDelay{120000};

struct MemberBan {
    std::uint16_t member = 0;
    std::chrono::milliseconds delay{0};
};

struct MeetingHostOptions {
    bool chatHostOnly = false;
    std::optional<MemberBan> ban;
    bool hostMedia = false;
    bool allowShare = false;
};

// "N@MS" with N a member id (1 to 65534) and MS up to kMaxBanDelay; none for anything else.
std::optional<MemberBan> ParseMemberBan(std::string_view text);

// Starts hosting and installs the admitting consent presenter.
void StartHostedMeeting(const MeetingHostOptions& options);

// Reports the roster and carries out the scheduled ban; the owner calls Poll on the main thread.
class MeetingHostFollow {
public:
    explicit MeetingHostFollow(const MeetingHostOptions& options)
        : ban_(options.ban), allowShare_(options.allowShare) {}
    void Poll();

private:
    void AllowShareRequests();

    std::optional<MemberBan> ban_;
    const bool allowShare_;
    std::set<std::uint16_t> allowed_;  // asked once each: the registry's answer arrives with the next roster
    std::optional<std::chrono::steady_clock::time_point> banAt_;
    CallModelReport report_;
};

}  // namespace vorlyn::lanpeer
