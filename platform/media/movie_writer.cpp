#include "platform/media/movie_writer.h"

#include "platform/media/av_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlyn::platform {

namespace {

constexpr std::uint32_t kMovieWriterMaxSide = 4096;
constexpr AVRational kMicroseconds{1, 1'000'000};

bool ValidSize(std::uint32_t side) { return side >= 2 && side <= kMovieWriterMaxSide && side % 2 == 0; }

std::string Failure(const char* what, int status) { return std::string(what) + ": " + AvErrorText(status); }

}  // namespace

struct MovieWriter::Av {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* toYuv = nullptr;

    ~Av() {
        sws_freeContext(toYuv);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format != nullptr) {
            if (format->pb != nullptr) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

std::expected<std::unique_ptr<MovieWriter>, std::string> MovieWriter::Create(const MovieConfig& config) {
    if (config.path.empty() || !ValidSize(config.width) || !ValidSize(config.height) || config.bitrateBps == 0 ||
        config.keyframeIntervalFrames == 0) {
        return std::unexpected("The movie's settings are not valid.");
    }
    // The movie never replaces a file or follows a link planted at its name.
    const int fd = ::open(config.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::string("Cannot create the movie file: ") + std::strerror(errno));
    ::close(fd);
    std::unique_ptr<MovieWriter> writer(new MovieWriter(config));
    if (auto opened = writer->Open(); !opened) return std::unexpected(opened.error());  // the destructor removes it
    return writer;
}

MovieWriter::MovieWriter(MovieConfig config) : config_(std::move(config)), av_(std::make_unique<Av>()) {}

MovieWriter::~MovieWriter() {
    if (state_ == State::Writing) Cancel();
}

std::expected<void, std::string> MovieWriter::Open() {
    QuietCodecLibraryLog();
    Av& av = *av_;
    int status = avformat_alloc_output_context2(&av.format, nullptr, "mp4", config_.path.c_str());
    if (status < 0 || av.format == nullptr) return std::unexpected(Failure("The MPEG-4 writer is unavailable", status));

    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (encoder == nullptr) return std::unexpected("The movie encoder is unavailable.");
    av.codec = avcodec_alloc_context3(encoder);
    av.stream = avformat_new_stream(av.format, nullptr);
    av.frame = av_frame_alloc();
    av.packet = av_packet_alloc();
    if (av.codec == nullptr || av.stream == nullptr || av.frame == nullptr || av.packet == nullptr) {
        return std::unexpected("The movie encoder is unavailable.");
    }
    av.codec->width = static_cast<int>(config_.width);
    av.codec->height = static_cast<int>(config_.height);
    av.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    av.codec->time_base = kMicroseconds;
    av.codec->framerate = AVRational{10, 1};  // a hint for the rate control; times come with each picture
    av.codec->bit_rate = config_.bitrateBps;
    av.codec->gop_size = static_cast<int>(config_.keyframeIntervalFrames);
    av.codec->max_b_frames = 0;
    if ((av.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) av.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* codecOptions = nullptr;
    av_dict_set(&codecOptions, "preset", "veryfast", 0);
    status = avcodec_open2(av.codec, encoder, &codecOptions);
    av_dict_free(&codecOptions);
    if (status < 0) return std::unexpected(Failure("The movie encoder is unavailable", status));

    status = avcodec_parameters_from_context(av.stream->codecpar, av.codec);
    if (status < 0) return std::unexpected(Failure("The movie encoder is unavailable", status));
    av.stream->time_base = kMicroseconds;

    av.frame->format = AV_PIX_FMT_YUV420P;
    av.frame->width = av.codec->width;
    av.frame->height = av.codec->height;
    if (status = av_frame_get_buffer(av.frame, 0); status < 0) return std::unexpected(Failure("Out of memory", status));
    av.toYuv = sws_getContext(av.codec->width, av.codec->height, AV_PIX_FMT_BGRA, av.codec->width, av.codec->height,
                              AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (av.toYuv == nullptr) return std::unexpected("Unable to convert the recording's pictures.");

    status = avio_open(&av.format->pb, config_.path.c_str(), AVIO_FLAG_WRITE);
    if (status < 0) return std::unexpected(Failure("Cannot write the movie file", status));
    AVDictionary* muxerOptions = nullptr;
    av_dict_set(&muxerOptions, "movflags", "+faststart", 0);
    status = avformat_write_header(av.format, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (status < 0) return std::unexpected(Failure("Cannot write the movie file", status));
    return {};
}

std::expected<void, std::string> MovieWriter::Append(const std::uint8_t* bgra, std::size_t bytesPerRow,
                                                     std::int64_t timeUs) {
    if (state_ != State::Writing) return std::unexpected("The movie is not being written.");
    if (bgra == nullptr || bytesPerRow < std::size_t{config_.width} * 4) {
        return std::unexpected("The picture does not fit the movie.");
    }
    Av& av = *av_;
    int status = av_frame_make_writable(av.frame);
    if (status < 0) return std::unexpected(Failure("Out of memory", status));
    const std::uint8_t* source[1] = {bgra};
    const int sourceStride[1] = {static_cast<int>(bytesPerRow)};
    sws_scale(av.toYuv, source, sourceStride, 0, av.codec->height, av.frame->data, av.frame->linesize);
    av.frame->pts = timeUs > lastTimeUs_ ? timeUs : lastTimeUs_ + 1;
    lastTimeUs_ = av.frame->pts;
    status = avcodec_send_frame(av.codec, av.frame);
    if (status < 0) return std::unexpected(Failure("Unable to write the recording", status));
    if (auto drained = Drain(false); !drained) return drained;
    ++pictures_;
    return {};
}

std::expected<void, std::string> MovieWriter::Drain(bool flushing) {
    Av& av = *av_;
    for (;;) {
        int status = avcodec_receive_packet(av.codec, av.packet);
        if (status == AVERROR(EAGAIN) || (flushing && status == AVERROR_EOF)) return {};
        if (status < 0) return std::unexpected(Failure("Unable to write the recording", status));
        av_packet_rescale_ts(av.packet, av.codec->time_base, av.stream->time_base);
        av.packet->stream_index = av.stream->index;
        status = av_interleaved_write_frame(av.format, av.packet);  // takes the packet's data
        if (status < 0) return std::unexpected(Failure("Unable to write the recording", status));
    }
}

std::expected<void, std::string> MovieWriter::Finish() {
    if (state_ != State::Writing) return std::unexpected("The movie is not being written.");
    Av& av = *av_;
    int status = avcodec_send_frame(av.codec, nullptr);
    if (status < 0) {
        Cancel();
        return std::unexpected(Failure("Unable to finish movie", status));
    }
    if (auto drained = Drain(true); !drained) {
        Cancel();
        return drained;
    }
    status = av_write_trailer(av.format);
    if (status >= 0) status = avio_closep(&av.format->pb);
    if (status < 0) {
        Cancel();
        return std::unexpected(Failure("Unable to finish movie", status));
    }
    state_ = State::Finished;
    return {};
}

void MovieWriter::Cancel() {
    if (state_ != State::Writing) return;
    state_ = State::Cancelled;
    av_.reset();  // closes the file
    ::unlink(config_.path.c_str());
}

}  // namespace vorlyn::platform
