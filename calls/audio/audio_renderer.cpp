#include "calls/audio/audio_renderer.h"

#include <algorithm>

#include "calls/audio/aec_reference.h"
#include "foundation/logger.h"
#include "platform/audio/playback_stream.h"
#include "platform/mutex.h"

namespace vorlyn::audio {

namespace {

auto AudioRendererLog() { return common::Logger::GetCoreLogger(); }

// The canceller removes only an echo that comes after its reference; the microphone's own block
// and the jitter of the output's requests would otherwise put the echo before it.
constexpr std::uint64_t kReferenceLeadBlocks = 2;

}  // namespace

struct WasapiAudioRenderer::State {
    std::atomic<bool> running{false};
    vorlyn::Mutex formatMutex;
    AudioDeviceFormat format VORLYN_GUARDED_BY(formatMutex);
    platform::audio::PlaybackStream stream;
    vorlyn::Mutex queueMutex;
    std::deque<std::vector<std::int16_t>> queue VORLYN_GUARDED_BY(queueMutex);
    std::atomic<std::uint64_t> buffersPlayed{0};
    std::atomic<std::uint64_t> blocksDropped{0};
    std::atomic<std::uint64_t> buffersStarved{0};
    PullFunction pull;
    std::vector<std::int16_t> scratch;  // the stream thread's only
    // Set before the stream opens; the stream thread's only from then on.
    platform::audio::PcmFormat pcm;
    // The last kHeardTapBlocks blocks handed to the output, block k at slot k % kHeardTapBlocks, and
    // how many frames were handed over and how many of those went into the echo reference.
    std::vector<std::int16_t> inFlight;
    std::uint64_t framesHandedOver = 0;
    std::uint64_t framesReferenced = 0;

    // This renderer's stream in the echo reference.
    std::uint64_t ReferenceId() const { return reinterpret_cast<std::uintptr_t>(this); }
    void Fill(std::span<std::int16_t> buffer);
    void Produce(std::span<std::int16_t> buffer);
    void ReferenceHeard();
};

void WasapiAudioRenderer::State::Fill(std::span<std::int16_t> buffer) {
    std::ranges::fill(buffer, 0);
    if (!running.load()) return;
    ReferenceHeard();
    Produce(buffer);
    const std::size_t blockSamples = pcm.BlockSamples();
    const std::uint64_t block = framesHandedOver / pcm.blockFrames;
    std::copy_n(buffer.begin(), std::min(buffer.size(), blockSamples),
                inFlight.data() + (block % kHeardTapBlocks) * blockSamples);
    framesHandedOver += pcm.blockFrames;
}

// The echo reference gets each block kReferenceLeadBlocks before it is heard: heard is what was
// handed over less what the output still holds. Until the server tells its delay, the output is
// taken to hold kBufferCount blocks. Only whole blocks go in, so that the microphone's reads, a
// block at a time, never find part of one: a read that came up a few samples short would shift
// the reference against the microphone at every jitter of the output's requests.
void WasapiAudioRenderer::State::ReferenceHeard() {
    const std::uint64_t unheard = stream.UnheardFrames().value_or(std::uint64_t{kBufferCount} * pcm.blockFrames);
    const std::uint64_t heardBlocks = (framesHandedOver > unheard ? framesHandedOver - unheard : 0) / pcm.blockFrames;
    const std::uint64_t leading = std::min(framesHandedOver, (heardBlocks + kReferenceLeadBlocks) * pcm.blockFrames);
    // The slot about to be refilled holds the oldest block kept: whatever of it is still owed goes now.
    const std::uint64_t kept = std::uint64_t{kHeardTapBlocks - 1} * pcm.blockFrames;
    const std::uint64_t due = std::max(leading, framesHandedOver > kept ? framesHandedOver - kept : 0);
    for (; framesReferenced < due; framesReferenced += pcm.blockFrames) {
        const std::uint64_t block = framesReferenced / pcm.blockFrames;
        const std::int16_t* samples = inFlight.data() + (block % kHeardTapBlocks) * pcm.BlockSamples();
        AecReference::Instance().Write(ReferenceId(), samples, pcm.blockFrames, pcm.channels, pcm.sampleRate);
    }
}

void WasapiAudioRenderer::State::Produce(std::span<std::int16_t> buffer) {
    if (pull) {
        scratch.clear();
        if (pull(scratch) && !scratch.empty()) {
            std::copy_n(scratch.begin(), std::min(scratch.size(), buffer.size()), buffer.begin());
            buffersPlayed.fetch_add(1);
        }
        return;
    }
    vorlyn::MutexLock lock(queueMutex);
    if (queue.empty()) {
        buffersStarved.fetch_add(1);
        return;
    }
    // A short block is followed by silence, a long one is cut.
    const std::vector<std::int16_t>& block = queue.front();
    std::copy_n(block.begin(), std::min(block.size(), buffer.size()), buffer.begin());
    queue.pop_front();
    buffersPlayed.fetch_add(1);
}

WasapiAudioRenderer::WasapiAudioRenderer() : state_(std::make_unique<State>()) {}

WasapiAudioRenderer::~WasapiAudioRenderer() { Stop(); }

std::expected<void, common::Error> WasapiAudioRenderer::Start(const AudioConfig& config, PullFunction pull) {
    State& s = *state_;
    if (s.running.load()) return {};
    s.pull = std::move(pull);
    const std::uint32_t frameMs = config.frameMs != 0 ? config.frameMs : 20;
    const platform::audio::PcmFormat format{config.sampleRate, config.channels, config.sampleRate / 1000 * frameMs};
    {
        vorlyn::MutexLock lock(s.formatMutex);
        s.format = {config.sampleRate, config.channels, 16, "Default output", false};
    }
    s.pcm = format;
    s.inFlight.assign(std::size_t{kHeardTapBlocks} * format.BlockSamples(), 0);
    s.framesHandedOver = 0;
    s.framesReferenced = 0;
    s.running.store(true);
    auto opened = s.stream.Open(format, kBufferCount, [&s](std::span<std::int16_t> buffer) { s.Fill(buffer); });
    if (!opened) {
        s.running.store(false);
        AecReference::Instance().Forget(s.ReferenceId());
        return common::Fail(common::ErrorCode::CodecOpenFailed, opened.error(), common::ErrorCategory::AudioQueue);
    }
    {
        vorlyn::MutexLock lock(s.formatMutex);
        s.format.deviceName = s.stream.DeviceName();
    }
    AudioRendererLog()->info("WasapiAudioRenderer: playback live on '{}' ({} Hz, {} ch, {} x {} byte buffers)",
                             s.stream.DeviceName(), config.sampleRate, config.channels, kBufferCount,
                             format.BlockBytes());
    return {};
}

std::expected<void, common::Error> WasapiAudioRenderer::Start(const AudioConfig& config) {
    return Start(config, nullptr);
}

std::expected<void, common::Error> WasapiAudioRenderer::Submit(const std::int16_t* samples, std::uint32_t frames) {
    State& s = *state_;
    if (!s.running.load()) {
        return common::Fail(common::ErrorCode::NotReady, "Renderer not started", common::ErrorCategory::AudioQueue);
    }
    if (samples == nullptr || frames == 0) return {};
    std::uint16_t channels = 0;
    {
        vorlyn::MutexLock lock(s.formatMutex);
        channels = s.format.channels;
    }
    std::vector<std::int16_t> block(samples, samples + std::size_t{frames} * channels);
    vorlyn::MutexLock lock(s.queueMutex);
    while (s.queue.size() >= kMaxQueuedBlocks) {
        s.queue.pop_front();
        s.blocksDropped.fetch_add(1);
    }
    s.queue.push_back(std::move(block));
    return {};
}

void WasapiAudioRenderer::Stop() {
    State& s = *state_;
    if (!s.running.exchange(false)) return;
    s.stream.Close();
    AecReference::Instance().Forget(s.ReferenceId());
    {
        vorlyn::MutexLock lock(s.queueMutex);
        s.queue.clear();
    }
    AudioRendererLog()->info("WasapiAudioRenderer: playback stopped ({} frames played, {} dropped, {} starved)",
                             s.buffersPlayed.load(), s.blocksDropped.load(), s.buffersStarved.load());
}

std::uint64_t WasapiAudioRenderer::FramesPlayed() const { return state_->buffersPlayed.load(); }
std::uint64_t WasapiAudioRenderer::BlocksDropped() const { return state_->blocksDropped.load(); }
std::uint64_t WasapiAudioRenderer::BuffersStarved() const { return state_->buffersStarved.load(); }
bool WasapiAudioRenderer::IsRunning() const { return state_->running.load() && !state_->stream.Failed(); }

AudioDeviceFormat WasapiAudioRenderer::DeviceFormat() const {
    vorlyn::MutexLock lock(state_->formatMutex);
    return state_->format;
}

}  // namespace vorlyn::audio
