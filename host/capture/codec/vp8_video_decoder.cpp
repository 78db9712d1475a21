/*
 * Decodes VP8 packets with libvpx and converts each picture into the caller's memory with libyuv.
 * Initialize opens a decoder context held in Impl; DecodeToRgba feeds it one packet, fetches one
 * picture, checks its size and converts it. Until Initialize has succeeded, and again after Reset,
 * decoding returns NotReady. The context keeps reference pictures between calls, so packets must
 * arrive in stream order, beginning with a keyframe after each opening.
 */
#include "host/capture/codec/vp8_video_decoder.h"

#include <libyuv.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <limits>
#include <string>
#include <thread>

#include "foundation/logger.h"

namespace vorlyn::codec {

namespace {

using common::ErrorCategory;
using common::ErrorCode;

constexpr unsigned kMaxThreads = 8;

auto CodecFail(ErrorCode code, std::string_view message) { return common::Fail(code, message, ErrorCategory::Codec); }

}  // namespace

struct Vp8VideoDecoder::Impl {
    vpx_codec_ctx_t codec{};
    vpx_codec_dec_cfg_t decoderConfig{};
    // True only between a successful vpx_codec_dec_init and the next Close, so vpx_codec_destroy
    // runs only on an opened context.
    bool initialized = false;
    unsigned width = 0;
    unsigned height = 0;

    ~Impl() { Close(); }

    void Close() {
        if (initialized) vpx_codec_destroy(&codec);
        initialized = false;
        width = height = 0;
    }
};

Vp8VideoDecoder::Vp8VideoDecoder() : impl_(std::make_unique<Impl>()) {}

// Defined here because unique_ptr can delete Impl only where its type is complete.
Vp8VideoDecoder::~Vp8VideoDecoder() = default;

std::expected<void, common::Error> Vp8VideoDecoder::Initialize(unsigned width, unsigned height, unsigned threads) {
    auto& impl = *impl_;
    // Releases an earlier context before the init below overwrites it; if that init fails, the
    // decoder stays closed.
    impl.Close();
    impl.width = width;
    impl.height = height;
    // A request of 12 gives 8 and a request of 1 stays 1. For 0, hardware_concurrency may report 0
    // when the count is unknown, which the clamp raises to 2.
    const unsigned usedThreads = threads != 0 ? std::min(threads, kMaxThreads)
                                              : std::clamp(std::thread::hardware_concurrency(), 2u, kMaxThreads);
    impl.decoderConfig = vpx_codec_dec_cfg_t{usedThreads, width, height};
    if (vpx_codec_dec_init(&impl.codec, vpx_codec_vp8_dx(), &impl.decoderConfig, 0) != VPX_CODEC_OK) {
        common::Logger::GetCoreLogger()->error("Vp8VideoDecoder: vpx_codec_dec_init failed: {}",
                                               vpx_codec_error(&impl.codec));
        impl.width = impl.height = 0;
        return CodecFail(ErrorCode::CodecOpenFailed, "Failed to init VP8 decoder context");
    }
    impl.initialized = true;
    common::Logger::GetCoreLogger()->info(
        "Vp8VideoDecoder: Initialized Google VP8 real-time decoder ({}x{}, threads={})", width, height, usedThreads);
    return {};
}

std::expected<void, common::Error> Vp8VideoDecoder::DecodeToRgba(const std::uint8_t* data, std::size_t size,
                                                                 std::uint8_t* destination, int destinationStride,
                                                                 int width, int height) {
    auto& impl = *impl_;
    if (!impl.initialized) return CodecFail(ErrorCode::NotReady, "VP8 decoder not initialized");
    // libvpx takes the packet size as unsigned, so a larger size_t would be cut off by the cast
    // below. The stride is compared in 64 bits because width * 4 can overflow int; a width of 640
    // needs at least 2560 bytes.
    if (data == nullptr || size == 0 || size > std::numeric_limits<unsigned>::max() || destination == nullptr ||
        width <= 0 || height <= 0 || destinationStride < 0 ||
        static_cast<std::int64_t>(destinationStride) < std::int64_t{width} * 4) {
        return CodecFail(ErrorCode::InvalidInput, "VP8 decode arguments out of range");
    }
    if (vpx_codec_decode(&impl.codec, data, static_cast<unsigned>(size), nullptr, 0) != VPX_CODEC_OK) {
        common::Logger::GetCoreLogger()->error("Vp8VideoDecoder: vpx_codec_decode failed: {}",
                                               vpx_codec_error(&impl.codec));
        return CodecFail(ErrorCode::DecodeFailed, "VP8 decode packet failed");
    }
    // A null iterator starts at the first picture, the only one fetched. The image belongs to the
    // codec and is not freed here.
    vpx_codec_iter_t iterator = nullptr;
    const vpx_image_t* image = vpx_codec_get_frame(&impl.codec, &iterator);
    if (image == nullptr) return CodecFail(ErrorCode::NoPicture, "VP8 get_frame returned null");
    // The packet has already updated the decoder's references by now, so a refused picture still
    // counts as decoded for the packets after it.
    if (image->d_w != static_cast<unsigned>(width) || image->d_h != static_cast<unsigned>(height)) {
        common::Logger::GetCoreLogger()->error("Vp8VideoDecoder: decoded {}x{} does not match destination {}x{}",
                                               image->d_w, image->d_h, width, height);
        return CodecFail(ErrorCode::InvalidInput, "VP8 decoded picture size differs from the destination");
    }
    // The J420 form reads luma as full range, matching ARGBToJ420 in the encoder; the I420 form
    // would expect 16..235 and shift the contrast.
    libyuv::J420ToARGB(image->planes[VPX_PLANE_Y], image->stride[VPX_PLANE_Y], image->planes[VPX_PLANE_U],
                       image->stride[VPX_PLANE_U], image->planes[VPX_PLANE_V], image->stride[VPX_PLANE_V], destination,
                       destinationStride, width, height);
    return {};
}

void Vp8VideoDecoder::Reset() { impl_->Close(); }

}  // namespace vorlyn::codec
