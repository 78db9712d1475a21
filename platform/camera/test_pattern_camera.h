#pragma once

// A camera that needs no hardware: 640 x 480 pictures at about 15 a second, with blocks that move from picture to
// picture and a stamp along the top carrying the picture's number and capture time as large black and white cells
// (32 cells of 20 x 20 pixels a row: the number in the first row, the time in microseconds in the next two, most
// significant bit first), so that a receiver can read them back even after lossy compression.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/camera/camera_source.h"

namespace vorlyn::platform::camera {

inline constexpr const char* kTestPatternCameraId = "vorlyn-test-pattern";
inline constexpr const char* kTestPatternCameraName = "Test Pattern Camera";
inline constexpr int kTestPatternWidth = 640;
inline constexpr int kTestPatternHeight = 480;
inline constexpr int kTestPatternFramesPerSecond = 15;

// True when VORLYN_TEST_CAMERA is "1" in the environment, read once for the life of the process.
bool TestPatternCameraRequested();

std::unique_ptr<CameraSource> OpenTestPatternCamera();

struct TestPatternStamp {
    std::uint32_t frameNumber = 0;
    std::uint64_t captureTimeUs = 0;
};

// Draws picture `stamp.frameNumber` into kTestPatternWidth x kTestPatternHeight x 4 bytes.
void DrawTestPattern(const TestPatternStamp& stamp, std::span<std::uint8_t> bgra);
// The stamp of a test-pattern picture of that size; none when the picture is too small.
std::optional<TestPatternStamp> ReadTestPatternStamp(std::span<const std::uint8_t> bgra, int width, int height);

}  // namespace vorlyn::platform::camera
