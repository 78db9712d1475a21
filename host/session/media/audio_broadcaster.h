#pragma once

// The computer's sound for every viewer connection that wants it. So far it holds the encoder bit rate that the
// broadcast engine chooses from its view of the network; capture and encoding join it later.

#include <atomic>
#include <cstdint>

namespace vorlyn::hostaudio {

class AudioBroadcaster {
public:
    static constexpr std::uint32_t kDefaultBitrateBps = 64'000;

    // The process-wide broadcaster, made on first use and never destroyed.
    static AudioBroadcaster& Instance();

    // Every frame encoded from now on uses this rate. Any thread.
    void SetBitrate(std::uint32_t bitsPerSecond) { bitrate_.store(bitsPerSecond); }
    std::uint32_t Bitrate() const { return bitrate_.load(); }

private:
    AudioBroadcaster() = default;

    std::atomic<std::uint32_t> bitrate_{kDefaultBitrateBps};
};

}  // namespace vorlyn::hostaudio
