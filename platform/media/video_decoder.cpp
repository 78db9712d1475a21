/*
 * Turns one Annex B access unit at a time into at most one picture, using libavcodec for decoding
 * and swscale for the BGRA conversion. Both public decode calls go through Decode, which feeds the
 * unit in, drains the decoder and leaves the newest picture in the shared frame; they then copy or
 * convert that frame into a buffer the caller holds. The shared frame is overwritten by later
 * units, so it is read only right after a Decode that returned true. An empty result without an
 * error means that the unit completed no picture.
 */
#include "platform/media/video_decoder.h"
#include "platform/media/av_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <mutex>

namespace vorlyn::platform {

namespace {

std::unexpected<VideoCodecError> DecodeError(std::string detail) {
    return std::unexpected(VideoCodecError{VideoCodecErrorKind::DecodeFailed, std::move(detail)});
}

bool IsPlanar420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

}  // namespace

// Owns the library objects of one session. The free functions accept null, so a session that
// failed halfway through Open is released the same way; freeing the context also frees its
// extradata.
struct VideoDecoderSession::Codec {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* toBgra = nullptr;

    ~Codec() {
        sws_freeContext(toBgra);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

VideoDecoderSession::VideoDecoderSession() : codec_(std::make_unique<Codec>()) {}

// Defined here because the unique_ptr needs the complete Codec type to destroy it.
VideoDecoderSession::~VideoDecoderSession() = default;

std::expected<std::unique_ptr<VideoDecoderSession>, VideoCodecError> VideoDecoderSession::Open(
    VideoCodec codec, const VideoDecoderOptions& options) {
    if (codec != VideoCodec::H264 && codec != VideoCodec::Hevc) {
        return std::unexpected(VideoCodecError{VideoCodecErrorKind::Unsupported, "unknown codec"});
    }
    QuietCodecLibraryLog();
    const AVCodec* decoder = avcodec_find_decoder_by_name(codec == VideoCodec::Hevc ? "hevc" : "h264");
    if (decoder == nullptr) return std::unexpected(VideoCodecError{VideoCodecErrorKind::Unsupported, "no decoder"});
    std::unique_ptr<VideoDecoderSession> session(new VideoDecoderSession());
    Codec& state = *session->codec_;
    state.context = avcodec_alloc_context3(decoder);
    state.packet = av_packet_alloc();
    state.frame = av_frame_alloc();
    if (!state.context || !state.packet || !state.frame) {
        return std::unexpected(VideoCodecError{VideoCodecErrorKind::OpenFailed, "out of memory"});
    }
    // The limit of 32 MiB (33,554,432 bytes) also keeps the casts to int below in range.
    if (options.parameterSets.size() > kMaxAccessUnitBytes) {
        return std::unexpected(VideoCodecError{VideoCodecErrorKind::InvalidArgument, "parameter sets too long"});
    }
    if (!options.parameterSets.empty()) {
        // The decoder reads Annex B extradata as parameter sets; it needs zeroed padding behind them.
        const std::size_t size = options.parameterSets.size();
        state.context->extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (state.context->extradata == nullptr) {
            return std::unexpected(VideoCodecError{VideoCodecErrorKind::OpenFailed, "out of memory"});
        }
        // The bytes are copied, so the caller's span need not outlive Open.
        std::memcpy(state.context->extradata, options.parameterSets.data(), size);
        state.context->extradata_size = static_cast<int>(size);
    }
    // One thread and low delay: each access unit gives back its picture at once.
    state.context->thread_count = 1;
    state.context->thread_type = 0;
    state.context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // This makes the decoder report errors it would otherwise tolerate. Pictures that it still
    // conceals are caught by the flag check in Decode. It has to be set before avcodec_open2, like
    // the other context options.
    if (options.refuseDamagedPictures) state.context->err_recognition |= AV_EF_EXPLODE;
    session->range_ = options.range;
    session->refuseDamaged_ = options.refuseDamagedPictures;
    if (const int status = avcodec_open2(state.context, decoder, nullptr); status < 0) {
        return std::unexpected(VideoCodecError{VideoCodecErrorKind::OpenFailed, AvErrorText(status)});
    }
    return session;
}

std::expected<bool, VideoCodecError> VideoDecoderSession::Decode(std::span<const std::uint8_t> accessUnit) {
    if (accessUnit.empty() || accessUnit.size() > kMaxAccessUnitBytes) {
        return std::unexpected(VideoCodecError{VideoCodecErrorKind::InvalidArgument, "access unit size out of range"});
    }
    Codec& codec = *codec_;
    // av_new_packet adds the zeroed padding the bitstream readers may touch past the end.
    if (av_new_packet(codec.packet, static_cast<int>(accessUnit.size())) < 0) return DecodeError("out of memory");
    std::memcpy(codec.packet->data, accessUnit.data(), accessUnit.size());
    const int sent = avcodec_send_packet(codec.context, codec.packet);
    // The decoder holds its own reference to the data by now, so the packet is emptied on success
    // and failure alike, ready for the next unit.
    av_packet_unref(codec.packet);
    if (sent < 0) return DecodeError(AvErrorText(sent));

    // Drains until the decoder asks for more input, which leaves room for the next unit. If
    // several pictures come out, the last one wins and the earlier ones are dropped.
    bool pictured = false;
    for (;;) {
        // A fresh frame for each attempt: avcodec_receive_frame clears the frame it is given even
        // when it has nothing to return, so receiving straight into the shared frame would lose
        // the picture just taken from it.
        AVFrame* candidate = av_frame_alloc();
        if (candidate == nullptr) return DecodeError("out of memory");
        const int status = avcodec_receive_frame(codec.context, candidate);
        if (status < 0) {
            av_frame_free(&candidate);
            if (status == AVERROR(EAGAIN)) break;
            return DecodeError(AvErrorText(status));
        }
        av_frame_free(&codec.frame);
        codec.frame = candidate;
        pictured = true;
    }
    if (!pictured) return false;
    const AVFrame& frame = *codec.frame;
    // Without this option a concealed picture is handed out like any other.
    if (refuseDamaged_ && (frame.decode_error_flags != 0 || (frame.flags & AV_FRAME_FLAG_CORRUPT) != 0)) {
        return DecodeError("damaged picture");
    }
    const bool nv12 = frame.format == AV_PIX_FMT_NV12;
    // Negative sizes are ruled out before the casts, which would turn them into huge unsigned
    // values. The check runs on each picture because a stream can change its size or format
    // midway.
    if ((!IsPlanar420(frame.format) && !nv12) || frame.width < 0 || frame.height < 0 ||
        !IsValidNv12Size(static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height))) {
        return std::unexpected(VideoCodecError{VideoCodecErrorKind::Unsupported, "picture format or size not handled"});
    }
    return true;
}

// Samples are copied as they are: the range option has no effect on NV12 output, and a caller who
// needs to know the range can ask BitstreamFullRange.
std::expected<Nv12BufferRef, VideoCodecError> VideoDecoderSession::DecodeToNv12(
    std::span<const std::uint8_t> accessUnit) {
    auto decoded = Decode(accessUnit);
    if (!decoded) return std::unexpected(decoded.error());
    if (!*decoded) return nullptr;
    const AVFrame& frame = *codec_->frame;
    const auto width = static_cast<std::uint32_t>(frame.width);
    const auto height = static_cast<std::uint32_t>(frame.height);
    Nv12BufferRef picture = MakeNv12Buffer(width, height);
    if (!picture) return DecodeError("out of memory");
    // Row by row, because the decoder's rows are usually padded beyond the picture width and the
    // target has its own stride.
    for (std::uint32_t row = 0; row < height; ++row) {
        std::memcpy(picture->YRow(row), frame.data[0] + row * frame.linesize[0], width);
    }
    for (std::uint32_t row = 0; row < height / 2; ++row) {
        std::uint8_t* pairs = picture->UvRow(row);
        if (frame.format == AV_PIX_FMT_NV12) {
            std::memcpy(pairs, frame.data[1] + row * frame.linesize[1], width);
            continue;
        }
        // Planar chroma is woven into pairs: Cb 10, 11 and Cr 20, 21 become 10, 20, 11, 21.
        const std::uint8_t* cb = frame.data[1] + row * frame.linesize[1];
        const std::uint8_t* cr = frame.data[2] + row * frame.linesize[2];
        for (std::uint32_t x = 0; x < width / 2; ++x) {
            pairs[2 * x] = cb[x];
            pairs[2 * x + 1] = cr[x];
        }
    }
    return picture;
}

// Reads the decoder context rather than the last frame, so it can be asked before any picture has
// come out. The YUVJ format implies full range even when the range field is not set.
bool VideoDecoderSession::BitstreamFullRange() const {
    const AVCodecContext& context = *codec_->context;
    return context.color_range == AVCOL_RANGE_JPEG || context.pix_fmt == AV_PIX_FMT_YUVJ420P;
}

std::expected<PixelBufferRef, VideoCodecError> VideoDecoderSession::DecodeToBgra(
    std::span<const std::uint8_t> accessUnit, PixelBufferPool* pool) {
    auto decoded = Decode(accessUnit);
    if (!decoded) return std::unexpected(decoded.error());
    if (!*decoded) return nullptr;
    Codec& codec = *codec_;
    const AVFrame& frame = *codec.frame;
    const auto width = static_cast<std::uint32_t>(frame.width);
    const auto height = static_cast<std::uint32_t>(frame.height);
    PixelBufferRef picture = pool != nullptr ? pool->Take(width, height) : MakePixelBuffer(width, height);
    if (!picture) return DecodeError("out of memory");
    // Hands back the same converter while size and format stay the same, and replaces it when the
    // stream changes either one. The picture is not scaled, as source and target sizes are equal.
    codec.toBgra = sws_getCachedContext(codec.toBgra, frame.width, frame.height,
                                        static_cast<AVPixelFormat>(frame.format), frame.width, frame.height,
                                        AV_PIX_FMT_BGRA, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (codec.toBgra == nullptr) return DecodeError("no colour conversion");
    const bool ownMatrix = range_ == ColourRange::Bitstream && frame.colorspace != AVCOL_SPC_UNSPECIFIED;
    // The stream's matrix number is passed on as it is, since swscale numbers the common matrices
    // the same way. Full and Studio ignore the stream's matrix and use BT.709.
    const int* coefficients = sws_getCoefficients(ownMatrix ? static_cast<int>(frame.colorspace) : SWS_CS_ITU709);
    const bool streamFull = frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P;
    // For example, a stream flagged as full range gives 1 under Bitstream and Full but 0 under
    // Studio; an unflagged YUV420P stream gives 1 only under Full.
    const int fullRangeSource =
        range_ == ColourRange::Full || (range_ == ColourRange::Bitstream && streamFull) ? 1 : 0;
    // Set for each picture, because range and matrix can change while the cached converter stays
    // the same. The output is full range; brightness 0 and contrast and saturation of 1 << 16 (1.0
    // in 16.16 fixed point) leave the colours unadjusted.
    sws_setColorspaceDetails(codec.toBgra, coefficients, fullRangeSource, coefficients, 1, 0, 1 << 16, 1 << 16);
    std::uint8_t* const target[] = {picture->data, nullptr, nullptr, nullptr};
    const int targetStride[] = {static_cast<int>(picture->bytesPerRow), 0, 0, 0};
    if (sws_scale(codec.toBgra, frame.data, frame.linesize, 0, frame.height, target, targetStride) != frame.height) {
        return DecodeError("colour conversion failed");
    }
    return picture;
}

}  // namespace vorlyn::platform
