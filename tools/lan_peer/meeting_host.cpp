/*
 * Hosts a meeting with nobody at the screen, answering consent prompts by their title and carrying
 * out the moderation asked for on the command line. StartHostedMeeting sets up process-wide state:
 * inbound limits, consent presenter, call registry and, if wanted, the host's media.
 * MeetingHostFollow::Poll then has to be called repeatedly, since roster reports, share
 * permissions and the delayed ban all advance only there.
 */
#include "tools/lan_peer/meeting_host.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "app/prompt/consent_prompt.h"
#include "calls/hostsend/host_call_broadcast.h"
#include "calls/hostsend/host_call_media.h"
#include "calls/media/camera_preview.h"
#include "calls/registry/call_registry.h"
#include "calls/registry/media_gate.h"
#include "calls/state/call_state.h"
#include "calls/wire/call_roster.h"
#include "foundation/settings.h"
#include "host/session/registry/host_wide_commands.h"
#include "net/inbound_limits.h"
#include "tools/lan_peer/peer_process.h"

namespace vorlyn::lanpeer {

namespace {

using Clock = std::chrono::steady_clock;

// The title of the prompt that asks the person at the host to admit a guest.
constexpr std::string_view kJoinPromptTitle = "Meeting join request";

// The person at the host: admits every guest at once and allows nothing else.
class MeetingAdmission final : public macprompt::ConsentPresenter {
public:
    void Show(const macprompt::ConsentSpec& spec, Answer answer) override {
        // Answers inside Show, so no prompt stays open and Dismiss has nothing to do. The title
        // must match exactly; a join prompt with other wording would be declined.
        answer(spec.title == kJoinPromptTitle ? macprompt::kAllowed : macprompt::kDeclined);
    }
    void Dismiss(std::uint64_t) override {}
};

template <typename Number>
std::optional<Number> ParseNumber(std::string_view digits, Number least, Number most) {
    // The whole text must be one number: from_chars skips no spaces and accepts no plus sign, and
    // "12x" fails because parsing stops before the end.
    Number value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < least ||
        value > most) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<MemberBan> ParseMemberBan(std::string_view text) {
    // Splits at the first '@': "3@1500" gives member 3 and 1500 ms, while "3@5@6" fails because
    // "5@6" is not a number.
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    // Read as unsigned and range-checked before the cast to 16 bits, so 70000 is refused instead
    // of wrapping to 4464.
    const auto member = ParseNumber<unsigned>(text.substr(0, at), 1, hostcall::CallRegistry::kNoMember - 1);
    const auto ms = ParseNumber<long long>(text.substr(at + 1), 0, kMaxBanDelay.count());
    if (!member || !ms) return std::nullopt;
    return MemberBan{static_cast<std::uint16_t>(*member), std::chrono::milliseconds(*ms)};
}

void StartHostedMeeting(const MeetingHostOptions& options) {
    // Every member of the test bed dials from the one address of the viewers' namespace, where a real meeting's
    // members each have their own: let a full meeting in from it.
    InboundLimits limits = CurrentInboundLimits();
    // Only ever raises the limit; a larger one already in force is kept.
    limits.connectionsPerAddress = std::max(limits.connectionsPerAddress, kMaxCallParticipants + 4);
    SetInboundLimits(limits);
    // Prompt threads may still answer while the process exits: the presenter is never destroyed.
    static auto* const admission = new std::shared_ptr<MeetingAdmission>(std::make_shared<MeetingAdmission>());
    macprompt::SetConsentPresenter(*admission);

    settings::SetCallFeaturesEnabled(true);
    hostcall::HostCallState().Clear();
    g_hostMeetingActive.store(true);
    auto& calls = hostcall::CallRegistry::Instance();
    calls.SetHostMeetingActive(true);
    std::string name;
    std::string organization;
    settings::IdentityUtf8(name, organization);
    calls.SetHostName(std::move(name));
    calls.SetHostDeviceState(options.hostMedia, options.hostMedia);
    // Sent after the name and device state are set, so that this roster carries both.
    calls.BroadcastRoster();
    if (options.hostMedia) {
        media::MediaGate::Instance().cameraOn.store(true);
        media::MediaGate::Instance().microphoneOn.store(true);
        static const std::atomic<std::uint16_t> kHost{0};  // the host's own member id
        hostcall::InstallHostCallMedia(kHost);
        media::StartCameraPreview(nullptr, "");
        hostcall::StartHostCallBroadcast();
    }
    if (options.chatHostOnly) ModerateMeetingParticipant(MeetingModeration::kChatHostOnly, 0);
    Report("meeting started");
}

void MeetingHostFollow::AllowShareRequests() {
    for (const call::ParticipantInfo& party : hostcall::HostCallState().Participants()) {
        // The insert comes last, so an id is recorded only for a party that asks and may not share
        // yet. Ids stay in the set, so each is allowed at most once, however many polls pass
        // before the roster changes.
        if (!party.shareRequested || party.mayShare || !allowed_.insert(party.id).second) continue;
        ModerateMeetingParticipant(MeetingModeration::kAllowShare, party.id);
        Report("allowed share " + std::to_string(party.id));
    }
}

void MeetingHostFollow::Poll() {
    report_.Poll();
    if (allowShare_) AllowShareRequests();
    if (!ban_) return;
    const auto now = Clock::now();
    if (!banAt_) {
        // The delay counts from the poll that first sees the member: with "3@1500", seen at 10.0
        // s, the ban falls on the first poll from 11.5 s on. The roster is not checked again, so
        // leaving in between does not cancel it.
        if (std::ranges::find(report_.Roster(), ban_->member) != report_.Roster().end()) banAt_ = now + ban_->delay;
        return;
    }
    if (now < *banAt_) return;
    ModerateMeetingParticipant(MeetingModeration::kRemoveAndBan, ban_->member);
    Report("banned " + std::to_string(ban_->member));
    // Makes the ban happen once; later polls return early at the check for a ban.
    ban_.reset();
}

}  // namespace vorlyn::lanpeer
