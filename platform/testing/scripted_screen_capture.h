#pragma once

// A screen-capture backend that a test scripts: it decides the displays, the permission, the shareable content and
// what every stream delivers, and sees every call the code under test made. Thread-safe.
//
// Completions run at once on the calling thread unless their kind is held; held completions wait until the test
// releases them (in any order, each with success or an error) and then run on the releasing thread. Samples and
// `stopped` notifications run on the thread of the test call that pushes them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/screen_capture.h"

namespace vorlyn::platform {

class ScriptedScreenCaptureBackend : public ScreenCaptureBackend {
public:
    enum class CompletionKind { Content, Start, Stop, FilterUpdate };

    struct PendingCompletion {
        std::uint64_t id = 0;
        CompletionKind kind = CompletionKind::Content;
        std::size_t stream = 0;  // the stream's index in Streams(); unused for Content
    };

    // Everything one stream was asked to do.
    struct StreamRecord {
        ContentFilter filter;                      // the filter in force (creation, then successful updates)
        StreamConfiguration configuration;
        std::vector<ContentFilter> filterRequests;  // every UpdateFilter call, in order
        int starts = 0;
        int stops = 0;
        bool alive = true;  // false once the stream object was destroyed
    };

    ScriptedScreenCaptureBackend();
    ~ScriptedScreenCaptureBackend() override;

    // Script.

    // Displays as the X server would list them (mirrors and the main display are worked out as there).
    void SetMonitors(std::vector<X11Monitor> monitors);
    void SetDisplayList(std::optional<X11DisplayList> list);  // empty: the list cannot be read
    void SetPointer(std::optional<std::pair<double, double>> location);
    void SetCaptureAllowed(bool allowed);
    void SetSupportsWindowExclusion(bool supported);  // true unless set
    // Windows listed in the shareable content; its displays are those of the display list.
    void SetWindows(std::vector<std::uint32_t> windowIds);
    // The same with each window's owning process.
    void SetOwnedWindows(std::vector<ShareableWindow> windows);
    // Every content query fails with this error until cleared with nullopt.
    void SetContentError(std::optional<std::string> error);
    // The next CreateStream fails with this error.
    void FailNextCreateStream(std::string error);

    // Completions of a held kind wait for Release.
    void Hold(CompletionKind kind, bool held);
    std::vector<PendingCompletion> Pending() const;
    // Runs one held completion on the calling thread, successfully or with `error`. False when there is no such
    // completion; a completion of a stream destroyed meanwhile is dropped unrun (and true is returned).
    bool Release(std::uint64_t id, std::optional<std::string> error = std::nullopt);
    // Releases every held completion of one kind, oldest first; returns how many there were.
    std::size_t ReleaseAll(CompletionKind kind, std::optional<std::string> error = std::nullopt);

    // Hands a sample to a live stream's handler. False when the stream is gone or has no sample handler.
    bool PushSample(std::size_t stream, CaptureSample sample);
    // The backend stops a live stream on its own.
    bool FireStopped(std::size_t stream, std::string error);

    // Observation.

    std::vector<StreamRecord> Streams() const;          // every stream ever made, in creation order
    std::vector<std::size_t> LiveStreams() const;       // indices of the streams not destroyed yet
    std::size_t ContentRequests() const;

    // ScreenCaptureBackend.
    bool CaptureAllowed() override;
    std::optional<X11DisplayList> ListDisplays() override;
    std::optional<std::pair<double, double>> PointerLocation() override;
    bool SupportsWindowExclusion() const override;
    void GetShareableContent(
        std::function<void(std::optional<ShareableContent> content, std::string error)> done) override;
    std::unique_ptr<CaptureStream> CreateStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                                StreamHandlers handlers, std::string& error) override;

private:
    struct Shared;
    class Stream;

    std::shared_ptr<Shared> shared_;  // also held by the streams, which may outlive the backend object
};

// A complete BGRA sample filled with one colour (bytes blue, green, red, alpha) and the given dirty rectangles.
CaptureSample MakeSolidSample(std::uint32_t width, std::uint32_t height, std::uint32_t bgra,
                              std::optional<std::vector<PixelRect>> dirtyRects = std::nullopt);

}  // namespace vorlyn::platform
