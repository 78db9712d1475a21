/*
 * Compresses 32-bit pictures into VP8 frames with libvpx, tuned for low delay. Initialize builds
 * the configuration, opens the context and allocates one reusable picture; EncodeRgba converts the
 * input into that picture, encodes it and gathers the resulting bytes in a buffer that the
 * returned frame points into. SetQuantizer and SetBitrate edit the stored configuration and resend
 * it to the open context, so they need a successful Initialize first, as EncodeRgba does.
 * RequestKeyframe only leaves a flag for the next encode.
 */
#include "host/capture/codec/vp8_video_encoder.h"

#include <libyuv.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "foundation/logger.h"

namespace vorlyn::codec {

namespace {

using common::ErrorCategory;
using common::ErrorCode;

constexpr unsigned kDefaultBitrateKbps = 4000;
constexpr unsigned kDefaultFps = 60;
constexpr unsigned kMaxQuantizer = 63;
// Only a starting capacity: the vector grows for larger frames, and clear() keeps the memory for
// later ones.
constexpr std::size_t kInitialOutputCapacity = 256 * 1024;

auto EncoderFail(ErrorCode code, std::string_view message) { return common::Fail(code, message, ErrorCategory::Codec); }

// hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 2.
unsigned ProcessorThreads() { return std::clamp(std::thread::hardware_concurrency(), 2u, 8u); }

}  // namespace

struct Vp8VideoEncoder::Impl {
    Vp8EncoderConfig config;
    vpx_codec_ctx_t codec{};
    // Kept after opening because vpx_codec_enc_config_set takes the whole structure, so a setter
    // changes one field and resends the rest as it was.
    vpx_codec_enc_cfg_t encoderConfig{};
    // Owned here and freed in Close; it is separate from the codec context, which
    // vpx_codec_destroy releases.
    vpx_image_t* image = nullptr;
    std::vector<std::uint8_t> output;
    std::uint64_t nextPts = 0;
    bool initialized = false;
    bool keyframePending = true;

    Impl() { output.reserve(kInitialOutputCapacity); }
    ~Impl() { Close(); }

    // Also handles a half-finished Initialize, where the context is open but the picture is null.
    // Repeated calls do no harm, as the flag and the pointer are cleared after release.
    void Close() {
        if (initialized) vpx_codec_destroy(&codec);
        initialized = false;
        if (image) vpx_img_free(image);
        image = nullptr;
        output.clear();
        nextPts = 0;
        keyframePending = true;
    }

    std::expected<void, common::Error> ApplyConfig(std::string_view failure) {
        if (vpx_codec_enc_config_set(&codec, &encoderConfig) != VPX_CODEC_OK) {
            common::Logger::GetCoreLogger()->error("Vp8VideoEncoder: vpx_codec_enc_config_set failed: {}",
                                                   vpx_codec_error(&codec));
            return EncoderFail(ErrorCode::EncodeFailed, failure);
        }
        return {};
    }
};

Vp8VideoEncoder::Vp8VideoEncoder() : impl_(std::make_unique<Impl>()) {}

Vp8VideoEncoder::~Vp8VideoEncoder() = default;

std::expected<void, common::Error> Vp8VideoEncoder::Initialize(const Vp8EncoderConfig& config) {
    auto& impl = *impl_;
    const auto& logger = common::Logger::GetCoreLogger();
    impl.Close();
    impl.config = config;

    vpx_codec_iface_t* iface = vpx_codec_vp8_cx();
    vpx_codec_enc_cfg_t& cfg = impl.encoderConfig;
    // Fills in the fields that are not set below, so it has to come before the assignments.
    if (const vpx_codec_err_t status = vpx_codec_enc_config_default(iface, &cfg, 0); status != VPX_CODEC_OK) {
        logger->error("Vp8VideoEncoder: vpx_codec_enc_config_default failed: {}", vpx_codec_err_to_string(status));
        return EncoderFail(ErrorCode::CodecOpenFailed, "Failed to get default VP8 config");
    }
    // Zero and negative values both leave the quantizer to rate control.
    const bool fixedQuantizer = config.quantizer > 0;
    const unsigned threads = config.threads != 0 ? config.threads : ProcessorThreads();
    cfg.g_w = config.width;
    cfg.g_h = config.height;
    // One tick is one frame, matching the pts step and duration of 1 in EncodeRgba: at 60 fps, pts
    // 120 stands for two seconds.
    cfg.g_timebase = {1, static_cast<int>(config.fps != 0 ? config.fps : kDefaultFps)};
    cfg.rc_target_bitrate = config.bitrateKbps != 0 ? config.bitrateKbps : kDefaultBitrateKbps;
    cfg.g_pass = VPX_RC_ONE_PASS;
    // Without lookahead the encoder holds no pictures back, so EncodeRgba can collect a picture's
    // output right after submitting it.
    cfg.g_lag_in_frames = 0;
    cfg.rc_end_usage = (fixedQuantizer || config.constantBitrate != 0) ? VPX_CBR : VPX_VBR;
    if (fixedQuantizer) {
        // Equal bounds leave rate control no room to move the quantizer; a setting of 80 becomes
        // 63 for both.
        cfg.rc_min_quantizer = cfg.rc_max_quantizer = std::min<unsigned>(config.quantizer, kMaxQuantizer);
    } else {
        // The upper bound limits how coarse the picture may get, so difficult content can exceed
        // the target bit rate.
        cfg.rc_min_quantizer = 2;
        cfg.rc_max_quantizer = 36;
    }
    cfg.rc_undershoot_pct = 95;
    cfg.rc_overshoot_pct = 15;
    // The encoder may place keyframes itself, at most 300 frames apart, which is 5 seconds at 60
    // fps. Forced ones come on top of these.
    cfg.kf_mode = VPX_KF_AUTO;
    cfg.kf_min_dist = 0;
    cfg.kf_max_dist = 300;
    cfg.g_threads = threads;

    if (vpx_codec_enc_init(&impl.codec, iface, &cfg, 0) != VPX_CODEC_OK) {
        const std::string reason = vpx_codec_error(&impl.codec);
        logger->error("Vp8VideoEncoder: vpx_codec_enc_init failed: {}", reason);
        return EncoderFail(ErrorCode::CodecOpenFailed, "Failed to init VP8 encoder context: " + reason);
    }
    // Set before the picture is allocated, so that Close destroys the context if the allocation
    // fails. The controls below also need an open context.
    impl.initialized = true;
    vpx_codec_control(&impl.codec, VP8E_SET_CPUUSED, config.cpuUsed);
    // Splits the coefficient data into eight partitions, which a decoder can process in parallel.
    vpx_codec_control(&impl.codec, VP8E_SET_TOKEN_PARTITIONS, static_cast<int>(VP8_EIGHT_TOKENPARTITION));
    vpx_codec_control(&impl.codec, VP8E_SET_STATIC_THRESHOLD, 0u);
    vpx_codec_control(&impl.codec, VP8E_SET_NOISE_SENSITIVITY, 0u);
    vpx_codec_control(&impl.codec, VP8E_SET_SHARPNESS, 7u);
    vpx_codec_control(&impl.codec, VP8E_SET_ARNR_MAXFRAMES, 0u);

    // I420 names just the plane layout here; the samples EncodeRgba writes are full range.
    impl.image = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, config.width, config.height, 1);
    if (impl.image == nullptr) {
        logger->error("Vp8VideoEncoder: vpx_img_alloc failed");
        impl.Close();
        return EncoderFail(ErrorCode::AllocationFailed, "Failed to alloc vpx_image_t");
    }
    logger->info(
        "Vp8VideoEncoder: Initialized Google VP8 real-time encoder ({}x{} @ {} kbps, cpu_used={}, "
        "threads={}, sharpness=7, full_range=J420)",
        cfg.g_w, cfg.g_h, cfg.rc_target_bitrate, config.cpuUsed, threads);
    return {};
}

std::expected<Vp8EncodedFrame, common::Error> Vp8VideoEncoder::EncodeRgba(const std::uint8_t* pixels, int stride,
                                                                          bool forceKeyframe) {
    auto& impl = *impl_;
    if (!impl.initialized) return EncoderFail(ErrorCode::NotReady, "VP8 encoder not initialized");
    vpx_image_t& image = *impl.image;
    // The 64-bit product cannot overflow; a width of 1920 needs a stride of at least 7680.
    if (pixels == nullptr || stride < 0 || static_cast<std::uint64_t>(stride) < std::uint64_t{image.d_w} * 4) {
        return EncoderFail(ErrorCode::InvalidInput, "VP8 encoder input has no pixels or a short stride");
    }
    libyuv::ARGBToJ420(pixels, stride, image.planes[VPX_PLANE_Y], image.stride[VPX_PLANE_Y], image.planes[VPX_PLANE_U],
                       image.stride[VPX_PLANE_U], image.planes[VPX_PLANE_V], image.stride[VPX_PLANE_V],
                       static_cast<int>(image.d_w), static_cast<int>(image.d_h));

    const vpx_enc_frame_flags_t flags = (forceKeyframe || impl.keyframePending) ? VPX_EFLAG_FORCE_KF : 0;
    // One request covers one frame: several RequestKeyframe calls before this point still give a
    // single forced keyframe.
    impl.keyframePending = false;
    // Advances even if the encode fails, because libvpx expects strictly increasing timestamps.
    const std::uint64_t pts = impl.nextPts++;
    if (vpx_codec_encode(&impl.codec, &image, static_cast<vpx_codec_pts_t>(pts), 1, flags, VPX_DL_REALTIME) !=
        VPX_CODEC_OK) {
        common::Logger::GetCoreLogger()->error("Vp8VideoEncoder: vpx_codec_encode failed: {}",
                                               vpx_codec_error(&impl.codec));
        return EncoderFail(ErrorCode::EncodeFailed, "VP8 encode frame failed");
    }

    // Ends the validity of the previously returned frame's bytes.
    impl.output.clear();
    Vp8EncodedFrame frame;
    frame.pts = pts;
    vpx_codec_iter_t iterator = nullptr;
    // Other packet kinds, such as statistics, are skipped. The bytes are copied because libvpx's
    // own buffer lasts only until the next call on the context.
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&impl.codec, &iterator)) {
        if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
        const auto* bytes = static_cast<const std::uint8_t*>(packet->data.frame.buf);
        impl.output.insert(impl.output.end(), bytes, bytes + packet->data.frame.sz);
        frame.keyframe = frame.keyframe || (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    }
    // Taken after the loop, since each insert may move the vector's storage.
    frame.data = impl.output.data();
    frame.size = impl.output.size();
    return frame;
}

// Unlike in Initialize, 0 does not return to rate control: it becomes 1, and 70 becomes 63. The
// range stays pinned until the next Initialize.
std::expected<void, common::Error> Vp8VideoEncoder::SetQuantizer(int quantizer) {
    auto& impl = *impl_;
    if (!impl.initialized) return EncoderFail(ErrorCode::NotReady, "Not initialized");
    const auto pinned = static_cast<unsigned>(std::clamp(quantizer, 1, static_cast<int>(kMaxQuantizer)));
    vpx_codec_enc_cfg_t& cfg = impl.encoderConfig;
    // Avoids reconfiguring the encoder when the range is already pinned to this value.
    if (cfg.rc_min_quantizer == pinned && cfg.rc_max_quantizer == pinned) return {};
    cfg.rc_min_quantizer = cfg.rc_max_quantizer = pinned;
    return impl.ApplyConfig("Failed to update quantizer");
}

// Leaves the quantizer bounds alone, so with a pinned quantizer the new target cannot change how
// coarsely frames are quantized.
std::expected<void, common::Error> Vp8VideoEncoder::SetBitrate(unsigned bitrateKbps) {
    auto& impl = *impl_;
    if (!impl.initialized) return EncoderFail(ErrorCode::NotReady, "Not initialized");
    impl.encoderConfig.rc_target_bitrate = bitrateKbps != 0 ? bitrateKbps : kDefaultBitrateKbps;
    return impl.ApplyConfig("Failed to update bitrate");
}

void Vp8VideoEncoder::RequestKeyframe() { impl_->keyframePending = true; }

void Vp8VideoEncoder::Reset() { impl_->Close(); }

}  // namespace vorlyn::codec
