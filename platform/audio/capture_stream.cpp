/*
 * Turns a PulseAudio record stream into calls of one consumer. Open resolves the device, connects
 * and waits for the stream while OnState wakes it; OnRead then runs on the event thread, hands
 * over each fragment and drops it. The stream is used from both threads, so it is set up and torn
 * down under the loop lock. Close releases the stream, then the loop, and clears the consumer
 * last; Open and the destructor go through it too.
 */
#include "platform/audio/capture_stream.h"

#include <vector>

#include "platform/audio/audio_devices.h"

namespace vorlyn::platform::audio {

CaptureStream::~CaptureStream() { Close(); }

std::expected<void, std::string> CaptureStream::Open(Source source, const std::string& deviceId,
                                                     const PcmFormat& format, Consumer consumer) {
    Close();
    failed_.store(false);
    std::string device = deviceId;
    if (source == Source::SystemOutput) {
        auto monitor = DefaultOutputMonitor();
        if (!monitor) return std::unexpected(monitor.error());
        device = monitor->id;
    }
    if (auto connected = loop_.Connect("Vorlyn capture"); !connected) return std::unexpected(connected.error());

    const pa_sample_spec spec{PA_SAMPLE_S16LE, format.sampleRate, static_cast<std::uint8_t>(format.channels)};
    if (pa_sample_spec_valid(&spec) == 0) {
        loop_.Close();
        return std::unexpected("unsupported capture format");
    }
    pa_channel_map map;
    pa_channel_map_init_auto(&map, format.channels, PA_CHANNEL_MAP_DEFAULT);
    // Set before the stream exists, because OnRead may run on the event thread while Open is still
    // waiting for the stream to become ready.
    consumer_ = std::move(consumer);
    channels_ = format.channels;
    sampleRate_ = format.sampleRate;

    std::string error;
    {
        PulseLock lock(loop_);
        stream_ = pa_stream_new(loop_.Context(), "Vorlyn capture", &spec, &map);
        if (stream_ == nullptr) {
            error = loop_.LastError();
        } else {
            pa_stream_set_state_callback(stream_, OnState, this);
            pa_stream_set_read_callback(stream_, OnRead, this);
            pa_buffer_attr attributes{};
            attributes.maxlength = static_cast<std::uint32_t>(-1);
            // Asks for one block per fragment: 960 frames of 2 channels at 2 bytes are 3840 bytes,
            // or 20 ms at 48000 Hz.
            attributes.fragsize = format.BlockBytes();
            // PA_STREAM_DONT_MOVE keeps the recording on the device it was opened on. The two
            // timing flags keep the latency that RecordedFramesAgo reads up to date.
            const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                               PA_STREAM_INTERPOLATE_TIMING |
                                                               PA_STREAM_AUTO_TIMING_UPDATE);
            if (pa_stream_connect_record(stream_, device.empty() ? nullptr : device.c_str(), &attributes, flags) < 0) {
                error = loop_.LastError();
            } else {
                error = loop_.WaitForStream(stream_, "the input did not open in time");
            }
            if (error.empty()) {
                const char* name = pa_stream_get_device_name(stream_);
                deviceName_ = name != nullptr ? name : device;
            }
        }
    }
    if (error.empty()) return {};
    // Runs outside the locked block, as Close stops the event thread. The error text was taken
    // earlier, while the context still existed to give it.
    Close();
    return std::unexpected("cannot record from '" + (device.empty() ? std::string("the default input") : device) +
                           "': " + error);
}

void CaptureStream::Close() {
    if (loop_.Loop() != nullptr && stream_ != nullptr) {
        PulseLock lock(loop_);
        // With the callbacks detached first, the disconnect below does not reach OnState, so a
        // deliberate close does not set failed_.
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    loop_.Close();
    consumer_ = nullptr;
}

// The consumer runs before the samples it sees are dropped, so the stream's read position is still at the first.
std::optional<std::uint64_t> CaptureStream::RecordedFramesAgo() const {
    pa_usec_t latency = 0;
    int negative = 0;
    if (stream_ == nullptr || pa_stream_get_latency(stream_, &latency, &negative) < 0) return std::nullopt;
    if (negative != 0) return 0;
    // Converts microseconds to frames: 20000 at 48000 Hz gives 960.
    return latency * sampleRate_ / 1'000'000;
}

void CaptureStream::OnState(pa_stream* stream, void* self) {
    auto* capture = static_cast<CaptureStream*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) capture->failed_.store(true);
    capture->loop_.Signal();
}

void CaptureStream::OnRead(pa_stream* stream, std::size_t /*bytes*/, void* self) {
    auto* capture = static_cast<CaptureStream*>(self);
    if (!capture->consumer_) return;
    const std::size_t frameBytes = std::size_t{2} * capture->channels_;
    std::vector<std::int16_t> silence;
    const void* data = nullptr;
    std::size_t length = 0;
    // A peek that yields length 0 means the buffer is empty, so the loop ends without a drop. Null
    // data with a length above 0 marks a hole instead.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &length) == 0 && length > 0) {
        // Rounds down to whole frames: with 4-byte frames, 3842 bytes become 3840, which is 1920
        // samples.
        const std::size_t whole = length / frameBytes * frameBytes;
        if (data != nullptr) {
            capture->consumer_({static_cast<const std::int16_t*>(data), whole / 2});
        } else {
            // A hole in the recording: the time passed, so it counts as silence.
            silence.assign(whole / 2, 0);
            capture->consumer_(silence);
        }
        // Moves on to the next fragment; without it the next peek would return the same one. It
        // must follow the consumer, whose samples point into the stream's own buffer.
        pa_stream_drop(stream);
    }
}

}  // namespace vorlyn::platform::audio
