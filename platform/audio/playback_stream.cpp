/*
 * Feeds a PulseAudio playback stream on demand. Open checks the format, connects and waits until
 * the stream is ready; the server's requests reach OnWrite on the event thread, where the producer
 * fills PulseAudio's own buffer block by block. The producer and the format are stored before the
 * stream is created, since OnWrite can run before Open returns. Close detaches the callbacks under
 * the loop lock, ends the event thread and only then clears the producer.
 */
#include "platform/audio/playback_stream.h"

namespace vorlyn::platform::audio {

PlaybackStream::~PlaybackStream() { Close(); }

std::expected<void, std::string> PlaybackStream::Open(const PcmFormat& format, std::uint32_t queuedBlocks,
                                                      Producer producer, const std::string& deviceId) {
    Close();
    failed_.store(false);
    const pa_sample_spec spec{PA_SAMPLE_S16LE, format.sampleRate, static_cast<std::uint8_t>(format.channels)};
    // OnWrite advances by the block size, so it must not be zero or its loop would never end. A
    // zero channel count is caught by the spec check, a zero blockFrames here.
    if (pa_sample_spec_valid(&spec) == 0 || format.blockFrames == 0 || queuedBlocks == 0) {
        return std::unexpected("unsupported playback format");
    }
    if (auto connected = loop_.Connect("Vorlyn playback"); !connected) return std::unexpected(connected.error());
    pa_channel_map map;
    pa_channel_map_init_auto(&map, format.channels, PA_CHANNEL_MAP_DEFAULT);
    producer_ = std::move(producer);
    format_ = format;

    std::string error;
    {
        PulseLock lock(loop_);
        stream_ = pa_stream_new(loop_.Context(), "Vorlyn playback", &spec, &map);
        if (stream_ == nullptr) {
            error = loop_.LastError();
        } else {
            pa_stream_set_state_callback(stream_, OnState, this);
            pa_stream_set_write_callback(stream_, OnWrite, this);
            pa_buffer_attr attributes{};
            attributes.maxlength = static_cast<std::uint32_t>(-1);
            // The queue length the server aims for: 4 blocks of 3840 bytes are 15360 bytes, or 80
            // ms of 48000 Hz stereo.
            attributes.tlength = format.BlockBytes() * queuedBlocks;
            // Leaves it to the server how much must be queued before sound starts.
            attributes.prebuf = static_cast<std::uint32_t>(-1);
            // Keeps the server from asking for less than a block at a time, which suits OnWrite's
            // whole-block writes.
            attributes.minreq = format.BlockBytes();
            const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                               PA_STREAM_AUTO_TIMING_UPDATE);
            const char* device = deviceId.empty() ? nullptr : deviceId.c_str();
            if (pa_stream_connect_playback(stream_, device, &attributes, flags, nullptr, nullptr) < 0) {
                error = loop_.LastError();
            } else {
                error = loop_.WaitForStream(stream_, "the output did not open in time");
            }
            if (error.empty()) {
                const char* name = pa_stream_get_device_name(stream_);
                deviceName_ = name != nullptr ? name : "";
            }
        }
    }
    if (error.empty()) return {};
    Close();
    const std::string output = deviceId.empty() ? std::string("the default output") : "'" + deviceId + "'";
    return std::unexpected("cannot play on " + output + ": " + error);
}

void PlaybackStream::Close() {
    if (loop_.Loop() != nullptr && stream_ != nullptr) {
        PulseLock lock(loop_);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        // Nothing drains the queue first, so samples not yet heard are discarded.
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    // The stream is released before this because it belongs to the context that ends here.
    loop_.Close();
    producer_ = nullptr;
}

std::optional<std::uint64_t> PlaybackStream::UnheardFrames() const {
    pa_usec_t latency = 0;
    int negative = 0;
    if (stream_ == nullptr || pa_stream_get_latency(stream_, &latency, &negative) < 0) return std::nullopt;
    if (negative != 0) return 0;
    // Converts microseconds to frames: 80000 at 48000 Hz gives 3840.
    return latency * format_.sampleRate / 1'000'000;
}

void PlaybackStream::OnState(pa_stream* stream, void* self) {
    auto* playback = static_cast<PlaybackStream*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) playback->failed_.store(true);
    // Signals on every state change, because WaitForStream in Open has to see the stream become
    // ready as well as fail.
    playback->loop_.Signal();
}

void PlaybackStream::OnWrite(pa_stream* stream, std::size_t bytes, void* self) {
    auto* playback = static_cast<PlaybackStream*>(self);
    // With 3840-byte blocks, a request for 5000 bytes is met with two blocks, 7680 bytes.
    const std::size_t blockBytes = playback->format_.BlockBytes();
    // Whole blocks only: a request that ends inside a block is met with the whole block.
    for (std::size_t written = 0; written < bytes; written += blockBytes) {
        void* buffer = nullptr;
        std::size_t length = blockBytes;
        // PulseAudio may lend a smaller buffer than asked for. The producer fills whole blocks
        // only, so a short buffer is handed back and the rest of the request is left unmet.
        if (pa_stream_begin_write(stream, &buffer, &length) < 0 || buffer == nullptr || length < blockBytes) {
            if (buffer != nullptr) pa_stream_cancel_write(stream);
            return;
        }
        std::span<std::int16_t> block(static_cast<std::int16_t*>(buffer), blockBytes / 2);
        playback->producer_(block);
        // The buffer is PulseAudio's own memory from pa_stream_begin_write, so no free callback is
        // passed.
        if (pa_stream_write(stream, buffer, blockBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    }
}

}  // namespace vorlyn::platform::audio
