#pragma once

// Records one input of the sound server: what the default output plays (its monitor), or a
// microphone. Samples arrive on the stream's own thread, in the pieces the server sends them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/audio/pcm_format.h"
#include "platform/audio/pulse_loop.h"

namespace vorlyn::platform::audio {

class CaptureStream {
public:
    enum class Source { SystemOutput, Microphone };
    // Interleaved samples, a whole number of frames; called on the stream's thread.
    using Consumer = std::function<void(std::span<const std::int16_t> samples)>;

    CaptureStream() = default;
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // `deviceId` names the microphone (the default input when empty); the system output is the
    // default output's monitor. Blocks are asked for with a latency of about one block.
    std::expected<void, std::string> Open(Source source, const std::string& deviceId, const PcmFormat& format,
                                          Consumer consumer);
    // Stops recording; the consumer is not called once Close has returned. Not from the consumer.
    void Close();

    // The server's name of the input being recorded.
    const std::string& DeviceName() const { return deviceName_; }
    // The server ended the stream (device gone, server gone).
    bool Failed() const { return failed_.load(); }
    // True on the thread that calls the consumer.
    bool InStreamThread() const { return loop_.InLoopThread(); }
    // From the consumer only: how many frames ago the first of the samples it is handed was recorded (for an
    // output's monitor: played); none until the server has told. The server's figures are smoothed over time:
    // they may be off by hundreds of milliseconds in a new stream's first second or two.
    std::optional<std::uint64_t> RecordedFramesAgo() const;

private:
    static void OnState(pa_stream* stream, void* self);
    static void OnRead(pa_stream* stream, std::size_t bytes, void* self);

    PulseLoop loop_;
    pa_stream* stream_ = nullptr;
    Consumer consumer_;
    std::uint16_t channels_ = 2;
    std::uint32_t sampleRate_ = 48000;
    std::string deviceName_;
    std::atomic<bool> failed_{false};
};

}  // namespace vorlyn::platform::audio
