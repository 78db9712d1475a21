#pragma once

// The header of a camera-call message inside a remote-control session, 40 bytes behind the tag "RVC1", then
// `payloadLength` bytes:
//
//   0  tag
//   4  u16 version         1
//   6  u16 kind            1-8 control, 9 a fragment of an encoded picture, 10 a text
//   8  u64 session         the camera call's session id, never 0
//  16  u32 payloadLength
//  20  u32 (unread)
//  24  u32 fragmentOffset  where a fragment's bytes sit in its picture
//  28  u32 frameSize       the whole picture's size
//  32  u16 width
//  34  u16 height
//  36  u32 flag            a fragment's keyframe flag, or a control message's value

#include <cstdint>
#include <optional>
#include <span>

namespace vorlyn::stream {

inline constexpr std::uint16_t kCameraCallVersion = 1;
inline constexpr std::uint16_t kCameraCallLastControl = 8;
inline constexpr std::uint16_t kCameraCallFragment = 9;
inline constexpr std::uint16_t kCameraCallText = 10;

inline constexpr std::uint32_t kMaxCameraCallTextBytes = 4000;
inline constexpr std::uint32_t kMaxCameraCallPictureBytes = 2u * 1024 * 1024;
inline constexpr std::uint16_t kMaxCameraCallWidth = 1920;
inline constexpr std::uint16_t kMaxCameraCallHeight = 1080;

struct CameraCallHeader {
    std::uint16_t version = 0;
    std::uint16_t kind = 0;
    std::uint64_t session = 0;
    std::uint32_t payloadLength = 0;
    std::uint32_t fragmentOffset = 0;
    std::uint32_t frameSize = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t flag = 0;
};

// The header that `bytes` start with when it may be accepted before its payload is read: the tag, version 1, a
// session, a payload within the record's cap, and fields that fit its kind. Nothing otherwise.
std::optional<CameraCallHeader> ReadCameraCallHeader(std::span<const std::uint8_t> bytes);

}  // namespace vorlyn::stream
