#pragma once

// For tests only: the screen a meeting's presenter shares, as this party decodes it ("--report-share PATH"). The
// newest decoded share picture is kept in PATH in the picture report's format (picture_report.h) without tiles,
// rewritten when it changed but at most every kPictureWriteInterval; "share written N" follows the N-th write.
// "share from M" itself is the call model report's (call_model_report.h).

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vorlyn::lanpeer {

class ShareReport {
public:
    explicit ShareReport(std::string path) : path_(std::move(path)) {}
    // Writes the newest picture when it is due; the owner calls it on the main thread.
    void Poll();

private:
    const std::string path_;
    std::vector<std::uint8_t> bgra_;  // the picture last written
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint64_t written_ = 0;
    std::chrono::steady_clock::time_point lastWrite_{};
};

}  // namespace vorlyn::lanpeer
