#pragma once

// A registry of its own per test, on a clock the test moves, with members whose records are
// recorded as their send queues hand them over, and this machine's camera and sharer counted.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "calls/registry/call_connection_hooks.h"
#include "calls/registry/call_registry.h"
#include "calls/registry/meeting_bridge.h"
#include "calls/registry/local_media_sources.h"
#include "calls/state/call_state.h"
#include "foundation/byte_reader.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::hostcall::regtest {

using Bytes = std::vector<std::uint8_t>;

// The records one member's connection was given, in order.
class Recorder {
public:
    MemberSend Send() {
        return [this](const std::uint8_t* bytes, std::size_t length) {
            std::lock_guard lock(mutex_);
            records_.emplace_back(bytes, bytes + length);
            changed_.notify_all();
            return true;
        };
    }

    // Waits (at most 5 s) until `done` holds for the records so far.
    bool WaitFor(const std::function<bool(const std::vector<Bytes>&)>& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return done(records_); });
    }

    std::vector<Bytes> Records() {
        std::lock_guard lock(mutex_);
        return records_;
    }

    std::vector<Bytes> WithTag(std::uint32_t tag) {
        std::vector<Bytes> found;
        for (Bytes& record : Records()) {
            if (record.size() >= 4 && LoadLittleEndian<std::uint32_t>(record.data()) == tag) found.push_back(record);
        }
        return found;
    }

    // The roster this member was handed last; Drain first for everything queued so far.
    Bytes LastRoster() {
        const std::vector<Bytes> rosters = WithTag(stream::kTagCallRoster);
        return rosters.empty() ? Bytes{} : rosters.back();
    }

    // Waits until the queue has handed everything over: a record sent after the others arrives.
    void Drain(CallRegistry& registry, std::uint16_t id) {
        static constexpr std::uint8_t kMarker[] = {'M', 'R', 'K', '!'};
        const std::size_t before = Records().size();
        ASSERT_TRUE(registry.SendControlTo(id, kMarker, sizeof(kMarker)));
        ASSERT_TRUE(WaitFor([&](const std::vector<Bytes>& records) {
            return records.size() > before && records.back() == Bytes(std::begin(kMarker), std::end(kMarker));
        }));
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Bytes> records_;
};

inline std::atomic<std::uint64_t> g_nowMs{100000};
inline std::uint64_t TestClock() { return g_nowMs.load(); }

// What the registry asked of this machine's camera, sharer and call connections.
struct LocalCalls {
    std::atomic<int> cameraKeyframes{0};
    std::atomic<int> shareKeyframes{0};
    std::atomic<std::uint32_t> cameraKbps{0};
    std::vector<std::uint64_t> ended;
    std::vector<std::uint64_t> revoked;
};
inline LocalCalls g_local;

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_nowMs = 100000;
        g_local.cameraKeyframes = 0;
        g_local.shareKeyframes = 0;
        g_local.cameraKbps = 0;
        g_local.ended.clear();
        g_local.revoked.clear();
        HostCallState().Clear();
        InstallLocalMediaSources({.requestCameraKeyframe = [] { ++g_local.cameraKeyframes; },
                                  .setCameraBitrate = [](std::uint32_t kbps) { g_local.cameraKbps = kbps; },
                                  .requestShareKeyframe = [] { ++g_local.shareKeyframes; }});
        InstallCallConnectionHooks({.revokeCallRemotes = [](std::uint64_t token) { g_local.revoked.push_back(token); },
                                    .endCallRemotes = [](std::uint64_t token) { g_local.ended.push_back(token); }});
    }
    void TearDown() override {
        InstallLocalMediaSources({});
        InstallCallConnectionHooks({});
        meetingbridge::Install({});
        HostCallState().Clear();
    }

    // A member of the conversation group (or, with `conversation` false, of the remote-session
    // group) recorded by `recorder`.
    std::uint16_t JoinRecorded(Recorder& recorder, const char* name, bool conversation = true,
                               const CallRegistry::Moderation* moderation = nullptr) {
        return registry_.Join(name, recorder.Send(), conversation, moderation);
    }

    // An answered direct call, configured by the default bridge.
    std::uint64_t AnsweredCall() {
        const std::uint64_t token = registry_.ReserveDirectCall();
        EXPECT_NE(token, 0u);
        EXPECT_TRUE(registry_.BeginDirectCall(token, true));
        return token;
    }

    // Recorders first: the registry stops every member's queue before they go.
    Recorder a_, b_, c_, d_;
    CallRegistry registry_{TestClock};
};

}  // namespace vorlyn::hostcall::regtest
