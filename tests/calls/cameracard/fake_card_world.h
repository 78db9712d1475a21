#pragma once

// A camera call and a machine for the card to run against: the test sets the call, the picture, the clock and the
// pointer, and sees the card's actions and its requests to the capture.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calls/cameracard/card_environment.h"
#include "calls/cameracard/card_source.h"

namespace vorlyn::remotecamera::test {

class FakeCardSource final : public CardSource {
public:
    std::optional<CallSnapshot> call;
    // The peer's picture, BGRA rows; empty: none decoded.
    std::vector<std::uint8_t> picture;
    int pictureWidth = 0;
    int pictureHeight = 0;
    std::vector<std::string> actions;
    float volume = -1;
    int callTicks = 0;

    std::optional<CallSnapshot> Current() const override { return call; }
    bool WithPeerPicture(const call::FrameVisitor& visitor) const override {
        if (!call || picture.empty()) return false;
        visitor(pictureWidth, pictureHeight, picture.data());
        return true;
    }
    bool TickCall() override {
        ++callTicks;
        return call.has_value();
    }
    void Accept() override {
        actions.push_back("accept");
        if (call && call->state == ConsentState::Ringing) {
            call->state = ConsentState::Accepted;
            call->active = true;
            call->cameraOn = true;
        }
    }
    void ToggleCamera() override { actions.push_back("camera"); }
    void ToggleMicrophone() override { actions.push_back("microphone"); }
    void TogglePeerVoice() override { actions.push_back("voice"); }
    void SetPeerVolume(float value) override {
        actions.push_back("volume");
        volume = value;
    }
    void End() override {
        actions.push_back("end");
        call.reset();
    }
};

class FakeCardEnvironment final : public CardEnvironment {
public:
    std::uint64_t now = 100000;
    std::optional<platform::ui::ViewPoint> pointer;
    bool ignoresMouse = false;
    std::vector<std::uint32_t> published;
    int rebuilds = 0;
    std::vector<std::function<void()>> pendingReveals;

    std::uint64_t NowMs() const override { return now; }
    std::optional<platform::ui::ViewPoint> PointerLocation() const override { return pointer; }
    bool PanelIgnoresMouse() const override { return ignoresMouse; }
    void PublishPanelWindow(std::uint32_t windowId) override { published.push_back(windowId); }
    void RebuildCaptureFilter() override { ++rebuilds; }
    void RebuildCaptureFilterThen(std::function<void()> inForce) override {
        ++rebuilds;
        pendingReveals.push_back(std::move(inForce));
    }

    // The capture reports its filters in force, oldest request first.
    void ExcludeNow() {
        std::vector<std::function<void()>> reveals = std::move(pendingReveals);
        pendingReveals.clear();
        for (const auto& reveal : reveals) reveal();
    }
};

}  // namespace vorlyn::remotecamera::test
