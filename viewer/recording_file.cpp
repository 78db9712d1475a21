#include "viewer/recording_file.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "platform/crypto/random.h"

namespace vorlyn::macrecording {

namespace {

constexpr std::size_t kMaxNamePart = 64;

bool KeptInName(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

std::uint32_t EvenAtLeastTwo(std::uint64_t side) {
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(side) & ~1u, 2);
}

}  // namespace

std::string RecordingNamePart(std::string_view label) {
    std::string part;
    for (char c : label) {
        if (part.size() == kMaxNamePart) break;
        if (KeptInName(c)) part.push_back(c);
    }
    return part.empty() ? std::string("remote") : part;
}

std::string RecordingFileName(std::string_view label, std::time_t when, std::string_view uuid) {
    std::tm local{};
    localtime_r(&when, &local);
    std::array<char, 32> stamp{};
    std::strftime(stamp.data(), stamp.size(), "%Y-%m-%d_%H-%M-%S", &local);
    return fmt::format("VorlYn-Remote_{}_{}_{}.mp4", RecordingNamePart(label), stamp.data(), uuid);
}

std::string NewUuidText() {
    std::array<std::uint8_t, 16> bytes{};
    if (!platform::RandomBytes(bytes)) return {};
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text += fmt::format("{:02X}", bytes[i]);
    }
    return text;
}

MovieSize RecordingMovieSize(std::uint32_t pictureWidth, std::uint32_t pictureHeight) {
    if (pictureWidth == 0 || pictureHeight == 0) return {};
    const std::uint64_t width = pictureWidth;
    const std::uint64_t height = pictureHeight;
    if (width <= kMaxMovieWidth && height <= kMaxMovieHeight) return {EvenAtLeastTwo(width), EvenAtLeastTwo(height)};
    // Exact in integers: the tighter of the two limits sets the scale.
    if (width * kMaxMovieHeight >= height * kMaxMovieWidth) {
        return {kMaxMovieWidth, EvenAtLeastTwo(height * kMaxMovieWidth / width)};
    }
    return {EvenAtLeastTwo(width * kMaxMovieHeight / height), kMaxMovieHeight};
}

}  // namespace vorlyn::macrecording
