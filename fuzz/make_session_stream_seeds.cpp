// Writes real session-stream records into the folder named on the command line: the seed corpus of
// session_stream_fuzz. Each file is one direction byte (0 host to viewer, 1 viewer to host) and a stream:
// every record kind of that direction on its own, written by the stream library where it writes the kind, and all
// of them in one run.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/byte_writer.h"
#include "fuzz/seed_folder.h"
#include "host/session/stream/control_packets.h"
#include "host/session/stream/keep_alive.h"
#include "host/session/stream/plane_digest_header.h"
#include "host/session/stream/record_kinds.h"
#include "host/session/stream/stream_tags.h"
#include "host/session/stream/video_feedback_header.h"
#include "host/session/stream/video_stream_headers.h"

namespace {

using namespace vorlyn;
using namespace vorlyn::stream;
using Bytes = std::vector<std::uint8_t>;

// Walks the record tables of both directions and turns each kind into one or more sample records.
// WriteDirection asks LibraryRecords for a kind by its tag and falls back to TableRecord, which
// works from the table's field layout, when it gets nothing. Each record goes out as a file of its
// own and is also appended to a run that is written last. Payload filler comes from Pattern, so it
// is the same on every run.
constexpr std::uint8_t kDownstream = 0;
constexpr std::uint8_t kUpstream = 1;

// The cast keeps the low byte. As 7 is odd, a value comes back only after 256 bytes: seed 0x40
// gives 0x40, 0x47, 0x4E.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

void Append(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// A record of `kind` whose length fields announce `units` (split over both texts of "IDNT"), with its payload.
Bytes TableRecord(const RecordKind& kind, std::uint64_t units) {
    // The vector starts zeroed, so header fields other than the tag and the lengths stay 0.
    Bytes record(kind.headerBytes);
    SpanWriter(record).U32(kind.tag);
    // Writes a length in the field's own width. A field of width 0 falls through to the default
    // and writes nothing, so the second length can be put without a check.
    const auto put = [&](LengthField field, std::uint64_t value) {
        SpanWriter out(std::span(record).subspan(field.offset, field.width));
        switch (field.width) {
            case 1: out.U8(static_cast<std::uint8_t>(value)); break;
            case 2: out.U16(static_cast<std::uint16_t>(value)); break;
            case 4: out.U32(static_cast<std::uint32_t>(value)); break;
            case 8: out.U64(value); break;
            default: break;
        }
    };
    // A kind with no length field is its header alone, and `units` is ignored.
    if (kind.length.width == 0) return record;
    // The two lengths must add up to `units`, because the payload is sized from the total: 3 units
    // give 2 in the first field and 1 in the second.
    const std::uint64_t second = kind.secondLength.width != 0 ? units / 2 : 0;
    put(kind.length, units - second);
    put(kind.secondLength, second);
    // Lengths count units, not bytes, so the payload is `units` times the unit size.
    Append(record, Pattern(static_cast<std::size_t>(units * kind.unitBytes), static_cast<std::uint8_t>(kind.tag)));
    return record;
}

// The records the stream library writes itself, by tag.
std::vector<Bytes> LibraryRecords(std::uint32_t tag) {
    // Stays empty for a tag the switch does not name, which tells WriteDirection to build the
    // record from the table.
    std::vector<Bytes> records;
    // Does not touch the header, so the caller must pass the payload size that the header
    // announces. A mismatch would put the next record of the joined run in the wrong place.
    const auto withPayload = [&](std::span<const std::uint8_t> header, std::size_t payload) {
        Bytes record(header.begin(), header.end());
        Append(record, Pattern(payload, 0x40));
        records.push_back(std::move(record));
    };
    switch (tag) {
        case kTagVideoConfig:
            withPayload(EncodeVideoConfigHeader({.epoch = 2, .codec = kVideoCodecH264, .width = 1280, .height = 720,
                                                 .parameterSetBytes = 24}),
                        24);
            withPayload(EncodeVideoConfigHeader({.epoch = 3, .codec = kVideoCodecHevc, .width = 64, .height = 32,
                                                 .parameterSetBytes = 40, .rangeFlag = 1}),
                        40);
            break;
        case kTagVideoFrame:
            withPayload(EncodeVideoFrameHeader({.epoch = 2, .sequence = 1, .accessUnitBytes = 64, .timestamp = 1000,
                                                .keyframe = true, .planeGeneration = 9}),
                        64);
            // Skips sequence 2 and has a negative timestamp, so the corpus holds a gap and a
            // signed value.
            withPayload(EncodeVideoFrameHeader({.epoch = 2, .sequence = 3, .accessUnitBytes = 16, .timestamp = -5}),
                        16);
            break;
        case kTagKeepAlive: withPayload(KeepAliveRecord(), 0); break;
        case kTagVideoFeedback:
            withPayload(EncodeVideoFeedbackHeader({.epoch = 2, .lastDecodedSeq = 7, .keyframeRequest = 1}), 0);
            withPayload(EncodeVideoFeedbackHeader({.epoch = 2, .flags = kVideoFeedbackWantsTiles}), 0);
            break;
        case kTagPlaneDigest:
            withPayload(SerializePlaneDigestHeader({.cols = 4, .rows = 3, .presentedGeneration = 11, .digestHash = 5,
                                                    .watermark = 10, .rowCount = 3}),
                        3);
            break;
        // The braces give `packets` its own scope; without them the jump to the default label
        // would cross its initialisation, which does not compile.
        case kTagInput: {
            const InputPacket packets[] = {
                KeyPacket(true, 17, true),
                PointerPacket(kMessageLeftButtonDown, PointerFromFractions(0.25, 0.75), kButtonLeft),
                WheelPacket(false, -2, {}),
                StreamingProfileRequest(2),
                TileFrameAck(41),
                NoReferenceFrame(),
                ActionCommand(5),
                VideoWanted(true),
                CallDeviceStatePacket({.microphoneOn = true, .seatWanted = true}),
                SessionEnd(kSessionEndUserClosed),
                CodecCapabilities(true),
                RemoteRestart(1, 2, true),
                ViewerBuild(558, kPlatformMac),
            };
            for (const InputPacket& packet : packets) withPayload(EncodeInputPacket(packet), 0);
            // This packet announces 12 bytes of content, so it is kept out of the loop above,
            // which adds no payload.
            withPayload(EncodeInputPacket(ClipboardChunkPacket({.contentHash = 3, .length = 12, .type = 1})), 12);
            withPayload(PrivacyModeRecord(true), 0);
            break;
        }
        default: break;
    }
    return records;
}

// One seed stream: the direction byte, then the records.
bool WriteStream(fuzz::SeedFolder& seeds, const std::string& name, std::uint8_t direction,
                 std::span<const std::uint8_t> stream) {
    // Braces make a vector holding the direction byte; parentheses would make it a size.
    Bytes bytes{direction};
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    return seeds.Write(name + ".stream", bytes);
}

bool WriteDirection(fuzz::SeedFolder& seeds, std::uint8_t direction, std::span<const RecordKind> kinds) {
    bool ok = true;
    Bytes all;
    // Counts records, not kinds: a kind with two library records takes two numbers, so file names
    // shift when a table or a record list changes.
    int index = 0;
    const std::string prefix = direction == kUpstream ? "up_" : "down_";
    for (const RecordKind& kind : kinds) {
        std::vector<Bytes> records = LibraryRecords(kind.tag);
        // A minimum of 0 would give an empty payload, so 3 units are used; that also leaves both
        // halves of a split length above zero.
        if (records.empty()) records.push_back(TableRecord(kind, kind.minLength == 0 ? 3 : kind.minLength));
        for (const Bytes& record : records) {
            // A failed write is remembered but does not stop the remaining files of this
            // direction.
            ok &= WriteStream(seeds, prefix + std::to_string(index++), direction, record);
            Append(all, record);
        }
    }
    // `all` holds bare records, so the stream gets a single direction byte at its front.
    ok &= WriteStream(seeds, prefix + "all", direction, all);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    return fuzz::RunSeedWriter(argc, argv, [](fuzz::SeedFolder& seeds) {
        // The viewer's direction is written only if all files of the host's direction succeeded.
        return WriteDirection(seeds, kDownstream, HostToViewerKinds()) &&
               WriteDirection(seeds, kUpstream, ViewerToHostKinds());
    });
}
