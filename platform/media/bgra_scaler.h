#pragma once

// Scales BGRA pictures into a rectangle of another BGRA picture. Keeps its scaling context between calls of the
// same sizes. Not thread-safe: one thread drives a scaler.

#include <cstddef>
#include <cstdint>

struct SwsContext;

namespace vorlyn::platform {

struct BgraView {
    const std::uint8_t* data = nullptr;
    std::size_t bytesPerRow = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct BgraTarget {
    std::uint8_t* data = nullptr;  // the target rectangle's first pixel
    std::size_t bytesPerRow = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class BgraScaler {
public:
    BgraScaler() = default;
    ~BgraScaler();
    BgraScaler(const BgraScaler&) = delete;
    BgraScaler& operator=(const BgraScaler&) = delete;

    // Fills the whole target rectangle with the source picture, bilinear. False for empty pictures, rows too
    // short for their width, or a size the scaler refuses.
    bool Scale(const BgraView& source, const BgraTarget& target);

private:
    SwsContext* context_ = nullptr;
};

}  // namespace vorlyn::platform
