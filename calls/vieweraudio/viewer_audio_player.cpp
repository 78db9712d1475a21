/*
 * Decodes Opus packets per party on the submitting thread and queues the PCM, while the output's
 * thread pulls the mix. SubmitOpus checks the format, starts the output if needed, finds the
 * party's decoder, conceals short gaps and banks the frames; PullMix takes a frame from each lane
 * that is ready and sums them. The two sides share the lanes, settings and mix format under
 * mixMutex_, which is not held while decoding, so a slow decode does not hold up the mixer. mutex_
 * guards the decoders and the output's state and is taken first when both are needed.
 */
#include "calls/vieweraudio/viewer_audio_player.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "foundation/logger.h"
#include "platform/clock.h"

namespace vorlyn::vieweraudio {

namespace {

constexpr std::size_t kDefaultPullDepth = 8;
constexpr std::size_t kDefaultBankDepth = 15;
// Serves as both depths of the system player: Bank already holds a lane to 50 frames, so the trim
// in PullMix never applies there. With 20 ms frames that is up to one second of sound.
constexpr std::size_t kSystemDepth = 50;
constexpr std::uint32_t kMaxConcealedPackets = 5;
constexpr std::size_t kPrimeFrames = 3;
constexpr std::chrono::milliseconds kPrimeWait{60};
constexpr std::chrono::seconds kIdleStream{30};
constexpr std::chrono::seconds kDeviceRetry{2};
constexpr std::uint32_t kDecoderBitrate = 64000;

auto Log() { return common::Logger::GetCoreLogger(); }

// Only formats Opus decodes may start playback: the header's values come from the peer.
bool DecodableFormat(std::uint32_t sampleRate, std::uint8_t channels, std::uint8_t frameMs) {
    static constexpr std::array kRates{8000u, 12000u, 16000u, 24000u, 48000u};
    static constexpr std::array kFrameMs{5u, 10u, 20u, 40u, 60u};
    return std::ranges::find(kRates, sampleRate) != kRates.end() && (channels == 1 || channels == 2) &&
           std::ranges::find(kFrameMs, frameMs) != kFrameMs.end();
}

// The finite check comes first because clamp would let NaN through to the mix. Infinity also
// becomes 1.0, not 2.0.
float TargetVolume(float volume) { return std::isfinite(volume) ? std::clamp(volume, 0.0f, 2.0f) : 1.0f; }

}  // namespace

Player& Player::Instance() {
    static Player* const player = new Player("system", kSystemDepth, kSystemDepth);
    return *player;
}

Player& Player::MicInstance() {
    static Player* const player = new Player("mic", kDefaultPullDepth, kDefaultBankDepth);
    return *player;
}

Player::Player(std::string name, std::size_t pullDepth, std::size_t bankDepth, AudioOutputFactory output)
    : name_(std::move(name)), pullDepth_(pullDepth), bankDepth_(bankDepth), makeOutput_(std::move(output)) {}

// The output's callback holds `this`, and output_ is declared before the lanes and so destroyed
// after them; stopping here keeps a late pull from reaching members that are already gone.
Player::~Player() { Stop(); }

void Player::SubmitOpus(std::uint64_t conversation, std::uint16_t sender, const OpusPacket& packet) {
    // While the player is muted, packets are neither counted nor decoded, and a stopped player is
    // not started.
    if (packet.bytes == nullptr || packet.length == 0 || muted_.load()) return;
    const StreamKey key{conversation, sender};
    vorlyn::MutexLock lock(mutex_);
    LaneStats& stats = received_[key];
    ++stats.packets;
    stats.bytes += packet.length;
    stats.lastSequence = packet.sequence;
    if (!DecodableFormat(packet.sampleRate, packet.channels, packet.frameMs)) {
        decodeErrors_.fetch_add(1);
        return;
    }
    if (!EnsureStarted(packet.sampleRate, packet.channels, packet.frameMs)) return;
    const audio::AudioConfig config{.sampleRate = packet.sampleRate,
                                    .channels = packet.channels,
                                    .bitrate = kDecoderBitrate,
                                    .frameMs = packet.frameMs,
                                    .loopback = false};
    SenderStream* stream = StreamFor(key, config);
    if (stream == nullptr) return;
    const Clock::time_point now = Clock::now();
    stream->lastSeen = now;

    if (stream->lastSequence != 0) {
        // Last 10 and now 14 gives 3 missing frames to conceal. A duplicate gives 0 - 1, which
        // wraps to 4294967295 and fails the upper limit, as does a late packet; longer gaps are
        // simply skipped.
        const std::uint32_t missing = packet.sequence - stream->lastSequence - 1;
        if (missing >= 1 && missing <= kMaxConcealedPackets) {
            for (std::uint32_t i = 0; i < missing; ++i) {
                auto concealed = stream->engine.DecodeLost();
                if (!concealed) break;
                framesConcealed_.fetch_add(1);
                Bank(key, std::move(concealed->pcm), now);
            }
        }
    }
    // Recorded before decoding, so a packet that arrived but failed to decode is not concealed as
    // lost when the next one comes.
    stream->lastSequence = packet.sequence;

    audio::CompressedAudioPacket compressed{.sequence = packet.sequence,
                                            .data = {packet.bytes, packet.bytes + packet.length}};
    auto frame = stream->engine.DecodePacket(compressed);
    if (!frame) {
        decodeErrors_.fetch_add(1);
        return;
    }
    Bank(key, std::move(frame->pcm), now);
    PruneIdleLocked(now);
}

bool Player::EnsureStarted(std::uint32_t sampleRate, std::uint16_t channels, std::uint32_t frameMs) {
    // All parties share one output format, so a packet in another format stops playback and drops
    // every decoder and lane before the restart.
    if (running_) {
        if (sampleRate == sampleRate_ && channels == channels_ && frameMs == frameMs_) return true;
        Log()->info("[AUDIO] Host format changed ({} Hz {} ch -> {} Hz {} ch) - restarting playback", sampleRate_,
                    channels_, sampleRate, channels);
        StopLocked();
    }
    if (backoff_ && Clock::now() < retryAt_) return false;
    streams_.clear();
    {
        // The mix format must be in place before Start, since the output may pull as soon as it
        // runs. The lock is released again first, because PullMix needs it.
        vorlyn::MutexLock mix(mixMutex_);
        lanes_.clear();
        mixRate_ = sampleRate;
        mixChannels_ = channels;
        mixFrameMs_ = frameMs;
    }
    auto output = makeOutput_();
    const audio::AudioConfig config{.sampleRate = sampleRate,
                                    .channels = channels,
                                    .bitrate = kDecoderBitrate,
                                    .frameMs = frameMs,
                                    .loopback = false};
    auto started = output->Start(config, [this](std::vector<std::int16_t>& out) { return PullMix(out); });
    if (playbackUnavailable_.Check(!started, platform::SteadyNanoseconds())) {
        Log()->warn("[AUDIO] Playback device unavailable: {}", started.error().message);
    }
    if (!started) {
        // Packets arriving in the next two seconds return early at the check above instead of
        // opening the device each time.
        backoff_ = true;
        retryAt_ = Clock::now() + kDeviceRetry;
        return false;
    }
    output_ = std::move(output);
    sampleRate_ = sampleRate;
    channels_ = channels;
    frameMs_ = frameMs;
    running_ = true;
    backoff_ = false;
    Log()->info("[AUDIO] Playback started ({} Hz, {} ch, {} ms frames)", sampleRate, channels, frameMs);
    return true;
}

// Enters a stream in the map only once its decoder is initialized, so a failure leaves nothing
// behind and the party's next packet tries again. The returned pointer stays valid while other
// entries come and go, until this one is erased.
Player::SenderStream* Player::StreamFor(const StreamKey& key, const audio::AudioConfig& config) {
    if (auto found = streams_.find(key); found != streams_.end()) return &found->second;
    SenderStream stream;
    if (auto initialized = stream.engine.Initialize(config); !initialized) {
        Log()->error("[AUDIO] Decoder init failed for conversation {} sender {}: {}", key.conversation, key.sender,
                     initialized.error().message);
        return nullptr;
    }
    auto& placed = streams_.emplace(key, std::move(stream)).first->second;
    Log()->info("[AUDIO] Decoding a new voice (conversation {}, sender {}); {} stream(s) in the mix.",
                key.conversation, key.sender, streams_.size());
    return &placed;
}

void Player::Bank(const StreamKey& key, std::vector<std::int16_t> frame, Clock::time_point now) {
    vorlyn::MutexLock mix(mixMutex_);
    MixLane& lane = lanes_[key];
    // Starts the priming wait for a lane that had run dry.
    if (lane.frames.empty()) lane.since = now;
    // A full lane loses its oldest frame, which bounds the delay and keeps the newest sound.
    if (lane.frames.size() >= bankDepth_) {
        lane.frames.pop_front();
        framesTrimmed_.fetch_add(1);
    }
    lane.frames.push_back(std::move(frame));
}

// Runs after a successful decode, so a quiet party is released only when some packet is played.
// Its settings and statistics stay, so a muted party is still muted when it speaks again.
void Player::PruneIdleLocked(Clock::time_point now) {
    for (auto it = streams_.begin(); it != streams_.end();) {
        if (now - it->second.lastSeen <= kIdleStream) {
            ++it;
            continue;
        }
        Log()->info("[AUDIO] Conversation {} voice {} went quiet - releasing its decoder.", it->first.conversation,
                    it->first.sender);
        {
            vorlyn::MutexLock mix(mixMutex_);
            lanes_.erase(it->first);
        }
        it = streams_.erase(it);
    }
}

// Takes mixMutex_ alone: the output can be started or stopped with mutex_ held, and waiting for
// that lock here could deadlock.
bool Player::PullMix(std::vector<std::int16_t>& out) {
    vorlyn::MutexLock mix(mixMutex_);
    if (mixRate_ == 0 || mixChannels_ == 0 || lanes_.empty()) return false;
    // Two seconds of samples, 192000 at 48 kHz stereo; a longer frame is taken off its lane and
    // dropped.
    const std::size_t longest = std::size_t{mixRate_} * mixChannels_ * 2;
    const double rampFrames = std::max<double>(1.0, static_cast<double>(mixRate_) * mixFrameMs_ / 1000.0);
    const Clock::time_point now = Clock::now();
    accumulator_.clear();
    bool contributed = false;
    for (auto& [key, lane] : lanes_) {
        if (lane.frames.empty()) {
            // A lane that ran dry must fill up again, so that uneven arrival does not break the
            // sound after every frame.
            lane.primed = false;
            continue;
        }
        if (!lane.primed) {
            // Waits for three frames or 60 ms, whichever comes first, so a lone short frame still
            // gets played.
            if (lane.frames.size() < kPrimeFrames && now - lane.since < kPrimeWait) continue;
            lane.primed = true;
        }
        // Drops one extra frame per pull, so a backlog shrinks gradually: a mic lane with 12
        // frames loses one here and plays one, leaving 10.
        if (lane.frames.size() > pullDepth_) {
            lane.frames.pop_front();
            framesTrimmed_.fetch_add(1);
        }
        std::vector<std::int16_t> frame = std::move(lane.frames.front());
        lane.frames.pop_front();
        if (!lane.frames.empty()) lane.since = now;
        if (frame.empty() || frame.size() > longest) continue;

        float target = 1.0f;
        if (auto found = settings_.find(key); found != settings_.end()) {
            target = found->second.muted ? 0.0f : TargetVolume(found->second.volume);
        }
        if (accumulator_.size() < frame.size()) accumulator_.resize(frame.size(), 0);
        for (std::size_t i = 0; i < frame.size(); ++i) {
            // Dividing by the channel count gives both samples of a stereo pair the same gain. At
            // 48 kHz and 20 ms the ramp is 960 pairs: going from gain 1.0 to 0.5, the 480th pair
            // has progress 0.5 and gain 0.75.
            const double progress = std::min(static_cast<double>(i / mixChannels_ + 1) / rampFrames, 1.0);
            const double gain = lane.gain + (target - lane.gain) * progress;
            accumulator_[i] += std::llround(frame[i] * gain);
        }
        lane.gain = target;
        // A muted lane counts too: its frames are used up at gain 0, so it does not build a
        // backlog.
        contributed = true;
    }
    if (!contributed) return false;
    framesPlayed_.fetch_add(1);
    out.resize(accumulator_.size());
    for (std::size_t i = 0; i < accumulator_.size(); ++i) {
        // The 64-bit sum has room for many loud lanes, and tanh bends it into range instead of
        // clipping. A sum of 32768 comes out as 24955, and small values pass almost unchanged.
        out[i] = static_cast<std::int16_t>(std::lround(std::tanh(static_cast<double>(accumulator_[i]) / 32768.0) * 32767.0));
    }
    return true;
}

void Player::StopLocked() {
    if (running_) {
        Log()->info("[AUDIO] Playback stopped: {} played, {} concealed, {} trimmed, {} decode errors",
                    framesPlayed_.load(), framesConcealed_.load(), framesTrimmed_.load(), decodeErrors_.load());
        // Called without mixMutex_: if Stop waits for the output's thread, that thread must still
        // be able to finish a pull.
        output_->Stop();
        output_.reset();
        streams_.clear();
        {
            vorlyn::MutexLock mix(mixMutex_);
            lanes_.clear();
            mixRate_ = 0;
            mixChannels_ = 0;
            mixFrameMs_ = 0;
        }
        sampleRate_ = 0;
        channels_ = 0;
        frameMs_ = 0;
        running_ = false;
    }
    // Cleared even when nothing was playing, so after a Stop the next packet tries the device at
    // once.
    backoff_ = false;
    retryAt_ = {};
}

void Player::Stop() {
    vorlyn::MutexLock lock(mutex_);
    StopLocked();
}

bool Player::IsRunning() const {
    vorlyn::MutexLock lock(mutex_);
    return running_;
}

void Player::SetMuted(bool muted) {
    if (muted_.exchange(muted) == muted) return;
    Log()->info("[AUDIO] {} playback {}.", name_, muted ? "muted" : "unmuted");
}

void Player::SetStreamMuted(std::uint64_t conversation, std::uint16_t sender, bool muted) {
    vorlyn::MutexLock mix(mixMutex_);
    const StreamKey key{conversation, sender};
    settings_[key].muted = muted;
    // Dropping the queue keeps sound from before the mute from being heard after a quick unmute.
    // The lane itself stays, and with it the gain that the next ramp starts from.
    if (muted) {
        if (auto lane = lanes_.find(key); lane != lanes_.end()) lane->second.frames.clear();
    }
}

bool Player::IsStreamMuted(std::uint64_t conversation, std::uint16_t sender) const {
    vorlyn::MutexLock mix(mixMutex_);
    const auto found = settings_.find({conversation, sender});
    return found != settings_.end() && found->second.muted;
}

void Player::SetStreamVolume(std::uint64_t conversation, std::uint16_t sender, float volume) {
    vorlyn::MutexLock mix(mixMutex_);
    settings_[{conversation, sender}].volume = TargetVolume(volume);
}

float Player::StreamVolume(std::uint64_t conversation, std::uint16_t sender) const {
    vorlyn::MutexLock mix(mixMutex_);
    const auto found = settings_.find({conversation, sender});
    return found != settings_.end() ? found->second.volume : 1.0f;
}

// Holds both locks to the end, so no packet can rebuild a lane halfway through. A later packet of
// the same conversation starts afresh, with default volume and not muted.
void Player::ForgetConversation(std::uint64_t conversation) {
    vorlyn::MutexLock lock(mutex_);
    const auto ofConversation = [conversation](const auto& entry) { return entry.first.conversation == conversation; };
    std::erase_if(streams_, ofConversation);
    std::erase_if(received_, ofConversation);
    vorlyn::MutexLock mix(mixMutex_);
    std::erase_if(lanes_, ofConversation);
    std::erase_if(settings_, ofConversation);
}

LaneStats Player::Lane(std::uint64_t conversation, std::uint16_t sender) const {
    vorlyn::MutexLock lock(mutex_);
    const auto found = received_.find({conversation, sender});
    return found == received_.end() ? LaneStats{} : found->second;
}

}  // namespace vorlyn::vieweraudio
