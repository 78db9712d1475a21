#include "host/capture/video/parameter_sets.h"

#include <algorithm>
#include <array>

namespace vorlyn {

namespace {

// One NAL unit as found in the stream: [begin, end) includes its start code.
struct NalSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    int type = 0;
};

// How the two codecs differ in their headers and in how far the scan looks ahead.
struct NalSyntax {
    std::size_t minSize;         // smaller access units are not scanned at all
    std::size_t scanTail;        // a scan position needs this many bytes after it
    std::size_t headerBytes;     // the NAL header's length
    std::size_t skipAfterStart;  // bytes past a start code that are not scanned for the next one
    int missingType;             // the type of a unit whose header is cut off; never a parameter set
    int (*typeOf)(std::uint8_t firstHeaderByte);
};

constexpr NalSyntax kH264{4, 2, 1, 0, 0, [](std::uint8_t b) { return b & 0x1F; }};
constexpr NalSyntax kHevc{5, 3, 2, 2, 255, [](std::uint8_t b) { return (b >> 1) & 0x3F; }};

// Length of the start code at `i` (3 or 4), or 0. Of four or more zeros ahead of a 01 only the last three
// belong to the start code: the scan meets the earlier zeros first and finds no start code there, so they stay
// with the unit before.
std::size_t StartCodeAt(const std::uint8_t* data, std::size_t size, std::size_t i, const NalSyntax& syntax) {
    if (data[i] != 0 || data[i + 1] != 0) return 0;
    if (data[i + 2] == 1) return 3;
    if (data[i + 2] == 0 && i + syntax.scanTail + 1 < size && data[i + 3] == 1) return 4;
    return 0;
}

template <std::size_t N>
bool Extract(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out, const NalSyntax& syntax,
             const std::array<int, N>& wanted) {
    out.clear();
    if (data == nullptr || size < syntax.minSize) return false;

    std::vector<NalSpan> units;
    std::size_t i = 0;
    while (i + syntax.scanTail < size) {
        const std::size_t length = StartCodeAt(data, size, i, syntax);
        if (length == 0) {
            ++i;
            continue;
        }
        if (!units.empty()) units.back().end = i;
        const std::size_t payload = i + length;
        const bool headerPresent = payload + syntax.headerBytes - 1 < size;
        units.push_back({i, size, headerPresent ? syntax.typeOf(data[payload]) : syntax.missingType});
        i = payload + syntax.skipAfterStart;
    }

    const auto isWanted = [&](int type) { return std::find(wanted.begin(), wanted.end(), type) != wanted.end(); };
    for (const int type : wanted) {
        if (std::none_of(units.begin(), units.end(), [&](const NalSpan& unit) { return unit.type == type; })) {
            return false;
        }
    }
    for (const NalSpan& unit : units) {
        if (isWanted(unit.type)) out.insert(out.end(), data + unit.begin, data + unit.end);
    }
    return true;
}

}  // namespace

bool ExtractSpsPps(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
    return Extract(data, size, out, kH264, std::array{7, 8});
}

bool ExtractVpsSpsPps(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
    return Extract(data, size, out, kHevc, std::array{32, 33, 34});
}

}  // namespace vorlyn
