/*
 * Fakes a video encoder backend that a test steers and observes through one shared script object.
 * Setters store flags in the script, the backends made by its factory consult them during their
 * calls, and the requests they receive are recorded for the test to query or wait for. The
 * script's mutex guards this shared state, and one condition variable wakes both blocked backend
 * calls and waiting tests. Encoded units queue inside the backend that made them, so Encode has to
 * run before Pop has anything to return.
 */
#include "host/capture/video/testing/video_backend_script.h"

#include <stdexcept>
#include <utility>

namespace vorlyn {

namespace {

std::vector<std::uint8_t> FakeAccessUnit(bool keyframe) {
    static constexpr std::uint8_t kParameterSets[] = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1F, 0, 0, 0, 1, 0x68, 0xCE, 0x3C};
    static constexpr std::uint8_t kIdrSlice[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};
    static constexpr std::uint8_t kDeltaSlice[] = {0, 0, 0, 1, 0x41, 0x9A, 0x21, 0x6C};
    std::vector<std::uint8_t> data;
    if (keyframe) {
        // Parameter sets go first because a decoder needs them before it can use the slice.
        data.assign(std::begin(kParameterSets), std::end(kParameterSets));
        data.insert(data.end(), std::begin(kIdrSlice), std::end(kIdrSlice));
    } else {
        data.assign(std::begin(kDeltaSlice), std::end(kDeltaSlice));
    }
    return data;
}

}  // namespace

class VideoBackendScript::Backend final : public MacVideoBackend {
public:
    explicit Backend(std::shared_ptr<VideoBackendScript> script) : script_(std::move(script)) {
        std::lock_guard lock(script_->mutex_);
        ++script_->alive_;
    }

    // The lock is released at the end of the body, before script_ is destroyed, so the mutex
    // outlives its unlock even when this backend holds the last reference.
    ~Backend() override {
        std::lock_guard lock(script_->mutex_);
        --script_->alive_;
        script_->changed_.notify_all();
    }

    bool Open(const MacVideoOpen&, int& verifiedMaxFrameDelay) override {
        std::unique_lock lock(script_->mutex_);
        // The results are read after the hang, so a SetOpenResult made while Open is blocked still
        // decides the answer.
        script_->BlockWhileHanging(lock, &VideoBackendScript::hangOpen_);
        verifiedMaxFrameDelay = script_->verifiedMaxFrameDelay_;
        return script_->opens_;
    }

    void Configure(std::uint32_t fps, std::uint32_t bitrateBps) override {
        std::lock_guard lock(script_->mutex_);
        script_->configured_.push_back({fps, bitrateBps});
    }

    void Encode(const MacVideoInput& input) override {
        std::unique_lock lock(script_->mutex_);
        script_->BlockWhileHanging(lock, &VideoBackendScript::hangEncodes_);
        // Thrown before the frame is recorded and before first_ is cleared: a failed call does not
        // count for WaitForEncoded, and the opening keyframe is still owed.
        if (script_->throwOnEncode_) throw std::runtime_error("scripted encoder failure");
        script_->encoded_.push_back({input.pts, input.generation, input.forceKeyframe});
        script_->changed_.notify_all();
        bool keyframe = first_;
        if (input.forceKeyframe) {
            // An ignored request uses up one count even on a backend's first frame, which is a
            // keyframe regardless.
            if (script_->ignoreForced_ > 0) {
                --script_->ignoreForced_;
            } else {
                keyframe = true;
            }
        }
        first_ = false;
        for (int i = 0; i < script_->outputsPerEncode_; ++i) {
            // With three outputs per encode, a keyframe call yields one keyframe and then two
            // delta units, all with the same pts and generation.
            const bool key = keyframe && i == 0;
            outputs_.push_back({FakeAccessUnit(key), key, input.pts, input.generation, 0});
        }
    }

    bool Pop(MacVideoOutput& output) override {
        // outputs_ is read without the script's mutex, so Pop and Encode on one backend must not
        // overlap.
        if (outputs_.empty()) return false;
        output = std::move(outputs_.front());
        outputs_.erase(outputs_.begin());
        return true;
    }

    bool Dropped() override {
        std::lock_guard lock(script_->mutex_);
        // Reading clears the flag, so the drop is reported once, to whichever backend of this
        // script asks first.
        return std::exchange(script_->dropOnce_, false);
    }

    bool Failed(std::int64_t, bool) override {
        std::lock_guard lock(script_->mutex_);
        return script_->failed_;
    }

    void Flush() override {
        std::lock_guard lock(script_->mutex_);
        ++script_->flushes_;
        script_->changed_.notify_all();
    }

private:
    std::shared_ptr<VideoBackendScript> script_;
    std::vector<MacVideoOutput> outputs_;
    bool first_ = true;
};

std::shared_ptr<VideoBackendScript> VideoBackendScript::Make() {
    // make_shared cannot reach the private constructor. Factory relies on this shared ownership,
    // as shared_from_this needs an existing owner.
    return std::shared_ptr<VideoBackendScript>(new VideoBackendScript);
}

MacVideoBackendFactory VideoBackendScript::Factory() {
    return [script = shared_from_this()]() -> std::unique_ptr<MacVideoBackend> {
        return std::make_unique<Backend>(script);
    };
}

// The caller must hold `lock`; the wait gives it up while blocked, which lets the test call the
// setters. The flag is passed as a member pointer so that it is read afresh at each wake-up:
// clearing it ends the hang just as Release() does.
void VideoBackendScript::BlockWhileHanging(std::unique_lock<std::mutex>& lock, bool VideoBackendScript::*hang) {
    if (!(this->*hang) || released_) return;
    ++hung_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ || !(this->*hang); });
    --hung_;
}

void VideoBackendScript::SetOpenResult(bool opens, int verifiedMaxFrameDelay) {
    std::lock_guard lock(mutex_);
    opens_ = opens;
    verifiedMaxFrameDelay_ = verifiedMaxFrameDelay;
}

void VideoBackendScript::HangOpen(bool hang) {
    std::lock_guard lock(mutex_);
    hangOpen_ = hang;
    changed_.notify_all();
}

void VideoBackendScript::HangEncodes(bool hang) {
    std::lock_guard lock(mutex_);
    hangEncodes_ = hang;
    changed_.notify_all();
}

void VideoBackendScript::Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

void VideoBackendScript::SetFailed(bool failed) {
    std::lock_guard lock(mutex_);
    failed_ = failed;
}

void VideoBackendScript::ThrowOnEncode(bool throws) {
    std::lock_guard lock(mutex_);
    throwOnEncode_ = throws;
}

void VideoBackendScript::DropOnce() {
    std::lock_guard lock(mutex_);
    dropOnce_ = true;
}

void VideoBackendScript::IgnoreForcedKeyframes(int count) {
    std::lock_guard lock(mutex_);
    ignoreForced_ = count;
}

void VideoBackendScript::SetOutputsPerEncode(int count) {
    std::lock_guard lock(mutex_);
    outputsPerEncode_ = count;
}

std::vector<VideoBackendScript::Encoded> VideoBackendScript::EncodedFrames() const {
    std::lock_guard lock(mutex_);
    return encoded_;
}

std::vector<VideoBackendScript::Configured> VideoBackendScript::Configurations() const {
    std::lock_guard lock(mutex_);
    return configured_;
}

int VideoBackendScript::Flushes() const {
    std::lock_guard lock(mutex_);
    return flushes_;
}

int VideoBackendScript::BackendsAlive() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

// Returns false on timeout. hung_ falls again once the call resumes, so wait before ending the
// hang.
bool VideoBackendScript::WaitUntilHung(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return hung_ > 0; });
}

bool VideoBackendScript::WaitUntilNoBackendAlive(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return alive_ == 0; });
}

// The count covers all backends of the script since it was made, as encoded_ is not cleared
// between them.
bool VideoBackendScript::WaitForEncoded(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return encoded_.size() >= count; });
}

}  // namespace vorlyn
