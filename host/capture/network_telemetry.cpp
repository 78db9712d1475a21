// Round-trip and in-flight accounting of the tile frames sent to the feedback-owning viewer.

#include "host/capture/network_telemetry.h"

#include <algorithm>
#include <utility>

#include "foundation/process/host_globals.h"

namespace vorlyn {
namespace {

constexpr std::int64_t kTelemetryNsPerMs = 1'000'000;
constexpr std::int64_t kAckSilenceNs = 2'000 * kTelemetryNsPerMs;       // in-flight accounting is dropped after this
constexpr std::int64_t kRttSampleStaleNs = 2'001 * kTelemetryNsPerMs;   // estimate decays after this without a sample
constexpr float kFirstSampleCapMs = 30.0f;

// Subtracts at most what is left, so the unsigned total stops at 0 instead of wrapping.
void ReleaseBytes(std::uint32_t& total, std::uint32_t bytes) { total -= std::min(total, bytes); }

// Half or three quarters of an estimate; an estimate below 1 ms is no estimate.
float Decayed(float estimate, float factor) {
    // Halving 1.5 gives 0.75, which becomes 0; the next round-trip sample then counts as a first
    // one.
    const float next = estimate * factor;
    return next < 1.0f ? 0.0f : next;
}

}  // namespace

NetworkTelemetry::NetworkTelemetry(std::function<std::int64_t()> nowNs) : nowNs_(std::move(nowNs)) {}

void NetworkTelemetry::Reset() {
    {
        MutexLock telemetry(telemetryMutex_);
        sentFrames_.fill(SentFrameRecord{});
        sentFramesNext_ = 0;
        bytesInFlight_ = 0;
        highestAckedFrame_ = 0;
        hasAck_ = false;
        inFlightBytes_.store(0);
    }
    smoothedRttMs_.store(0.0f);
    lastSendUs_.store(0);
    ackCount_.store(0);
    // Raised last with release order, so a reader that acquires the new value also sees the resets
    // above.
    generation_.fetch_add(1, std::memory_order_release);
}

void NetworkTelemetry::OnFrameSent(std::uint64_t frameId, std::uint32_t bytes, std::uint32_t sendUs) {
    lastSendUs_.store(sendUs);
    MutexLock lock(telemetryMutex_);
    const std::int64_t now = nowNs_();
    // The first send starts the silence clock; measured from 0, it would look like a long silence.
    if (lastAckAt_ == 0) {
        lastAckAt_ = now;
    } else if (now - lastAckAt_ >= kAckSilenceNs) {
        for (SentFrameRecord& record : sentFrames_) {
            record.valid = false;
        }
        bytesInFlight_ = 0;
        inFlightBytes_.store(0);
        const float rtt = smoothedRttMs_.load();
        if (rtt > 0.0f) {
            smoothedRttMs_.store(Decayed(rtt, 0.5f));
        }
        // Restarting the clock limits the halving to once per two seconds of silence: 40 ms drops
        // to 20, and to 10 only after two more.
        lastAckAt_ = now;
    }
    // The acknowledgement can arrive before the send is recorded. Adding the frame now would count
    // bytes as in flight that the viewer already has.
    if (hasAck_ && frameId <= highestAckedFrame_) {
        inFlightBytes_.store(bytesInFlight_);
        return;
    }
    SentFrameRecord& slot = sentFrames_[sentFramesNext_];
    // The ring has wrapped onto a frame never acknowledged. Its bytes leave the total first, so
    // bytesInFlight_ keeps matching the valid records.
    if (slot.valid) {
        ReleaseBytes(bytesInFlight_, slot.bytes);
    }
    slot = SentFrameRecord{frameId, bytes, now, true};
    sentFramesNext_ = (sentFramesNext_ + 1) % kSentFrameRingSize;
    bytesInFlight_ += bytes;
    inFlightBytes_.store(bytesInFlight_);
}

void NetworkTelemetry::OnClientAck(std::uint64_t frameId) {
    ackCount_.fetch_add(1);
    {
        MutexLock lock(telemetryMutex_);
        lastAckAt_ = nowNs_();
    }
    MutexLock lock(telemetryMutex_);
    const std::int64_t now = nowNs_();
    const std::uint32_t before = bytesInFlight_;
    if (!hasAck_ || frameId > highestAckedFrame_) {
        highestAckedFrame_ = frameId;
        hasAck_ = true;
    }
    std::optional<float> sampleMs;
    // An acknowledgement covers all earlier frames too. With frames 5, 6 and 7 of 1000 bytes each
    // in flight, acknowledging 6 releases 2000 bytes, but only frame 6 itself gives a round-trip
    // sample. A repeated acknowledgement finds no valid record and releases nothing.
    for (SentFrameRecord& record : sentFrames_) {
        if (!record.valid || record.frameId > frameId) {
            continue;
        }
        ReleaseBytes(bytesInFlight_, record.bytes);
        record.valid = false;
        if (record.frameId == frameId) {
            sampleMs = static_cast<float>(now - record.sentAt) / static_cast<float>(kTelemetryNsPerMs);
        }
    }
    if (before > bytesInFlight_) {
        ackedBytesTotal_.fetch_add(before - bytesInFlight_);
    }
    inFlightBytes_.store(bytesInFlight_);

    if (!sampleMs || *sampleMs < 0.0f) {
        if (lastRttUpdateAt_ != 0 && now - lastRttUpdateAt_ >= kRttSampleStaleNs) {
            const float rtt = smoothedRttMs_.load();
            if (rtt > 0.0f) {
                smoothedRttMs_.store(Decayed(rtt, 0.75f));
            }
        }
        lastRttUpdateAt_ = now;
        return;
    }
    lastRttUpdateAt_ = now;
    // A bulk transfer queues behind the picture and would inflate the estimate.
    if (now / kTelemetryNsPerMs < g_bulkTransferHoldUntilMs.load()) {
        return;
    }
    const float estimate = smoothedRttMs_.load();
    // A first sample of 80 ms is stored as 30. Later ones move the estimate by an eighth of the
    // difference: 70 ms after 30 gives 35.
    if (estimate <= 0.0f) {
        smoothedRttMs_.store(std::min(*sampleMs, kFirstSampleCapMs));
    } else {
        smoothedRttMs_.store(estimate + (*sampleMs - estimate) / 8.0f);
    }
}

std::array<NetworkTelemetry::SentFrameRecord, NetworkTelemetry::kSentFrameRingSize> NetworkTelemetry::SentFrames()
    const {
    // Returns a copy made under the mutex, so the caller can read the records without holding it.
    MutexLock lock(telemetryMutex_);
    return sentFrames_;
}

std::uint64_t NetworkTelemetry::NextSentSlot() const {
    MutexLock lock(telemetryMutex_);
    return sentFramesNext_;
}

std::optional<std::uint64_t> NetworkTelemetry::HighestAckedFrame() const {
    MutexLock lock(telemetryMutex_);
    // An empty result means no acknowledgement since the last Reset, which keeps it distinct from
    // an acknowledged frame 0.
    return hasAck_ ? std::optional<std::uint64_t>{highestAckedFrame_} : std::nullopt;
}

}  // namespace vorlyn
