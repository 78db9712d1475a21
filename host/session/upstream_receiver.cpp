#include "host/session/upstream_receiver.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <span>

#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "net/opening_records.h"
#include "net/secure_channel.h"
#include "platform/clock.h"

namespace vorlyn {

namespace {

constexpr std::uint32_t kTagInput = 0x494E5054;  // INPT: integer tag, wire bytes "TPNI"
constexpr std::size_t kInputPacketSize = 36;
constexpr std::uint32_t kMessageClipboardChunk = 1229;
constexpr std::uint32_t kMessagePrivacyMode = 1240;
constexpr std::uint32_t kMessageSessionEnd = 1244;
constexpr std::uint64_t kMaxClipboardBytes = 64u * 1024 * 1024;
constexpr std::uint32_t kMaxPlaneDigestRows = 256;

struct LengthField {
    std::uint8_t offset = 0;
    std::uint8_t width = 0;  // 0: no such field
};

// One upstream record: its fixed header (tag included), the length fields that announce its payload
// and the bounds on that length. A length out of bounds ends the connection.
struct Framing {
    std::uint32_t magic;
    std::size_t headerSize;
    LengthField length;
    LengthField secondLength;  // added to the first ("IDNT" carries two texts)
    std::uint32_t minLength;
    std::uint32_t maxLength;
    const char* limitLog = nullptr;  // label, length, cap; null: end without a line
};

constexpr std::size_t kLargestHeader = 36;
constexpr std::uint32_t kAnyLength = std::numeric_limits<std::uint32_t>::max();

constexpr std::array kFramings{
    Framing{kTagInput, kInputPacketSize, {}, {}, 0, 0},
    Framing{0x5646424B, 16, {}, {}, 0, 0},  // VFBK video feedback
    Framing{TagValue("PDG2"),
            36,
            {32, 2},
            {},
            0,
            kMaxPlaneDigestRows,
            "{}: plane digest claims {} rows (cap {}) - closing."},
    Framing{TagValue("PDIG"),
            28,
            {24, 2},
            {},
            0,
            kMaxPlaneDigestRows,
            "{}: legacy plane digest claims {} rows (cap {}) - closing."},
    Framing{kTagIdentity, 12, {4, 2}, {6, 2}, 0, kAnyLength},
    Framing{TagValue("CLIP"), 20, {8, 4}, {}, 1, kMaxClipboardBytes},
    Framing{0x43485421, 20, {8, 4}, {}, 0, kAnyLength},   // CHT! chat
    Framing{0x43414D20, 28, {16, 4}, {}, 0, kAnyLength},  // CAM  camera frame
    Framing{0x53485220, 28, {16, 4}, {}, 0, kAnyLength},  // SHR  share frame
    Framing{0x4D494320, 28, {16, 4}, {}, 0, kAnyLength},  // MIC  microphone packet
    Framing{TagValue("FXFR"), 32, {12, 4}, {}, 0, 262144, "{}: [FILES] oversized request ({} bytes) - closing."},
};

const std::shared_ptr<spdlog::logger>& Log() { return common::Logger::GetCoreLogger(); }

std::uint64_t ReadLittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes[offset + i]} << (8 * i);
    return value;
}

std::wstring Wide(const std::string& utf8) { return Utf8ToWideBounded(utf8.c_str(), utf8.size()); }

// The bytes an input packet carries behind it, or the viewer's deliberate end. False ends the loop.
bool HandleInputPacket(int fd, const char* label, const std::string& viewerName,
                       std::span<const std::uint8_t, kInputPacketSize> packet) {
    const auto message = static_cast<std::uint32_t>(ReadLittleEndian(packet, 4, 4));
    const std::uint64_t wParam = ReadLittleEndian(packet, 8, 8);
    const std::uint64_t lParam = ReadLittleEndian(packet, 16, 8);
    switch (message) {
        case kMessageSessionEnd: {
            Log()->info("{}: [SESSION-END] viewer closed the session deliberately (reason {}).", label, wParam);
            const std::wstring name = viewerName.empty() ? L"The remote user" : Wide(viewerName);
            AppendLog(L"[-] " + name + L" closed the session.");
            return false;
        }
        case kMessageClipboardChunk:
            if (lParam == 0 || lParam > kMaxClipboardBytes) {
                Log()->warn("[CLIPBOARD] {} declared a {}-byte clipboard - draining and ignoring.", label, lParam);
            }
            return ChannelDiscard(fd, lParam);
        case kMessagePrivacyMode:
            return ChannelDiscard(fd, 1);
        default:
            return true;
    }
}

}  // namespace

void InputRecvLoop(int fd, const char* label, const std::string& viewerName, bool drainLatePassword,
                   const std::atomic<bool>& running, std::atomic<std::int64_t>& lastUpstreamMs) {
    std::array<std::uint8_t, kLargestHeader> header{};
    while (g_appRunning.load() && running.load()) {
        std::uint32_t magic = 0;
        if (!sessionauth::ReadSessionMagic(fd, drainLatePassword, magic)) return;
        lastUpstreamMs.store(platform::SteadyNanoseconds() / 1'000'000);

        const auto framing = std::ranges::find(kFramings, magic, &Framing::magic);
        if (framing == kFramings.end()) {
            Log()->warn("{}: unknown upstream magic {:#010x} - closing.", label, magic);
            return;
        }
        if (!ChannelRecvAll(fd, header.data() + kTagSize, framing->headerSize - kTagSize)) return;
        if (magic == kTagInput) {
            if (!HandleInputPacket(fd, label, viewerName, std::span(header).first<kInputPacketSize>())) return;
            continue;
        }
        const std::uint64_t length =
            ReadLittleEndian(header, framing->length.offset, framing->length.width) +
            ReadLittleEndian(header, framing->secondLength.offset, framing->secondLength.width);
        if (length < framing->minLength || length > framing->maxLength) {
            if (framing->limitLog != nullptr)
                Log()->warn(fmt::runtime(framing->limitLog), label, length, framing->maxLength);
            return;
        }
        if (!ChannelDiscard(fd, length)) return;
    }
}

}  // namespace vorlyn
