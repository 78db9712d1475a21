#pragma once

// Little-endian writing of wire and file formats: ByteWriter appends to a growing vector, SpanWriter fills a
// fixed span front to back. A SpanWriter write that would run past the end writes nothing and leaves the writer
// failed; no byte outside the span is ever touched.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace vorlyn {

// Stores `value` as sizeof(T) little-endian bytes at `out`; the caller guarantees they exist.
template <std::integral T>
constexpr void StoreLittleEndian(std::uint8_t* out, T value) {
    const auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

class ByteWriter {
public:
    explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    template <std::integral T>
    ByteWriter& Write(T value) {
        const std::size_t at = out_.size();
        out_.resize(at + sizeof(T));
        StoreLittleEndian(out_.data() + at, value);
        return *this;
    }
    ByteWriter& U8(std::uint8_t value) { return Write(value); }
    ByteWriter& U16(std::uint16_t value) { return Write(value); }
    ByteWriter& U32(std::uint32_t value) { return Write(value); }
    ByteWriter& U64(std::uint64_t value) { return Write(value); }
    ByteWriter& I16(std::int16_t value) { return Write(value); }
    ByteWriter& I32(std::int32_t value) { return Write(value); }
    ByteWriter& I64(std::int64_t value) { return Write(value); }
    ByteWriter& Bytes(std::span<const std::uint8_t> bytes) {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        return *this;
    }

private:
    std::vector<std::uint8_t>& out_;
};

class SpanWriter {
public:
    constexpr explicit SpanWriter(std::span<std::uint8_t> out) : out_(out) {}

    template <std::integral T>
    constexpr SpanWriter& Write(T value) {
        if (Has(sizeof(T))) {
            StoreLittleEndian(out_.data() + offset_, value);
            offset_ += sizeof(T);
        }
        return *this;
    }
    constexpr SpanWriter& U8(std::uint8_t value) { return Write(value); }
    constexpr SpanWriter& U16(std::uint16_t value) { return Write(value); }
    constexpr SpanWriter& U32(std::uint32_t value) { return Write(value); }
    constexpr SpanWriter& U64(std::uint64_t value) { return Write(value); }
    constexpr SpanWriter& I16(std::int16_t value) { return Write(value); }
    constexpr SpanWriter& I32(std::int32_t value) { return Write(value); }
    constexpr SpanWriter& I64(std::int64_t value) { return Write(value); }
    constexpr SpanWriter& Bytes(std::span<const std::uint8_t> bytes) {
        if (Has(bytes.size())) {
            std::ranges::copy(bytes, out_.begin() + static_cast<std::ptrdiff_t>(offset_));
            offset_ += bytes.size();
        }
        return *this;
    }
    constexpr SpanWriter& Skip(std::size_t count) {
        if (Has(count)) offset_ += count;
        return *this;
    }

    constexpr bool Ok() const { return ok_; }
    constexpr std::size_t Offset() const { return offset_; }

private:
    constexpr bool Has(std::size_t count) {
        if (ok_ && count <= out_.size() - offset_) return true;
        ok_ = false;
        return false;
    }

    std::span<std::uint8_t> out_;
    std::size_t offset_ = 0;
    bool ok_ = true;
};

}  // namespace vorlyn
