#pragma once

// One VP8 decoder per participant and stream kind (camera, shared screen), writing the decoded
// pictures into a call model. Decodes under its own mutex; any thread may call it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "calls/wire/call_roster.h"
#include "calls/wire/media_records.h"
#include "platform/mutex.h"

namespace vorlyn::codec {
class Vp8VideoDecoder;
}

namespace vorlyn::call {

class CallState;

class CallMediaDecoder {
public:
    // The largest camera picture a peer may announce; shared screens are bounded like every
    // remote picture of the session.
    static constexpr std::uint16_t kMaxCameraWidth = 1920;
    static constexpr std::uint16_t kMaxCameraHeight = 1080;

    CallMediaDecoder();
    ~CallMediaDecoder();
    CallMediaDecoder(const CallMediaDecoder&) = delete;
    CallMediaDecoder& operator=(const CallMediaDecoder&) = delete;

    // At most this many streams of each kind are open: a decoder opens only for a sender `state` lists (a shared
    // screen only for its presenter), and streams of senders no longer listed make room for a new one.
    static constexpr std::size_t kMaxStreams = kMaxCallParticipants;

    // True when a picture was stored in `state`.
    bool Decode(const CameraHeader& header, const std::uint8_t* data, std::size_t length, CallState& state);
    bool DecodeShare(const CameraHeader& header, const std::uint8_t* data, std::size_t length, CallState& state);
    void Forget(std::uint16_t id);
    void ForgetShare(std::uint16_t id);
    void Clear();
    // Camera and shared-screen streams with a decoder.
    std::size_t OpenStreams();

private:
    struct Stream {
        std::unique_ptr<codec::Vp8VideoDecoder> decoder;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        std::vector<std::uint8_t> pixels;
    };

    // Opens the stream's decoder for the header's size when it has none or another size, then decodes into its
    // pixels.
    using Streams = std::map<std::uint16_t, Stream>;

    // The sender's stream, made when the sender may have one; null otherwise.
    static Stream* StreamFor(Streams& streams, std::uint16_t sender, const CallState& state, bool share);
    static bool DecodeInto(Stream& stream, const CameraHeader& header, const std::uint8_t* data, std::size_t length,
                           bool share);

    Mutex mutex_;
    Streams cameras_ VORLYN_GUARDED_BY(mutex_);
    Streams shares_ VORLYN_GUARDED_BY(mutex_);
};

}  // namespace vorlyn::call
