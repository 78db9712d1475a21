#pragma once

// One bare LZ4 block of `raw`, as a tile frame or a tile record carries it; empty when LZ4 fails.
// Header-only, so the fuzz project's seed writer can use it too.

#include <lz4.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlyn::test {

inline std::vector<std::uint8_t> Lz4Block(const std::vector<std::uint8_t>& raw) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))));
    const int size = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()),
                                          reinterpret_cast<char*>(out.data()), static_cast<int>(raw.size()),
                                          static_cast<int>(out.size()));
    out.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    return out;
}

}  // namespace vorlyn::test
