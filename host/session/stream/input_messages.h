#pragma once

// The message numbers an input packet carries and the encodings of its input fields. Input events travel as
// Windows window messages (peers include Windows machines); session-control requests use the private numbers
// 1224 to 1271 (their packets are built by control_packets.h).

#include <cstdint>

namespace vorlyn::stream {

// Keyboard: wParam the virtual-key code in bits 0-15 (for kMessageChar one UTF-16 code unit), lParam 0.
inline constexpr std::uint32_t kMessageKeyDown = 256;
inline constexpr std::uint32_t kMessageKeyUp = 257;
inline constexpr std::uint32_t kMessageChar = 258;
inline constexpr std::uint32_t kMessageSystemKeyDown = 260;
inline constexpr std::uint32_t kMessageSystemKeyUp = 261;

// Pointer: lParam the position (PointerPosition); button-down messages carry their button bit in wParam.
inline constexpr std::uint32_t kMessageMouseMove = 512;
inline constexpr std::uint32_t kMessageLeftButtonDown = 513;
inline constexpr std::uint32_t kMessageLeftButtonUp = 514;
inline constexpr std::uint32_t kMessageLeftButtonDoubleClick = 515;
inline constexpr std::uint32_t kMessageRightButtonDown = 516;
inline constexpr std::uint32_t kMessageRightButtonUp = 517;
inline constexpr std::uint32_t kMessageMiddleButtonDown = 519;
inline constexpr std::uint32_t kMessageMiddleButtonUp = 520;
inline constexpr std::uint32_t kMessageMouseWheel = 522;  // wParam WheelDelta
inline constexpr std::uint32_t kMessageMouseHorizontalWheel = 526;

// Button bits of wParam on button-down messages. The host keeps its own button state and does not read them.
inline constexpr std::uint64_t kButtonLeft = 1;
inline constexpr std::uint64_t kButtonRight = 2;
inline constexpr std::uint64_t kButtonMiddle = 16;

// Set in extra2 of a key message when the host is a Mac: the host applies the virtual-key code unchanged instead
// of taking Control for Command.
inline constexpr std::uint32_t kNativeKeyFlag = 0x80000000;

// Session-control requests, with their fields; "follows" names bytes sent right behind the packet.
inline constexpr std::uint32_t kFirstControlMessage = 1224;
inline constexpr std::uint32_t kMessageStreamingProfile = 1224;    // extra2 profile + 1
inline constexpr std::uint32_t kMessageTileFrameAck = 1225;        // lParam the presented frame's number
inline constexpr std::uint32_t kMessageClipboardChunk = 1229;      // ClipboardChunk; lParam bytes follow
inline constexpr std::uint32_t kMessageNoReferenceFrame = 1230;    // asks for a keyframe
inline constexpr std::uint32_t kMessageActionCommand = 1234;       // wParam the action, extra2 passed on
inline constexpr std::uint32_t kMessageVideoWanted = 1235;         // wParam 1 full rate, 0 background
inline constexpr std::uint32_t kMessageAudioChannel = 1236;        // wParam 1 on, 0 off
inline constexpr std::uint32_t kMessageCursorChannel = 1237;       // wParam 1 on, 0 off
inline constexpr std::uint32_t kMessageCallDeviceState = 1238;     // wParam device bits, lParam seat wanted
inline constexpr std::uint32_t kMessageCameraPermission = 1239;    // wParam 1 asks to show the camera, 0 withdraws
inline constexpr std::uint32_t kMessagePrivacyMode = 1240;         // one byte follows: 1 on, 0 off
inline constexpr std::uint32_t kMessageElevationRequest = 1241;
inline constexpr std::uint32_t kMessageMeetingSession = 1242;      // the session is a watch-only meeting
inline constexpr std::uint32_t kMessageScreenShareRequest = 1243;  // wParam 1 asks to present, 0 stops
inline constexpr std::uint32_t kMessageSessionEnd = 1244;          // wParam the reason
inline constexpr std::uint32_t kMessageDatagramOff = 1245;         // no host handler: an input message
inline constexpr std::uint32_t kMessageCodecCapabilities = 1246;   // wParam codec bits, lParam 0
inline constexpr std::uint32_t kMessageCompressedStream = 1247;    // the viewer reads the continuous zstd stream
inline constexpr std::uint32_t kMessagePictureRefresh = 1251;      // no host handler: an input message
inline constexpr std::uint32_t kMessageRemoteRestart = 1255;       // no host handler: an input message
inline constexpr std::uint32_t kMessageSessionLogTag = 1256;       // wParam the tag, lParam the viewer's device ID
inline constexpr std::uint32_t kMessageCallKeyframeRequest = 1257; // wParam member id, lParam 1 share, 0 camera
inline constexpr std::uint32_t kMessageRecordingState = 1270;      // wParam 1 recording, 0 stopped
inline constexpr std::uint32_t kMessageViewerBuild = 1271;         // wParam the build, lParam the platform
inline constexpr std::uint32_t kLastControlMessage = 1271;

// Wheel: a signed 16-bit delta in bits 16-31 of wParam, 120 per notch, every other bit zero. Notches beyond what
// 16 bits hold are clamped.
inline constexpr int kWheelDeltaPerNotch = 120;
std::uint64_t WheelParam(int notches);
std::int16_t WheelDelta(std::uint64_t wParam);

// Pointer position: x in bits 0-15 and y in bits 16-31 of lParam, each a 16-bit fraction of the host's captured
// picture (0 the left or top edge, 65535 the right or bottom edge), bits 32-63 zero.
struct PointerPosition {
    std::uint16_t x = 0;
    std::uint16_t y = 0;

    bool operator==(const PointerPosition&) const = default;
};
// floor(f * 65535) of each fraction clamped to [0, 1]; NaN counts as 0.
PointerPosition PointerFromFractions(double fractionX, double fractionY);
std::uint64_t PointerParam(PointerPosition position);
PointerPosition PointerFromParam(std::uint64_t lParam);
// The pixel a 16-bit fraction lands on along one axis of a picture: origin + size * v / 65536, never past the
// last pixel.
std::int64_t MapPointerCoordinate(std::int64_t origin, std::uint32_t size, std::uint16_t fraction);

}  // namespace vorlyn::stream
