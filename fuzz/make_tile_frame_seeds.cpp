// Writes real tile frames, each as header + payload in its own file, into the folder named on the command line:
// the seed corpus of tile_frame_fuzz. Covers every record kind, stored, LZ4 and zstd payloads, keyframe
// pictures of each mode and delta frames.

#include "fuzz/seed_folder.h"
#include "host/capture/codec/dpcm_codec.h"
#include "host/capture/codec/tile_frame.h"
#include "tests/support/lz4_block.h"

#include <zstd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vorlyn;
using Bytes = std::vector<std::uint8_t>;

// Builds tile frames in memory and writes each as a serialised header followed by its payload.
// Whole pictures and record streams pass through Pack, which fills in the sizes and applies a
// chosen packing, while a few frames are packed by the library's own writer for comparison. The
// Append functions each add a themed group of records to a TileFrameWriter, and WriteSeeds
// combines these groups with packings and frame types. All content is computed from fixed seeds.
constexpr std::uint32_t kCanvasW = 96;
constexpr std::uint32_t kCanvasH = 64;
// Position, then size: the middle tile of the top row, as the canvas holds 3 by 2 tiles of 32
// pixels.
constexpr TileRect kTile{32, 0, 32, 32};

// Only Zstd sets header flags in Pack. A stored frame shows itself by equal raw and compressed
// sizes.
enum class Packing { Stored, Lz4, Zstd };

Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    // The shifted term adds 1 every 32 bytes. Without it the bytes would repeat every 256; with
    // seed 0, byte 256 is 8 instead of 0.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 5));
    return bytes;
}

// Bytes no compressor shrinks, so the writer has to store them.
Bytes Noise(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    // The xorshift steps below turn 0 into 0 for ever, so the lowest bit is set to keep the state
    // nonzero: seed 22 starts at 23.
    std::uint32_t state = seed | 1;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    return bytes;
}

Bytes ZstdFrame(const Bytes& raw) {
    // The bound is the largest size zstd can need for this input, so the single call cannot run
    // out of room.
    Bytes out(ZSTD_compressBound(raw.size()));
    const std::size_t size = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3);
    // zstd returns errors as very large sizes, so the result is tested before it is used as a
    // length. A failure leaves an empty payload.
    out.resize(ZSTD_isError(size) ? 0 : size);
    return out;
}

// Sets what the frames share. Tile count and sizes are left to Pack or the library's writer, since
// they depend on the payload.
FrameHeader Header(bool keyframe, std::uint64_t frameNumber) {
    FrameHeader header;
    header.width = kCanvasW;
    header.height = kCanvasH;
    header.keyframe = keyframe ? 1 : 0;
    header.frameNumber = frameNumber;
    header.pictureGeneration = 5;
    return header;
}

// Packs `raw` as the payload of `header` the way `packing` says.
TileFrame Pack(FrameHeader header, const Bytes& raw, std::uint32_t tileCount, Packing packing) {
    TileFrame frame;
    frame.header = header;
    frame.header.tileCount = tileCount;
    // The size before packing, in bytes; the packed size can only be set after the switch.
    frame.header.rawSize = static_cast<std::uint32_t>(raw.size());
    switch (packing) {
        case Packing::Stored: frame.payload = raw; break;
        case Packing::Lz4: frame.payload = test::Lz4Block(raw); break;
        case Packing::Zstd:
            frame.payload = ZstdFrame(raw);
            // Added to the caller's flags, not assigned, so picture flags survive. The reset flag
            // fits because ZstdFrame compresses each payload independently of earlier ones.
            frame.header.flags |= kFlagZstd | kFlagZstdReset;
            break;
    }
    frame.header.compressedSize = static_cast<std::uint32_t>(frame.payload.size());
    return frame;
}

Bytes DpcmBody(std::uint8_t shift) {
    const Bytes tile = Pattern(16 * 16 * 4, 9);
    // As large as the raw tile, 16 * 16 * 4 bytes; the resize then cuts it to what the encoder
    // wrote.
    Bytes out(1024);
    const std::size_t size = codec::DpcmCodec::EncodeTile(tile.data(), 16, 16, 16 * 4, shift, out.data(), out.size());
    out.resize(size);
    return out;
}

Bytes Palette256Body(std::uint8_t lastIndex, std::size_t pixels) {
    // The body is the last palette index, the colours at 4 bytes each, then one index byte per
    // pixel. Last index 200 with 1024 pixels gives 1 + 804 + 1024 = 1829 bytes.
    Bytes body{lastIndex};
    const Bytes colours = Pattern(4 * (std::size_t{lastIndex} + 1), 3);
    body.insert(body.end(), colours.begin(), colours.end());
    // The remainder keeps each index inside the palette: with last index 200, pixel 201 starts
    // again at 0.
    for (std::size_t i = 0; i < pixels; ++i) body.push_back(static_cast<std::uint8_t>(i % (lastIndex + 1u)));
    return body;
}

void AppendPixelKinds(TileFrameWriter& writer) {
    writer.AppendRecord({0, 0, 32, 32}, TileMode::Raw, Pattern(32 * 32 * 4, 1));
    writer.AppendRecord({80, 56, 16, 8}, TileMode::Raw, Pattern(16 * 8 * 4, 2));  // partial tile at the edge
    writer.AppendRecord(kTile, TileMode::Solid, Bytes{0x10, 0x20, 0x30, 0xFF});
    // Palette bodies are the colours at 4 bytes each plus packed indices for 1024 pixels: 1 bit
    // each makes 128 bytes here, 2 bits make 256 and 4 bits make 512 in the next two.
    writer.AppendRecord({64, 32, 32, 32}, TileMode::Bitmap2, Pattern(2 * 4 + 128, 3));
    writer.AppendRecord({0, 32, 32, 32}, TileMode::Palette4, Pattern(4 * 4 + 256, 4));
    writer.AppendRecord({32, 32, 32, 32}, TileMode::Palette16, Pattern(16 * 4 + 512, 5));
    writer.AppendRecord({64, 0, 32, 32}, TileMode::Palette256, Palette256Body(200, 1024));
}

void AppendVideoKinds(TileFrameWriter& writer) {
    // 384 bytes is a 16 by 16 picture in 4:2:0: 256 of luma and twice 64 of chroma.
    writer.AppendRecord(kTile, TileMode::HalfYuv, Pattern(384, 6));
    writer.AppendRecord({0, 0, 16, 16}, TileMode::YuvDelta, Pattern(Yuv420MinimumBytes(16, 16), 7));
    writer.AppendRecord({64, 32, 32, 32}, TileMode::VideoHandoff, Pattern(Yuv420MinimumBytes(32, 32), 8));
    // Spans two tiles, and the next record covers its right half again. With the record before it,
    // the handoff mode appears in three forms: with a body, through its own call, and empty.
    writer.AppendVideoHandoff({0, 32, 64, 32}, 9);
    writer.AppendRecord({32, 32, 32, 32}, TileMode::VideoHandoff, {});  // takes the frame's picture generation
}

void AppendCodedKinds(TileFrameWriter& writer) {
    writer.AppendRecord({64, 0, 16, 16}, TileMode::Dpcm, DpcmBody(0), 0);
    // The last argument repeats the shift the body was encoded with, so both must change together.
    writer.AppendRecord({0, 48, 16, 16}, TileMode::Dpcm, DpcmBody(3), 3);
    // The body is an LZ4 block in its own right, whatever packing the whole frame gets later.
    writer.AppendRecord(kTile, TileMode::Rgb565, test::Lz4Block(Pattern(kRgb565Bytes, 10)));
    // Source and target both lie on the canvas and do not overlap: the target ends at x 80 and y
    // 56.
    writer.AppendCopyRect({.srcX = 0, .srcY = 0, .dstX = 32, .dstY = 32, .width = 48, .height = 24});
}

void AppendContextKinds(TileFrameWriter& writer) {
    writer.AppendGenerationContext(12);
    writer.AppendOwnershipWatermark(11);
    writer.AppendRecord({}, TileMode::BarrierContext, Pattern(kGenerationBodyBytes, 11));
    writer.AppendCursor({.kind = kCursorPacketKind, .visible = 1, .x = -3, .y = 40, .localMove = 0});
    writer.AppendRecord(kTile, TileMode::Solid, Bytes{1, 2, 3, 4});  // under the new generation context
}

void AppendOddities(TileFrameWriter& writer) {
    writer.AppendRecord({0, 0, 4, 4}, static_cast<TileMode>(13), Pattern(4 * 4 * 4, 12));  // undefined kind
    writer.AppendRecord({0, 0, 8, 8}, TileMode::Bitmap2, Pattern(8 * 8 * 4, 13));           // short: read as Raw
    // Starts on the canvas but reaches x 122 and y 92, past 96 and 64.
    writer.AppendRecord({90, 60, 32, 32}, TileMode::Solid, Bytes{1, 2, 3, 4});              // off the canvas
    writer.AppendRecord({0, 0, 16, 16}, TileMode::Palette16, Pattern(16 * 4 + 512, 14));    // not a whole tile
}

// One seed frame: the serialised header, then the payload.
bool WriteFrame(fuzz::SeedFolder& seeds, const std::string& name, const TileFrame& frame) {
    const FrameHeaderBytes header = SerializeFrameHeader(frame.header);
    Bytes bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
    return seeds.Write(name + ".frame", bytes);
}

bool WriteSeeds(fuzz::SeedFolder& seeds) {
    bool ok = true;
    // Raised for every frame, so no two seeds share a number: pictures and video keyframes take 1
    // to 9, the six streams five each up to 39, and the last two frames 40 and 41.
    std::uint64_t frameNumber = 1;

    // Keyframe pictures: BuildTileFrame stores what LZ4 cannot shrink.
    const Bytes rgbPicture = Pattern(KeyframePictureBytes(KeyframeMode::FullRgb, kCanvasW, kCanvasH), 20);
    const Bytes rgbNoise = Noise(rgbPicture.size(), 22);
    const Bytes yuvPicture = Pattern(KeyframePictureBytes(KeyframeMode::LowBandwidthYuv, kCanvasW, kCanvasH), 21);
    // The entries refer to the pictures above instead of copying them, so those must outlive this
    // table.
    const struct {
        const char* name;
        KeyframeMode mode;
        const Bytes& picture;
        Packing packing;
    } pictures[] = {
        {"picture_rgb_lz4", KeyframeMode::FullRgb, rgbPicture, Packing::Lz4},
        {"picture_rgb_stored", KeyframeMode::FullRgb, rgbNoise, Packing::Stored},
        {"picture_rgb_zstd", KeyframeMode::FullRgb, rgbPicture, Packing::Zstd},
        {"picture_yuv_lz4", KeyframeMode::LowBandwidthYuv, yuvPicture, Packing::Lz4},
        {"picture_yuv_stored", KeyframeMode::LowBandwidthYuv, yuvPicture, Packing::Stored},
        {"picture_yuv_zstd", KeyframeMode::LowBandwidthYuv, yuvPicture, Packing::Zstd},
    };
    for (const auto& picture : pictures) {
        FrameHeader header = Header(true, frameNumber++);
        header.keyframeMode = static_cast<std::uint8_t>(picture.mode);
        header.flags = kFlagNewPicture | kFlagPictureComplete;
        // The tile count is 0 because the payload is one whole picture, not records. Pack obeys
        // the packing given, so the YUV pattern is also stored uncompressed.
        ok &= WriteFrame(seeds, picture.name, Pack(header, picture.picture, 0, picture.packing));
    }
    {
        TileFrame frame;
        FrameHeader header = Header(true, frameNumber++);
        BuildTileFrame(header, rgbPicture, 0, frame);
        ok &= WriteFrame(seeds, "picture_rgb_writer", frame);
    }

    // Video keyframes carry no payload.
    for (const KeyframeMode mode : {KeyframeMode::VideoPlane, KeyframeMode::FullFrameVideo}) {
        FrameHeader header = Header(true, frameNumber++);
        header.keyframeMode = static_cast<std::uint8_t>(mode);
        header.pictureGeneration = 30;
        const std::string name = "video_keyframe_" + std::to_string(static_cast<int>(mode));
        ok &= WriteFrame(seeds, name, Pack(header, {}, 0, Packing::Stored));
    }

    // Record streams: keyframes with records are walked by a fresh reader, delta frames wait for a keyframe.
    const struct {
        const char* name;
        std::function<void(TileFrameWriter&)> append;
    } streams[] = {
        {"pixels", AppendPixelKinds},
        {"video", AppendVideoKinds},
        {"coded", AppendCodedKinds},
        {"context", AppendContextKinds},
        {"oddities", AppendOddities},
        {"mixed",
         [](TileFrameWriter& writer) {
             // The context records go first so that the records of the other groups follow them in
             // the stream.
             AppendContextKinds(writer);
             AppendPixelKinds(writer);
             AppendCodedKinds(writer);
             AppendVideoKinds(writer);
         }},
    };
    const struct {
        const char* name;
        Packing packing;
    } packings[] = {{"stored", Packing::Stored}, {"lz4", Packing::Lz4}, {"zstd", Packing::Zstd}};
    for (const auto& stream : streams) {
        TileFrameWriter writer;
        stream.append(writer);
        // Copied once and packed four times below, so those frames differ in header and packing
        // but not in records. The count must come from the same writer.
        const Bytes records(writer.Records().begin(), writer.Records().end());
        const std::uint32_t count = writer.RecordCount();
        for (const auto& packing : packings) {
            const std::string name = std::string("records_") + stream.name + "_" + packing.name;
            ok &= WriteFrame(seeds, name, Pack(Header(true, frameNumber++), records, count, packing.packing));
        }
        // The same records as a delta frame, in LZ4 only.
        FrameHeader delta = Header(false, frameNumber++);
        delta.flags = kFlagExactOnly | kFlagRefinePending;
        ok &= WriteFrame(seeds, std::string("delta_") + stream.name, Pack(delta, records, count, Packing::Lz4));

        // The writer's own packing of the same stream.
        TileFrameWriter packer;
        // The append functions give the same records each time, so this second writer holds what
        // the first one held.
        stream.append(packer);
        TileFrame frame;
        packer.Finish(Header(true, frameNumber++), frame);
        ok &= WriteFrame(seeds, std::string("writer_") + stream.name, frame);
    }

    // A zstd frame that continues a stream (no reset) and an empty delta.
    {
        TileFrameWriter writer;
        AppendPixelKinds(writer);
        const Bytes records(writer.Records().begin(), writer.Records().end());
        TileFrame frame = Pack(Header(true, frameNumber++), records, writer.RecordCount(), Packing::Zstd);
        // Has to follow Pack, which sets the bit. The zstd flag stays, and the cast brings the
        // inverted value back to one byte.
        frame.header.flags &= static_cast<std::uint8_t>(~kFlagZstdReset);
        ok &= WriteFrame(seeds, "records_zstd_continued", frame);
        ok &= WriteFrame(seeds, "delta_empty", Pack(Header(false, frameNumber++), {}, 0, Packing::Stored));
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) { return fuzz::RunSeedWriter(argc, argv, WriteSeeds); }
