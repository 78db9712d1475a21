// Round-trip and in-flight accounting of the tile frames sent to the feedback-owning viewer.

#include <algorithm>

#include "host/capture/profile/adaptive_quality_controller.h"
#include "host/capture/host_capture_session.h"
#include "host/capture/host_globals.h"

namespace vorlyn {
namespace {

constexpr std::uint64_t kResetFrameBudgetTier = 131'072;
constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kAckSilenceNs = 2'000 * kNsPerMs;       // in-flight accounting is dropped after this
constexpr std::int64_t kRttSampleStaleNs = 2'001 * kNsPerMs;   // estimate decays after this without a sample
constexpr float kFirstSampleCapMs = 30.0f;

void ReleaseBytes(std::uint32_t& total, std::uint32_t bytes) { total -= std::min(total, bytes); }

// Half or three quarters of an estimate; an estimate below 1 ms is no estimate.
float Decayed(float estimate, float factor) {
    const float next = estimate * factor;
    return next < 1.0f ? 0.0f : next;
}

}  // namespace

void HostCaptureSession::ResetNetworkTelemetry() {
    std::lock_guard ready(readyFramesMutex);
    {
        std::lock_guard telemetry(telemetryMutex);
        sentFrames.fill(SentFrameRecord{});
        sentFramesNext = 0;
        bytesInFlight = 0;
        highestAckedFrame = 0;
        hasAck = false;
        inFlightBytes.store(0);
    }
    smoothedRttMs.store(0.0f);
    lastSendUs.store(0);
    ackCount.store(0);
    telemetryGeneration.fetch_add(1, std::memory_order_release);
    // The tile budget starts over from a middle tier with no queueing delay measured.
    tilePlane.budget.smoothedQueueDelayMs = 0.0f;
    tilePlane.budget.frameBudgetTier = kResetFrameBudgetTier;
    tilePlane.budget.tierChangedAt = 0;
    analysis::AdaptiveQualityController::Instance().Reset();
}

void HostCaptureSession::OnFrameSent(std::uint64_t frameId, std::uint32_t bytes, std::uint32_t sendUs) {
    lastSendUs.store(sendUs);
    std::lock_guard lock(telemetryMutex);
    const std::int64_t now = NowNs();
    if (lastAckAt == 0) {
        lastAckAt = now;
    } else if (now - lastAckAt >= kAckSilenceNs) {
        for (SentFrameRecord& record : sentFrames) {
            record.valid = false;
        }
        bytesInFlight = 0;
        inFlightBytes.store(0);
        const float rtt = smoothedRttMs.load();
        if (rtt > 0.0f) {
            smoothedRttMs.store(Decayed(rtt, 0.5f));
        }
        lastAckAt = now;
    }
    if (hasAck && frameId <= highestAckedFrame) {
        inFlightBytes.store(bytesInFlight);
        return;
    }
    SentFrameRecord& slot = sentFrames[sentFramesNext];
    if (slot.valid) {
        ReleaseBytes(bytesInFlight, slot.bytes);
    }
    slot = SentFrameRecord{frameId, bytes, now, true};
    sentFramesNext = (sentFramesNext + 1) % kSentFrameRingSize;
    bytesInFlight += bytes;
    inFlightBytes.store(bytesInFlight);
}

void HostCaptureSession::OnClientAck(std::uint64_t frameId) {
    ackCount.fetch_add(1);
    {
        std::lock_guard lock(telemetryMutex);
        lastAckAt = NowNs();
    }
    std::lock_guard lock(telemetryMutex);
    const std::int64_t now = NowNs();
    const std::uint32_t before = bytesInFlight;
    if (!hasAck || frameId > highestAckedFrame) {
        highestAckedFrame = frameId;
        hasAck = true;
    }
    std::optional<float> sampleMs;
    for (SentFrameRecord& record : sentFrames) {
        if (!record.valid || record.frameId > frameId) {
            continue;
        }
        ReleaseBytes(bytesInFlight, record.bytes);
        record.valid = false;
        if (record.frameId == frameId) {
            sampleMs = static_cast<float>(now - record.sentAt) / static_cast<float>(kNsPerMs);
        }
    }
    if (before > bytesInFlight) {
        ackedBytesTotal.fetch_add(before - bytesInFlight);
    }
    inFlightBytes.store(bytesInFlight);

    if (!sampleMs || *sampleMs < 0.0f) {
        if (lastRttUpdateAt != 0 && now - lastRttUpdateAt >= kRttSampleStaleNs) {
            const float rtt = smoothedRttMs.load();
            if (rtt > 0.0f) {
                smoothedRttMs.store(Decayed(rtt, 0.75f));
            }
        }
        lastRttUpdateAt = now;
        return;
    }
    lastRttUpdateAt = now;
    // A bulk transfer queues behind the picture and would inflate the estimate.
    if (now / kNsPerMs < g_bulkTransferHoldUntilMs.load()) {
        return;
    }
    const float estimate = smoothedRttMs.load();
    if (estimate <= 0.0f) {
        smoothedRttMs.store(std::min(*sampleMs, kFirstSampleCapMs));
    } else {
        smoothedRttMs.store(estimate + (*sampleMs - estimate) / 8.0f);
    }
}

}  // namespace vorlyn
