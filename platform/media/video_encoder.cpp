/*
 * Compresses NV12 frames into H.264 or HEVC access units with libx264 or libx265 through
 * libavcodec. Open fills in defaults, checks the limits and builds a Codec, which holds the
 * library objects and one reusable input frame. Encode copies the picture into that frame, sends
 * it under an internal frame number and collects whatever packets are ready; a queue of number and
 * caller time pairs gives each packet its caller's time back. SetBitrate changes a running H.264
 * encoder in place but swaps an HEVC one for a new encoder, which drops the queue.
 */
#include "platform/media/video_encoder.h"
#include "platform/media/av_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace vorlyn::platform {

namespace {

constexpr std::uint32_t kDefaultFps = 60;
constexpr std::uint32_t kDefaultBitrateBps = 2'500'000;
constexpr std::uint32_t kDefaultKeyframeSeconds = 4;

// Hardware-class settings favour speed; the software profile buys compression with CPU time. Both keep
// zero-latency tuning: no B-frames, no look-ahead, one frame in and its access unit out.
const char* Preset(VideoCodec codec, EncoderProfile profile) {
    // Both profiles run the same software libraries and differ only in this preset. HEVC with the
    // Software profile never gets here, because VideoEncoderSession::Open refuses that pair first.
    if (profile == EncoderProfile::Software) return "veryfast";
    return codec == VideoCodec::Hevc ? "ultrafast" : "superfast";
}

// Each frame is cut into one slice per thread. Beyond four the hand-offs between the threads cost more than they
// save, and CABAC's serial entropy coding makes a keyframe take about twice as long as CAVLC does, which costs some
// ten percent more bits: for a picture that is watched live, the frame that arrives in time wins.
std::string H264Parameters() {
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1 thread; 16
    // cores give 4.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    // Repeated headers put the parameter sets in front of each keyframe, so a decoder can join at
    // any of them. Annex B start codes are what HoldsRandomAccessPicture searches for.
    return "repeat-headers=1:annexb=1:bframes=0:rc-lookahead=0:cabac=0:threads=" + std::to_string(threads);
}

// True when the Annex B access unit holds a random-access picture (H.264 IDR; HEVC BLA, IDR or CRA). The HEVC
// encoder does not always flag forced keyframes in its packet flags, so the bitstream decides.
bool HoldsRandomAccessPicture(const std::uint8_t* data, std::size_t size, VideoCodec codec) {
    // Written as i + 3 < size so that inputs shorter than four bytes skip the loop instead of
    // wrapping below zero. A four-byte start code 00 00 00 01 is found at its second zero.
    for (std::size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const std::uint8_t header = data[i + 3];
        // The NAL type is in the low five bits for H.264: 0x65 & 0x1F is 5, an IDR slice. HEVC
        // keeps it in the six bits above the lowest: 0x26 >> 1 is 19, also an IDR.
        if (codec == VideoCodec::H264 && (header & 0x1F) == 5) return true;
        if (codec == VideoCodec::Hevc) {
            const int type = (header >> 1) & 0x3F;
            if (type >= 16 && type <= 21) return true;
        }
        // Together with the loop's own step this moves on to the header byte, past the start code.
        i += 2;
    }
    return false;
}

VideoEncoderConfig Normalised(VideoEncoderConfig config) {
    if (config.fps == 0) config.fps = kDefaultFps;
    if (config.bitrateBps == 0) config.bitrateBps = kDefaultBitrateBps;
    // Must follow the fps default, which it multiplies: with everything left at zero, 60 fps gives
    // 240 frames between keyframes.
    if (config.keyframeIntervalFrames == 0) config.keyframeIntervalFrames = config.fps * kDefaultKeyframeSeconds;
    return config;
}

}  // namespace

// H.264 takes either profile, HEVC only Hardware.
bool EncoderProfileSupported(VideoCodec codec, EncoderProfile profile) {
    if (codec != VideoCodec::H264 && codec != VideoCodec::Hevc) return false;
    return profile == EncoderProfile::Hardware || codec == VideoCodec::H264;
}

struct VideoEncoderSession::Codec {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;

    ~Codec() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }

    static std::expected<std::unique_ptr<Codec>, VideoCodecError> Open(const VideoEncoderConfig& config) {
        const bool hevc = config.codec == VideoCodec::Hevc;
        const AVCodec* encoder = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
        if (encoder == nullptr) {
            return std::unexpected(VideoCodecError{VideoCodecErrorKind::Unsupported,
                                                   hevc ? "no HEVC encoder available" : "no H.264 encoder available"});
        }
        auto codec = std::make_unique<Codec>();
        codec->context = avcodec_alloc_context3(encoder);
        codec->frame = av_frame_alloc();
        codec->packet = av_packet_alloc();
        if (!codec->context || !codec->frame || !codec->packet) {
            return std::unexpected(VideoCodecError{VideoCodecErrorKind::OpenFailed, "out of memory"});
        }
        AVCodecContext& context = *codec->context;
        context.width = static_cast<int>(config.width);
        context.height = static_cast<int>(config.height);
        // One tick is one frame, matching the internal numbers Encode uses as timestamps. Caller
        // times never reach the encoder.
        context.time_base = AVRational{1, static_cast<int>(config.fps)};
        context.framerate = AVRational{static_cast<int>(config.fps), 1};
        // The HEVC encoder takes planar chroma only; NV12 is de-interleaved on the way in.
        context.pix_fmt = hevc ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
        context.bit_rate = config.bitrateBps;
        // The buffer is as large as the peak rate, so it covers one second at that rate.
        // SetBitrate has to keep these three values in step in the same way.
        context.rc_max_rate = static_cast<std::int64_t>(PerSecondBitCap(config.bitrateBps));
        context.rc_buffer_size = static_cast<int>(PerSecondBitCap(config.bitrateBps));
        context.gop_size = static_cast<int>(config.keyframeIntervalFrames);
        context.max_b_frames = 0;
        // These four fields only label the stream: limited range, BT.709 matrix and primaries,
        // sRGB transfer curve. No samples are converted, so the input must already be in that
        // form.
        context.color_range = AVCOL_RANGE_MPEG;
        context.colorspace = AVCOL_SPC_BT709;
        context.color_primaries = AVCOL_PRI_BT709;
        context.color_trc = AVCOL_TRC_IEC61966_2_1;

        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", Preset(config.codec, config.profile), 0);
        av_dict_set(&options, "tune", "zerolatency", 0);
        av_dict_set(&options, "forced-idr", "1", 0);
        if (hevc) {
            // A scrolled page moves by tens of pixels a frame: the fastest preset's small diamond search misses such
            // moves and codes the text afresh, so the search is widened to find them where scrolls come here.
            std::string parameters = "log-level=none:repeat-headers=1:open-gop=0:bframes=0:rc-lookahead=0";
            if (config.wideMotionSearch) parameters += ":me=umh:merange=64";
            if (config.poolThreads != 0) parameters += ":pools=" + std::to_string(config.poolThreads);
            av_dict_set(&options, "x265-params", parameters.c_str(), 0);
        } else {
            av_dict_set(&options, "profile", "high", 0);
            av_dict_set(&options, "x264-params", H264Parameters().c_str(), 0);
        }
        const int status = avcodec_open2(codec->context, encoder, &options);
        // avcodec_open2 leaves the entries it did not recognise in the dictionary, so it is freed
        // whether opening worked or not.
        av_dict_free(&options);
        if (status < 0) return std::unexpected(VideoCodecError{VideoCodecErrorKind::OpenFailed, AvErrorText(status)});

        codec->frame->format = context.pix_fmt;
        codec->frame->width = context.width;
        codec->frame->height = context.height;
        if (const int allocated = av_frame_get_buffer(codec->frame, 0); allocated < 0) {
            return std::unexpected(VideoCodecError{VideoCodecErrorKind::OpenFailed, AvErrorText(allocated)});
        }
        return codec;
    }

    bool CopyIn(const Nv12Buffer& source) {
        // The encoder may still hold a reference to the buffer of the previous picture. In that
        // case the frame gets a new buffer here; writing into the old one would change a picture
        // still in use.
        if (av_frame_make_writable(frame) < 0) return false;
        const std::uint32_t width = source.width;
        for (std::uint32_t row = 0; row < source.height; ++row) {
            std::memcpy(frame->data[0] + row * frame->linesize[0], source.YRow(row), width);
        }
        for (std::uint32_t row = 0; row < source.height / 2; ++row) {
            const std::uint8_t* pairs = source.UvRow(row);
            if (frame->format == AV_PIX_FMT_NV12) {
                std::memcpy(frame->data[1] + row * frame->linesize[1], pairs, width);
                continue;
            }
            std::uint8_t* cb = frame->data[1] + row * frame->linesize[1];
            std::uint8_t* cr = frame->data[2] + row * frame->linesize[2];
            // The reverse of the decoder's weaving: pairs 10, 20, 11, 21 become Cb 10, 11 and Cr
            // 20, 21.
            for (std::uint32_t x = 0; x < width / 2; ++x) {
                cb[x] = pairs[2 * x];
                cr[x] = pairs[2 * x + 1];
            }
        }
        return true;
    }
};

VideoEncoderSession::VideoEncoderSession(const VideoEncoderConfig& config) : config_(config) {}

VideoEncoderSession::~VideoEncoderSession() = default;

std::expected<std::unique_ptr<VideoEncoderSession>, VideoCodecError> VideoEncoderSession::Open(
    const VideoEncoderConfig& requested) {
    const VideoEncoderConfig config = Normalised(requested);
    if (!IsValidNv12Size(config.width, config.height) || config.fps > kMaxVideoFps ||
        config.bitrateBps > kMaxVideoBitrateBps || config.keyframeIntervalFrames > kMaxKeyframeIntervalFrames) {
        return std::unexpected(VideoCodecError{VideoCodecErrorKind::InvalidArgument,
                                               "frame size, rate or keyframe interval out of range"});
    }
    if (!EncoderProfileSupported(config.codec, config.profile)) {
        return std::unexpected(VideoCodecError{VideoCodecErrorKind::Unsupported, "codec and profile not supported"});
    }
    QuietCodecLibraryLog();
    auto codec = Codec::Open(config);
    if (!codec) return std::unexpected(codec.error());
    std::unique_ptr<VideoEncoderSession> session(new VideoEncoderSession(config));
    session->codec_ = std::move(*codec);
    return session;
}

std::expected<std::vector<EncodedAccessUnit>, VideoCodecError> VideoEncoderSession::Encode(const Nv12Buffer& frame,
                                                                                           std::int64_t pts,
                                                                                           bool forceKeyframe) {
    // CopyIn reads width bytes from each row without checks of its own, so size, planes and
    // strides have to be verified first.
    if (frame.width != config_.width || frame.height != config_.height || frame.y == nullptr || frame.uv == nullptr ||
        frame.yStride < frame.width || frame.uvStride < frame.width) {
        return std::unexpected(VideoCodecError{VideoCodecErrorKind::InvalidArgument, "frame does not match session"});
    }
    Codec& codec = *codec_;
    if (!codec.CopyIn(frame)) {
        return std::unexpected(VideoCodecError{VideoCodecErrorKind::EncodeFailed, "input frame not writable"});
    }
    // Counts up by one per call, so the encoder sees growing timestamps even if the caller's times
    // repeat or run backwards.
    codec.frame->pts = nextInternalPts_++;
    codec.frame->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (const int status = avcodec_send_frame(codec.context, codec.frame); status < 0) {
        return std::unexpected(VideoCodecError{VideoCodecErrorKind::EncodeFailed, AvErrorText(status)});
    }
    // Queued only once the encoder has accepted the frame, so a refused one leaves no entry
    // behind.
    pendingPts_.push_back({codec.frame->pts, pts});

    std::vector<EncodedAccessUnit> units;
    for (;;) {
        const int status = avcodec_receive_packet(codec.context, codec.packet);
        // The normal end of the loop: the encoder wants another frame. The list may still be
        // empty, which is not an error.
        if (status == AVERROR(EAGAIN)) break;
        if (status < 0) return std::unexpected(VideoCodecError{VideoCodecErrorKind::EncodeFailed, AvErrorText(status)});
        // Without reordering packets leave in submission order; frames the encoder skipped just drop out.
        while (!pendingPts_.empty() && pendingPts_.front().first < codec.packet->pts) pendingPts_.pop_front();
        EncodedAccessUnit unit;
        unit.data.assign(codec.packet->data, codec.packet->data + codec.packet->size);
        unit.keyframe = (codec.packet->flags & AV_PKT_FLAG_KEY) != 0 ||
                        HoldsRandomAccessPicture(unit.data.data(), unit.data.size(), config_.codec);
        // Fallback for a packet that matches no queued entry: it gets the time of the current
        // call.
        unit.pts = pts;
        if (!pendingPts_.empty() && pendingPts_.front().first == codec.packet->pts) {
            unit.pts = pendingPts_.front().second;
            pendingPts_.pop_front();
        }
        av_packet_unref(codec.packet);
        units.push_back(std::move(unit));
    }
    return units;
}

// Zero is refused here, whereas in the config given to Open it selects the default bitrate.
std::expected<void, VideoCodecError> VideoEncoderSession::SetBitrate(std::uint32_t bitrateBps) {
    if (bitrateBps == 0 || bitrateBps > kMaxVideoBitrateBps) {
        return std::unexpected(VideoCodecError{VideoCodecErrorKind::InvalidArgument, "bitrate out of range"});
    }
    VideoEncoderConfig changed = config_;
    changed.bitrateBps = bitrateBps;
    if (config_.codec == VideoCodec::H264) {
        // The H.264 encoder picks up new rate-control values before its next frame.
        AVCodecContext& context = *codec_->context;
        context.bit_rate = bitrateBps;
        context.rc_max_rate = static_cast<std::int64_t>(PerSecondBitCap(bitrateBps));
        context.rc_buffer_size = static_cast<int>(PerSecondBitCap(bitrateBps));
    } else {
        // The new encoder is opened before the old one is let go, so on failure the session
        // carries on with its previous encoder and settings. A replacement starts without
        // reference pictures, so its first picture is a keyframe.
        auto reopened = Codec::Open(changed);
        if (!reopened) return std::unexpected(reopened.error());
        codec_ = std::move(*reopened);
        // Frames still inside the old encoder went away with it, so their times will not be asked
        // for. The internal frame numbers simply continue.
        pendingPts_.clear();
    }
    // Stored only after success; a later HEVC reopening starts from this config.
    config_ = changed;
    return {};
}

}  // namespace vorlyn::platform
