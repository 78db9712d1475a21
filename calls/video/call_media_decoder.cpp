#include "calls/video/call_media_decoder.h"

#include <atomic>

#include "calls/state/call_state.h"
#include "calls/wire/media_class.h"
#include "foundation/byte_reader.h"
#include "foundation/logger.h"
#include "host/capture/codec/tile_frame_format.h"
#include "host/capture/codec/vp8_video_decoder.h"

namespace vorlyn::call {

namespace {

constexpr unsigned kCameraDecoderThreads = 2;
constexpr unsigned kShareDecoderThreads = 4;

// A VP8 key frame states its own size after the start code: a 14-bit width at byte 6 and a 14-bit height at
// byte 8, little-endian, the top two bits of each being a scaling mode.
constexpr std::size_t kKeyframeWidthOffset = 6;
constexpr std::size_t kKeyframeHeightOffset = 8;
constexpr std::uint16_t kKeyframeSizeMask = 0x3FFF;

std::atomic<bool> g_warnedNotInRoster{false};

// The size a peer announces decides how much the decoder allocates, so it is bounded before any decoder opens:
// a camera to the camera bound, a shared screen like every remote picture of the session.
bool SizeAllowed(const CameraHeader& header, bool share) {
    if (header.width == 0 || header.height == 0) return false;
    if (!share) {
        return header.width <= CallMediaDecoder::kMaxCameraWidth && header.height <= CallMediaDecoder::kMaxCameraHeight;
    }
    return header.width <= kMaxCanvasSide && header.height <= kMaxCanvasSide &&
           std::uint64_t{header.width} * header.height <= kMaxCanvasPixels;
}

// A key frame must be of the size the header announces: the decoder would otherwise allocate for the size the
// frame states, which nothing has bounded. Other frames carry no size and are checked by the decode itself.
bool KeyframeMatchesHeader(const CameraHeader& header, const std::uint8_t* data, std::size_t length) {
    if (!hostcall::IsVp8Keyframe(data, length)) return true;
    const auto width = static_cast<std::uint16_t>(LoadLittleEndian<std::uint16_t>(data + kKeyframeWidthOffset) &
                                                  kKeyframeSizeMask);
    const auto height = static_cast<std::uint16_t>(LoadLittleEndian<std::uint16_t>(data + kKeyframeHeightOffset) &
                                                   kKeyframeSizeMask);
    return width == header.width && height == header.height;
}

// Whose pictures this machine decodes: the parties the roster lists, and for a shared screen its presenter.
bool Listed(const CallState& state, std::uint16_t sender, bool share) {
    return share ? state.Presenter() == sender : state.Lists(sender);
}

bool Acceptable(const CameraHeader& header, const std::uint8_t* data, std::size_t length, bool share) {
    return data != nullptr && length > 0 && SizeAllowed(header, share) && KeyframeMatchesHeader(header, data, length);
}

}  // namespace

CallMediaDecoder::CallMediaDecoder() = default;

CallMediaDecoder::~CallMediaDecoder() = default;

CallMediaDecoder::Stream* CallMediaDecoder::StreamFor(Streams& streams, std::uint16_t sender, const CallState& state,
                                                      bool share) {
    if (!Listed(state, sender, share)) return nullptr;
    if (const auto found = streams.find(sender); found != streams.end()) return &found->second;
    if (streams.size() >= kMaxStreams) {
        std::erase_if(streams, [&](const auto& entry) { return !Listed(state, entry.first, share); });
        if (streams.size() >= kMaxStreams) return nullptr;
    }
    return &streams[sender];
}

bool CallMediaDecoder::DecodeInto(Stream& stream, const CameraHeader& header, const std::uint8_t* data,
                                  std::size_t length, bool share) {
    const std::uint16_t width = header.width;
    const std::uint16_t height = header.height;
    if (!stream.decoder || stream.width != width || stream.height != height) {
        stream.decoder = std::make_unique<codec::Vp8VideoDecoder>();
        const auto opened =
            stream.decoder->Initialize(width, height, share ? kShareDecoderThreads : kCameraDecoderThreads);
        if (!opened) {
            const auto& log = common::Logger::GetCoreLogger();
            if (share) {
                log->error("[CALL] VP8 share decoder init failed for participant {} ({}x{}).", header.sender, width,
                           height);
            } else {
                log->error("[CALL] VP8 decoder init failed for participant {} ({}x{}).", header.sender, width, height);
            }
            stream = Stream{};
            return false;
        }
        stream.width = width;
        stream.height = height;
        stream.pixels.assign(std::size_t{width} * height * 4, 0);
    }
    const int stride = int{width} * 4;
    return stream.decoder->DecodeToRgba(data, length, stream.pixels.data(), stride, width, height).has_value();
}

bool CallMediaDecoder::Decode(const CameraHeader& header, const std::uint8_t* data, std::size_t length,
                              CallState& state) {
    if (!Acceptable(header, data, length, false)) return false;
    MutexLock lock(mutex_);
    Stream* const stream = StreamFor(cameras_, header.sender, state, false);
    if (stream == nullptr || !DecodeInto(*stream, header, data, length, false)) return false;
    if (state.SubmitFrame(header.sender, stream->width, stream->height, stream->pixels.data(),
                          stream->pixels.size())) {
        return true;
    }
    if (!g_warnedNotInRoster.exchange(true, std::memory_order_relaxed)) {
        common::Logger::GetCoreLogger()->warn(
            "[CALL] Decoded a frame from participant {} who is not in the roster yet - discarded.", header.sender);
    }
    return false;
}

bool CallMediaDecoder::DecodeShare(const CameraHeader& header, const std::uint8_t* data, std::size_t length,
                                   CallState& state) {
    if (!Acceptable(header, data, length, true)) return false;
    MutexLock lock(mutex_);
    Stream* const stream = StreamFor(shares_, header.sender, state, true);
    if (stream == nullptr || !DecodeInto(*stream, header, data, length, true)) return false;
    return state.SubmitShareFrame(stream->width, stream->height, stream->pixels.data(), stream->pixels.size());
}

void CallMediaDecoder::Forget(std::uint16_t id) {
    MutexLock lock(mutex_);
    cameras_.erase(id);
}

void CallMediaDecoder::ForgetShare(std::uint16_t id) {
    MutexLock lock(mutex_);
    shares_.erase(id);
}

std::size_t CallMediaDecoder::OpenStreams() {
    MutexLock lock(mutex_);
    return cameras_.size() + shares_.size();
}

void CallMediaDecoder::Clear() {
    MutexLock lock(mutex_);
    cameras_.clear();
    shares_.clear();
}

}  // namespace vorlyn::call
