/*
 * Builds the packets for input events and session-control requests, and reads some of them back.
 * Each builder names only the fields its message uses and leaves the rest at InputPacket's
 * defaults; nothing here sends or keeps state. The clipboard and call-device pairs must agree on
 * their field layout, and IsHostControl sorts a packet into control request or input.
 */
#include "host/session/stream/control_packets.h"

#include <algorithm>

#include "foundation/byte_writer.h"

namespace vorlyn::stream {
namespace {

InputPacket Flag(std::uint32_t message, bool on) { return {.message = message, .wParam = on ? 1u : 0u}; }

}  // namespace

InputPacket KeyPacket(bool down, std::uint16_t virtualKey, bool nativeKey) {
    return {.message = down ? kMessageKeyDown : kMessageKeyUp,
            .wParam = virtualKey,
            .extra2 = nativeKey ? kNativeKeyFlag : 0};
}

InputPacket PointerPacket(std::uint32_t message, PointerPosition position, std::uint64_t buttons) {
    return {.message = message, .wParam = buttons, .lParam = PointerParam(position)};
}

InputPacket WheelPacket(bool horizontal, int notches, PointerPosition position) {
    return {.message = horizontal ? kMessageMouseHorizontalWheel : kMessageMouseWheel,
            .wParam = WheelParam(notches),
            .lParam = PointerParam(position)};
}

InputPacket StreamingProfileRequest(int profile) {
    // The clamp precedes the plus one, so 7 becomes 3 and travels as 4, while -1 becomes 0 and
    // travels as 1. A zero field therefore never stands for a profile, and
    // StreamingProfileFromFlags subtracts the one again.
    return {.message = kMessageStreamingProfile,
            .extra2 = static_cast<std::uint32_t>(std::clamp(profile, 0, kMaxStreamingProfile) + 1)};
}

InputPacket TileFrameAck(std::uint64_t frameNumber) { return {.message = kMessageTileFrameAck, .lParam = frameNumber}; }

// A type of 0 is sent as it is; only ClipboardChunkOf turns it into text.
InputPacket ClipboardChunkPacket(const ClipboardChunk& chunk) {
    return {.message = kMessageClipboardChunk,
            .wParam = chunk.contentHash,
            .lParam = chunk.length,
            .extra0 = chunk.type,
            .extra1 = chunk.index,
            .extra2 = chunk.flags};
}

// Reverses ClipboardChunkPacket field by field except for two defaults. More (1) and last (3) both
// contain the indexed bit, so extra1 counts for them; a single chunk (0) reads as index 0 whatever
// extra1 holds.
ClipboardChunk ClipboardChunkOf(const InputPacket& packet) {
    return {.contentHash = packet.wParam,
            .length = packet.lParam,
            .type = packet.extra0 == 0 ? kClipboardTypeText : packet.extra0,
            .index = (packet.extra2 & kClipboardChunkIndexed) != 0 ? packet.extra1 : 0,
            .flags = packet.extra2};
}

InputPacket NoReferenceFrame() { return {.message = kMessageNoReferenceFrame}; }

InputPacket ActionCommand(std::uint64_t action, std::uint32_t extra2) {
    return {.message = kMessageActionCommand, .wParam = action, .extra2 = extra2};
}

InputPacket VideoWanted(bool fullRate) { return Flag(kMessageVideoWanted, fullRate); }
InputPacket AudioChannel(bool on) { return Flag(kMessageAudioChannel, on); }
InputPacket CursorChannel(bool on) { return Flag(kMessageCursorChannel, on); }

// The three device bits combine: microphone on and able to present give 1 | 4 = 5. The seat
// travels apart in lParam, where the reader takes any non-zero value as wanted.
InputPacket CallDeviceStatePacket(const CallDeviceState& state) {
    return {.message = kMessageCallDeviceState,
            .wParam = (state.microphoneOn ? kCallMicrophoneOn : 0) | (state.cameraOn ? kCallCameraOn : 0) |
                      (state.canPresent ? kCallCanPresent : 0),
            .lParam = state.seatWanted ? 1u : 0u};
}

CallDeviceState CallDeviceStateOf(const InputPacket& packet) {
    return {.microphoneOn = (packet.wParam & kCallMicrophoneOn) != 0,
            .cameraOn = (packet.wParam & kCallCameraOn) != 0,
            .canPresent = (packet.wParam & kCallCanPresent) != 0,
            .seatWanted = packet.lParam != 0};
}

InputPacket CameraPermissionRequest(bool show) { return Flag(kMessageCameraPermission, show); }

std::array<std::uint8_t, kPrivacyModeRecordBytes> PrivacyModeRecord(bool on) {
    std::array<std::uint8_t, kPrivacyModeRecordBytes> record{};
    // The packet fills all but the last byte of the record, which takes the switch.
    SpanWriter(record).Bytes(EncodeInputPacket({.message = kMessagePrivacyMode})).U8(on ? 1 : 0);
    return record;
}

InputPacket ElevationRequest() { return {.message = kMessageElevationRequest}; }
InputPacket MeetingSession() { return {.message = kMessageMeetingSession}; }
InputPacket ScreenShareRequest(bool present) { return Flag(kMessageScreenShareRequest, present); }
InputPacket SessionEnd(std::uint64_t reason) { return {.message = kMessageSessionEnd, .wParam = reason}; }
InputPacket DatagramOff() { return {.message = kMessageDatagramOff}; }

// H.264 is announced in either case, so the value is 2 or 18, and IsCodecAnnouncement accepts
// both.
InputPacket CodecCapabilities(bool hevcDecodable) {
    return {.message = kMessageCodecCapabilities, .wParam = hevcDecodable ? kCodecH264 | kCodecHevc : kCodecH264};
}

bool IsCodecAnnouncement(const InputPacket& packet) {
    // Values 2, 16 and 18 pass; 0 names no codec, and 3 fails because its lowest bit lies outside
    // the mask.
    return packet.message == kMessageCodecCapabilities && packet.wParam != 0 &&
           (packet.wParam & ~(kCodecH264 | kCodecHevc)) == 0 && packet.lParam == 0;
}

InputPacket CompressedStreamSupport() { return {.message = kMessageCompressedStream}; }
InputPacket PictureRefresh() { return {.message = kMessagePictureRefresh}; }

InputPacket RemoteRestart(std::uint64_t tokenFirst, std::uint64_t tokenSecond, bool safeMode) {
    return {.message = kMessageRemoteRestart,
            .wParam = tokenFirst,
            .lParam = tokenSecond,
            .extra2 = safeMode ? 1u : 0u};
}

InputPacket SessionLogTag(std::uint64_t tag, std::uint64_t deviceId) {
    return {.message = kMessageSessionLogTag, .wParam = tag, .lParam = deviceId};
}

InputPacket CallKeyframeRequest(std::uint16_t memberId, bool shareStream) {
    return {.message = kMessageCallKeyframeRequest, .wParam = memberId, .lParam = shareStream ? 1u : 0u};
}

InputPacket RecordingState(bool recording) { return Flag(kMessageRecordingState, recording); }

InputPacket ViewerBuild(std::uint64_t build, std::uint64_t platform) {
    return {.message = kMessageViewerBuild, .wParam = build, .lParam = platform};
}

bool WantsDisplayNotices(const InputPacket& packet) {
    // A recent build alone is not enough: build 600 with platform 1 gives false.
    return packet.message == kMessageViewerBuild && packet.wParam >= kFirstBuildWithDisplayNotices &&
           packet.lParam == kPlatformMac;
}

bool IsHostControl(const InputPacket& packet) {
    switch (packet.message) {
        case kMessageStreamingProfile:
        case kMessageTileFrameAck:
        case kMessageClipboardChunk:
        case kMessageNoReferenceFrame:
        case kMessageCompressedStream:
        case kMessageSessionLogTag:
        case kMessageCallKeyframeRequest:
        case kMessageRecordingState:
        case kMessageViewerBuild: return true;
        // The number alone does not decide here; a packet that fails the check counts as input.
        case kMessageCodecCapabilities: return IsCodecAnnouncement(packet);
        // Everything from the action command to the session end counts as control, both ends
        // included, so a message number placed in between becomes control without being listed
        // here.
        default: return packet.message >= kMessageActionCommand && packet.message <= kMessageSessionEnd;
    }
}

}  // namespace vorlyn::stream
