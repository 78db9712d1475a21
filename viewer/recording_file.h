#pragma once

// How a session recording's movie is named and sized.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vorlyn::macrecording {

inline constexpr std::uint32_t kMaxMovieWidth = 1280;
inline constexpr std::uint32_t kMaxMovieHeight = 720;

// The label's letters, digits and hyphens in order, at most 64 of them; "remote" when none is left.
std::string RecordingNamePart(std::string_view label);

// "VorlYn-Remote_<name part>_<yyyy-MM-dd_HH-mm-ss>_<uuid>.mp4" for the local time `when`.
std::string RecordingFileName(std::string_view label, std::time_t when, std::string_view uuid);

// A new random UUID (version 4) in its upper-case text form; empty when no random bytes could be had.
std::string NewUuidText();

struct MovieSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const MovieSize&) const = default;
};

// The picture scaled down (never up) to fit 1280 x 720, each side rounded down to even and at least 2.
MovieSize RecordingMovieSize(std::uint32_t pictureWidth, std::uint32_t pictureHeight);

}  // namespace vorlyn::macrecording
