#pragma once

// The whole `VCFG` and `VFRM` records as the send loop writes them: header and payload in one buffer.

#include <cstdint>
#include <span>
#include <vector>

namespace vorlyn {

struct VideoConfigFields {
    std::uint32_t epoch = 0;
    std::uint8_t codec = 0;  // 1 H.264, 4 HEVC
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t rangeFlag = 0;
};

struct VideoFrameFields {
    std::uint32_t epoch = 0;
    std::uint32_t sequence = 0;
    std::int64_t timestamp = 0;
    bool keyframe = false;
    std::uint64_t planeGeneration = 0;  // the record carries its low 32 bits
};

// Empty when the parameter sets do not fit the header's 16-bit length.
std::vector<std::uint8_t> BuildVideoConfigRecord(const VideoConfigFields& fields,
                                                 std::span<const std::uint8_t> parameterSets);
// Empty when the access unit is larger than a viewer accepts.
std::vector<std::uint8_t> BuildVideoFrameRecord(const VideoFrameFields& fields,
                                                std::span<const std::uint8_t> accessUnit);

}  // namespace vorlyn
