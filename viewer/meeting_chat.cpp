#include "viewer/meeting_chat.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include "calls/registry/call_registry.h"
#include "calls/registry/call_state.h"
#include "foundation/activity_log.h"
#include "foundation/byte_writer.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn {

namespace {

constexpr const wchar_t* kRefusedLine = L"[!] Chat line is empty or too long (max 2048 bytes UTF-8) - not sent.";

std::uint64_t NowMsSince1970() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return static_cast<std::uint64_t>(seconds.count()) * 1000;
}

// Empty when the line is empty or too long: a line is sent whole or not at all.
std::string ChatUtf8(const std::wstring& text) {
    std::string utf8 = WideToUtf8(text);
    return utf8.size() <= kMaxChatTextBytes ? utf8 : std::string();
}

std::vector<std::uint8_t> ChatRecord(const std::string& utf8) {
    std::vector<std::uint8_t> record(stream::kChatHeaderBytes + utf8.size());
    SpanWriter(record)
        .U32(stream::kTagChat)
        .U32(0)
        .U32(static_cast<std::uint32_t>(utf8.size()))
        .U64(NowMsSince1970())
        .Bytes({reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()});
    return record;
}

void EchoChat(call::CallState& state, std::uint16_t memberId, const std::wstring& text) {
    std::wstring name;
    for (const call::Participant& participant : state.Participants()) {
        if (participant.id == memberId) name = participant.name;
    }
    state.AppendChat({.memberId = memberId, .senderName = std::move(name), .text = text, .timeMs = NowMsSince1970()});
}

}  // namespace

void SendMeetingChat(ViewerSession* session, const std::wstring& text) {
    if (session == nullptr || !session->joinsConversation || !session->hostAllowsMeetingChat ||
        session->socket.load() == -1) {
        return;
    }
    const std::string utf8 = ChatUtf8(text);
    if (utf8.empty()) {
        AppendLog(kRefusedLine);
        return;
    }
    const std::vector<std::uint8_t> record = ChatRecord(utf8);
    if (session->SendBytes(record.data(), record.size())) EchoChat(hostcall::HostCallState(), session->memberId, text);
}

void SendHostMeetingChat(const std::wstring& text) {
    const std::string utf8 = ChatUtf8(text);
    if (utf8.empty()) {
        AppendLog(kRefusedLine);
        return;
    }
    const std::vector<std::uint8_t> record = ChatRecord(utf8);
    hostcall::CallRegistry::Instance().SendToAll(record.data(), record.size());
    EchoChat(hostcall::HostCallState(), hostcall::CallRegistry::kHostMember, text);
}

}  // namespace vorlyn
