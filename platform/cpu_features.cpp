#include "platform/cpu_features.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace vorlyn::platform {

namespace {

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

// AVX-512 Foundation, Doubleword/Quadword, Byte/Word and Vector Length, with the OS saving the opmask
// and both halves of the ZMM registers (XCR0 bits 5 to 7) as well as XMM and YMM.
bool DetectAvx512() {
    if (!DetectAvx2()) return false;
    unsigned xcrLow = 0, xcrHigh = 0;
    __asm__ volatile("xgetbv" : "=a"(xcrLow), "=d"(xcrHigh) : "c"(0));
    if ((xcrLow & 0xE6u) != 0xE6u) return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    constexpr unsigned kF = 1u << 16, kDq = 1u << 17, kBw = 1u << 30, kVl = 1u << 31;
    return (ebx & (kF | kDq | kBw | kVl)) == (kF | kDq | kBw | kVl);
}
#endif

}  // namespace

bool HasAvx512() {
#if defined(__x86_64__)
    static const bool supported = DetectAvx512();
    return supported;
#else
    return false;
#endif
}

bool HasAvx2() {
#if defined(__x86_64__)
    static const bool supported = DetectAvx2();
    return supported;
#else
    return false;
#endif
}

}  // namespace vorlyn::platform
