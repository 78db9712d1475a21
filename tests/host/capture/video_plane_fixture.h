#pragma once

// A capture session whose hardware video plane runs on the scripted encoder backend and a clock the test drives.
// No capture thread runs: the test deposits prepared frames itself and collects units as the capture worker does.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/process/host_globals.h"
#include "host/capture/host_capture_session.h"
#include "host/capture/source/display_snapshot.h"
#include "host/capture/video/testing/video_backend_script.h"
#include "platform/testing/scripted_screen_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::test {

inline constexpr std::int64_t kMsNs = 1'000'000;

inline std::int64_t g_videoPlaneNowNs = 0;
inline std::int64_t VideoPlaneNow() { return g_videoPlaneNowNs; }

// Waits until every encoder worker of the process has ended, so no test leaks one into the next.
inline bool WaitForNoVideoWorkers() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (HardwareVideoWorkerBudget()->inUse.load() != 0 || SoftwareVideoWorkerBudget()->inUse.load() != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class VideoPlaneTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t kWidth = 320;
    static constexpr std::uint32_t kHeight = 192;

    // The scripted encoder reports `routing`, as a backend does when it opens.
    explicit VideoPlaneTest(PlaneRouting routing = PlaneRouting::HardwareEncoder)
        : backend(std::make_shared<platform::ScriptedScreenCaptureBackend>()),
          script(VideoBackendScript::Make()),
          scripted(script->Factory(), routing) {
        g_networkProfile.store(kNetworkProfileAutomatic);
        g_lanOnlyStream.store(false);
        backend->SetMonitors({platform::X11Monitor{.id = 1, .width = kWidth, .height = kHeight, .primary = true}});
        session = std::make_unique<HostCaptureSession>(backend);
        g_videoPlaneNowNs = 1'000'000 * kMsNs;
        session->steadyNowNs = &VideoPlaneNow;
        macdisplay::Invalidate();  // a display plan of its own, which the first deposit configures
    }

    ~VideoPlaneTest() override {
        session.reset();
        script->Release();
        EXPECT_TRUE(WaitForNoVideoWorkers());
        g_networkProfile.store(kNetworkProfileAutomatic);
        g_lanOnlyStream.store(false);
    }

    void Advance(std::int64_t ms) { g_videoPlaneNowNs += ms * kMsNs; }
    std::int64_t Now() const { return g_videoPlaneNowNs; }

    // Initialize with the codec known, as after the viewer's codec handshake, and accept frames without threads.
    void StartHosting(std::uint8_t codec = kVideoCodecH264) {
        session->PrepareFreshViewerSession();
        session->videoPlane.negotiatedCodec.store(codec);
        session->videoPlane.codecKnown.store(true);
        session->Initialize();
        session->Ingest().SetRunning(true);
    }

    HostCaptureSession::AppleCaptureFrame MakeFrame(std::uint32_t width = kWidth, std::uint32_t height = kHeight,
                                                    std::vector<RECT> damage = {}) {
        HostCaptureSession::AppleCaptureFrame frame;
        frame.width = width;
        frame.height = height;
        frame.timestampUs = static_cast<std::uint64_t>(Now() / 1000);
        frame.generation = macdisplay::Current().generation;
        frame.damage = std::move(damage);
        frame.video = platform::MakeNv12Buffer(width, height);
        frame.bgra.assign(std::size_t{width} * height * 4, 7);
        return frame;
    }

    // Deposits a fresh frame; returns the capture serial it got.
    std::uint64_t Deposit(std::uint32_t width = kWidth, std::uint32_t height = kHeight) {
        auto frame = MakeFrame(width, height, {{0, 0, 40, 40}});
        session->DepositAppleFrame(frame);
        return session->captureSerial.load();
    }

    // Collects finished units as the capture worker does, until `count` new ones were read from the ring.
    std::vector<VideoAu> CollectUnits(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::vector<VideoAu> units;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (units.size() < count && std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard encode(session->videoPlane.videoEncodeMutex);
                session->DrainAppleVideoOutputLocked();
            }
            for (;;) {
                VideoAu au;
                const int result = session->ReadVideoAu(readSeq, au, 0, true);
                if (result == kVideoAuDropped) {
                    ++readSeq;  // emptied by a new epoch
                    continue;
                }
                if (result != kVideoAuCopied) {
                    break;
                }
                units.push_back(std::move(au));
                ++readSeq;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return units;
    }

    std::size_t EncodedCount() const { return script->EncodedFrames().size(); }

    ScopedHome home;
    ScopedEnv noWidth{"VORLYN_CAPTURE_WIDTH", std::nullopt};
    ScopedEnv noForcedRouting{"VORLYN_PLANE_ROUTING", std::nullopt};
    std::shared_ptr<platform::ScriptedScreenCaptureBackend> backend;
    std::shared_ptr<VideoBackendScript> script;
    ScopedVideoBackendOverride scripted;
    std::unique_ptr<HostCaptureSession> session;
    std::uint64_t readSeq = 0;
};

}  // namespace vorlyn::test
