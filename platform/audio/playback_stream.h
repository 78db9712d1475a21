#pragma once

// Plays on the default output, or on an output chosen by id. The stream asks its producer for whole blocks of
// samples on the stream's own thread whenever the server wants more, keeping about `queuedBlocks` blocks queued.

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

class PlaybackStream {
public:
    // Fills all of `block` (one block of interleaved samples); called on the stream's thread.
    using Producer = std::function<void(std::span<std::int16_t> block)>;

    PlaybackStream() = default;
    ~PlaybackStream();
    PlaybackStream(const PlaybackStream&) = delete;
    PlaybackStream& operator=(const PlaybackStream&) = delete;

    // `deviceId` names the output (the default output when empty).
    std::expected<void, std::string> Open(const PcmFormat& format, std::uint32_t queuedBlocks, Producer producer,
                                          const std::string& deviceId = "");
    // Stops playing at once; the producer is not called once Close has returned. Not from the producer.
    void Close();

    // The server's name of the output in use.
    const std::string& DeviceName() const { return deviceName_; }
    bool Failed() const { return failed_.load(); }
    // True on the thread that calls the producer.
    bool InStreamThread() const { return loop_.InLoopThread(); }
    // From the producer only: how many of the frames written so far are still to be heard (the
    // server's queue and the output's own delay); none until the server has told.
    std::optional<std::uint64_t> UnheardFrames() const;

private:
    static void OnState(pa_stream* stream, void* self);
    static void OnWrite(pa_stream* stream, std::size_t bytes, void* self);

    PulseLoop loop_;
    pa_stream* stream_ = nullptr;
    Producer producer_;
    PcmFormat format_;
    std::string deviceName_;
    std::atomic<bool> failed_{false};
};

}  // namespace vorlyn::platform::audio
