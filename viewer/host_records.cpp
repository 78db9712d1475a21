#include "viewer/host_records.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "net/opening_records.h"
#include "net/secure_channel.h"

namespace vorlyn {

namespace {

constexpr std::uint32_t kMaxPictureBytes = 64u * 1024 * 1024;

// A length field of a fixed header: its offset and its width in bytes (0 = none).
struct LengthField {
    std::uint8_t offset = 0;
    std::uint8_t width = 0;
};

struct Framing {
    std::uint32_t magic;
    std::size_t headerSize;  // including the tag
    LengthField length;
    LengthField secondLength;  // added to the first ("IDNT" carries two texts)
    std::uint32_t minLength;
    std::uint32_t maxLength;
    const char* limitLog = nullptr;  // logged with the length when it is out of bounds; null: end silently
    spdlog::level::level_enum limitLevel = spdlog::level::warn;
};

constexpr std::size_t kLargestHeader = 56;

// Integer tags are the four characters with the first in the high byte; byte tags are the
// little-endian value of their wire bytes. Both load the same way from the wire.
constexpr std::array kFramings{
    Framing{0x56524C4E,
            56,
            {20, 4},
            {},
            0,
            kMaxPictureBytes,
            "[CLIENT] Bogus frame payload length {} - ending the session."},  // VRLN tile frame
    Framing{0x56434647, 22, {18, 2}, {}, 0, 0xFFFF, nullptr},                 // VCFG video configuration
    Framing{0x5646524D,
            32,
            {12, 4},
            {},
            0,
            kMaxPictureBytes,
            "[VIDEO] Bogus hardware-video payload length {} - closing.",
            spdlog::level::err},                     // VFRM access unit
    Framing{0x5646424B, 16, {}, {}, 0, 0, nullptr},  // VFBK video feedback
    Framing{TagValue("KEEP"), 4, {}, {}, 0, 0, nullptr},
    Framing{TagValue("NOTC"), 12, {}, {}, 0, 0, nullptr},
    Framing{TagValue("AUDO"), 28, {16, 4}, {}, 1, 8192, "[AUDIO] Bogus payload length {} - ending the session."},
    Framing{0x4D494320, 28, {16, 4}, {}, 1, 8192, "[AUDIO] Bogus payload length {} - ending the session."},  // MIC
    Framing{
        TagValue("CURS"), 8, {4, 4}, {}, 0, 524288, "[CLIENT] Bogus cursor payload length {} - ending the session."},
    Framing{TagValue("CLIP"), 20, {8, 4}, {}, 1, kMaxPictureBytes, nullptr},
    Framing{kTagIdentity, 12, {4, 2}, {6, 2}, 0, 2 * 0xFFFF, nullptr},
    Framing{TagValue("FXFR"),
            32,
            {12, 4},
            {},
            0,
            262144,
            "[FILES] Oversized file message ({} bytes) - closing.",
            spdlog::level::err},
};

std::uint64_t ReadField(std::span<const std::uint8_t> header, LengthField field) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < field.width; ++i) value |= std::uint64_t{header[field.offset + i]} << (8 * i);
    return value;
}

}  // namespace

bool SkipHostRecord(int fd, std::uint32_t magic) {
    const auto framing = std::ranges::find(kFramings, magic, &Framing::magic);
    if (framing == kFramings.end()) {
        common::Logger::GetCoreLogger()->error(
            "[CLIENT] Unexpected magic 0x{:08X} - the stream is out of step; closing the session.", magic);
        AppendLog(L"[!] The connection lost sync and was closed.");
        return false;
    }
    std::array<std::uint8_t, kLargestHeader> header{};
    if (!ChannelRecvAll(fd, header.data() + kTagSize, framing->headerSize - kTagSize)) return false;
    const std::uint64_t length = ReadField(header, framing->length) + ReadField(header, framing->secondLength);
    if (length < framing->minLength || length > framing->maxLength) {
        if (framing->limitLog != nullptr) {
            common::Logger::GetCoreLogger()->log(framing->limitLevel, fmt::runtime(framing->limitLog), length);
        }
        return false;
    }
    return ChannelDiscard(fd, length);
}

}  // namespace vorlyn
