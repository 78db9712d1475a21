/*
 * Loads the ringtone once for the process and loops it through a playback stream that exists only
 * while it rings. Start opens the stream with a producer that copies samples block by block; Stop
 * closes and drops it. Whether the stream pointer is set is the only playing state, so repeated
 * starts and stops do nothing.
 */
#include "app/prompts/ringtone.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "app/prompts/wav_sound.h"
#include "app/ui/resources.h"
#include "foundation/logger.h"
#include "platform/audio/playback_stream.h"

namespace vorlyn::macprompt {

namespace {

constexpr const char* kRingtoneFile = "incoming_call_moo.wav";
constexpr std::uint32_t kQueuedBlocks = 4;

std::optional<PcmSound> LoadRingtone() {
    const ui::ResourceFolders folders = ui::ApplicationResourceFolders();
    if (folders.bundle) {
        // A bundled file that is missing or fails to load falls through to the development folder.
        if (auto sound = LoadWav(*folders.bundle / kRingtoneFile)) return sound;
    }
    if (!folders.developmentResources.empty()) return LoadWav(folders.developmentResources / kRingtoneFile);
    return std::nullopt;
}

// Shared by both warnings below, so the process logs at most one of them however many calls ring.
std::atomic<bool> g_silenceLogged{false};

}  // namespace

const PcmSound* RingtoneSound() {
    // The static is initialised once even with several threads calling, and a failed load is
    // remembered too. The object is never deleted, so the pointer handed out stays valid.
    static const auto* const sound = new std::optional<PcmSound>(LoadRingtone());
    return sound->has_value() ? &**sound : nullptr;
}

Ringtone::Ringtone() = default;

Ringtone::~Ringtone() { Stop(); }

void Ringtone::Start() {
    if (stream_) return;
    const PcmSound* sound = RingtoneSound();
    if (sound == nullptr) {
        if (!g_silenceLogged.exchange(true)) {
            common::Logger::GetCoreLogger()->warn("[PROMPT] The ringtone {} is missing - calls ring silently.",
                                                  kRingtoneFile);
        }
        return;
    }
    platform::audio::PcmFormat format;
    format.sampleRate = sound->sampleRate;
    format.channels = sound->channels;
    // At 44100 Hz this gives 882 frames; the lower bound keeps a rate under 50 from giving a block
    // of zero.
    format.blockFrames = std::max<std::uint32_t>(1, sound->sampleRate / 50);  // 20 ms
    auto stream = std::make_unique<platform::audio::PlaybackStream>();
    // The producer runs on the stream's own thread; the samples live for the whole process.
    const auto opened =
        stream->Open(format, kQueuedBlocks, [sound, at = std::size_t{0}](std::span<std::int16_t> block) mutable {
            for (std::int16_t& sample : block) {
                sample = sound->samples[at];
                // The position carries over between blocks and wraps after the last sample, so the
                // loop has no gap.
                at = (at + 1) % sound->samples.size();
            }
        });
    if (!opened) {
        if (!g_silenceLogged.exchange(true)) {
            common::Logger::GetCoreLogger()->warn(
                "[PROMPT] No sound output for the ringtone ({}) - calls ring silently.", opened.error());
        }
        return;
    }
    stream_ = std::move(stream);
}

void Ringtone::Stop() {
    if (!stream_) return;
    stream_->Close();
    stream_.reset();
}

bool Ringtone::Playing() const { return stream_ != nullptr; }

}  // namespace vorlyn::macprompt
