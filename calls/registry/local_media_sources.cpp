/*
 * Routes keyframe and bit rate requests to plain function pointers held in three atomics.
 * Installing stores them one after another, so a request on another thread in between may meet a
 * new pointer beside an old one. A table of bit rates by conversation size completes the code; it
 * only returns a number and applies nothing.
 */
#include "calls/registry/local_media_sources.h"

#include <atomic>

namespace vorlyn::hostcall {

namespace {

using Request = void (*)();
using BitrateSetter = void (*)(std::uint32_t);

std::atomic<Request> g_cameraKeyframe{nullptr};
std::atomic<BitrateSetter> g_cameraBitrate{nullptr};
std::atomic<Request> g_shareKeyframe{nullptr};

}  // namespace

void InstallLocalMediaSources(const LocalMediaSources& sources) {
    g_cameraKeyframe.store(sources.requestCameraKeyframe);
    g_cameraBitrate.store(sources.setCameraBitrate);
    g_shareKeyframe.store(sources.requestShareKeyframe);
}

void RequestLocalCameraKeyframe() {
    // Loaded once, so the pointer tested is the one called even if null is installed in between.
    if (const Request request = g_cameraKeyframe.load()) request();
}

void SetLocalCameraBitrate(std::uint32_t kbps) {
    if (const BitrateSetter set = g_cameraBitrate.load()) set(kbps);
}

void RequestLocalShareKeyframe() {
    if (const Request request = g_shareKeyframe.load()) request();
}

// Each limit is inclusive: 2 parties give 1000, 3 give 600, 5 give 350 and 9 give 200.
std::uint32_t CameraBitrateForParticipants(std::size_t parties) {
    if (parties <= 2) return 1000;
    if (parties <= 4) return 600;
    if (parties <= 8) return 350;
    return 200;
}

}  // namespace vorlyn::hostcall
