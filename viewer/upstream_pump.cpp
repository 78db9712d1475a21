// The session's upstream pump: decoder and renderer threads post small control messages, the pump
// thread turns each burst into at most one message of each kind and sends them from one place.

#include <chrono>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/byte_writer.h"
#include "host/session/stream/control_packets.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/video_feedback_header.h"
#include "viewer/viewer_session.h"

namespace vorlyn {

namespace {

// One round's worth of work, taken from the pending fields under pumpMutex.
struct PumpRound {
    std::optional<VideoFeedbackHeader> feedback;
    std::optional<VideoFeedbackHeader> progress;
    bool keyframe = false;
    bool zstd = false;
    std::optional<std::uint64_t> ack;
    std::optional<PlaneDigestWatermarkedHeader> digestHeader;
    std::vector<std::uint8_t> digest;
};

}  // namespace

bool ViewerSession::StartUpstreamPump() {
    // Starts and stops are serialised, so a start never meets a pump thread that is still ending.
    MutexLock control(pumpControlMutex_);
    {
        MutexLock lock(pumpMutex);
        if (pumpStarted) return true;
        pumpStarted = true;
        pumpStop = false;
    }
    try {
        pumpThread = std::thread(&ViewerSession::PumpLoop, this);
    } catch (const std::system_error&) {
        MutexLock lock(pumpMutex);
        pumpStarted = false;
        return false;
    }
    return true;
}

void ViewerSession::StopUpstreamPump() {
    MutexLock control(pumpControlMutex_);
    {
        MutexLock lock(pumpMutex);
        if (!pumpStarted) return;
        pumpStop = true;
        pumpStarted = false;
    }
    pumpWake.notify_all();
    if (pumpThread.joinable()) pumpThread.join();
}

void ViewerSession::PostFrameAck(std::uint64_t frameId) {
    {
        MutexLock lock(pumpMutex);
        if (ackPending && ackFrame >= frameId) return;
        ackFrame = frameId;
        ackPending = true;
    }
    pumpWake.notify_one();
}

void ViewerSession::PostKeyframeRequest() {
    {
        MutexLock lock(pumpMutex);
        keyframePending = true;
    }
    pumpWake.notify_one();
}

void ViewerSession::PostZstdCapable() {
    {
        MutexLock lock(pumpMutex);
        if (zstdPosted) return;
        zstdPosted = true;
        zstdPending = true;
    }
    pumpWake.notify_one();
}

void ViewerSession::PostVideoFeedback(std::uint32_t epoch, std::uint32_t decodedSequence, std::uint8_t keyframeNeeded,
                                      std::uint8_t flags) {
    {
        MutexLock lock(pumpMutex);
        feedbackPending = true;
        feedbackEpoch = epoch;
        if (decodedSequence > feedbackDecoded) feedbackDecoded = decodedSequence;
        if (keyframeNeeded != 0) feedbackKeyframe = 1;
        if (flags != 0) feedbackFlags = flags;
    }
    pumpWake.notify_one();
}

void ViewerSession::PostDecodeProgress(std::uint32_t epoch, std::uint32_t decodedSequence) {
    {
        MutexLock lock(pumpMutex);
        progressPending = true;
        progressEpoch = epoch;
        progressDecoded = decodedSequence;
    }
    pumpWake.notify_one();
}

void ViewerSession::PostPlaneDigest(const PlaneDigestWatermarkedHeader& header, std::vector<std::uint8_t> digest) {
    {
        MutexLock lock(pumpMutex);
        pendingDigestHeader = header;
        pendingDigest = std::move(digest);
        digestPending = true;
    }
    pumpWake.notify_one();
}

void ViewerSession::PumpLoop() {
    for (;;) {
        PumpRound round;
        {
            MutexLock lock(pumpMutex);
            const auto progressDue = [this]() VORLYN_REQUIRES(pumpMutex) {
                return progressPending && std::chrono::steady_clock::now() >= progressNotBefore;
            };
            while (!(pumpStop || ackPending || keyframePending || zstdPending || feedbackPending || digestPending ||
                     progressDue())) {
                if (progressPending) {
                    pumpWake.wait_until(lock.native(), progressNotBefore);
                } else {
                    pumpWake.wait(lock.native());
                }
            }
            // What is still pending stays in the session; a later start sends it.
            if (pumpStop) return;
            if (progressDue()) {
                round.progress = VideoFeedbackHeader{.epoch = progressEpoch, .lastDecodedSeq = progressDecoded};
                progressPending = false;
                progressNotBefore = std::chrono::steady_clock::now() + kDecodeProgressInterval;
            }
            if (feedbackPending) {
                round.feedback = VideoFeedbackHeader{.epoch = feedbackEpoch,
                                                     .lastDecodedSeq = feedbackDecoded,
                                                     .keyframeRequest = feedbackKeyframe,
                                                     .flags = feedbackFlags};
                feedbackKeyframe = 0;
                feedbackFlags = 0;
                feedbackPending = false;
            }
            round.keyframe = std::exchange(keyframePending, false);
            round.zstd = std::exchange(zstdPending, false);
            if (std::exchange(ackPending, false)) round.ack = ackFrame;
            if (std::exchange(digestPending, false)) {
                round.digestHeader = pendingDigestHeader;
                round.digest = std::move(pendingDigest);
                pendingDigest.clear();
            }
        }
        // Sent in a fixed order, each under the send rule; refused or failed sends are not retried.
        for (const std::optional<VideoFeedbackHeader>& feedback : {round.progress, round.feedback}) {
            if (!feedback) continue;
            const VideoFeedbackBytes bytes = EncodeVideoFeedbackHeader(*feedback);
            SendBytes(bytes.data(), bytes.size());
        }
        // A digest that does not match its header, or that the host would take for a malformed record,
        // is dropped.
        if (round.digestHeader && round.digest.size() == round.digestHeader->rowCount &&
            round.digest.size() <= stream::kMaxPlaneDigestRows) {
            std::vector<std::uint8_t> record(stream::kPlaneDigestHeaderBytes + round.digest.size());
            const PlaneDigestHeaderBytes header = SerializePlaneDigestHeader(*round.digestHeader);
            SpanWriter writer(record);
            writer.Bytes(header);
            writer.Bytes(round.digest);
            SendBytes(record.data(), record.size());
        }
        if (round.keyframe) SendPacket(stream::NoReferenceFrame());
        if (round.zstd) SendPacket(stream::CompressedStreamSupport());
        if (round.ack && !(ackSent_ && lastAckSent_ == *round.ack)) {
            SendPacket(stream::TileFrameAck(*round.ack));
            ackSent_ = true;
            lastAckSent_ = *round.ack;
        }
    }
}

}  // namespace vorlyn
