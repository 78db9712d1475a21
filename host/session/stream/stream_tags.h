#pragma once

// The four-byte tags that open every session-stream record. A tag is compared as the little-endian u32 of its
// wire bytes. Byte tags travel as their characters in reading order; integer tags are the characters with the
// first in the high byte, written little-endian, so their wire bytes read backwards ("VRLN" travels as "NLRV").

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/byte_reader.h"

namespace vorlyn::stream {

inline constexpr std::size_t kTagBytes = 4;

constexpr std::uint32_t ByteTag(std::string_view text) { return LittleEndianTag(text); }

constexpr std::uint32_t IntegerTag(std::string_view text) {
    const char reversed[kTagBytes] = {text[3], text[2], text[1], text[0]};
    return LittleEndianTag(std::string_view(reversed, kTagBytes));
}

// Host to viewer.
inline constexpr std::uint32_t kTagTileFrame = IntegerTag("VRLN");
inline constexpr std::uint32_t kTagVideoConfig = IntegerTag("VCFG");
inline constexpr std::uint32_t kTagVideoFrame = IntegerTag("VFRM");
inline constexpr std::uint32_t kTagKeepAlive = ByteTag("KEEP");
inline constexpr std::uint32_t kTagNotice = ByteTag("NOTC");
inline constexpr std::uint32_t kTagAudio = ByteTag("AUDO");
inline constexpr std::uint32_t kTagCursor = ByteTag("CURS");
inline constexpr std::uint32_t kTagCallRoster = IntegerTag("CALL");

// Viewer to host.
inline constexpr std::uint32_t kTagInput = IntegerTag("INPT");
inline constexpr std::uint32_t kTagPlaneDigest = ByteTag("PDG2");
inline constexpr std::uint32_t kTagLegacyPlaneDigest = ByteTag("PDIG");

// Both directions (the viewer reads a video feedback record too, though no host sends one).
inline constexpr std::uint32_t kTagVideoFeedback = IntegerTag("VFBK");
inline constexpr std::uint32_t kTagClipboard = ByteTag("CLIP");
inline constexpr std::uint32_t kTagIdentity = ByteTag("IDNT");
inline constexpr std::uint32_t kTagCameraFrame = IntegerTag("CAM ");
inline constexpr std::uint32_t kTagShareFrame = IntegerTag("SHR ");
inline constexpr std::uint32_t kTagMicrophone = IntegerTag("MIC ");
inline constexpr std::uint32_t kTagChat = IntegerTag("CHT!");
inline constexpr std::uint32_t kTagCameraCall = ByteTag("RVC1");
inline constexpr std::uint32_t kTagFileTransfer = ByteTag("FXFR");

}  // namespace vorlyn::stream
