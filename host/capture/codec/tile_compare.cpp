#include "host/capture/codec/pixel_rows.h"
#include "host/capture/codec/tile_pixels.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace vorlyn {

namespace {

constexpr uint32_t kRgbMask = 0x00FFFFFFu;

#if defined(__x86_64__)
bool DetectAvx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0 || eax < 7) return false;
    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    constexpr unsigned kOsXsave = 1u << 27;
    constexpr unsigned kAvx = 1u << 28;
    if ((ecx & kOsXsave) == 0 || (ecx & kAvx) == 0) return false;
    // XGETBV(0): the OS must save XMM (bit 1) and YMM (bit 2) state across context switches.
    unsigned xcrLow = 0, xcrHigh = 0;
    __asm__ volatile("xgetbv" : "=a"(xcrLow), "=d"(xcrHigh) : "c"(0));
    if ((xcrLow & 0x6u) != 0x6u) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 5)) != 0;
}
#endif

}  // namespace

bool HasAvx2Support() {
#if defined(__x86_64__)
    static const bool supported = DetectAvx2();
    return supported;
#else
    return false;
#endif
}

bool SimdTileDiffersRgbPortable(const uint32_t* a, const uint32_t* b, int stride, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* rowA = pixelrows::Row(a, stride, y);
        const uint8_t* rowB = pixelrows::Row(b, stride, y);
        int x = 0;
        for (; x + 4 <= width; x += 4) {
            const uint32_t diff = ((pixelrows::Load(rowA, x) ^ pixelrows::Load(rowB, x)) |
                                   (pixelrows::Load(rowA, x + 1) ^ pixelrows::Load(rowB, x + 1)) |
                                   (pixelrows::Load(rowA, x + 2) ^ pixelrows::Load(rowB, x + 2)) |
                                   (pixelrows::Load(rowA, x + 3) ^ pixelrows::Load(rowB, x + 3)));
            if ((diff & kRgbMask) != 0) return true;
        }
        for (; x < width; ++x) {
            if (((pixelrows::Load(rowA, x) ^ pixelrows::Load(rowB, x)) & kRgbMask) != 0) return true;
        }
    }
    return false;
}

bool SimdTileDiffersRgb(const uint32_t* a, const uint32_t* b, int stride, int width, int height) {
    if (HasAvx2Support()) return SimdTileDiffersRgbAvx2(a, b, stride, width, height);
    return SimdTileDiffersRgbPortable(a, b, stride, width, height);
}

}  // namespace vorlyn
