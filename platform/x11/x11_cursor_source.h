#pragma once

// The pointer as the X server shows it: its image (XFixes) with change notifications, and its position.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorlyn::platform {

// One pointer image: rows top to bottom without padding, each pixel blue, green, red, alpha, alpha premultiplied.
struct CursorImage {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t hotX = 0;
    std::uint16_t hotY = 0;
    std::vector<std::uint8_t> pixels;
};

class X11CursorSource {
public:
    // Null when the display cannot be opened or lacks XFixes 2.
    static std::unique_ptr<X11CursorSource> Open(const std::string& displayName);
    // The display named by DISPLAY.
    static std::unique_ptr<X11CursorSource> OpenFromEnvironment();
    ~X11CursorSource();
    X11CursorSource(const X11CursorSource&) = delete;
    X11CursorSource& operator=(const X11CursorSource&) = delete;

    // Reads the server's events; true when the pointer image changed since the previous call (also the first).
    bool TakeChanged();
    // The image shown now; empty when the server gives none or its size is unusable.
    std::optional<CursorImage> Image();
    // The pointer in root-window pixels; empty when unknown.
    std::optional<std::pair<double, double>> Pointer();
    // The connection went away; only closing is left.
    bool Lost() const;

private:
    struct Impl;
    explicit X11CursorSource(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlyn::platform
