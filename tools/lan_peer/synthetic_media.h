#pragma once

// For tests only: a meeting member's camera and microphone without devices ("--synthetic-media"). Pattern pictures
// (pattern_picture.h) carrying the member id and a frame counter, each coded as a VP8 keyframe so that a receiver
// reads any frame that arrives, go out as "CAM " records; Opus packets of a steady tone (440 Hz plus 100 Hz per
// member id) go out as "MIC " records every 20 ms. Everything is coded once at the start and only re-stamped per
// send; records go out through the session with sender 0, as the viewer's own uplinks write them.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlyn {
class ViewerSession;
}

namespace vorlyn::lanpeer {

inline constexpr int kMaxSyntheticFramesPerSecond = 30;
inline constexpr std::size_t kMaxCameraPadBytes = 256 * 1024;

struct SyntheticMediaOptions {
    int framesPerSecond = 10;
    bool tone = true;
    // Zero bytes after each picture's VP8 data, which decoders ignore: makes camera records as large as a test needs.
    std::size_t cameraPadBytes = 0;
};

class SyntheticMedia {
public:
    // Codes the media of member `member` and starts sending; null, with an "error" report, when coding failed.
    static std::unique_ptr<SyntheticMedia> Start(std::shared_ptr<ViewerSession> session, std::uint16_t member,
                                                 const SyntheticMediaOptions& options);
    ~SyntheticMedia();
    SyntheticMedia(const SyntheticMedia&) = delete;
    SyntheticMedia& operator=(const SyntheticMedia&) = delete;

private:
    SyntheticMedia(std::shared_ptr<ViewerSession> session, const SyntheticMediaOptions& options);
    void Run();

    const std::shared_ptr<ViewerSession> session_;
    const SyntheticMediaOptions options_;
    std::vector<std::vector<std::uint8_t>> cameraRecords_;  // whole records, stamped before each send
    std::vector<std::vector<std::uint8_t>> micRecords_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vorlyn::lanpeer
