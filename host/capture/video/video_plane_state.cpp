/*
 * Keeps the encoded-serial high-water mark, the keyframe request tokens and the unit counters. A
 * grant raises the token and sets the pending flag under one mutex, and a completion clears the
 * flag only with the newest token, so the token must be read before the picture is submitted.
 */
#include "host/capture/video/video_plane_state.h"

namespace vorlyn {

void VideoPlaneState::NoteEncodedSerial(std::uint64_t serial) {
    std::uint64_t seen = encodedSerial.load();
    // A failed exchange reloads seen, so the loop ends once this or a higher serial is stored:
    // with 7 stored, a late 5 changes nothing.
    while (seen < serial && !encodedSerial.compare_exchange_weak(seen, serial)) {
    }
}

bool VideoPlaneState::GrantKeyframe(bool coalesce) {
    MutexLock lock(keyframeMutex_);
    if (coalesce && keyframePending.load()) {
        return false;
    }
    ++keyframeToken_;
    keyframePending.store(true);
    return true;
}

void VideoPlaneState::CompleteKeyframe(std::uint64_t token) {
    MutexLock lock(keyframeMutex_);
    // If request 4 arrives while the keyframe for 3 is being encoded, completing 3 no longer
    // matches and 4 stays pending.
    if (token != 0 && token == keyframeToken_) {
        keyframePending.store(false);
    }
}

std::uint64_t VideoPlaneState::PendingKeyframeToken() const {
    MutexLock lock(keyframeMutex_);
    return keyframePending.load() ? keyframeToken_ : 0;
}

std::uint64_t VideoPlaneState::KeyframeToken() const {
    MutexLock lock(keyframeMutex_);
    return keyframeToken_;
}

void VideoPlaneState::CountUnit(std::size_t bytes, bool keyframe) {
    units_.fetch_add(1, std::memory_order_relaxed);
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
    if (keyframe) {
        keyframes_.fetch_add(1, std::memory_order_relaxed);
    }
}

VideoPlaneState::UnitCounters VideoPlaneState::Counters() const {
    return {units_.load(std::memory_order_relaxed), bytes_.load(std::memory_order_relaxed),
            encodeUs_.load(std::memory_order_relaxed), keyframes_.load(std::memory_order_relaxed)};
}

VideoPlaneState::UnitCounters VideoPlaneState::TakeCounters() {
    return {units_.exchange(0, std::memory_order_relaxed), bytes_.exchange(0, std::memory_order_relaxed),
            encodeUs_.exchange(0, std::memory_order_relaxed), keyframes_.exchange(0, std::memory_order_relaxed)};
}

}  // namespace vorlyn
