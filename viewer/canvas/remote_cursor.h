#pragma once

// The host's pointer as the canvas shows it: the records of the pointer-shape channel ("CURS" payloads) keep a
// cache of shapes by id, the current shape and whether the pointer is visible. The host sends premultiplied pixels;
// the cursor is made from straight alpha, so the colours are divided back out here (semi-transparent edges would
// otherwise be darkened a second time).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace vorlyn::viewer {

struct RemoteCursorImage {
    std::uint64_t id = 0;
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    std::vector<std::uint8_t> bgra;  // straight alpha, rows of width * 4 bytes
};

struct RemoteCursorStats {
    std::uint64_t definitions = 0;
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t positions = 0;
};

// Straight B, G, R, A pixels from premultiplied ones: each colour times 255 over alpha, rounded, at most 255;
// fully transparent pixels become transparent black.
std::vector<std::uint8_t> StraightFromPremultiplied(std::span<const std::uint8_t> premultiplied);

class RemoteCursor {
public:
    static constexpr std::size_t kMaxCachedShapes = 64;
    static constexpr int kMaxSide = 512;

    // One payload; true when the pointer to show changed (the caller applies Current()). Malformed payloads change
    // nothing.
    bool Process(std::span<const std::uint8_t> payload);

    // The shape to show, or null for the local arrow (hidden, or a shape not received yet).
    const RemoteCursorImage* Current() const { return visible_ ? current_.get() : nullptr; }
    bool Visible() const { return visible_; }
    std::size_t Cached() const { return cache_.size(); }
    const RemoteCursorStats& Stats() const { return stats_; }

private:
    bool Definition(std::span<const std::uint8_t> payload);

    std::map<std::uint64_t, std::shared_ptr<const RemoteCursorImage>> cache_;
    std::shared_ptr<const RemoteCursorImage> current_;
    bool visible_ = true;
    RemoteCursorStats stats_;
};

}  // namespace vorlyn::viewer
