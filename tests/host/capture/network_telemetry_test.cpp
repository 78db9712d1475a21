/*
 * Checks how a capture session accounts for sent and acknowledged frames: bytes in flight, the
 * smoothed round trip and what a reset clears. Tests move a fake clock by hand, call OnFrameSent
 * and OnClientAck, and read the totals back, so each expected time follows from the advances
 * before it. The clock and the bulk transfer hold are process-wide, so the fixture sets both
 * before every test.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/process/host_globals.h"
#include "host/capture/host_capture_session.h"

namespace vorlyn {
namespace {

constexpr std::int64_t kTelemetryMs = 1'000'000;

// The session reads time through a plain function pointer, so the fake clock is a global.
std::int64_t g_telemetryNowNs = 0;
std::int64_t TelemetryNow() { return g_telemetryNowNs; }

class NetworkTelemetryTest : public ::testing::Test {
protected:
    NetworkTelemetryTest() {
        // The clock is set and installed before the reset, so a time read during the reset is
        // already the fake one. A hold left over from another test would keep samples out of the
        // estimate.
        g_telemetryNowNs = 1'000'000 * kTelemetryMs;
        g_bulkTransferHoldUntilMs.store(0);
        session.steadyNowNs = &TelemetryNow;
        session.ResetNetworkTelemetry();
    }
    ~NetworkTelemetryTest() override { g_bulkTransferHoldUntilMs.store(0); }

    void Advance(std::int64_t ms) { g_telemetryNowNs += ms * kTelemetryMs; }

    // Sends frames first..last, `bytes` each, one millisecond apart.
    void SendFrames(std::uint64_t first, std::uint64_t last, std::uint32_t bytes) {
        for (std::uint64_t id = first; id <= last; ++id) {
            session.Telemetry().OnFrameSent(id, bytes, 100);
            // The clock ends one millisecond past the last send, so one frame followed by
            // Advance(20) gives a sample of 21 ms.
            Advance(1);
        }
    }

    HostCaptureSession session;
};

// The clock stands still, so only the ring size matters. Frames 1..64 sum to 2080 bytes; frame 65
// takes slot 0 again, giving 2080 - 1 + 1000 = 3079.
TEST_F(NetworkTelemetryTest, SixtyFifthFrameOverwritesTheOldestEntry) {
    for (std::uint64_t id = 1; id <= 64; ++id) {
        session.Telemetry().OnFrameSent(id, static_cast<std::uint32_t>(id), 10);
    }
    EXPECT_EQ(session.Telemetry().InFlightBytes(), 64u * 65u / 2u);
    session.Telemetry().OnFrameSent(65, 1000, 10);
    // Frame 1 (1 byte) left the sum when its entry was reused.
    EXPECT_EQ(session.Telemetry().InFlightBytes(), 64u * 65u / 2u - 1u + 1000u);
    EXPECT_EQ(session.Telemetry().SentFrames()[0].frameId, 65u);
    EXPECT_EQ(session.Telemetry().NextSentSlot(), 1u);
    EXPECT_EQ(session.Telemetry().LastSendUs(), 10u);
}

TEST_F(NetworkTelemetryTest, AckReleasesEveryFrameUpToItAndSamplesOnlyThatFrame) {
    SendFrames(1, 9, 100);   // frames 1..9 sent 1 ms apart
    Advance(30);
    session.Telemetry().OnFrameSent(10, 100, 100);  // frame 10 goes out 39 ms after frame 1
    SendFrames(11, 12, 100);
    Advance(43);  // frame 10 is acknowledged 45 ms after it was sent

    session.Telemetry().OnClientAck(10);
    EXPECT_EQ(session.Telemetry().InFlightBytes(), 200u) << "frames 11 and 12 stay in flight";
    EXPECT_EQ(session.Telemetry().AckedBytesTotal(), 1000u);
    EXPECT_FLOAT_EQ(session.Telemetry().SmoothedRttMs(), 30.0f) << "a first sample of 45 ms is capped at 30";
    EXPECT_EQ(session.Telemetry().HighestAckedFrame(), 10u);
    EXPECT_EQ(session.Telemetry().AckCount(), 1u);

    // A later sample moves the estimate an eighth of the way: frame 12 was sent 44 ms ago.
    Advance(2);
    // From the start of the test, frame 12 left at 40 ms and this ack comes at 86 ms. The 46 ms
    // sample is not cut to 30 like the first one, so the estimate becomes 30 + 16 / 8 = 32.
    session.Telemetry().OnClientAck(12);
    EXPECT_FLOAT_EQ(session.Telemetry().SmoothedRttMs(), 30.0f + (46.0f - 30.0f) / 8.0f);
    EXPECT_EQ(session.Telemetry().InFlightBytes(), 0u);
}

TEST_F(NetworkTelemetryTest, FramesAtOrBelowTheHighestAckAreNotRecorded) {
    SendFrames(1, 5, 100);
    session.Telemetry().OnClientAck(5);
    const auto before = session.Telemetry().SentFrames();
    // Frame 5 equals the highest ack and frame 3 lies below it; neither may change a ring entry or
    // add its 777 bytes.
    session.Telemetry().OnFrameSent(5, 777, 1);
    session.Telemetry().OnFrameSent(3, 777, 1);
    const auto after = session.Telemetry().SentFrames();
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].frameId, before[i].frameId);
        EXPECT_EQ(after[i].valid, before[i].valid);
    }
    EXPECT_EQ(session.Telemetry().InFlightBytes(), 0u);
    session.Telemetry().OnFrameSent(6, 50, 1);
    EXPECT_EQ(session.Telemetry().InFlightBytes(), 50u);
}

TEST_F(NetworkTelemetryTest, TwoSecondsWithoutAckClearsFlightAndHalvesTheEstimate) {
    SendFrames(1, 1, 100);
    Advance(20);
    session.Telemetry().OnClientAck(1);
    ASSERT_FLOAT_EQ(session.Telemetry().SmoothedRttMs(), 21.0f);
    SendFrames(2, 4, 100);
    Advance(2000);
    // The last ack came at 21 ms and this send at 2024 ms. The send itself drops the 300 bytes of
    // frames 2..4 and halves 21 to 10.5 before its own 40 bytes count.
    session.Telemetry().OnFrameSent(5, 40, 1);
    EXPECT_EQ(session.Telemetry().InFlightBytes(), 40u) << "only the frame sent after the silence is in flight";
    EXPECT_FLOAT_EQ(session.Telemetry().SmoothedRttMs(), 10.5f);
}

TEST_F(NetworkTelemetryTest, EstimateDecaysWithoutUsableSamples) {
    SendFrames(1, 1, 100);
    Advance(20);
    session.Telemetry().OnClientAck(1);
    ASSERT_FLOAT_EQ(session.Telemetry().SmoothedRttMs(), 21.0f);
    Advance(2001);
    session.Telemetry().OnClientAck(1);  // nothing left to sample
    EXPECT_FLOAT_EQ(session.Telemetry().SmoothedRttMs(), 21.0f * 0.75f);
    Advance(1000);
    session.Telemetry().OnClientAck(1);  // the previous ack refreshed the sample time
    EXPECT_FLOAT_EQ(session.Telemetry().SmoothedRttMs(), 21.0f * 0.75f);
}

TEST_F(NetworkTelemetryTest, BulkTransferKeepsSamplesOutOfTheEstimate) {
    // The hold is a deadline in milliseconds, hence the division. The ack comes 201 ms later,
    // inside the 2500, so the estimate stays at 0.
    g_bulkTransferHoldUntilMs.store(g_telemetryNowNs / kTelemetryMs + 2500);
    SendFrames(1, 1, 100);
    Advance(200);
    session.Telemetry().OnClientAck(1);
    EXPECT_FLOAT_EQ(session.Telemetry().SmoothedRttMs(), 0.0f);
    EXPECT_EQ(session.Telemetry().InFlightBytes(), 0u) << "in-flight accounting still runs";
}

TEST_F(NetworkTelemetryTest, ResetClearsTheRingAndAdvancesTheGeneration) {
    SendFrames(1, 3, 100);
    Advance(10);
    // Frame 3 stays in flight and 2 becomes the highest ack, so the reset has both to clear. If
    // that ack survived, frame 1 at the end would be refused.
    session.Telemetry().OnClientAck(2);
    session.Tiles().Encoder().budget.frameBudgetTier = 16'384;
    session.Tiles().Encoder().budget.smoothedQueueDelayMs = 70.0f;
    const std::uint64_t generation = session.Telemetry().Generation();
    session.ResetNetworkTelemetry();
    EXPECT_EQ(session.Tiles().Encoder().budget.frameBudgetTier, 131'072u) << "the tile budget starts over";
    EXPECT_FLOAT_EQ(session.Tiles().Encoder().budget.smoothedQueueDelayMs, 0.0f);
    EXPECT_EQ(session.Telemetry().Generation(), generation + 1);
    EXPECT_EQ(session.Telemetry().InFlightBytes(), 0u);
    EXPECT_FLOAT_EQ(session.Telemetry().SmoothedRttMs(), 0.0f);
    EXPECT_EQ(session.Telemetry().AckCount(), 0u);
    EXPECT_FALSE(session.Telemetry().HighestAckedFrame().has_value());
    // Frame ids start over after a reset.
    session.Telemetry().OnFrameSent(1, 10, 1);
    EXPECT_EQ(session.Telemetry().InFlightBytes(), 10u);
}

}  // namespace
}  // namespace vorlyn
