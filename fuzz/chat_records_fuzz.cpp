// libFuzzer target: the chat record readers of both sides, support chat and meeting chat, from bytes of any length
// taken as a chat header and the text behind it. An accepted record has a text within the message bounds (none for
// a notice), and its encoder writes back exactly the bytes it was read from.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "calls/supportchat/chat_record.h"
#include "host/session/stream/record_sizes.h"

namespace {

using namespace vorlyn;

constexpr std::size_t kMaxText = 2048;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

void ReadSupportRecord(std::span<const std::uint8_t> header, std::span<const std::uint8_t> text,
                       std::span<const std::uint8_t> bytes) {
    const auto record = chatwire::ReadSupport(header, text);
    if (!record) return;
    if (record->kind == chatwire::Kind::Message) {
        Require(!record->text.empty() && record->text.size() <= kMaxText);
    } else {
        Require(record->text.empty());
    }
    Require(std::ranges::equal(chatwire::Encode(record->kind, record->id, record->text), bytes));
}

void ReadMeetingRecord(std::span<const std::uint8_t> header, std::span<const std::uint8_t> text,
                       std::span<const std::uint8_t> bytes) {
    const auto record = chatwire::ReadMeeting(header, text);
    if (!record) return;
    Require(!record->text.empty() && record->text.size() <= kMaxText);
    Require(record->timeSeconds == record->id / 1000);
    const auto written = chatwire::EncodeMeeting(record->sender, record->id, record->text);
    Require(written && std::ranges::equal(*written, bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::size_t headerBytes = std::min(size, stream::kChatHeaderBytes);
    const auto header = bytes.first(headerBytes);
    const auto text = bytes.subspan(headerBytes);
    ReadSupportRecord(header, text, bytes);
    ReadMeetingRecord(header, text, bytes);
    return 0;
}
