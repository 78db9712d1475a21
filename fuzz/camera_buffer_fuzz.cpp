// libFuzzer target: a camera driver's buffer turned into BGRA. The input is the picture format (one byte: 0 YUYV,
// 1 NV12, 2 MJPEG, others wrapped), width, height and row stride (u16 little-endian each; sizes wrapped to 1..512 to
// keep runs quick), then the driver's bytes, which end at a guard page so that a read past them faults even inside
// the conversion library. A converted picture is exactly width x height x 4 bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/camera/bgra_from_driver.h"
#include "tests/support/guarded_bytes.h"

namespace {

using namespace vorlyn::platform::camera;

constexpr std::size_t kHeaderBytes = 7;
constexpr int kMaxFuzzedDimension = 512;

std::uint16_t U16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeaderBytes) return 0;
    const auto format = static_cast<DriverFormat>(data[0] % 3);
    const int width = 1 + U16(data + 1) % kMaxFuzzedDimension;
    const int height = 1 + U16(data + 3) % kMaxFuzzedDimension;
    const std::uint32_t bytesPerLine = U16(data + 5);
    const vorlyn::test::GuardedBytes buffer(std::span(data + kHeaderBytes, size - kHeaderBytes));
    static std::vector<std::uint8_t> bgra;  // reused, as the camera's thread does
    if (ConvertToBgra(format, width, height, bytesPerLine, buffer.bytes(), bgra)) {
        Require(bgra.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    }
    return 0;
}
