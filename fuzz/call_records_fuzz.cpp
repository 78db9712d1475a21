// libFuzzer target: the readers of call records from bytes of any length: the roster (its 12-byte header and the
// entries behind it), the camera, shared-screen and microphone headers, the whole-record reads a relay makes, and
// the lenient text reading of names and chat. An accepted header writes back the very bytes it was read from; an
// accepted roster keeps to the party bounds.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "calls/wire/call_roster.h"
#include "calls/wire/call_text.h"
#include "calls/wire/media_class.h"
#include "calls/wire/media_records.h"
#include "host/session/stream/record_sizes.h"

namespace {

using namespace vorlyn;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

void ReadRosterRecord(std::span<const std::uint8_t> bytes) {
    const std::size_t headerBytes = std::min(bytes.size(), stream::kCallRosterHeaderBytes);
    const auto entries = bytes.subspan(headerBytes);
    const auto roster = ReadRoster(bytes.first(headerBytes), entries);
    if (!roster) return;
    Require(!roster->parties.empty() && roster->parties.size() <= kMaxCallParticipants);
    Require(entries.size() == roster->parties.size() * stream::kCallRosterEntryBytes);
    Require(!roster->remoteAttached || roster->directCall);
    for (const RosterParty& party : roster->parties) {
        Require(party.name.size() <= kRosterNameBytes);
        Require(party.id != kRosterHostId || (party.flags & kEntryMayShare) != 0);
        Require(roster->directCall || party.shareRequest == 0);
    }
}

void ReadMediaHeaders(std::span<const std::uint8_t> bytes) {
    const auto header = bytes.first(std::min(bytes.size(), stream::kMediaHeaderBytes));
    if (const auto camera = ReadCameraHeader(header)) {
        Require(camera->payloadLength >= 1 && camera->payloadLength <= MaxPictureBytes(camera->tag));
        Require(std::ranges::equal(EncodeCameraHeader(*camera), header));
    }
    if (const auto audio = ReadAudioPacketHeader(header)) {
        Require(audio->payloadLength >= 1 && audio->payloadLength <= stream::kMaxAudioBytes);
        Require(std::ranges::equal(EncodeAudioPacketHeader(*audio), header));
    }
}

void ReadWholeRecord(std::span<const std::uint8_t> bytes) {
    const hostcall::MediaClass mediaClass = hostcall::ClassifyMessage(bytes.data(), bytes.size());
    const std::uint16_t sender = hostcall::SenderOf(bytes.data(), bytes.size(), mediaClass, 0xBEEF);
    const bool picture = mediaClass == hostcall::MediaClass::kCamera || mediaClass == hostcall::MediaClass::kShare;
    if (!picture || bytes.size() < stream::kMediaHeaderBytes) Require(sender == 0xBEEF);
    if (hostcall::MessageStartsKeyframe(bytes.data(), bytes.size(), mediaClass)) Require(picture);
    Require(hostcall::FromUtf8(bytes.data(), bytes.size()).size() <= bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    ReadRosterRecord(bytes);
    ReadMediaHeaders(bytes);
    ReadWholeRecord(bytes);
    return 0;
}
