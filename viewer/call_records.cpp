#include "viewer/call_records.h"

#include <system_error>
#include <utility>

#include "calls/state/call_state.h"
#include "calls/supportchat/chat_record.h"
#include "calls/wire/call_text.h"
#include "calls/wire/media_records.h"
#include "foundation/logger.h"
#include "host/session/stream/stream_tags.h"
#include "viewer/call_roster_apply.h"
#include "viewer/session_callbacks.h"

namespace vorlyn {

std::unique_ptr<call::CallDecodeWorker> StartSessionCallDecoder(const std::weak_ptr<ViewerSession>& session) {
    try {
        return std::make_unique<call::CallDecodeWorker>([] { return &hostcall::HostCallState(); }, [] {},
                                                        CallStreamKeyframeRequest(session));
    } catch (const std::system_error& error) {
        common::Logger::GetCoreLogger()->warn("[CALL] No call video decoding thread ({}).", error.what());
        return nullptr;
    }
}

bool SessionCallRecords::Roster(std::span<const std::uint8_t> header, std::span<const std::uint8_t> entries) {
    const auto roster = ReadRoster(header, entries);
    if (!roster) return false;
    ApplyRoster(*roster, session_, decoder_, lastPresenter_);
    return true;
}

bool SessionCallRecords::Picture(std::span<const std::uint8_t> header, std::vector<std::uint8_t> payload) {
    const auto picture = ReadCameraHeader(header);
    if (!picture) return false;
    const bool share = picture->tag == stream::kTagShareFrame;
    // While remote control is attached the host's screen is the session's own picture.
    if (share && hostcall::HostCallState().RemoteActive()) return true;
    decoder_.Push(*picture, std::move(payload), share);
    return true;
}

void SessionCallRecords::MeetingChat(std::span<const std::uint8_t> header, std::span<const std::uint8_t> text) {
    const chatwire::Header line = chatwire::DecodeHeader(header);
    call::CallState& state = hostcall::HostCallState();
    std::wstring name;
    for (call::ParticipantInfo& participant : state.Participants()) {
        if (participant.id == line.member) name = std::move(participant.name);
    }
    // The record's value is the author's wall clock in milliseconds; the chat keeps seconds.
    state.AppendChat({.sender = line.member,
                      .name = std::move(name),
                      .text = hostcall::FromUtf8(text.data(), text.size()),
                      .id = line.id,
                      .time = line.id / 1000});
}

}  // namespace vorlyn
