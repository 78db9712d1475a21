/*
 * Turns lists of Rec into byte streams and back, so a whole stream can be checked with one
 * equality test. Each record is a fixed-size header followed by `length` body bytes, and a length
 * of exactly 8 marks the body as a number in both directions. The small builders at the end fill
 * in mode and length for each kind of record.
 */
#pragma once

// Writes and reads tile-record streams in tests, one plain struct per record.

#include "host/capture/tiles/handoff_records.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vorlyn {

inline constexpr std::uint8_t kHandoff = 1;
inline constexpr std::uint8_t kRaw = 0;
inline constexpr std::uint8_t kHalfYuv = 5;
inline constexpr std::uint8_t kContext = 17;
inline constexpr std::uint8_t kWatermark = 20;

// A record as the tests write and read it; `value` is the 8-byte body, if any.
struct Rec {
    TileRect rect;
    std::uint8_t mode = kRaw;
    std::uint64_t value = 0;
    std::uint8_t aux = 0;
    std::uint32_t length = 8;

    bool operator==(const Rec&) const = default;
};

inline std::vector<std::uint8_t> Stream(const std::vector<Rec>& records) {
    std::vector<std::uint8_t> stream;
    for (const Rec& r : records) {
        // Filler for bodies that carry no number. Records() leaves `value` at 0 for them, so a
        // nonzero `value` with another length does not survive a round trip.
        std::vector<std::uint8_t> body(r.length, 0xAB);
        if (r.length == 8) {
            const auto value = SerializeGeneration(r.value);
            body.assign(value.begin(), value.end());
        }
        AppendStreamRecord(stream, {.rect = r.rect, .mode = r.mode, .aux = r.aux, .length = r.length}, body);
    }
    return stream;
}

inline std::vector<Rec> Records(std::span<const std::uint8_t> stream) {
    std::vector<Rec> records;
    for (std::size_t offset = 0; offset < stream.size();) {
        // first<>() needs that many bytes left, so a header or 8-byte body must not be cut off.
        const RecordHeader h = ParseRecordHeader(stream.subspan(offset).first<kRecordHeaderBytes>());
        Rec r{.rect = h.rect, .mode = h.mode, .aux = h.aux, .length = h.length};
        if (h.length == 8) {
            r.value = ParseGeneration(stream.subspan(offset + kRecordHeaderBytes).first<8>());
        }
        records.push_back(r);
        offset += kRecordHeaderBytes + h.length;
    }
    return records;
}

inline Rec Handoff(TileRect rect, std::uint64_t generation, std::uint8_t aux = 0) {
    return {.rect = rect, .mode = kHandoff, .value = generation, .aux = aux};
}
inline Rec Pixels(TileRect rect, std::uint8_t mode = kRaw) { return {.rect = rect, .mode = mode, .length = 4}; }
inline Rec Context(std::uint64_t generation) { return {.rect = {}, .mode = kContext, .value = generation}; }
inline Rec Watermark(std::uint64_t value) { return {.rect = {}, .mode = kWatermark, .value = value}; }

}  // namespace vorlyn
