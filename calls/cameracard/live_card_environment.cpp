/*
 * Connects the card's environment interface to the real clock, pointer, panel window settings and
 * host capture. The methods forward directly, except that the completion of a filter rebuild is
 * moved to the main queue.
 */
#include <utility>

#include "calls/camera/camera_call_clock.h"
#include "calls/camera/camera_windows.h"
#include "calls/cameracard/card_environment.h"
#include "host/capture/host_capture_session.h"
#include "platform/main_queue.h"
#include "platform/ui/pointer.h"

namespace vorlyn::remotecamera {

namespace {

class LiveCardEnvironment final : public CardEnvironment {
public:
    // The namespace qualifier is needed: a bare NowMs() would find this member and call itself
    // without end.
    std::uint64_t NowMs() const override { return remotecamera::NowMs(); }
    std::optional<platform::ui::ViewPoint> PointerLocation() const override {
        return platform::ui::PointerScreenLocation();
    }
    bool PanelIgnoresMouse() const override { return remotecamera::PanelIgnoresMouse(); }
    void PublishPanelWindow(std::uint32_t windowId) override { SetPanelWindowNumber(windowId); }
    void RebuildCaptureFilter() override { RebuildCaptureContentFilter(); }
    void RebuildCaptureFilterThen(std::function<void()> inForce) override {
        // The capture calls back on its display source's thread, or later on the main queue.
        RebuildCaptureContentFilterThen([inForce = std::move(inForce)] {
            // Posting gives `inForce` one thread to run on, whichever thread the capture reports
            // from.
            platform::MainQueue::Instance().Post(inForce);
        });
    }
};

}  // namespace

std::unique_ptr<CardEnvironment> MakeLiveCardEnvironment() { return std::make_unique<LiveCardEnvironment>(); }

}  // namespace vorlyn::remotecamera
