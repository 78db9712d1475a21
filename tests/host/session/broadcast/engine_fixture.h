#pragma once

// A broadcast engine of its own for a test: the real capture session over a scripted display source of 96 x 64
// pixels with no video encoder, a clock that runs with the steady clock but can be moved ahead, and viewers that
// copy the published frame as the send loops do.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/process/host_globals.h"
#include "host/capture/video/testing/video_backend_script.h"
#include "host/session/broadcast/host_broadcast_engine.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "platform/testing/scripted_screen_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::test {

using namespace std::chrono_literals;

inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(2ms)) {
        if (condition()) return true;
    }
    return condition();
}

// A viewer's send loop reduced to its tile part: waits for a newer publication, copies it and wants the next one.
// After `takeLimit` frames it stops taking any, as a viewer whose writes block does.
class FrameConsumer {
public:
    FrameConsumer(hostbroadcast::HostBroadcastEngine& engine, std::uint64_t takeLimit = UINT64_MAX)
        : engine_(engine), takeLimit_(takeLimit), thread_([this] { Run(); }) {}
    ~FrameConsumer() { Stop(); }

    void Stop() {
        stop_ = true;
        engine_.WakeFrameWaiters();
        if (thread_.joinable()) thread_.join();
    }
    std::uint64_t Taken() const { return taken_.load(); }
    FrameHeader LastHeader() const {
        std::lock_guard lock(copyMutex_);
        return header_;
    }
    std::vector<std::uint8_t> LastPayload() const {
        std::lock_guard lock(copyMutex_);
        return payload_;
    }

private:
    void Run() {
        std::uint64_t last = 0;
        while (!stop_) {
            if (taken_ >= takeLimit_) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            engine_.WaitForPublication(
                50ms, [&](const hostbroadcast::Publication& p) { return stop_ || p.FrameNumber() > last; },
                [&](hostbroadcast::Publication& p) {
                    if (p.FrameNumber() <= last) return;
                    {
                        std::lock_guard lock(copyMutex_);
                        header_ = p.Header();
                        payload_ = p.Payload();
                    }
                    last = p.FrameNumber();
                    ++taken_;
                    p.WantNextFrame();
                });
        }
    }

    hostbroadcast::HostBroadcastEngine& engine_;
    const std::uint64_t takeLimit_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> taken_{0};
    mutable std::mutex copyMutex_;
    FrameHeader header_;
    std::vector<std::uint8_t> payload_;
    std::thread thread_;
};

class EngineTest : public ::testing::Test {
protected:
    EngineTest() {
        backend->SetMonitors({platform::X11Monitor{.id = 3, .width = 96, .height = 64, .primary = true}});
        script->SetOpenResult(false);
        g_networkProfile.store(kNetworkProfileAutomatic);
    }

    ~EngineTest() override {
        engine.reset();
        platform::MainQueue::Instance().RunPending();
        g_networkProfile.store(kNetworkProfileAutomatic);
    }

    // Makes the engine; tests change `hooks` before.
    hostbroadcast::HostBroadcastEngine& MakeEngine() {
        hooks.steadyNowNs = [offset = clockOffsetNs] { return platform::SteadyNanoseconds() + offset->load(); };
        engine = std::make_unique<hostbroadcast::HostBroadcastEngine>(backend, hooks);
        return *engine;
    }

    // Both halves of a connection's registration.
    bool Admit(std::uint64_t id, bool viaRelay = false) {
        engine->RegisterConnection(id);
        return engine->FinishRegistration(id, viaRelay).has_value();
    }

    void MoveClockAhead(std::chrono::milliseconds by) {
        clockOffsetNs->fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(by).count());
    }

    // Pushes one solid frame on the newest live stream; false when no stream came up in time.
    bool PushFrame(std::uint32_t bgra) {
        return WaitUntil([&] {
            const auto live = backend->LiveStreams();
            if (live.empty()) return false;
            const auto config = backend->Streams()[live.back()].configuration;
            return backend->PushSample(live.back(), platform::MakeSolidSample(config.width, config.height, bgra));
        });
    }

    // Before everything else and gone after the engine: threads cache the logger. Read it only while the pipeline
    // is stopped, since reading starts the logger again.
    LogCapture log;
    ScopedHome home;
    ScopedEnv noWidth{"VORLYN_CAPTURE_WIDTH", std::nullopt};
    std::shared_ptr<platform::ScriptedScreenCaptureBackend> backend =
        std::make_shared<platform::ScriptedScreenCaptureBackend>();
    std::shared_ptr<VideoBackendScript> script = VideoBackendScript::Make();
    ScopedVideoBackendOverride noVideo{script->Factory()};
    std::shared_ptr<std::atomic<std::int64_t>> clockOffsetNs = std::make_shared<std::atomic<std::int64_t>>(0);
    hostbroadcast::HostBroadcastEngine::Hooks hooks;
    std::unique_ptr<hostbroadcast::HostBroadcastEngine> engine;
};

}  // namespace vorlyn::test
