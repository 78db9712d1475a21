#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vorlyn::test {

using ByteVector = std::vector<std::uint8_t>;

template <std::size_t N>
ByteVector ToBytes(const std::array<std::uint8_t, N>& bytes) {
    return {bytes.begin(), bytes.end()};
}

inline ByteVector Concat(std::initializer_list<ByteVector> parts) {
    ByteVector all;
    for (const ByteVector& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace vorlyn::test
