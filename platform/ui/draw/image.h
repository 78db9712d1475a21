#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/ui/draw/draw_types.h"
#include "platform/ui/draw/drawing_context.h"

class QImage;

namespace vorlyn::platform::ui {

// An immutable bitmap image; copies share the pixels.
class Image {
public:
    // Images larger than this on either side are refused before their pixels are decoded.
    static constexpr int kMaxSide = 8192;

    // PNG or JPEG (any format of Qt's image plugins), decoded from the file; nullopt when the file
    // is missing, unreadable, too large or not an image.
    static std::optional<Image> Load(const std::filesystem::path& file);
    // A copy of a Qt image; nullopt for a null image.
    static std::optional<Image> FromQImage(const QImage& image);
    // A copy of `width` x 4 bytes a row of blue, green, red and an ignored fourth byte, top row first, drawn opaque;
    // nullopt for a null pointer, a side below 1 or above kMaxSide, or when the memory cannot be had.
    static std::optional<Image> FromBgra(const std::uint8_t* bgra, int width, int height);

    int Width() const;
    int Height() const;
    const QImage& Pixels() const { return *pixels_; }

private:
    explicit Image(std::shared_ptr<const QImage> pixels) : pixels_(std::move(pixels)) {}

    std::shared_ptr<const QImage> pixels_;
};

// Scales the whole image into the rectangle, source-over at the given opacity (0 to 1).
void DrawImage(DrawingContext& context, const Image& image, RectF destination, double opacity = 1.0);

// Scales the whole image into `placement` and paints it only where it lies inside the rounded rectangle `area` (the
// radius clamped as FillRoundedRect does), with anti-aliased edges.
void DrawImage(DrawingContext& context, const Image& image, RectF placement, RectF area, double radius);

// A picture someone else owns: `width` x 4 bytes a row (blue, green, red and an ignored fourth byte), top row first.
struct BgraPixels {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
};

// How a picture's pixels are scaled: blended between neighbours, or each one drawn as a sharp block.
enum class Scaling { Smooth, Nearest };

// Scales the whole picture into `placement` and paints it, opaque, only where it lies inside the rounded rectangle
// `area` (the radius clamped as FillRoundedRect does), with anti-aliased edges. Reads the pixels only during the call,
// through a scratch picture of the calling thread that is made anew only when the size changes.
void DrawBgraPixels(DrawingContext& context, BgraPixels pixels, RectF placement, RectF area, double radius,
                    Scaling scaling = Scaling::Smooth);

}  // namespace vorlyn::platform::ui
