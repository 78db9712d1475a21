#pragma once

// Input packets for every input event and session-control request, built with their parameters in the fields
// the message defines, and the host's rules for reading the parameters back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "host/session/stream/input_messages.h"
#include "host/session/stream/input_packet.h"

namespace vorlyn::stream {

// Input events.
InputPacket KeyPacket(bool down, std::uint16_t virtualKey, bool nativeKey);
// A move, button or wheel message at `position`; `buttons` only on button-down messages.
InputPacket PointerPacket(std::uint32_t message, PointerPosition position, std::uint64_t buttons = 0);
InputPacket WheelPacket(bool horizontal, int notches, PointerPosition position);

// Streaming profile: extra2 carries the network profile, clamped to 0..3, plus one.
inline constexpr int kMaxStreamingProfile = 3;
InputPacket StreamingProfileRequest(int profile);
constexpr bool IsValidStreamingProfileFlags(std::uint32_t extra2) { return extra2 >= 1 && extra2 <= 4; }
constexpr int StreamingProfileFromFlags(std::uint32_t extra2) { return static_cast<int>(extra2) - 1; }

InputPacket TileFrameAck(std::uint64_t frameNumber);

// Clipboard chunk: the packet, then `length` content bytes.
inline constexpr std::uint32_t kClipboardChunkSingle = 0;  // the whole content in one chunk
inline constexpr std::uint32_t kClipboardChunkMore = 1;    // more chunks follow
inline constexpr std::uint32_t kClipboardChunkLast = 3;
inline constexpr std::uint32_t kClipboardChunkIndexed = 1;  // the bit that makes extra1 the chunk's index
inline constexpr std::uint32_t kClipboardTypeText = 1;      // a type of 0 reads as text
inline constexpr std::size_t kClipboardChunkBytes = 16384;  // how the viewer cuts its content
struct ClipboardChunk {
    std::uint64_t contentHash = 0;
    std::uint64_t length = 0;
    std::uint32_t type = 0;
    std::uint32_t index = 0;
    std::uint32_t flags = kClipboardChunkSingle;
};
InputPacket ClipboardChunkPacket(const ClipboardChunk& chunk);
ClipboardChunk ClipboardChunkOf(const InputPacket& packet);  // index 0 unless the indexed bit is set; type 0 as 1

InputPacket NoReferenceFrame();
InputPacket ActionCommand(std::uint64_t action, std::uint32_t extra2 = 0);
InputPacket VideoWanted(bool fullRate);
InputPacket AudioChannel(bool on);
InputPacket CursorChannel(bool on);

// Call device state: wParam bits, lParam non-zero asks for a seat in the call.
inline constexpr std::uint64_t kCallMicrophoneOn = 1;
inline constexpr std::uint64_t kCallCameraOn = 2;
inline constexpr std::uint64_t kCallCanPresent = 4;
struct CallDeviceState {
    bool microphoneOn = false;
    bool cameraOn = false;
    bool canPresent = false;
    bool seatWanted = false;
};
InputPacket CallDeviceStatePacket(const CallDeviceState& state);
CallDeviceState CallDeviceStateOf(const InputPacket& packet);

InputPacket CameraPermissionRequest(bool show);

// Privacy mode travels as the packet and one byte, in one write.
inline constexpr std::size_t kPrivacyModeRecordBytes = kInputPacketBytes + 1;
std::array<std::uint8_t, kPrivacyModeRecordBytes> PrivacyModeRecord(bool on);

InputPacket ElevationRequest();
InputPacket MeetingSession();
InputPacket ScreenShareRequest(bool present);

inline constexpr std::uint64_t kSessionEndUserClosed = 1;
inline constexpr std::uint64_t kSessionEndApplicationQuits = 2;
InputPacket SessionEnd(std::uint64_t reason);

InputPacket DatagramOff();

// Codec capabilities: bit 1 H.264, bit 4 H.265 as well. A 1246 that is not exactly such an announcement (no codec
// bit, another bit, or a non-zero lParam) is an ordinary input message.
inline constexpr std::uint64_t kCodecH264 = 2;
inline constexpr std::uint64_t kCodecHevc = 16;
InputPacket CodecCapabilities(bool hevcDecodable);
bool IsCodecAnnouncement(const InputPacket& packet);

InputPacket CompressedStreamSupport();
InputPacket PictureRefresh();

// Remote restart: the request's 128-bit token in wParam (first half) and lParam (second half).
InputPacket RemoteRestart(std::uint64_t tokenFirst, std::uint64_t tokenSecond, bool safeMode);

InputPacket SessionLogTag(std::uint64_t tag, std::uint64_t deviceId);
InputPacket CallKeyframeRequest(std::uint16_t memberId, bool shareStream);
InputPacket RecordingState(bool recording);

// Viewer build and platform: a Mac viewer of build 539 or later wants display-status notices.
inline constexpr std::uint64_t kPlatformMac = 2;
inline constexpr std::uint64_t kFirstBuildWithDisplayNotices = 539;
InputPacket ViewerBuild(std::uint64_t build, std::uint64_t platform);
bool WantsDisplayNotices(const InputPacket& packet);

// Whether the host handles the packet as a session-control request; every other packet, including the private
// numbers without a host handler and a 1246 that announces no codec, is an input message.
bool IsHostControl(const InputPacket& packet);

}  // namespace vorlyn::stream
