/*
 * Decodes pointer-shape payloads into the shape and visibility that the canvas turns into a
 * cursor. The first byte picks the record: a position updates visibility, a reference selects a
 * cached shape by id, and a full shape is checked, converted to straight alpha, cached and made
 * current. Lengths and sizes are checked before any state changes, so a rejected payload leaves
 * the previous pointer in place.
 */
#include "viewer/canvas/remote_cursor.h"

#include <algorithm>

#include "foundation/byte_reader.h"
#include "foundation/logger.h"
#include "host/session/cursor/cursor_packets.h"

namespace vorlyn::viewer {

namespace {

constexpr std::size_t kLogEveryDefinitions = 10;

}  // namespace

std::vector<std::uint8_t> StraightFromPremultiplied(std::span<const std::uint8_t> premultiplied) {
    std::vector<std::uint8_t> straight(premultiplied.size() / 4 * 4);
    for (std::size_t at = 0; at + 4 <= straight.size(); at += 4) {
        const unsigned alpha = premultiplied[at + 3];
        straight[at + 3] = static_cast<std::uint8_t>(alpha);
        if (alpha == 0) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            // Adding alpha / 2 rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128
            // = 128. The cap catches colours larger than their alpha, whose quotient would not fit
            // a byte.
            straight[at + c] = static_cast<std::uint8_t>(std::min(255u, (premultiplied[at + c] * 255u + alpha / 2) / alpha));
        }
    }
    return straight;
}

bool RemoteCursor::Process(std::span<const std::uint8_t> payload) {
    if (payload.empty()) return false;
    ByteReader reader(payload);
    switch (reader.U8()) {
        case hostcursor::kPacketPosition:
            if (payload.size() < hostcursor::kPositionBytes) return false;
            visible_ = reader.U8() != 0;
            ++stats_.positions;
            return true;
        case hostcursor::kPacketReference: {
            if (payload.size() < hostcursor::kReferenceBytes) return false;
            visible_ = reader.U8() != 0;
            reader.Skip(4);  // hot spot: the shape's own applies
            const auto found = cache_.find(reader.U64());
            if (found != cache_.end()) {
                ++stats_.hits;
                current_ = found->second;
            } else {
                ++stats_.misses;
                // Without this the previous shape would stay up under the wrong id; Current() now
                // gives null until a definition or a hit.
                current_.reset();
            }
            return true;
        }
        case hostcursor::kPacketFullShape:
            return Definition(payload);
        default:
            return false;
    }
}

bool RemoteCursor::Definition(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    reader.Skip(1);
    auto image = std::make_shared<RemoteCursorImage>();
    image->id = reader.U64();
    image->width = reader.U16();
    image->height = reader.U16();
    image->hotX = reader.U16();
    image->hotY = reader.U16();
    const std::uint64_t colourBytes = reader.U32();
    const std::uint64_t maskBytes = reader.U32();
    if (!reader.Ok() || image->width < 1 || image->width > kMaxSide || image->height < 1 || image->height > kMaxSide) {
        return false;
    }
    const std::uint64_t pixels = std::uint64_t(image->width) * image->height;
    // Mask rows are padded to 16-bit words: a width of 17 needs 2 words, so 4 bytes per row. The
    // 64-bit lengths keep the sum from wrapping.
    if (colourBytes != pixels * 4 || maskBytes < 2 * ((std::uint64_t(image->width) + 15) / 16) * image->height ||
        reader.Remaining() < colourBytes + maskBytes) {
        return false;
    }
    const std::span<const std::uint8_t> colour = reader.Take(colourBytes);
    bool anyInk = false;
    // Starts at 3 to read only alpha bytes; a fully transparent shape is refused.
    for (std::size_t at = 3; at < colour.size() && !anyInk; at += 4) anyInk = colour[at] != 0;
    if (!anyInk) return false;
    image->bgra = StraightFromPremultiplied(colour);

    // Empties everything at 64 shapes; current_ shares ownership, so the displayed shape survives.
    if (cache_.size() >= kMaxCachedShapes) cache_.clear();
    cache_[image->id] = image;
    current_ = std::move(image);
    visible_ = true;
    ++stats_.definitions;
    // Logs definitions 1, 11, 21 and so on.
    if (stats_.definitions % kLogEveryDefinitions == 1) {
        common::Logger::GetCoreLogger()->info("[CURSOR] defs={} micros={} hits={} misses={} pos={} cached={}",
                                              stats_.definitions, 0, stats_.hits, stats_.misses, stats_.positions,
                                              cache_.size());
    }
    return true;
}

}  // namespace vorlyn::viewer
