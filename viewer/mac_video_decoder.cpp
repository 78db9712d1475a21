#include "viewer/mac_video_decoder.h"

#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "foundation/logger.h"
#include "platform/clock.h"
#include "platform/media/pixel_buffer_pool.h"
#include "platform/mutex.h"

namespace vorlyn {

namespace {

constexpr std::uint8_t kCodecH264 = 1;
constexpr std::uint8_t kCodecHevc = 4;
constexpr std::uint8_t kRangeFull = 1;
constexpr std::uint8_t kRangeStudio = 2;
constexpr std::int64_t kReportIntervalMs = 1000;
constexpr std::uint32_t kFourCcBgra = 0x42475241;  // 'BGRA'
constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};

const std::shared_ptr<spdlog::logger>& VideoDecoderLog() { return common::Logger::GetCoreLogger(); }

std::int64_t DecoderNowMs() { return platform::SteadyNanoseconds() / 1'000'000; }

const char* CodecName(std::uint8_t codec) { return codec == kCodecHevc ? "HEVC" : "H.264"; }

// True at most once per interval for one clock slot.
bool Due(std::atomic<std::int64_t>& last) {
    const std::int64_t now = DecoderNowMs();
    std::int64_t seen = last.load();
    return (seen == 0 || now - seen >= kReportIntervalMs) && last.compare_exchange_strong(seen, now);
}

// What all decoders of the process share for their reports.
struct ProcessReports {
    std::atomic<std::uint64_t> failedDecodes{0};
    std::atomic<std::int64_t> lastFailureReport{0};
    std::atomic<std::int64_t> lastNoPictureReport{0};
    std::atomic<bool> bufferDescribed{false};
    Mutex refusalMutex;
    std::map<std::string, std::int64_t> lastRefusal VORLYN_GUARDED_BY(refusalMutex);
};

ProcessReports& Reports() {
    static auto* reports = new ProcessReports;
    return *reports;
}

bool IsParameterSet(std::uint8_t type, bool hevc) {
    return hevc ? (type == 32 || type == 33 || type == 34) : (type == 7 || type == 8);
}

bool IsKeySlice(std::uint8_t type, bool hevc) {
    return hevc ? (type == 19 || type == 20 || type == 21) : type == 5;
}

platform::ColourRange RangeOf(std::uint8_t wireRange) {
    if (wireRange == kRangeFull) return platform::ColourRange::Full;
    if (wireRange == kRangeStudio) return platform::ColourRange::Studio;
    return platform::ColourRange::Bitstream;
}

class SoftwareVideoSession final : public NativeVideoSession {
public:
    explicit SoftwareVideoSession(std::unique_ptr<platform::VideoDecoderSession> session)
        : session_(std::move(session)) {}

    NativeDecodeResult Decode(std::span<const std::uint8_t> sample) override {
        auto picture = session_->DecodeToBgra(sample, &pool_);
        if (!picture) return std::unexpected(NativeVideoFailure{-static_cast<int>(picture.error().kind) - 1,
                                                                std::move(picture.error().detail)});
        return std::move(*picture);
    }
    bool BitstreamFullRange() const override { return session_->BitstreamFullRange(); }

private:
    std::unique_ptr<platform::VideoDecoderSession> session_;
    platform::PixelBufferPool pool_;
};

}  // namespace

NativeSessionFactory SoftwareVideoSessionFactory() {
    return [](const NativeSessionConfig& config)
               -> std::expected<std::unique_ptr<NativeVideoSession>, NativeVideoFailure> {
        const platform::VideoCodec codec =
            config.codec == kCodecHevc ? platform::VideoCodec::Hevc : platform::VideoCodec::H264;
        auto session = platform::VideoDecoderSession::Open(
            codec, {.parameterSets = config.parameterSets, .range = config.range, .refuseDamagedPictures = true});
        if (!session) {
            return std::unexpected(
                NativeVideoFailure{-static_cast<int>(session.error().kind) - 1, std::move(session.error().detail)});
        }
        return std::make_unique<SoftwareVideoSession>(std::move(*session));
    };
}

std::vector<NalUnit> SplitAnnexB(const std::uint8_t* bytes, std::size_t length, bool hevc) {
    std::vector<NalUnit> units;
    if (bytes == nullptr || length < 4) return units;
    // Offsets of every 3-byte start code 00 00 01.
    std::vector<std::size_t> codes;
    for (std::size_t i = 0; i + 3 <= length; ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            codes.push_back(i);
            i += 2;
        }
    }
    for (std::size_t n = 0; n < codes.size(); ++n) {
        const std::size_t begin = codes[n] + 3;
        std::size_t end = n + 1 < codes.size() ? codes[n + 1] : length;
        // The zero that makes the next start code a 4-byte one belongs to it.
        if (n + 1 < codes.size() && end > begin && bytes[end - 1] == 0) --end;
        if (end <= begin) continue;
        const std::uint8_t first = bytes[begin];
        units.push_back({bytes + begin, end - begin,
                         static_cast<std::uint8_t>(hevc ? (first >> 1) & 63 : first & 31)});
    }
    return units;
}

struct MacVideoDecoder::Impl {
    explicit Impl(NativeSessionFactory nativeFactory) : factory(std::move(nativeFactory)) {}

    const NativeSessionFactory factory;

    mutable Mutex sessionMutex;
    std::shared_ptr<NativeVideoSession> session VORLYN_GUARDED_BY(sessionMutex);
    std::vector<std::uint8_t> vps VORLYN_GUARDED_BY(sessionMutex);
    std::vector<std::uint8_t> sps VORLYN_GUARDED_BY(sessionMutex);
    std::vector<std::uint8_t> pps VORLYN_GUARDED_BY(sessionMutex);
    std::uint8_t codec VORLYN_GUARDED_BY(sessionMutex) = kCodecH264;
    std::uint8_t wireRange VORLYN_GUARDED_BY(sessionMutex) = 0;
    std::uint32_t epoch VORLYN_GUARDED_BY(sessionMutex) = 0;
    std::uint16_t width VORLYN_GUARDED_BY(sessionMutex) = 0;
    std::uint16_t height VORLYN_GUARDED_BY(sessionMutex) = 0;

    Mutex sinkMutex;
    FrameSink frameSink VORLYN_GUARDED_BY(sinkMutex);
    PixelBufferSink pixelBufferSink VORLYN_GUARDED_BY(sinkMutex);
    std::vector<std::uint8_t> copyBuffer VORLYN_GUARDED_BY(sinkMutex);

    std::atomic<std::uint64_t> framesDecoded{0};
    std::atomic<std::uint64_t> decodeErrors{0};

    bool HaveSetsLocked() const VORLYN_REQUIRES(sessionMutex) {
        return !sps.empty() && !pps.empty() && (codec != kCodecHevc || !vps.empty());
    }

    void TearDownLocked() VORLYN_REQUIRES(sessionMutex) { session.reset(); }

    void ClearSetsLocked() VORLYN_REQUIRES(sessionMutex) {
        vps.clear();
        sps.clear();
        pps.clear();
    }

    // Replaces a stored set with the unit's bytes; true when it changed.
    bool StoreSetLocked(const NalUnit& unit) VORLYN_REQUIRES(sessionMutex) {
        std::vector<std::uint8_t>* slot = nullptr;
        if (codec == kCodecHevc) {
            slot = unit.type == 32 ? &vps : unit.type == 33 ? &sps : unit.type == 34 ? &pps : nullptr;
        } else {
            slot = unit.type == 7 ? &sps : unit.type == 8 ? &pps : nullptr;
        }
        if (slot == nullptr) return false;
        if (slot->size() == unit.length && std::equal(slot->begin(), slot->end(), unit.start)) return false;
        slot->assign(unit.start, unit.start + unit.length);
        return true;
    }

    bool BuildSessionLocked() VORLYN_REQUIRES(sessionMutex) {
        if (!HaveSetsLocked()) return false;
        TearDownLocked();
        std::vector<std::uint8_t> sets;
        for (const std::vector<std::uint8_t>* set : {&vps, &sps, &pps}) {
            if (set->empty()) continue;
            sets.insert(sets.end(), std::begin(kStartCode), std::end(kStartCode));
            sets.insert(sets.end(), set->begin(), set->end());
        }
        auto built = factory({.codec = codec, .parameterSets = sets, .range = RangeOf(wireRange)});
        if (!built) {
            VideoDecoderLog()->error("[VIDEO] Could not create the VideoToolbox decode session (OSStatus {}).",
                                     built.error().status);
            return false;
        }
        session = std::shared_ptr<NativeVideoSession>(std::move(*built));
        const char* applied = wireRange == kRangeFull ? "full" : wireRange == kRangeStudio ? "studio" : "bitstream";
        VideoDecoderLog()->info("[VIDEO-COLOR] {} wire_range={} bitstream_range={} applied={} (BGRA output).",
                                CodecName(codec), wireRange, session->BitstreamFullRange() ? "full" : "studio/default",
                                applied);
        return true;
    }

    bool Refuse(const std::string& reason) {
        ProcessReports& reports = Reports();
        bool report = false;
        {
            MutexLock lock(reports.refusalMutex);
            std::int64_t& last = reports.lastRefusal[reason];
            const std::int64_t now = DecoderNowMs();
            if (last == 0 || now - last >= kReportIntervalMs) {
                last = now;
                report = true;
            }
        }
        if (report) VideoDecoderLog()->warn("[VIDEO] Decode refused: {}.", reason);
        return false;
    }

    // Hands a decoded picture to the sinks; false when it could not be emitted.
    bool Emit(const platform::PixelBufferRef& picture, std::int64_t time) {
        if (!picture) return false;
        PixelBufferSink toBuffer;
        {
            MutexLock lock(sinkMutex);
            toBuffer = pixelBufferSink;
        }
        if (toBuffer) return toBuffer(picture, picture->width, picture->height, time);

        MutexLock lock(sinkMutex);
        if (!frameSink) return false;
        const std::uint32_t w = picture->width;
        const std::uint32_t h = picture->height;
        const std::size_t stride = picture->bytesPerRow;
        if (!Reports().bufferDescribed.exchange(true)) {
            VideoDecoderLog()->info("[VIDEO] Decoded buffer: {}x{} stride={} planar={} format=0x{:08X} '{}' base={}", w,
                                    h, stride, false, kFourCcBgra, "BGRA", picture->data != nullptr ? "ok" : "NULL");
        }
        const std::size_t packed = std::size_t{w} * 4;
        if (picture->data == nullptr || w == 0 || h == 0 || stride < packed) return false;
        if (stride == packed) {
            frameSink(picture->data, w, h, time);
            return true;
        }
        copyBuffer.resize(packed * h);
        for (std::uint32_t row = 0; row < h; ++row) {
            std::memcpy(copyBuffer.data() + row * packed, picture->Row(row), packed);
        }
        frameSink(copyBuffer.data(), w, h, time);
        return true;
    }
};

MacVideoDecoder::MacVideoDecoder() : MacVideoDecoder(SoftwareVideoSessionFactory()) {}

MacVideoDecoder::MacVideoDecoder(NativeSessionFactory factory) : impl_(std::make_unique<Impl>(std::move(factory))) {}

MacVideoDecoder::~MacVideoDecoder() = default;

bool MacVideoDecoder::SupportsHardwareCodec(std::uint8_t codec) {
    if (codec == kCodecH264) return true;
    if (codec != kCodecHevc) return false;
    static const bool hevc = platform::VideoDecoderSession::Open(platform::VideoCodec::Hevc).has_value();
    return hevc;
}

bool MacVideoDecoder::Configure(std::uint8_t codec, const std::uint8_t* parameterSets, std::size_t length,
                                std::uint16_t width, std::uint16_t height, std::uint32_t epoch,
                                std::uint8_t wireRange) {
    if (codec != kCodecH264 && codec != kCodecHevc) {
        VideoDecoderLog()->warn("[VIDEO] Host offers unsupported codec {}.", codec);
        return false;
    }
    if (!SupportsHardwareCodec(codec)) {
        VideoDecoderLog()->warn("[VIDEO] This device has no VideoToolbox HEVC hardware decoder.");
        return false;
    }
    Impl& d = *impl_;
    MutexLock lock(d.sessionMutex);
    if (codec != d.codec || (d.width != 0 && (width != d.width || height != d.height))) {
        d.TearDownLocked();
        d.ClearSetsLocked();
    }
    d.epoch = epoch;
    d.codec = codec;
    d.wireRange = wireRange;
    d.width = width;
    d.height = height;
    bool changed = false;
    if (parameterSets != nullptr && length != 0) {
        for (const NalUnit& unit : SplitAnnexB(parameterSets, length, codec == kCodecHevc)) {
            changed = d.StoreSetLocked(unit) || changed;
        }
    }
    if (!d.HaveSetsLocked()) {
        VideoDecoderLog()->info(
            "[VIDEO] {} config for {}x{} (epoch {}) is waiting for complete parameter sets in a keyframe.",
            CodecName(codec), width, height, epoch);
        return true;
    }
    // A session built from these very sets stays; anything new rebuilds it.
    if ((d.session && !changed) || d.BuildSessionLocked()) {
        VideoDecoderLog()->info("[VIDEO] Hardware {} decoder ready ({}x{}, epoch {}).", CodecName(codec), width, height,
                                epoch);
    }
    return true;
}

void MacVideoDecoder::SetFrameSink(FrameSink sink) {
    MutexLock lock(impl_->sinkMutex);
    impl_->frameSink = std::move(sink);
}

void MacVideoDecoder::SetPixelBufferSink(PixelBufferSink sink) {
    MutexLock lock(impl_->sinkMutex);
    impl_->pixelBufferSink = std::move(sink);
}

bool MacVideoDecoder::Ready() const {
    MutexLock lock(impl_->sessionMutex);
    return impl_->session != nullptr;
}

bool MacVideoDecoder::Decode(const std::uint8_t* data, std::size_t length, bool keyframe, std::int64_t time) {
    static_cast<void>(keyframe);  // the sample's own slices say whether it is one
    Impl& d = *impl_;
    if (data == nullptr || length < 4) return false;
    std::uint8_t codec = 0;
    {
        MutexLock lock(d.sessionMutex);
        codec = d.codec;
    }
    const bool hevc = codec == kCodecHevc;
    const std::vector<NalUnit> units = SplitAnnexB(data, length, hevc);
    if (units.empty()) return d.Refuse("no NAL units in the access unit");

    std::shared_ptr<NativeVideoSession> session;
    {
        MutexLock lock(d.sessionMutex);
        if (d.codec != codec) return d.Refuse("codec changed under the decoder");
        bool changed = false;
        for (const NalUnit& unit : units) {
            if (IsParameterSet(unit.type, hevc)) changed = d.StoreSetLocked(unit) || changed;
        }
        if ((changed || !d.session) && d.HaveSetsLocked()) {
            const bool existed = d.session != nullptr;
            if (!d.BuildSessionLocked()) return d.Refuse("could not build the decode session");
            VideoDecoderLog()->info("[VIDEO] Hardware {} decoder {} ({}x{}, parameter sets from stream).",
                                    CodecName(codec), existed ? "reconfigured" : "ready", d.width, d.height);
        }
        if (!d.session) return d.Refuse("no decode session yet (no parameter sets)");
        session = d.session;
    }

    std::vector<std::uint8_t> sample;
    sample.reserve(length + 4 * units.size());
    bool keySample = false;
    for (const NalUnit& unit : units) {
        if (IsParameterSet(unit.type, hevc)) continue;
        keySample = keySample || IsKeySlice(unit.type, hevc);
        sample.insert(sample.end(), std::begin(kStartCode), std::end(kStartCode));
        sample.insert(sample.end(), unit.start, unit.start + unit.length);
    }
    if (sample.empty()) return true;

    const std::uint64_t errorsBefore = d.decodeErrors.load();
    NativeDecodeResult result = session->Decode(sample);
    if (!result) {
        d.decodeErrors.fetch_add(1);
        const std::uint64_t failures = Reports().failedDecodes.fetch_add(1) + 1;
        if (Due(Reports().lastFailureReport)) {
            VideoDecoderLog()->warn("[VIDEO] {} decode failed (OSStatus {}, keyframe={}) - {} failure(s) so far.",
                                    CodecName(codec), result.error().status, keySample, failures);
        }
        return false;
    }
    // The output side: a unit without a picture counts as an error, as does a picture nobody could take.
    if (!*result) {
        d.decodeErrors.fetch_add(1);
        if (Due(Reports().lastNoPictureReport)) {
            VideoDecoderLog()->warn("[VIDEO] Decoder produced no picture (OSStatus {}, image={}).", 0, "none");
        }
    } else if (d.Emit(*result, time)) {
        d.framesDecoded.fetch_add(1);
    } else {
        d.decodeErrors.fetch_add(1);
    }
    return d.decodeErrors.load() == errorsBefore;
}

std::uint64_t MacVideoDecoder::FramesDecoded() const { return impl_->framesDecoded.load(); }

std::uint64_t MacVideoDecoder::DecodeErrors() const { return impl_->decodeErrors.load(); }

void MacVideoDecoder::Reset() {
    Impl& d = *impl_;
    MutexLock lock(d.sessionMutex);
    d.TearDownLocked();
    d.ClearSetsLocked();
}

}  // namespace vorlyn
