#pragma once

// What the viewer's video tests share: a real H.264 stream of a moving picture, its source pixels for comparing,
// and a scripted native decoder session whose decodes fail on demand.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "platform/media/bgra_to_nv12.h"
#include "platform/media/video_encoder.h"
#include "viewer/mac_video_decoder.h"

namespace vorlyn::test {

// A picture with gradients and a moving block: lossy, but well inside what the encoder carries.
inline std::vector<std::uint8_t> MovingPicture(std::uint32_t width, std::uint32_t height, std::uint32_t step) {
    std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &bgra[(std::size_t{y} * width + x) * 4];
            const bool block = x >= (step * 4) % width && x < (step * 4) % width + 24 && y >= 16 && y < 48;
            p[0] = block ? 30 : static_cast<std::uint8_t>(60 + 120 * x / width);
            p[1] = block ? 200 : static_cast<std::uint8_t>(80 + 100 * y / height);
            p[2] = block ? 240 : 120;
            p[3] = 255;
        }
    }
    return bgra;
}

// PSNR over blue, green and red of two packed BGRA pictures of the same size.
inline double BgraPsnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    double squared = 0;
    std::size_t samples = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = static_cast<double>(a[i]) - b[i];
        squared += d * d;
        ++samples;
    }
    if (squared == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(samples) / squared);
}

struct EncodedFrame {
    std::vector<std::uint8_t> accessUnit;
    bool keyframe = false;
    std::vector<std::uint8_t> source;  // the BGRA picture it was made from
};

// Encodes `count` frames of the moving picture; a keyframe at every index in `keyframes` (and the first).
inline std::vector<EncodedFrame> EncodeMovingStream(std::uint32_t width, std::uint32_t height, int count,
                                                    std::vector<int> keyframes = {}) {
    std::vector<EncodedFrame> frames;
    auto encoder = platform::VideoEncoderSession::Open(
        {.width = width, .height = height, .fps = 30, .bitrateBps = 4'000'000, .keyframeIntervalFrames = 1000});
    EXPECT_TRUE(encoder) << encoder.error().detail;
    if (!encoder) return frames;
    platform::BgraToNv12Converter converter;
    for (int i = 0; i < count; ++i) {
        EncodedFrame frame;
        frame.source = MovingPicture(width, height, static_cast<std::uint32_t>(i));
        platform::Nv12BufferRef nv12 = platform::MakeNv12Buffer(width, height);
        EXPECT_TRUE(nv12 && converter.Convert(frame.source.data(), std::size_t{width} * 4, *nv12));
        const bool force = std::find(keyframes.begin(), keyframes.end(), i) != keyframes.end();
        auto units = (*encoder)->Encode(*nv12, i, force);
        EXPECT_TRUE(units && units->size() == 1);
        if (!units || units->size() != 1) return frames;
        frame.accessUnit = std::move(units->front().data);
        frame.keyframe = units->front().keyframe;
        frames.push_back(std::move(frame));
    }
    return frames;
}

// The parameter sets (Annex B, 4-byte start codes) at the head of an H.264 keyframe.
inline std::vector<std::uint8_t> ParameterSetsOf(const std::vector<std::uint8_t>& keyframe) {
    std::vector<std::uint8_t> sets;
    for (const NalUnit& unit : SplitAnnexB(keyframe.data(), keyframe.size(), false)) {
        if (unit.type != 7 && unit.type != 8) continue;
        sets.insert(sets.end(), {0, 0, 0, 1});
        sets.insert(sets.end(), unit.start, unit.start + unit.length);
    }
    return sets;
}

// A native session that answers from a script: each decode takes the front answer (a failure, no picture or a
// grey picture of the configured size), or a picture when the script is empty. Everything is recorded.
struct ScriptedNative {
    enum class Answer { Picture, NoPicture, Failure };

    std::deque<Answer> script;
    std::uint32_t width = 64;
    std::uint32_t height = 32;
    std::size_t bytesPerRow = 0;  // 0: packed
    int sessionsBuilt = 0;
    bool refuseBuild = false;
    std::vector<std::vector<std::uint8_t>> samples;
    std::vector<std::vector<std::uint8_t>> builtWith;

    NativeSessionFactory Factory() {
        return [this](const NativeSessionConfig& config)
                   -> std::expected<std::unique_ptr<NativeVideoSession>, NativeVideoFailure> {
            if (refuseBuild) return std::unexpected(NativeVideoFailure{-12911, "refused"});
            ++sessionsBuilt;
            builtWith.emplace_back(config.parameterSets.begin(), config.parameterSets.end());
            return std::make_unique<Session>(*this);
        };
    }

private:
    class Session final : public NativeVideoSession {
    public:
        explicit Session(ScriptedNative& owner) : owner_(owner) {}
        NativeDecodeResult Decode(std::span<const std::uint8_t> sample) override {
            owner_.samples.emplace_back(sample.begin(), sample.end());
            Answer answer = Answer::Picture;
            if (!owner_.script.empty()) {
                answer = owner_.script.front();
                owner_.script.pop_front();
            }
            if (answer == Answer::Failure) return std::unexpected(NativeVideoFailure{-12909, "bad data"});
            if (answer == Answer::NoPicture) return platform::PixelBufferRef{};
            const std::size_t stride = owner_.bytesPerRow != 0 ? owner_.bytesPerRow : std::size_t{owner_.width} * 4;
            auto storage = std::make_shared<std::vector<std::uint8_t>>(stride * owner_.height, 0x80);
            for (std::uint32_t y = 0; y < owner_.height; ++y) {
                for (std::size_t x = std::size_t{owner_.width} * 4; x < stride; ++x) (*storage)[y * stride + x] = 0xEE;
            }
            auto* buffer = new platform::PixelBuffer{owner_.width, owner_.height, stride, storage->data()};
            return platform::PixelBufferRef(buffer, [storage](platform::PixelBuffer* b) { delete b; });
        }
        bool BitstreamFullRange() const override { return false; }

    private:
        ScriptedNative& owner_;
    };
};

// An H.264 access unit as the host would send one: 4-byte start codes before each unit (type in the low 5 bits).
inline std::vector<std::uint8_t> AnnexB(std::initializer_list<std::vector<std::uint8_t>> units) {
    std::vector<std::uint8_t> bytes;
    for (const auto& unit : units) {
        bytes.insert(bytes.end(), {0, 0, 0, 1});
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
    return bytes;
}

// Short units of each kind to build access units from: parameter sets, an IDR slice and a non-IDR slice.
inline const std::vector<std::uint8_t> kSps{0x67, 0x42, 0x00, 0x1F};
inline const std::vector<std::uint8_t> kPps{0x68, 0xCE, 0x38, 0x80};
inline const std::vector<std::uint8_t> kIdr{0x65, 0x88, 0x84, 0x00, 0x10};
inline const std::vector<std::uint8_t> kSlice{0x41, 0x9A, 0x02};

}  // namespace vorlyn::test
