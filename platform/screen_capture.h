#pragma once

// The screen-capture layer the display source runs on: the active displays, the capture permission, the shareable
// content (displays and windows), content filters and streams. Streams report frames and completions on threads
// of the backend's own; receivers re-dispatch to their own queue and must not block.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pixel_buffer.h"
#include "platform/display_list.h"

namespace vorlyn::platform {

// Pixel rectangle inside one display's buffer.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const PixelRect&) const = default;
};

// Only Complete frames carry a new picture; the others say why nothing new arrived.
enum class FrameStatus { Complete, Idle, Blank, Suspended, Started, Stopped };

struct CaptureSample {
    FrameStatus status = FrameStatus::Complete;
    PixelBufferRef buffer;  // BGRA at the stream's configured size; empty unless Complete
    // Areas that changed since the stream's previous sample: absent = unknown (treat the whole frame as changed),
    // empty = nothing changed.
    std::optional<std::vector<PixelRect>> dirtyRects;
};

struct ShareableDisplay {
    std::uint32_t displayId = 0;  // the id of ListDisplays
    std::uint32_t width = 0;      // points
    std::uint32_t height = 0;
};

struct ShareableWindow {
    std::uint32_t windowId = 0;
    std::uint32_t processId = 0;  // the process that owns the window; 0 when unknown
};

// What may be captured right now.
struct ShareableContent {
    std::vector<ShareableDisplay> displays;
    std::vector<ShareableWindow> windows;  // top-level windows, back to front, mapped or not
};

// One display minus the windows to leave out of its picture.
struct ContentFilter {
    std::uint32_t displayId = 0;
    std::vector<std::uint32_t> excludedWindows;

    bool operator==(const ContentFilter&) const = default;
};

// Frames are always BGRA, sRGB, without the cursor.
struct StreamConfiguration {
    std::uint32_t width = 0;  // pixels of the delivered buffers
    std::uint32_t height = 0;
    std::uint32_t minimumFrameIntervalUs = 16'667;
    std::uint32_t queueDepth = 5;  // buffers a stream may have handed out and not yet got back

    bool operator==(const StreamConfiguration&) const = default;
};

// Empty on success, else the failure's description.
using CaptureCompletion = std::function<void(std::optional<std::string> error)>;

struct StreamHandlers {
    std::function<void(CaptureSample)> sample;
    std::function<void(std::string error)> stopped;  // the backend stopped the stream on its own
};

class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // Each completion runs once, later, on a backend thread; after the stream is destroyed none runs.
    virtual void Start(CaptureCompletion done) = 0;
    virtual void Stop(CaptureCompletion done) = 0;
    virtual void UpdateFilter(ContentFilter filter, CaptureCompletion done) = 0;
};

class ScreenCaptureBackend {
public:
    virtual ~ScreenCaptureBackend() = default;

    // The capture "permission": capture can deliver frames at all.
    virtual bool CaptureAllowed() = 0;
    // The displays and the main one; empty when the list cannot be read.
    virtual std::optional<X11DisplayList> ListDisplays() = 0;
    // The pointer in the same coordinates as ListDisplays; empty when unknown.
    virtual std::optional<std::pair<double, double>> PointerLocation() = 0;
    // Whether ContentFilter::excludedWindows really leave the picture.
    virtual bool SupportsWindowExclusion() const = 0;

    // Runs `done` once, later, on a backend thread: the content, or empty and the failure's description.
    virtual void GetShareableContent(
        std::function<void(std::optional<ShareableContent> content, std::string error)> done) = 0;

    // A stopped stream for one display; null with `error` set when it cannot be made. Handlers run on backend
    // threads, never after the stream is destroyed.
    virtual std::unique_ptr<CaptureStream> CreateStream(const ContentFilter& filter,
                                                        const StreamConfiguration& configuration,
                                                        StreamHandlers handlers, std::string& error) = 0;
};

}  // namespace vorlyn::platform
