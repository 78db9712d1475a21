#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/ui/draw/draw_types.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/image.h"

namespace vorlyn::platform::ui {

// A drawing pass into memory: a transparent ARGB bitmap at 1 pixel per point, for tests, the
// self-test's pictures and measuring renders. Needs the process's Qt GUI application.
class OffscreenSurface {
public:
    OffscreenSurface(int width, int height);
    ~OffscreenSurface();
    OffscreenSurface(const OffscreenSurface&) = delete;
    OffscreenSurface& operator=(const OffscreenSurface&) = delete;

    int Width() const;
    int Height() const;
    DrawingContext& Context();

    // The pixel as drawn so far (straight alpha); transparent black outside the surface.
    Color PixelAt(int x, int y) const;
    // A copy of everything drawn so far.
    Image Snapshot() const;
    bool SavePng(const std::filesystem::path& file) const;
    // Everything drawn so far as PNG bytes; empty when the encoding fails.
    std::vector<std::uint8_t> EncodePng() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vorlyn::platform::ui
