/*
 * Holds the two framing tables, one per stream direction, and the lookup that finds a row by its
 * tag. A reader that has taken a tag from the stream finds the row, reads the rest of the fixed
 * header by the row's size, and gets the payload size from the length fields: their sum, held
 * against the row's bounds and then multiplied by unitBytes. The tables are compile-time constants
 * that WellFormed checks during the build, so the reading code relies on their offsets and sizes
 * without testing them again.
 */
#include "host/session/stream/record_kinds.h"

#include <algorithm>
#include <array>
#include <limits>

#include "host/session/stream/input_packet.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::stream {
namespace {

// One row used in both tables, so the two directions cannot drift apart. The payload length is the
// four bytes at offset 8, and a length of 0 is out of bounds.
constexpr RecordKind kClipboardKind{.tag = kTagClipboard,
                                    .headerBytes = kClipboardHeaderBytes,
                                    .length = {8, 4},
                                    .minLength = 1,
                                    .maxLength = kMaxClipboardBytes};

// Rows without a length field, such as the notice, leave both bounds at 0: their announced length
// is 0, which passes, and no payload follows. With two length fields the bounds apply to the sum,
// so identity texts of 10 and 20 bytes are checked as 30. The roster announces entries: a count of
// 3 is checked as 3 and then means 3 * kCallRosterEntryBytes payload bytes. Each limitLog in this
// table has one placeholder, for the announced length in the row's units.
constexpr std::array kHostToViewer{
    RecordKind{.tag = kTagTileFrame,
               .headerBytes = kTileFrameHeaderBytes,
               .length = {20, 4},
               .maxLength = kMaxTileFramePayloadBytes,
               .limitLog = "[CLIENT] Bogus frame payload length {} - ending the session."},
    RecordKind{.tag = kTagVideoConfig,
               .headerBytes = kVideoConfigHeaderBytes,
               .length = {18, 2},
               .maxLength = kMaxVideoConfigBytes},
    RecordKind{.tag = kTagVideoFrame,
               .headerBytes = kVideoFrameHeaderBytes,
               .length = {12, 4},
               .maxLength = kMaxAccessUnitBytes,
               .limitLog = "[VIDEO] Bogus hardware-video payload length {} - closing.",
               .limitLevel = spdlog::level::err},
    RecordKind{.tag = kTagVideoFeedback, .headerBytes = kVideoFeedbackBytes},
    RecordKind{.tag = kTagKeepAlive, .headerBytes = kKeepAliveBytes},
    RecordKind{.tag = kTagNotice, .headerBytes = kNoticeBytes},
    RecordKind{.tag = kTagAudio,
               .headerBytes = kMediaHeaderBytes,
               .length = {16, 4},
               .minLength = 1,
               .maxLength = kMaxAudioBytes,
               .limitLog = "[AUDIO] Bogus payload length {} - ending the session."},
    RecordKind{.tag = kTagMicrophone,
               .headerBytes = kMediaHeaderBytes,
               .length = {16, 4},
               .minLength = 1,
               .maxLength = kMaxAudioBytes,
               .limitLog = "[AUDIO] Bogus payload length {} - ending the session."},
    RecordKind{.tag = kTagCursor,
               .headerBytes = kCursorHeaderBytes,
               .length = {4, 4},
               .maxLength = kMaxCursorBytes,
               .limitLog = "[CLIENT] Bogus cursor payload length {} - ending the session."},
    kClipboardKind,
    RecordKind{.tag = kTagIdentity,
               .headerBytes = kIdentityHeaderBytes,
               .length = {4, 2},
               .secondLength = {6, 2},
               .maxLength = kMaxIdentityTextBytes},
    RecordKind{.tag = kTagFileTransfer,
               .headerBytes = kFileHeaderBytes,
               .length = {12, 4},
               .maxLength = kMaxFileMessageBytes,
               .limitLog = "[FILES] Oversized file message ({} bytes) - closing.",
               .limitLevel = spdlog::level::err},
    RecordKind{.tag = kTagCallRoster,
               .headerBytes = kCallRosterHeaderBytes,
               .length = {4, 2},
               .minLength = 1,
               .maxLength = kMaxRosterEntries,
               .unitBytes = kCallRosterEntryBytes,
               .limitLog = "[CALL] Roster claims {} participants - dropping."},
    RecordKind{.tag = kTagCameraFrame,
               .headerBytes = kMediaHeaderBytes,
               .length = {16, 4},
               .minLength = 1,
               .maxLength = kMaxCallCameraFrameBytes,
               .limitLog = "[CALL] Bogus camera payload length {} - ending the session."},
    RecordKind{.tag = kTagShareFrame,
               .headerBytes = kMediaHeaderBytes,
               .length = {16, 4},
               .minLength = 1,
               .maxLength = kMaxCallShareFrameBytes,
               .limitLog = "[CALL] Bogus share payload length {} - ending the session."},
    // Texts of the wrong length are drained by the chat handler, not refused here.
    RecordKind{.tag = kTagChat, .headerBytes = kChatHeaderBytes, .length = {8, 4}, .maxLength = kAnyLength},
    RecordKind{.tag = kTagCameraCall,
               .headerBytes = kCameraCallHeaderBytes,
               .length = {16, 4},
               .maxLength = kMaxCameraCallPayloadBytes},
};

// The host's lines take the connection's label first and the cap last. Call media of a wrong length is drained by
// its handler, so those rows take any length.
constexpr std::array kViewerToHost{
    RecordKind{.tag = kTagInput, .headerBytes = kInputPacketBytes},
    RecordKind{.tag = kTagVideoFeedback, .headerBytes = kVideoFeedbackBytes},
    RecordKind{.tag = kTagPlaneDigest,
               .headerBytes = kPlaneDigestHeaderBytes,
               .length = {32, 2},
               .maxLength = kMaxPlaneDigestRows,
               .limitLog = "{}: plane digest claims {} rows (cap {}) - closing."},
    RecordKind{.tag = kTagLegacyPlaneDigest,
               .headerBytes = kLegacyPlaneDigestHeaderBytes,
               .length = {24, 2},
               .maxLength = kMaxPlaneDigestRows,
               .limitLog = "{}: legacy plane digest claims {} rows (cap {}) - closing."},
    RecordKind{.tag = kTagIdentity,
               .headerBytes = kIdentityHeaderBytes,
               .length = {4, 2},
               .secondLength = {6, 2},
               .maxLength = kAnyLength},
    kClipboardKind,
    RecordKind{.tag = kTagChat, .headerBytes = kChatHeaderBytes, .length = {8, 4}, .maxLength = kAnyLength},
    RecordKind{.tag = kTagCameraFrame, .headerBytes = kMediaHeaderBytes, .length = {16, 4}, .maxLength = kAnyLength},
    RecordKind{.tag = kTagShareFrame, .headerBytes = kMediaHeaderBytes, .length = {16, 4}, .maxLength = kAnyLength},
    RecordKind{.tag = kTagMicrophone, .headerBytes = kMediaHeaderBytes, .length = {16, 4}, .maxLength = kAnyLength},
    RecordKind{.tag = kTagCameraCall,
               .headerBytes = kCameraCallHeaderBytes,
               .length = {16, 4},
               .maxLength = kMaxCameraCallPayloadBytes},
    RecordKind{.tag = kTagFileTransfer,
               .headerBytes = kFileHeaderBytes,
               .length = {12, 4},
               .maxLength = kMaxFileMessageBytes,
               .limitLog = "{}: [FILES] oversized request ({} bytes) - closing."},
};

// The widths accepted here are the ones ReadField in record_reader.cpp has a case for; it would
// read a field of another width as 0 and so lose the payload's length.
constexpr bool FieldInside(LengthField field, std::size_t headerBytes) {
    const bool knownWidth = field.width == 0 || field.width == 1 || field.width == 2 || field.width == 4 ||
                            field.width == 8;
    // A field of width 0 passes whatever its offset. A real one must start behind the tag and may
    // end exactly at the header's end: {16, 4} covers bytes 16 to 19 and needs a header of at
    // least 20 bytes.
    return knownWidth && (field.width == 0 || (field.offset >= kTagBytes && field.offset + field.width <= headerBytes));
}

// Every header holds its tag and fits the reader's buffer, every length field lies inside its header, the largest
// length in bytes is a number, and tags are unique within a direction.
template <std::size_t N>
constexpr bool WellFormed(const std::array<RecordKind, N>& kinds) {
    for (std::size_t i = 0; i < N; ++i) {
        const RecordKind& kind = kinds[i];
        // ReadRecordHead subtracts kTagBytes from headerBytes and fills a buffer of
        // kLargestFixedHeader bytes, so a header outside that range would wrap the subtraction or
        // overrun the buffer. The test for unitBytes 0 has to stay ahead of the division. Dividing
        // the limit keeps the test itself from overflowing: with unitBytes 16, maxLength may be at
        // most 2^60 - 1, and the reader's multiplication then stays within 64 bits.
        if (kind.headerBytes < kTagBytes || kind.headerBytes > kLargestFixedHeader ||
            !FieldInside(kind.length, kind.headerBytes) || !FieldInside(kind.secondLength, kind.headerBytes) ||
            kind.minLength > kind.maxLength || kind.unitBytes == 0 ||
            kind.maxLength > std::numeric_limits<std::uint64_t>::max() / kind.unitBytes) {
            return false;
        }
        // Starting at i + 1 compares each pair once and no row with itself. A second row with the
        // same tag would be unreachable, since FindRecordKind returns the first match.
        for (std::size_t j = i + 1; j < N; ++j) {
            if (kinds[j].tag == kind.tag) return false;
        }
    }
    return true;
}
// Each table is checked by itself, so a tag may appear in both directions, as chat does, but not
// twice in one.
static_assert(WellFormed(kHostToViewer));
static_assert(WellFormed(kViewerToHost));

}  // namespace

// A view of static data: it stays valid for the whole run, and so do pointers to rows found
// through it.
std::span<const RecordKind> HostToViewerKinds() { return kHostToViewer; }
// The same tag can have other bounds here than in the host-to-viewer table; camera frames, for
// example, have a minimum of 1 there and of 0 here. A reader must therefore pass the table of the
// direction it reads.
std::span<const RecordKind> ViewerToHostKinds() { return kViewerToHost; }

// The result points into the caller's table and is not a copy, so it lives only as long as that
// table.
const RecordKind* FindRecordKind(std::span<const RecordKind> kinds, std::uint32_t tag) {
    const auto found = std::ranges::find(kinds, tag, &RecordKind::tag);
    return found == kinds.end() ? nullptr : &*found;
}

}  // namespace vorlyn::stream
