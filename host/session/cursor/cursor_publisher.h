#pragma once

// The cursor publisher: one thread per process that, while the capture runs and a viewer has the pointer-shape
// channel on, samples the pointer's image and position and publishes them to the CursorBroadcaster.

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "host/session/cursor/cursor_packets.h"
#include "platform/x11/x11_cursor_source.h"

namespace vorlyn::hostcursor {

// Idempotent; called when capture starts and stops.
void StartMacCursorPublisher();
void StopMacCursorPublisher();

// Forgets which images were sent in full, so the next shape goes out in full again.
void ResetCursorClientCache();

// Makes capture start and stop run the publisher. Call once before capture can start.
void InstallCursorPublisherHooks();

// Which packet a shape step publishes: a full shape the first time an image is seen (and after a reset), a
// reference to an image sent before, nothing while the image is unchanged.
class ShapePublication {
public:
    std::optional<std::vector<std::uint8_t>> Step(const CursorShape& snapshot, bool reset);
    void Forget() {
        published_.clear();
        lastId_ = 0;
    }

private:
    std::unordered_set<std::uint64_t> published_;
    std::uint64_t lastId_ = 0;
};

// The image as the viewer draws it: scaled to the capture canvas (nearest pixel), with its id.
CursorShape MakeShape(const platform::CursorImage& image, double scale);

// Whether the pointer was moved by the person at this machine rather than by a viewer's injected input.
bool MovedAtHost(std::int32_t x, std::int32_t y, std::int64_t nowMs, std::int64_t lastInjectMs,
                 std::int32_t injectedX, std::int32_t injectedY);

}  // namespace vorlyn::hostcursor
