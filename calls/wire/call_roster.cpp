/*
 * Converts a call's roster between structs and its wire record. EncodeRoster writes the header and
 * then fixed-size entries into one buffer; ReadRoster goes the other way, with ReadRosterHeader
 * checking the header before its count is used to slice the entries. Both directions apply the
 * same limit on the party count. Reading also settles fields that depend on each other, so callers
 * get a consistent roster.
 */
#include "calls/wire/call_roster.h"

#include <algorithm>

#include "calls/wire/call_text.h"
#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn {

namespace {

using common::ErrorCode;

bool CountFits(std::size_t count) { return count >= 1 && count <= kMaxCallParticipants; }

// Relies on `out` being zero-filled, as a short name writes no padding of its own. The cut at 48
// bytes can split a character; the reader then shows replacement characters for the piece.
void WriteEntry(std::span<std::uint8_t> out, const CallRosterEntry& entry) {
    const std::size_t nameBytes = std::min(entry.name.size(), kRosterNameBytes);
    SpanWriter(out)
        .U16(entry.id)
        .U8(entry.mic)
        .U8(entry.camera)
        .U8(entry.cameraAllowed)
        .U8(entry.flags)
        .U16(entry.shareRequest)
        .Bytes({reinterpret_cast<const std::uint8_t*>(entry.name.data()), nameBytes});
}

// Needs the roster's recipient and directCall already set, since `self` and the share request are
// derived from them.
RosterParty ReadEntry(std::span<const std::uint8_t> bytes, const CallRoster& roster) {
    ByteReader in(bytes);
    RosterParty party;
    party.id = in.U16();
    party.mic = in.U8() != 0;
    party.camera = in.U8() != 0;
    party.cameraAllowed = in.U8() != 0;
    party.flags = in.U8();
    const std::uint16_t shareRequest = in.U16();
    const std::span<const std::uint8_t> name = in.Take(kRosterNameBytes);
    // A name that fills all 48 bytes has no 0, so the search ends at the field's end and the whole
    // field is taken.
    const auto end = std::ranges::find(name, std::uint8_t{0});
    party.name = hostcall::FromUtf8(name.data(), static_cast<std::size_t>(end - name.begin()));
    if (party.id == kRosterHostId) party.flags |= kEntryMayShare;
    party.shareRequest = roster.directCall ? shareRequest : 0;
    party.self = party.id == roster.recipient;
    return party;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, common::Error> EncodeRoster(std::uint16_t recipient, std::uint32_t flags,
                                                                      std::span<const CallRosterEntry> entries) {
    if (!CountFits(entries.size())) return common::Fail(ErrorCode::InvalidInput, "roster party count");
    // Sized up front and zero-filled: two parties take 12 + 2 * 56 = 124 bytes.
    std::vector<std::uint8_t> record(stream::kCallRosterHeaderBytes + entries.size() * stream::kCallRosterEntryBytes);
    SpanWriter(record).U32(stream::kTagCallRoster).U16(static_cast<std::uint16_t>(entries.size())).U16(recipient).U32(
        flags);
    std::span<std::uint8_t> out = std::span(record).subspan(stream::kCallRosterHeaderBytes);
    for (const CallRosterEntry& entry : entries) {
        WriteEntry(out.first(stream::kCallRosterEntryBytes), entry);
        out = out.subspan(stream::kCallRosterEntryBytes);
    }
    return record;
}

std::expected<CallRosterHeader, common::Error> ReadRosterHeader(std::span<const std::uint8_t> header) {
    // The exact size is checked before any field is read, so the reads below stay within the
    // header.
    if (header.size() != stream::kCallRosterHeaderBytes) {
        return common::Fail(ErrorCode::InvalidInput, "roster header size");
    }
    ByteReader in(header);
    if (in.U32() != stream::kTagCallRoster) return common::Fail(ErrorCode::InvalidInput, "not a roster record");
    CallRosterHeader h;
    h.count = in.U16();
    h.recipient = in.U16();
    h.flags = in.U32();
    if (!CountFits(h.count)) return common::Fail(ErrorCode::InvalidInput, "roster party count");
    return h;
}

std::expected<CallRoster, common::Error> ReadRoster(std::span<const std::uint8_t> header,
                                                   std::span<const std::uint8_t> entries) {
    const auto h = ReadRosterHeader(header);
    if (!h) return std::unexpected(h.error());
    // The count is at most 16 here, so the product cannot overflow, and the equality keeps every
    // subspan below in bounds. Two parties need exactly 112 bytes.
    if (entries.size() != h->count * stream::kCallRosterEntryBytes) {
        return common::Fail(ErrorCode::InvalidInput, "roster length differs from its count");
    }
    CallRoster roster;
    roster.recipient = h->recipient;
    roster.presenter = static_cast<std::uint16_t>(h->flags & kRosterPresenterMask);
    roster.chatHostOnly = (h->flags & kRosterChatHostOnly) != 0;
    roster.directCall = (h->flags & kRosterDirectCall) != 0;
    // The bit is ignored for a meeting, whatever the peer sent.
    roster.remoteAttached = roster.directCall && (h->flags & kRosterRemoteAttached) != 0;
    roster.parties.reserve(h->count);
    for (std::size_t i = 0; i < h->count; ++i) {
        const auto entry = entries.subspan(i * stream::kCallRosterEntryBytes, stream::kCallRosterEntryBytes);
        roster.parties.push_back(ReadEntry(entry, roster));
    }
    return roster;
}

}  // namespace vorlyn
