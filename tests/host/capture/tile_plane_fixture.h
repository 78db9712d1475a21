#pragma once

// A capture session driven by hand for tile plane tests: pictures go in through the ingest, frames come out of the
// encoder, and time is whatever the test says.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "host/capture/codec/tile_frame.h"
#include "host/capture/host_capture_session.h"
#include "platform/testing/scripted_screen_capture.h"

namespace vorlyn::test {

// BGRA picture, one word per pixel.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> pixels;

    Picture(std::uint32_t w, std::uint32_t h, std::uint32_t colour = 0xFF808080u)
        : width(w), height(h), pixels(std::size_t{w} * h, colour) {}

    std::uint32_t& At(std::uint32_t x, std::uint32_t y) { return pixels[std::size_t{y} * width + x]; }

    // fill(x, y) -> colour for every pixel of the rectangle (coordinates relative to its origin).
    template <typename Fill>
    void Paint(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, Fill&& fill) {
        for (std::uint32_t y = 0; y < h && y0 + y < height; ++y) {
            for (std::uint32_t x = 0; x < w && x0 + x < width; ++x) {
                At(x0 + x, y0 + y) = fill(x, y);
            }
        }
    }

    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> bytes(pixels.size() * 4);
        std::memcpy(bytes.data(), pixels.data(), bytes.size());
        return bytes;
    }
};

// Lines of small random glyphs on white: rows inside a line are nearly always unique, as in real text.
inline Picture TextPage(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Picture page(width, height, 0xFFFFFFFFu);
    std::mt19937 random{seed};
    std::uniform_int_distribution<int> percent(0, 99);
    for (std::uint32_t top = 2; top + 9 <= height; top += 13) {
        for (std::uint32_t left = 1; left < width; left += 8) {
            if (percent(random) < 15) {
                continue;
            }
            const std::uint32_t ink = 0xFF000000u | static_cast<std::uint32_t>(random() & 0x3F3F3F);
            for (std::uint32_t y = top; y < top + 9; ++y) {
                for (std::uint32_t x = left; x < std::min(left + 6, width); ++x) {
                    if (percent(random) < 45) {
                        page.At(x, y) = ink;
                    }
                }
            }
        }
    }
    return page;
}

inline std::uint32_t Noise(std::mt19937& random) {
    return 0xFF000000u | static_cast<std::uint32_t>(random() & 0xFFFFFF);
}

struct ParsedRecord {
    RecordHeader header;
    std::vector<std::uint8_t> body;

    TileMode Mode() const { return static_cast<TileMode>(header.mode); }
};

// The records of a delta frame, decompressed and split.
inline std::vector<ParsedRecord> ParseRecords(const FrameHeader& header, const std::vector<std::uint8_t>& payload) {
    PayloadDecoder decoder;
    const auto raw = decoder.Decode(header, payload);
    std::vector<ParsedRecord> records;
    if (!raw) {
        return records;
    }
    std::size_t offset = 0;
    while (offset + kRecordHeaderBytes <= raw->size()) {
        ParsedRecord record;
        record.header = ParseRecordHeader(raw->subspan(offset).first<kRecordHeaderBytes>());
        offset += kRecordHeaderBytes;
        const std::size_t length = std::min<std::size_t>(record.header.length, raw->size() - offset);
        record.body.assign(raw->begin() + static_cast<std::ptrdiff_t>(offset),
                           raw->begin() + static_cast<std::ptrdiff_t>(offset + length));
        offset += length;
        records.push_back(std::move(record));
    }
    return records;
}

// Records that draw tiles: no cursor, watermark or generation context.
inline std::vector<ParsedRecord> TileRecords(const std::vector<ParsedRecord>& records) {
    std::vector<ParsedRecord> tiles;
    for (const ParsedRecord& record : records) {
        const TileMode mode = record.Mode();
        if (mode != TileMode::Cursor && mode != TileMode::OwnershipWatermark && mode != TileMode::GenerationContext) {
            tiles.push_back(record);
        }
    }
    return tiles;
}

inline std::int64_t& FakeClockNs() {
    static std::int64_t now = 1'000'000'000'000;
    return now;
}
inline std::int64_t FakeNow() { return FakeClockNs(); }

class TilePlaneHarness {
public:
    TilePlaneHarness(std::uint32_t width, std::uint32_t height)
        : backend(std::make_shared<platform::ScriptedScreenCaptureBackend>()),
          session(std::make_unique<HostCaptureSession>(backend)) {
        session->steadyNowNs = FakeNow;
        session->PrepareFreshViewerSession();
        session->Configuration().SetCanvas(width, height);
        session->ResizeBuffersForCurrentResolution();
    }

    void Advance(std::int64_t ms) { FakeClockNs() += ms * 1'000'000; }

    // Through the ingest, which works out the damage against the previous picture (only inside `damage`, what
    // capture would report, when given).
    void Ingest(const Picture& picture, const std::vector<RECT>* damage = nullptr) {
        std::vector<std::uint8_t> bytes = picture.Bytes();
        ++serial;
        session->IngestAppleTilePixels(bytes, serial * 1000, serial, damage);
    }

    // Straight into a ready slot, bypassing the damage the ingest would publish.
    void PlaceWithoutDamage(const Picture& picture) {
        TilePlane::ReadyFrame* slot = session->Tiles().BeginWrite();
        ASSERT_NE(slot, nullptr);
        slot->pixels = picture.Bytes();
        slot->captureSeq = ++serial;
        session->Tiles().Publish(*slot);
    }

    bool Encode() {
        header = FrameHeader{};
        payload.clear();
        return session->EncodeLatestReadyFrame(header, payload);
    }

    bool IngestAndEncode(const Picture& picture, const std::vector<RECT>* damage = nullptr) {
        Ingest(picture, damage);
        return Encode();
    }

    std::vector<ParsedRecord> Records() const { return ParseRecords(header, payload); }

    // The host's reference of the tile plane as words.
    std::vector<std::uint32_t> Reference() const {
        const std::vector<std::uint8_t>& bytes = session->Tiles().Encoder().prevBits_;
        std::vector<std::uint32_t> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
        return words;
    }

    std::shared_ptr<platform::ScriptedScreenCaptureBackend> backend;
    std::unique_ptr<HostCaptureSession> session;
    FrameHeader header;
    std::vector<std::uint8_t> payload;
    std::uint64_t serial = 0;
};

// A viewer that decodes the current video epoch and keeps up; with an encoder present the tile plane runs hybrid.
inline void AddConfirmedVideoViewer(HostCaptureSession& session, std::uint64_t id) {
    session.videoPlane.hardwareVideoEncoderProbe = [] { return true; };
    session.Configuration().MarkInitialized();
    session.videoPlane.Viewers().RegisterViewerVideo(id);
    const std::uint32_t epoch = session.videoPlane.videoEpoch.load();
    session.videoPlane.Viewers().NoteViewerVideoSent(id, 1, epoch, FakeNow());
    VideoFeedbackHeader feedback;
    feedback.epoch = epoch;
    feedback.lastDecodedSeq = 1;
    session.videoPlane.Viewers().OnViewerVideoFeedback(id, feedback, FakeNow());
}

// A viewer that decoded one of 100 video frames and made no progress for a second: it lags behind video.
inline void AddLaggingVideoViewer(HostCaptureSession& session, std::uint64_t id) {
    session.videoPlane.Viewers().RegisterViewerVideo(id);
    const std::uint32_t epoch = session.videoPlane.videoEpoch.load();
    for (std::uint32_t frame = 1; frame <= 100; ++frame) {
        session.videoPlane.Viewers().NoteViewerVideoSent(id, frame, epoch, FakeNow());
    }
    VideoFeedbackHeader feedback;
    feedback.epoch = epoch;
    feedback.lastDecodedSeq = 1;
    session.videoPlane.Viewers().OnViewerVideoFeedback(id, feedback, FakeNow());
    FakeClockNs() += 1'000'000'000;
}

// The bounding rectangle of the pixels that differ, as a capture's damage report; empty when none do.
inline std::vector<RECT> ChangedBounds(const Picture& before, const Picture& after) {
    std::int64_t left = after.width, top = after.height, right = 0, bottom = 0;
    for (std::uint32_t y = 0; y < after.height; ++y) {
        for (std::uint32_t x = 0; x < after.width; ++x) {
            if (before.pixels[std::size_t{y} * after.width + x] != after.pixels[std::size_t{y} * after.width + x]) {
                left = std::min<std::int64_t>(left, x);
                top = std::min<std::int64_t>(top, y);
                right = std::max<std::int64_t>(right, x + 1);
                bottom = std::max<std::int64_t>(bottom, y + 1);
            }
        }
    }
    if (right == 0) {
        return {};
    }
    return {RECT{left, top, right, bottom}};
}

// Blue, green and red equal (alpha is not part of the picture).
inline bool SameRgb(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (((a[i] ^ b[i]) & 0x00FFFFFFu) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace vorlyn::test
