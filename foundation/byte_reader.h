#pragma once

// Bounded little-endian reading of wire and file formats. A ByteReader walks a span front to back; a read that
// would run past the end reads nothing, returns zero (or an empty span) and leaves the reader failed, so a parser
// reads every field of a header and checks Ok() once. No byte outside the span is ever touched.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace vorlyn {

// The value of sizeof(T) little-endian bytes at `in`; the caller guarantees they exist.
template <std::integral T>
constexpr T LoadLittleEndian(const std::uint8_t* in) {
    using Unsigned = std::make_unsigned_t<T>;
    Unsigned bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<Unsigned>(Unsigned{in[i]} << (8 * i));
    return static_cast<T>(bits);
}

// The value a little-endian u32 read yields for four characters in wire order ("KEEP" -> 0x5045454B).
constexpr std::uint32_t LittleEndianTag(std::string_view fourBytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < fourBytes.size(); ++i) {
        value |= std::uint32_t{static_cast<std::uint8_t>(fourBytes[i])} << (8 * i);
    }
    return value;
}

class ByteReader {
public:
    constexpr explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    template <std::integral T>
    constexpr T Read() {
        if (!Has(sizeof(T))) return 0;
        const T value = LoadLittleEndian<T>(bytes_.data() + offset_);
        offset_ += sizeof(T);
        return value;
    }
    constexpr std::uint8_t U8() { return Read<std::uint8_t>(); }
    constexpr std::uint16_t U16() { return Read<std::uint16_t>(); }
    constexpr std::uint32_t U32() { return Read<std::uint32_t>(); }
    constexpr std::uint64_t U64() { return Read<std::uint64_t>(); }
    constexpr std::int16_t I16() { return Read<std::int16_t>(); }
    constexpr std::int32_t I32() { return Read<std::int32_t>(); }
    constexpr std::int64_t I64() { return Read<std::int64_t>(); }

    // The next `count` bytes without copying them; empty when fewer remain.
    constexpr std::span<const std::uint8_t> Take(std::size_t count) {
        if (!Has(count)) return {};
        const auto taken = bytes_.subspan(offset_, count);
        offset_ += count;
        return taken;
    }
    // Fills `out` whole, or leaves it untouched and fails.
    constexpr bool Bytes(std::span<std::uint8_t> out) {
        const auto taken = Take(out.size());
        if (!ok_) return false;
        std::ranges::copy(taken, out.begin());
        return true;
    }
    // True when the next bytes equal `expected`; they are consumed only then.
    constexpr bool Match(std::span<const std::uint8_t> expected) {
        if (Remaining() < expected.size() || !std::ranges::equal(bytes_.subspan(offset_, expected.size()), expected)) {
            return false;
        }
        offset_ += expected.size();
        return true;
    }
    constexpr bool Skip(std::size_t count) {
        Take(count);
        return ok_;
    }

    constexpr bool Ok() const { return ok_; }
    constexpr std::size_t Offset() const { return offset_; }
    constexpr std::size_t Remaining() const { return ok_ ? bytes_.size() - offset_ : 0; }

private:
    constexpr bool Has(std::size_t count) {
        if (ok_ && count <= bytes_.size() - offset_) return true;
        ok_ = false;
        return false;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
    bool ok_ = true;
};

}  // namespace vorlyn
