// vorlyn-lan-peer: runs one installation for tests.
//
//   vorlyn-lan-peer host [--seconds N] [--rendezvous ADDRESS] [--test-consent ANSWER@MS ...] [--offer-restart]
//                   [--claim-id ID]
//                   [--meeting [--chat-host-only] [--ban-member N@MS] [--host-media] [--allow-share]]
//   vorlyn-lan-peer dial TARGET [--seconds N] [--rendezvous ADDRESS] [--report-picture PATH] [--chat TEXT ...]
//                   [--camera-call] [--click X,Y@WxH] [--get REMOTE --into LOCALFOLDER | --put LOCAL --into REMOTEFOLDER]
//                   [--trust-new-key]
//   vorlyn-lan-peer dial TARGET --join-meeting [--seconds N] [--synthetic-media [--fps N] [--camera-pad-kib N]
//                   | --real-media] [--mute] [--present] [--report-share PATH] [--chat TEXT ... [--chat-burst N]]
//                   [--stall-after-seconds N] [--rejoin]
//
// The unattended password (host) or the typed password (dial) comes from VORLYN_PEER_PASSWORD.
// --rendezvous registers with the rendezvous server at that numeric IPv4 address, as the application
// does at launch. Each installation keeps its identity, password and log under its own HOME.
// --test-consent (tests only, host only, repeatable) answers the host's consent prompts in order:
// "allow@MS" or "deny@MS", each MS milliseconds after its prompt was shown.
// --report-picture (tests only, dial only) keeps an accepted session up, presents its picture as the canvas
// would and keeps the newest picture in PATH (an absolute path); see picture_report.h.
// --chat (tests only, dial only, repeatable) keeps an accepted session up and writes the texts to the host's support
// chat, the first once chat is offered and each next one on SIGUSR1; see chat_follow.h.
// --camera-call (tests only, dial only, not with --chat) keeps an accepted session up and invites the host to a
// camera call once it is offered, another on each SIGUSR1 while none runs (each SIGUSR1 during a call ends it);
// --click (tests only, dial only) sends a left click at pixel X,Y of the host's WxH screen on each SIGUSR2; see
// camera_call_follow.h.
// --offer-restart (tests only, host only) tells every viewer that this host can restart (restart_offer.h).
// --claim-id (tests only, host only) answers for another installation's ID with this one's own key, as a squatter
// would (host_identity.h). Each time a dial stops at a host key it does not trust it reports "host-key question ID";
// with --trust-new-key (tests only, dial only) it then trusts that key, as a person answering the question would.
// --get copies the host's item REMOTE (a host path such as C:\Users\me\Documents) into the existing local folder
// LOCALFOLDER; --put copies the local item LOCAL (an absolute path) into the host's folder REMOTEFOLDER. Either ends
// the dial once the copy has ended (exit 6 when it failed), replaces what exists at the target, and keeps going
// across a lost link as the application's recovery reconnects (transfer_follow.h).
// --meeting (tests only, host only) hosts a meeting and admits every guest; --chat-host-only, --ban-member,
// --host-media and --allow-share go with it (meeting_host.h). --join-meeting (tests only, dial only) joins the meeting
// TARGET hosts; --synthetic-media, --fps, --camera-pad-kib, --real-media, --mute, --present, --report-share (an
// absolute PATH), --chat-burst, --stall-after-seconds and --rejoin go with it, and --chat then writes to the
// meeting's chat on SIGUSR1 (meeting_member.h, synthetic_media.h, share_presenter.h, share_report.h).

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/engine_start.h"
#include "net/connect/rendezvous_config_format.h"
#include "net/device_identity.h"
#include "platform/stale_temporaries.h"
#include "tools/lan_peer/camera_call_follow.h"
#include "tools/lan_peer/chat_follow.h"
#include "tools/lan_peer/host_identity.h"
#include "tools/lan_peer/meeting_host.h"
#include "tools/lan_peer/meeting_member.h"
#include "tools/lan_peer/modes.h"
#include "tools/lan_peer/peer_process.h"
#include "tools/lan_peer/picture_report.h"
#include "tools/lan_peer/rendezvous_link.h"
#include "tools/lan_peer/scripted_consent.h"
#include "tools/lan_peer/synthetic_media.h"
#include "tools/lan_peer/transfer_request.h"

namespace vorlyn::lanpeer {

namespace {

constexpr int kDefaultSeconds = 60;
constexpr int kMaxSeconds = 3600;

struct Arguments {
    std::string mode;
    std::string target;
    std::string rendezvous;  // empty: no rendezvous server
    std::string picturePath;  // empty: no picture report
    int seconds = kDefaultSeconds;
    std::vector<ScriptedConsentAnswer> consentAnswers;
    bool offerRestart = false;
    std::optional<TransferRequest> transfer;
    std::vector<std::string> chatLines;
    std::optional<MeetingHostOptions> meetingHost;
    std::optional<MeetingMemberOptions> meetingMember;
    std::optional<CameraCallOptions> camera;
    std::optional<std::uint32_t> claimedId;  // --claim-id
    bool trustNewKey = false;                // --trust-new-key
};

// The meeting switches as they are read; checked against the mode once the whole line is read.
struct MeetingSwitches {
    bool host = false;
    bool join = false;
    MeetingHostOptions hostOptions;
    bool hostOnlySwitches = false;  // --chat-host-only, --ban-member, --host-media, --allow-share
    MeetingMemberOptions member;
    bool synthetic = false;  // --synthetic-media
    SyntheticMediaOptions media;
    bool mediaSwitches = false;   // --fps, --camera-pad-kib
    // --mute, --rejoin, --chat-burst, --stall-after-seconds, --real-media, --present, --report-share
    bool memberSwitches = false;
};

// The value that follows option i; none at the end of the line.
std::optional<std::string_view> ValueOf(const std::vector<std::string_view>& args, std::size_t& i) {
    if (i + 1 >= args.size()) return std::nullopt;
    return args[++i];
}

// --get/--put and --into, checked together once the whole line is read; false with the reason on standard error.
bool ParseTransfer(Arguments& parsed, std::optional<std::string_view> get, std::optional<std::string_view> put,
                   std::optional<std::string_view> into) {
    if (!get && !put && !into) return true;
    if ((get && put) || !into || (!get && !put)) {
        std::fputs("vorlyn-lan-peer: --into goes with exactly one of --get and --put\n", stderr);
        return false;
    }
    auto request = MakeTransferRequest(get.has_value(), get ? *get : *put, *into);
    if (!request) {
        std::fprintf(stderr, "vorlyn-lan-peer: %s\n", request.error().c_str());
        return false;
    }
    parsed.transfer = std::move(*request);
    return true;
}

std::optional<int> ParseBounded(std::optional<std::string_view> text, int least, int most) {
    if (!text) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || value < least || value > most) {
        return std::nullopt;
    }
    return value;
}

// One meeting switch at args[i]; false when args[i] is none. A bad value leaves `valid` false.
bool ParseMeetingSwitch(const std::vector<std::string_view>& args, std::size_t& i, MeetingSwitches& meeting,
                        bool& valid) {
    const std::string_view name = args[i];
    valid = true;
    if (name == "--meeting") {
        meeting.host = true;
    } else if (name == "--chat-host-only") {
        meeting.hostOptions.chatHostOnly = meeting.hostOnlySwitches = true;
    } else if (name == "--host-media") {
        meeting.hostOptions.hostMedia = meeting.hostOnlySwitches = true;
    } else if (name == "--allow-share") {
        meeting.hostOptions.allowShare = meeting.hostOnlySwitches = true;
    } else if (name == "--ban-member") {
        const auto value = ValueOf(args, i);
        meeting.hostOptions.ban = value ? ParseMemberBan(*value) : std::nullopt;
        valid = meeting.hostOptions.ban.has_value();
        meeting.hostOnlySwitches = true;
    } else if (name == "--join-meeting") {
        meeting.join = true;
    } else if (name == "--synthetic-media") {
        meeting.synthetic = true;
    } else if (name == "--fps" || name == "--camera-pad-kib") {
        meeting.mediaSwitches = true;
        const bool fps = name == "--fps";
        constexpr int kMaxPadKib = static_cast<int>(kMaxCameraPadBytes / 1024);
        const auto value =
            ParseBounded(ValueOf(args, i), fps ? 1 : 0, fps ? kMaxSyntheticFramesPerSecond : kMaxPadKib);
        valid = value.has_value();
        if (valid && fps) meeting.media.framesPerSecond = *value;
        if (valid && !fps) meeting.media.cameraPadBytes = static_cast<std::size_t>(*value) * 1024;
    } else if (name == "--mute") {
        meeting.member.microphone = false;
        meeting.memberSwitches = true;
    } else if (name == "--rejoin") {
        meeting.member.rejoin = true;
        meeting.memberSwitches = true;
    } else if (name == "--real-media") {
        meeting.member.realMedia = meeting.memberSwitches = true;
    } else if (name == "--present") {
        meeting.member.present = meeting.memberSwitches = true;
    } else if (name == "--report-share") {
        const auto value = ValueOf(args, i);
        valid = value && IsPictureReportPath(*value);
        if (valid) meeting.member.sharePath = *value;
        meeting.memberSwitches = true;
    } else if (name == "--chat-burst" || name == "--stall-after-seconds") {
        const bool burst = name == "--chat-burst";
        const auto value = ParseBounded(ValueOf(args, i), 1, burst ? kMaxChatBurst : kMaxStallSeconds);
        valid = value.has_value();
        (burst ? meeting.member.chatBurst : meeting.member.stallAfterSeconds) = value.value_or(0);
        meeting.memberSwitches = true;
    } else {
        return false;
    }
    return true;
}

// The meeting switches against the mode: each belongs to one side, and a meeting excludes the other test modes.
bool ApplyMeetingSwitches(Arguments& parsed, MeetingSwitches& meeting) {
    if (!meeting.host && meeting.hostOnlySwitches) return false;
    if (!meeting.join && (meeting.synthetic || meeting.memberSwitches)) return false;
    if (meeting.mediaSwitches && !meeting.synthetic) return false;
    if (meeting.synthetic && meeting.member.realMedia) return false;
    if (meeting.member.chatBurst > 0 && parsed.chatLines.empty()) return false;
    if (meeting.host) {
        if (parsed.mode != "host" || !parsed.consentAnswers.empty() || parsed.offerRestart) return false;
        parsed.meetingHost = meeting.hostOptions;
    }
    if (meeting.join) {
        if (parsed.mode != "dial" || parsed.transfer || !parsed.picturePath.empty() || parsed.camera) return false;
        if (meeting.synthetic) meeting.member.media = meeting.media;
        meeting.member.chatLines = parsed.chatLines;
        parsed.meetingMember = std::move(meeting.member);
    }
    return true;
}

std::optional<Arguments> Parse(const std::vector<std::string_view>& args) {
    Arguments parsed;
    std::vector<std::string_view> positional;
    std::optional<std::string_view> get, put, into;
    MeetingSwitches meeting;
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool valid = true;
        if (ParseMeetingSwitch(args, i, meeting, valid)) {
            if (!valid) return std::nullopt;
        } else if (args[i] == "--seconds") {
            const auto seconds = ParseBounded(ValueOf(args, i), 1, kMaxSeconds);
            if (!seconds) return std::nullopt;
            parsed.seconds = *seconds;
        } else if (args[i] == "--rendezvous") {
            if (i + 1 >= args.size() || !vorlyn::IsNumericIpv4(args[i + 1])) return std::nullopt;
            parsed.rendezvous = args[++i];
        } else if (args[i] == "--report-picture") {
            if (i + 1 >= args.size() || !IsPictureReportPath(args[i + 1])) return std::nullopt;
            parsed.picturePath = args[++i];
        } else if (args[i] == "--get" || args[i] == "--put" || args[i] == "--into") {
            std::optional<std::string_view>& slot = args[i] == "--get" ? get : args[i] == "--put" ? put : into;
            if (slot) return std::nullopt;
            slot = ValueOf(args, i);
            if (!slot) return std::nullopt;
        } else if (args[i] == "--chat") {
            const auto text = ValueOf(args, i);
            if (!text || text->empty() || text->size() > kMaxChatTextBytes || parsed.chatLines.size() >= kMaxChatLines) {
                return std::nullopt;
            }
            parsed.chatLines.emplace_back(*text);
        } else if (args[i] == "--camera-call") {
            if (!parsed.camera) parsed.camera.emplace();
            parsed.camera->invite = true;
        } else if (args[i] == "--click") {
            const auto value = ValueOf(args, i);
            const auto click = value ? ParseHostClick(*value) : std::nullopt;
            if (!click) return std::nullopt;
            if (!parsed.camera) parsed.camera.emplace();
            parsed.camera->click = click;
        } else if (args[i] == "--offer-restart") {
            parsed.offerRestart = true;
        } else if (args[i] == "--claim-id") {
            const auto value = ValueOf(args, i);
            const auto id = value ? vorlyn::identity::DeviceIdentityManager::ParseDeviceId(*value)
                                  : std::expected<std::uint32_t, vorlyn::common::Error>();
            if (!value || !id) return std::nullopt;
            parsed.claimedId = *id;
        } else if (args[i] == "--trust-new-key") {
            parsed.trustNewKey = true;
        } else if (args[i] == "--test-consent") {
            if (i + 1 >= args.size() || parsed.consentAnswers.size() >= kMaxScriptedConsentAnswers) return std::nullopt;
            const auto answer = ParseScriptedConsentAnswer(args[++i]);
            if (!answer) return std::nullopt;
            parsed.consentAnswers.push_back(*answer);
        } else {
            positional.push_back(args[i]);
        }
    }
    if (!ParseTransfer(parsed, get, put, into)) return std::nullopt;
    if (parsed.camera && (parsed.transfer || (parsed.camera->invite && !parsed.chatLines.empty()))) return std::nullopt;
    if (positional.size() == 1 && positional[0] == "host" && parsed.picturePath.empty() && !parsed.transfer &&
        parsed.chatLines.empty() && !parsed.camera && !parsed.trustNewKey) {
        parsed.mode = "host";
    } else if (positional.size() == 2 && positional[0] == "dial" && parsed.consentAnswers.empty() &&
               !parsed.offerRestart && !parsed.claimedId &&
               !(parsed.transfer && (!parsed.picturePath.empty() || !parsed.chatLines.empty()))) {
        parsed.mode = "dial";
        parsed.target = positional[1];
    } else {
        return std::nullopt;
    }
    if (!ApplyMeetingSwitches(parsed, meeting)) return std::nullopt;
    return parsed;
}

}  // namespace

}  // namespace vorlyn::lanpeer

int main(int argc, char** argv) {
    using namespace vorlyn::lanpeer;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const std::optional<Arguments> arguments = Parse(args);
    if (!arguments) {
        std::fputs("usage: vorlyn-lan-peer host [--seconds N] [--rendezvous ADDRESS] [--test-consent ANSWER@MS ...]\n"
                   "                            [--offer-restart] [--claim-id ID]\n"
                   "                            [--meeting [--chat-host-only] [--ban-member N@MS] [--host-media]\n"
                   "                                       [--allow-share]]\n"
                   "       vorlyn-lan-peer dial TARGET [--seconds N] [--rendezvous ADDRESS] [--report-picture PATH]\n"
                   "                            [--chat TEXT ...] [--camera-call] [--click X,Y@WxH]\n"
                   "                            [--get REMOTE --into LOCALFOLDER | --put LOCAL --into REMOTEFOLDER]\n"
                   "                            [--trust-new-key]\n"
                   "       vorlyn-lan-peer dial TARGET --join-meeting [--seconds N] [--mute] [--chat TEXT ...]\n"
                   "                            [--synthetic-media [--fps N] [--camera-pad-kib N] | --real-media]\n"
                   "                            [--present] [--report-share PATH] [--chat-burst N]\n"
                   "                            [--stall-after-seconds N] [--rejoin]\n"
                   "REMOTE and REMOTEFOLDER are host paths such as C:\\Users\\me; LOCAL and LOCALFOLDER are absolute\n"
                   "paths of this computer, LOCALFOLDER an existing folder. Exit 6 when the copy did not finish.\n"
                   "PATH of --report-share is absolute.\n"
                   "The password comes from the environment variable VORLYN_PEER_PASSWORD.\n",
                   stderr);
        return kExitUsage;
    }
    InstallSignalHandlers();
    // Writes that an earlier run did not finish may have left secrets in temporaries.
    vorlyn::platform::RemoveStaleUserTemporaries();
    vorlyn::engine::StartUserLogging();
    vorlyn::engine::InstallConnectionHandlers();
    if (!arguments->consentAnswers.empty()) InstallScriptedConsent(arguments->consentAnswers);
    if (arguments->claimedId) ClaimDeviceId(*arguments->claimedId);
    AnswerHostKeyQuestions(arguments->trustNewKey);
    const std::chrono::milliseconds limit = std::chrono::seconds(arguments->seconds);
    const int code = arguments->mode == "host"
                         ? RunHost(limit, arguments->rendezvous, arguments->offerRestart, arguments->meetingHost)
                         : RunDial(arguments->target, limit, arguments->rendezvous, arguments->picturePath,
                                   arguments->transfer, arguments->chatLines, arguments->meetingMember,
                                   arguments->camera);
    Exit(code);
}
