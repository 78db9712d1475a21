#include "viewer/meeting_chat.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include "calls/registry/call_registry.h"
#include "calls/state/call_state.h"
#include "calls/supportchat/chat_record.h"
#include "foundation/activity_log.h"

namespace vorlyn {

namespace {

constexpr const wchar_t* kRefusedLine = L"[!] Chat line is empty or too long (max 2048 bytes UTF-8) - not sent.";

std::uint64_t NowMsSince1970() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// Empty when the line is empty or too long: a line is sent whole or not at all. The writer of a line is 0 both for
// a member (the host puts the member's id in) and for the host itself.
std::vector<std::uint8_t> ChatRecord(const std::wstring& text, std::uint64_t idMs) {
    auto record = chatwire::EncodeMeeting(0, idMs, WideToUtf8(text));
    return record ? std::move(*record) : std::vector<std::uint8_t>();
}

void EchoChat(call::CallState& state, std::uint16_t memberId, const std::wstring& text, std::uint64_t idMs) {
    std::wstring name;
    for (const call::ParticipantInfo& participant : state.Participants()) {
        if (participant.id == memberId) name = participant.name;
    }
    state.AppendChat({.sender = memberId, .name = std::move(name), .text = text, .id = idMs, .time = idMs / 1000});
}

}  // namespace

void SendMeetingChat(ViewerSession* session, const std::wstring& text) {
    if (session == nullptr || !session->joinsConversation || !session->hostAllowsMeetingChat ||
        session->socket.load() == -1) {
        return;
    }
    const std::uint64_t idMs = NowMsSince1970();
    const std::vector<std::uint8_t> record = ChatRecord(text, idMs);
    if (record.empty()) {
        AppendLog(kRefusedLine);
        return;
    }
    if (session->SendBytes(record.data(), record.size())) {
        EchoChat(hostcall::HostCallState(), session->memberId, text, idMs);
    }
}

void SendHostMeetingChat(const std::wstring& text) {
    const std::uint64_t idMs = NowMsSince1970();
    const std::vector<std::uint8_t> record = ChatRecord(text, idMs);
    if (record.empty()) {
        AppendLog(kRefusedLine);
        return;
    }
    hostcall::CallRegistry::Instance().SendToMeeting(record.data(), record.size());
    EchoChat(hostcall::HostCallState(), hostcall::CallRegistry::kHostMember, text, idMs);
}

}  // namespace vorlyn
