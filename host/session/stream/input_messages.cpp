/*
 * Packs wheel turns and pointer positions into 64-bit message parameters and unpacks them again,
 * by writing the parts through SpanWriter and reading the same eight bytes through ByteReader, so
 * both must share one byte order. Positions travel as 16-bit fractions, which MapPointerCoordinate
 * scales to a range of coordinates.
 */
#include "host/session/stream/input_messages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"

namespace vorlyn::stream {
namespace {

constexpr int kMaxWheelNotches = std::numeric_limits<std::int16_t>::max() / kWheelDeltaPerNotch;
constexpr double kFractionScale = 65535.0;

using Field = std::array<std::uint8_t, 8>;

std::uint16_t Fraction(double f) {
    // NaN is caught first because clamp would pass it through, and converting it to an integer is
    // undefined.
    const double clamped = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
    return static_cast<std::uint16_t>(std::floor(clamped * kFractionScale));
}

}  // namespace

std::uint64_t WheelParam(int notches) {
    // Clamping the notches before multiplying keeps the delta within 16 bits and a whole number of
    // notches.
    const int delta = std::clamp(notches, -kMaxWheelNotches, kMaxWheelNotches) * kWheelDeltaPerNotch;
    Field field{};
    SpanWriter(field).U16(0).I16(static_cast<std::int16_t>(delta));
    return ByteReader(field).U64();
}

std::int16_t WheelDelta(std::uint64_t wParam) {
    Field field{};
    SpanWriter(field).U64(wParam);
    ByteReader in(field);
    in.Skip(2);
    return in.I16();
}

PointerPosition PointerFromFractions(double fractionX, double fractionY) {
    return {.x = Fraction(fractionX), .y = Fraction(fractionY)};
}

std::uint64_t PointerParam(PointerPosition position) {
    Field field{};
    SpanWriter(field).U16(position.x).U16(position.y);
    return ByteReader(field).U64();
}

PointerPosition PointerFromParam(std::uint64_t lParam) {
    Field field{};
    SpanWriter(field).U64(lParam);
    ByteReader in(field);
    PointerPosition position;
    position.x = in.U16();
    position.y = in.U16();
    return position;
}

std::int64_t MapPointerCoordinate(std::int64_t origin, std::uint32_t size, std::uint16_t fraction) {
    if (size == 0) return origin;
    // Widened to 64 bits before multiplying: size 1920 with fraction 32767 gives 959, and with
    // 65535 it gives 1919, the last position.
    const std::int64_t offset = std::int64_t{size} * fraction / 65536;
    return origin + std::min<std::int64_t>(offset, std::int64_t{size} - 1);
}

}  // namespace vorlyn::stream
