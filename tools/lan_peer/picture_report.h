#pragma once

// For tests only: stands in for the session canvas of a dialling viewer ("--report-picture PATH"). A presenter
// thread asks the session's renderer for its latest picture at the display rate, as the canvas does, and takes the
// composed pixels from the frame delivery callback; the main thread reports the count of presented pictures and
// keeps the newest one in PATH, so that a test can compare it with the host's screen.
//
// PATH holds: width (u32, little-endian), height (u32), then width x height BGRA pixels, rows top to bottom, then
// the tile count (u32) and one byte per 32 x 32 tile, row by row: 1 where the exact plane was drawn, 0 for video.

#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn {
class ViewerSession;
}

namespace vorlyn::lanpeer {

inline constexpr std::size_t kMaxPictureReportPath = 1024;

// An absolute path of at most kMaxPictureReportPath bytes.
bool IsPictureReportPath(std::string_view text);

// The file's bytes for a picture of `width` x `height` pixels given as BGRA rows, and its tile bytes (none when the
// picture has no planes).
std::vector<std::uint8_t> EncodePictureReport(std::uint32_t width, std::uint32_t height,
                                              std::span<const std::uint8_t> bgra, std::span<const std::uint8_t> tiles);

// Presents the accepted session's picture until SIGTERM, SIGINT or `limit`. Reports "pictures N" after every
// kPicturesPerReport presented pictures and "picture written N" each time the newest picture (the N-th) reached
// `path`, which is rewritten at most every kPictureWriteInterval, and once more at the end. `alongside`, when set, runs
// on the main thread between its turns.
inline constexpr std::size_t kPicturesPerReport = 5;
inline constexpr std::chrono::milliseconds kPictureWriteInterval{250};
void RunPictureReport(const std::shared_ptr<ViewerSession>& session, const std::string& path,
                      std::chrono::milliseconds limit, const std::function<void()>& alongside = {});

}  // namespace vorlyn::lanpeer
