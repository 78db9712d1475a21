/*
 * Turns PCM frames into numbered Opus packets and packets back into PCM, with one encoder and one
 * decoder built from the same config. Initialize must succeed before encoding, decoding or
 * StartCapture; until then these return NotReady. The packet queue stands apart: pushing and
 * popping neither decodes nor needs the codecs, so the caller pops a packet and hands it to
 * DecodePacket, or calls DecodeLost for a gap. All of it lives in one State, which is null after
 * the engine has been moved from.
 */
#include "calls/audio/audio_engine.h"

#include <opus/opus.h>

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "foundation/logger.h"

namespace vorlyn::audio {

namespace {

using common::ErrorCode;

// Every failure of the engine is of the codec's category.
std::unexpected<common::Error> Fail(ErrorCode code, std::string_view message) {
    return common::Fail(code, message, common::ErrorCategory::AudioCodec);
}

// The room opus_encode gets for one packet; EncodeFrame then cuts the buffer to the bytes written.
constexpr std::size_t kMaxPacketBytes = 4000;
constexpr int kMaxDecodedFrames = 5760;  // 120 ms at 48 kHz, the longest Opus frame

auto AudioEngineLog() { return common::Logger::GetCoreLogger(); }

// Also the answer on a moved-from engine and after codec creation has failed.
std::unexpected<common::Error> NotInitialized() {
    return Fail(ErrorCode::NotReady, "AudioEngine::Initialize was not called");
}

}  // namespace

// Owns both codecs. `initialized` becomes true only once both exist, so a half-built pair is never
// used.
struct AudioEngine::State {
    AudioConfig config;
    OpusEncoder* encoder = nullptr;
    OpusDecoder* decoder = nullptr;
    // The number of the last encoded packet, 0 before the first.
    std::uint32_t counter = 0;
    std::deque<CompressedAudioPacket> queue;
    // Just a flag for the caller: EncodeFrame does not consult it.
    bool capturing = false;
    bool initialized = false;

    ~State() { DestroyCodecs(); }

    // Clears the pointers because it runs repeatedly, from Initialize, its failure paths and the
    // destructor; a second call must not free twice.
    void DestroyCodecs() {
        if (encoder != nullptr) opus_encoder_destroy(encoder);
        if (decoder != nullptr) opus_decoder_destroy(decoder);
        encoder = nullptr;
        decoder = nullptr;
    }
    // Per channel, multiplied before dividing to stay exact: 20 ms at 48000 Hz is 960. For stereo,
    // BytesPerFrame makes that 960 x 2 channels x 2 bytes = 3840.
    std::uint32_t SamplesPerFrame() const { return config.frameMs * config.sampleRate / 1000; }
    std::uint32_t BytesPerFrame() const { return std::uint32_t{config.channels} * SamplesPerFrame() * 2; }
    bool CanEncode() const { return initialized && encoder != nullptr; }
    bool CanDecode() const { return initialized && decoder != nullptr; }

    // `frames` counts samples per channel, as Opus reports them. Just the decoded front of the
    // larger buffer is copied: 960 stereo frames take 1920 of its 11520 values.
    AudioFrame Frame(const std::vector<opus_int16>& pcm, int frames, std::uint64_t timestamp) const {
        const std::size_t samples = static_cast<std::size_t>(frames) * config.channels;
        return {.sampleRate = config.sampleRate,
                .channels = config.channels,
                .frames = static_cast<std::uint32_t>(frames),
                .pcm = std::vector<std::int16_t>(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(samples)),
                .timestamp = timestamp};
    }
};

AudioEngine::AudioEngine() : state_(std::make_unique<State>()) {}
// Defaulted here and not in the header, because unique_ptr needs the complete State to destroy it.
AudioEngine::~AudioEngine() = default;
AudioEngine::AudioEngine(AudioEngine&& other) noexcept = default;
AudioEngine& AudioEngine::operator=(AudioEngine&& other) noexcept = default;

std::unique_ptr<AudioEngine> CreateAudioEngine() { return std::make_unique<AudioEngine>(); }

// The checks come before any change, so a refused config leaves a working engine as it was. Past
// them the old codecs, queue and numbering are gone, even if creating the new codecs fails.
std::expected<void, common::Error> AudioEngine::Initialize(const AudioConfig& config) {
    static constexpr std::array kRates{8000u, 12000u, 16000u, 24000u, 48000u};
    static constexpr std::array kFrameMs{5u, 10u, 20u, 40u, 60u};
    if (std::ranges::find(kRates, config.sampleRate) == kRates.end()) {
        return Fail(ErrorCode::InvalidInput, "Opus supports 8/12/16/24/48 kHz only");
    }
    if (config.channels != 1 && config.channels != 2) {
        return Fail(ErrorCode::InvalidInput, "Opus supports 1 or 2 channels only");
    }
    if (std::ranges::find(kFrameMs, config.frameMs) == kFrameMs.end()) {
        return Fail(ErrorCode::InvalidInput, "Opus frame duration must be 5/10/20/40/60 ms");
    }
    // A moved-from engine becomes usable again here.
    if (!state_) state_ = std::make_unique<State>();
    State& s = *state_;
    s.DestroyCodecs();
    s.config = config;
    s.counter = 0;
    s.queue.clear();
    s.capturing = false;
    // Stays false until both codecs exist, so an early return below leaves the engine answering
    // NotReady.
    s.initialized = false;

    int error = OPUS_OK;
    const auto rate = static_cast<opus_int32>(config.sampleRate);
    s.encoder = opus_encoder_create(rate, config.channels, config.voice ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO,
                                    &error);
    if (error != OPUS_OK || s.encoder == nullptr) {
        s.DestroyCodecs();
        return Fail(ErrorCode::CodecOpenFailed, std::string("opus_encoder_create failed: ") + opus_strerror(error));
    }
    opus_encoder_ctl(s.encoder, OPUS_SET_BITRATE(static_cast<opus_int32>(config.bitrate)));
    opus_encoder_ctl(s.encoder, OPUS_SET_VBR(1));
    // In silence DTX shrinks packets to a byte or two; EncodeFrame still numbers and returns them.
    opus_encoder_ctl(s.encoder, OPUS_SET_DTX(1));
    opus_encoder_ctl(s.encoder, OPUS_SET_COMPLEXITY(5));
    opus_encoder_ctl(s.encoder, OPUS_SET_SIGNAL(config.voice ? OPUS_SIGNAL_VOICE : OPUS_SIGNAL_MUSIC));

    s.decoder = opus_decoder_create(rate, config.channels, &error);
    if (error != OPUS_OK || s.decoder == nullptr) {
        // Also frees the encoder created just above.
        s.DestroyCodecs();
        return Fail(ErrorCode::CodecOpenFailed, std::string("opus_decoder_create failed: ") + opus_strerror(error));
    }
    s.initialized = true;
    AudioEngineLog()->info("AudioEngine initialized ({} Hz, {} ch, {} bps, {} ms frame, {} samples/frame)",
                           config.sampleRate, config.channels, config.bitrate, config.frameMs, s.SamplesPerFrame());
    return {};
}

std::expected<CompressedAudioPacket, common::Error> AudioEngine::EncodeFrame(const AudioFrame& frame) {
    if (frame.pcm.empty()) return Fail(ErrorCode::InvalidInput, "Empty PCM frame");
    if (!state_ || !state_->CanEncode()) return NotInitialized();
    State& s = *state_;
    const std::size_t bytes = frame.pcm.size() * 2;
    // A longer frame passes, but only its first SamplesPerFrame samples per channel are encoded.
    // Mono at 48 kHz and 20 ms needs 1920 bytes, which is 960 samples.
    if (bytes < s.BytesPerFrame()) {
        return Fail(ErrorCode::InvalidInput, fmt::format("PCM frame is {} bytes, expected {} ({} samples x {} ch x 2)",
                                                         bytes, s.BytesPerFrame(), s.SamplesPerFrame(),
                                                         s.config.channels));
    }
    std::vector<std::uint8_t> out(kMaxPacketBytes);
    const opus_int32 written = opus_encode(s.encoder, frame.pcm.data(), static_cast<int>(s.SamplesPerFrame()),
                                           out.data(), static_cast<opus_int32>(out.size()));
    if (written < 0) return Fail(ErrorCode::EncodeFailed, std::string("opus_encode failed: ") + opus_strerror(written));
    out.resize(static_cast<std::size_t>(written));
    // Raised only after success, so a failed encode leaves no gap in the numbering and the first
    // packet is 1.
    ++s.counter;
    AudioEngineLog()->trace("AudioEngine: encoded #{} -> {} bytes", s.counter, written);
    return CompressedAudioPacket{.sequence = s.counter, .timestamp = frame.timestamp, .data = std::move(out)};
}

std::expected<void, common::Error> AudioEngine::SetBitrate(std::uint32_t bitsPerSecond) {
    if (!state_ || !state_->CanEncode()) return NotInitialized();
    State& s = *state_;
    // Lets a caller repeat its target freely without touching the encoder or the log.
    if (bitsPerSecond == s.config.bitrate) return {};
    const int result = opus_encoder_ctl(s.encoder, OPUS_SET_BITRATE(static_cast<opus_int32>(bitsPerSecond)));
    if (result != OPUS_OK) {
        return Fail(ErrorCode::CodecOpenFailed,
                    std::string("opus_encoder_ctl OPUS_SET_BITRATE failed: ") + opus_strerror(result));
    }
    // Stored after the encoder has accepted it, so a refused value does not show in GetBitrate and
    // can be tried again.
    s.config.bitrate = bitsPerSecond;
    AudioEngineLog()->info("AudioEngine: adapted bitrate to {} bps", bitsPerSecond);
    return {};
}

std::uint32_t AudioEngine::GetBitrate() const { return state_ ? state_->config.bitrate : 0; }

// The decoder carries history from one packet to the next, so packets must come in playing order.
// An empty one is refused because Opus would take missing data for a loss, which is DecodeLost's
// part.
std::expected<AudioFrame, common::Error> AudioEngine::DecodePacket(const CompressedAudioPacket& packet) {
    if (packet.data.empty()) return Fail(ErrorCode::InvalidInput, "Empty audio packet");
    if (!state_ || !state_->CanDecode()) return NotInitialized();
    State& s = *state_;
    // A packet's duration is known only once it is decoded, so the buffer fits the longest one at
    // the highest rate.
    std::vector<opus_int16> pcm(static_cast<std::size_t>(kMaxDecodedFrames) * s.config.channels);
    const int frames = opus_decode(s.decoder, packet.data.data(), static_cast<opus_int32>(packet.data.size()),
                                   pcm.data(), kMaxDecodedFrames, 0);
    if (frames < 0) return Fail(ErrorCode::DecodeFailed, std::string("opus_decode failed: ") + opus_strerror(frames));
    AudioEngineLog()->trace("AudioEngine: decoded #{} -> {} samples", packet.sequence, frames);
    return s.Frame(pcm, frames, packet.timestamp);
}

std::expected<AudioFrame, common::Error> AudioEngine::DecodeLost() {
    if (!state_ || !state_->CanDecode()) return NotInitialized();
    State& s = *state_;
    std::vector<opus_int16> pcm(static_cast<std::size_t>(kMaxDecodedFrames) * s.config.channels);
    // Null data asks Opus to conceal a loss, and the frame size says how much to invent. It must
    // be one configured frame: passing kMaxDecodedFrames would fill 120 ms for a lost 20 ms.
    const int frames = opus_decode(s.decoder, nullptr, 0, pcm.data(), static_cast<int>(s.SamplesPerFrame()), 0);
    if (frames < 0) {
        return Fail(ErrorCode::DecodeFailed, std::string("opus_decode (PLC) failed: ") + opus_strerror(frames));
    }
    // No packet means no time stamp; 0 stands in, and the caller must place the frame itself.
    return s.Frame(pcm, frames, 0);
}

// Accepts packets before Initialize too, but Initialize then clears them.
std::expected<void, common::Error> AudioEngine::PushPlaybackPacket(const CompressedAudioPacket& packet) {
    if (packet.data.empty()) return Fail(ErrorCode::InvalidInput, "Empty audio packet");
    if (!state_) state_ = std::make_unique<State>();
    // Dropping the oldest first keeps the queue at 250 packets at most, 5 seconds of 20 ms frames,
    // and favours recent sound.
    if (state_->queue.size() >= kMaxJitterPackets) {
        state_->queue.pop_front();
        AudioEngineLog()->warn("AudioEngine: jitter buffer full ({}), dropped oldest packet", kMaxJitterPackets);
    }
    state_->queue.push_back(packet);
    return {};
}

// Packets leave in the order they were pushed; their sequence numbers are not looked at. An empty
// queue is reported as NotFound.
std::expected<CompressedAudioPacket, common::Error> AudioEngine::PopPlaybackPacket() {
    if (!state_ || state_->queue.empty()) return Fail(ErrorCode::NotFound, "Jitter buffer is empty");
    CompressedAudioPacket packet = std::move(state_->queue.front());
    state_->queue.pop_front();
    return packet;
}

std::size_t AudioEngine::GetJitterBufferSize() const { return state_ ? state_->queue.size() : 0; }

// Opens no device: it only sets the flag that IsCapturing reports.
std::expected<void, common::Error> AudioEngine::StartCapture() {
    if (!state_ || !state_->initialized) return NotInitialized();
    state_->capturing = true;
    return {};
}

void AudioEngine::StopCapture() {
    if (state_) state_->capturing = false;
}

bool AudioEngine::IsCapturing() const { return state_ && state_->capturing; }

// Keeps the codecs, their settings and the config, so encoding and decoding can go on without
// Initialize; capturing has to be started again.
void AudioEngine::Reset() {
    if (!state_) return;
    State& s = *state_;
    s.counter = 0;
    s.queue.clear();
    s.capturing = false;
    if (s.encoder != nullptr) opus_encoder_ctl(s.encoder, OPUS_RESET_STATE);
    if (s.decoder != nullptr) opus_decoder_ctl(s.decoder, OPUS_RESET_STATE);
}

// Both sizes are 0 on a moved-from engine.
std::uint32_t AudioEngine::SamplesPerFrame() const { return state_ ? state_->SamplesPerFrame() : 0; }
std::uint32_t AudioEngine::BytesPerFrame() const { return state_ ? state_->BytesPerFrame() : 0; }

}  // namespace vorlyn::audio
