/*
 * Prepares a loop of camera records and, if asked, a loop of tone records, then sends them from a
 * thread of its own at their two rates. Start does all the coding before the thread exists, so the
 * record lists need no lock: from then on only Run touches them. The mutex guards just the stop
 * flag, which the destructor sets before it wakes and joins the thread. Run also ends by itself
 * once the session refuses a record.
 */
#include "tools/lan_peer/synthetic_media.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>

#include "calls/audio/audio_engine.h"
#include "calls/wire/media_records.h"
#include "foundation/byte_writer.h"
#include "host/capture/codec/vp8_video_encoder.h"
#include "host/session/stream/stream_tags.h"
#include "tools/lan_peer/pattern_picture.h"
#include "tools/lan_peer/peer_process.h"
#include "viewer/viewer_session.h"

namespace vorlyn::lanpeer {

namespace {

using Clock = std::chrono::steady_clock;

// Pictures coded once and sent in a loop; the counter in the picture runs 0 to kPictures - 1.
constexpr std::uint16_t kPictures = 32;
constexpr std::uint32_t kCameraKbps = 300;
// One second of tone: a whole number of periods for every whole frequency, so the loop has no seam.
constexpr int kSampleRate = 48000;
constexpr int kFrameMs = 20;
// 48000 * 20 / 1000 = 960 samples per packet, and 1000 / 20 = 50 packets make up the one-second
// loop.
constexpr int kSamplesPerFrame = kSampleRate * kFrameMs / 1000;
constexpr int kToneFrames = 1000 / kFrameMs;
constexpr double kToneBaseHz = 440;
constexpr double kToneStepHz = 100;
// Member 195 still gets its own 19940 Hz; from member 196 on (20040 Hz) the tone is held at this
// limit, which stays below half the sample rate.
constexpr double kToneMaxHz = 20000;
constexpr double kToneAmplitude = 8000;
// Where the frame counter or sequence and the capture time sit in both record headers.
constexpr std::size_t kCounterOffset = 4;
constexpr std::size_t kCaptureTimeOffset = 8;

std::uint64_t SteadyMicroseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

// A sender that fell behind (a slow link) goes on from now instead of sending what it missed in a burst.
Clock::time_point NextTurn(Clock::time_point due, Clock::duration period, Clock::time_point now) {
    // With a period of 100 ms and a turn due at 1000, a call at 1030 gives 1100, so small delays
    // do not add up. A call at 1250 gives 1350, because 1100 has already passed.
    return due + period < now ? now + period : due + period;
}

// Overwrites the two header fields in place and leaves the coded payload as it is, which is what
// lets one record be sent again and again. The time is taken here, so it is the moment of sending
// and not of coding.
void Stamp(std::vector<std::uint8_t>& record, std::uint32_t counter) {
    StoreLittleEndian(record.data() + kCounterOffset, counter);
    StoreLittleEndian(record.data() + kCaptureTimeOffset, SteadyMicroseconds());
}

bool CodeCamera(std::uint16_t member, std::size_t padBytes, std::vector<std::vector<std::uint8_t>>& records) {
    codec::Vp8VideoEncoder encoder;
    if (!encoder.Initialize({.width = kPatternWidth, .height = kPatternHeight, .bitrateKbps = kCameraKbps,
                             .fps = kMaxSyntheticFramesPerSecond, .threads = 1})) {
        return false;
    }
    for (std::uint16_t frame = 0; frame < kPictures; ++frame) {
        const std::vector<std::uint8_t> picture = DrawPattern({member, frame});
        const auto coded = encoder.EncodeRgba(picture.data(), kPatternWidth * 4, true);
        // A picture that is not a keyframe fails the whole start, since a receiver could not read
        // it without the pictures before it.
        if (!coded || coded->size == 0 || !coded->keyframe) return false;
        std::vector<std::uint8_t> payload(coded->data, coded->data + coded->size);
        // resize fills the added bytes with zeros; with padBytes 0 the payload keeps its size.
        payload.resize(payload.size() + padBytes);
        auto record = EncodeCameraRecord({.tag = stream::kTagCameraFrame, .width = kPatternWidth,
                                          .height = kPatternHeight}, payload);
        if (!record) return false;
        records.push_back(std::move(*record));
    }
    return true;
}

bool CodeTone(std::uint16_t member, std::vector<std::vector<std::uint8_t>>& records) {
    audio::AudioEngine engine;
    if (!engine.Initialize({.sampleRate = kSampleRate, .channels = 1, .bitrate = 32000, .frameMs = kFrameMs,
                            .loopback = false, .voice = true})) {
        return false;
    }
    const double hz = std::min(kToneBaseHz + kToneStepHz * member, kToneMaxHz);
    audio::AudioFrame frame{.sampleRate = kSampleRate, .channels = 1, .frames = kSamplesPerFrame};
    frame.pcm.resize(kSamplesPerFrame);
    for (int index = 0; index < kToneFrames; ++index) {
        for (int sample = 0; sample < kSamplesPerFrame; ++sample) {
            // Time runs on across packets, so the wave has no jump where one ends: packet 2 begins
            // at sample 1920, which is 0.04 s.
            const double t = static_cast<double>(index * kSamplesPerFrame + sample) / kSampleRate;
            frame.pcm[sample] = static_cast<std::int16_t>(kToneAmplitude * std::sin(2 * std::numbers::pi * hz * t));
        }
        const auto packet = engine.EncodeFrame(frame);
        if (!packet) return false;
        auto record = EncodeAudioRecord({.sampleRate = kSampleRate, .channels = 1, .frameMs = kFrameMs}, packet->data);
        if (!record) return false;
        records.push_back(std::move(*record));
    }
    return true;
}

}  // namespace

std::unique_ptr<SyntheticMedia> SyntheticMedia::Start(std::shared_ptr<ViewerSession> session, std::uint16_t member,
                                                      const SyntheticMediaOptions& options) {
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<SyntheticMedia> media(new SyntheticMedia(std::move(session), options));
    if (!CodeCamera(member, options.cameraPadBytes, media->cameraRecords_) ||
        (options.tone && !CodeTone(member, media->micRecords_))) {
        Report("error synthetic media not coded");
        return nullptr;
    }
    // The thread gets a plain pointer to the object; that holds because the destructor joins it
    // before any member goes away. When coding failed above, no thread was started and the
    // destructor skips the join.
    media->thread_ = std::thread(&SyntheticMedia::Run, media.get());
    return media;
}

SyntheticMedia::SyntheticMedia(std::shared_ptr<ViewerSession> session, const SyntheticMediaOptions& options)
    : session_(std::move(session)), options_(options) {}

SyntheticMedia::~SyntheticMedia() {
    {
        // The flag changes under the mutex so that Run cannot check it, miss the wake-up and then
        // sleep on until its next turn.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SyntheticMedia::Run() {
    // framesPerSecond must be above zero, as it is the divisor; 10 gives 100000 microseconds.
    const auto framePeriod = std::chrono::microseconds(1000000 / options_.framesPerSecond);
    const auto tonePeriod = std::chrono::milliseconds(kFrameMs);
    auto nextFrame = Clock::now();
    auto nextTone = nextFrame;
    std::uint32_t frames = 0;
    std::uint32_t packets = 0;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = Clock::now();
        // Sending happens without the lock, so the destructor can set the flag while a send is
        // under way.
        lock.unlock();
        bool sent = true;
        if (now >= nextFrame) {
            std::vector<std::uint8_t>& record = cameraRecords_[frames % cameraRecords_.size()];
            // The first camera record carries counter 0. The header's counter keeps rising while
            // the pictures repeat, so record 33 shows picture 33 % 32 = 1.
            Stamp(record, frames++);
            sent = session_->SendBytes(record.data(), record.size());
            nextFrame = NextTurn(nextFrame, framePeriod, now);
        }
        if (sent && !micRecords_.empty() && now >= nextTone) {
            std::vector<std::uint8_t>& record = micRecords_[packets % micRecords_.size()];
            // Unlike the camera counter, the sequence is raised before it is stamped, so the first
            // packet carries 1.
            Stamp(record, ++packets);
            sent = session_->SendBytes(record.data(), record.size());
            nextTone = NextTurn(nextTone, tonePeriod, now);
        }
        lock.lock();
        // A session that no longer takes records has ended; its owner notices that on its own.
        if (!sent) return;
        wake_.wait_until(lock, micRecords_.empty() ? nextFrame : std::min(nextFrame, nextTone),
                         [this] { return stopping_; });
    }
}

}  // namespace vorlyn::lanpeer
