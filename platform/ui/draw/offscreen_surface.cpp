/*
 * Draws into a bitmap in memory. One QPainter stays open on the image for the surface's whole
 * life, and the context handed out wraps that painter. Pixel reads, snapshots and PNG output take
 * the image as it stands at that moment.
 */
#include "platform/ui/draw/offscreen_surface.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vorlyn::platform::ui {

struct OffscreenSurface::State {
    State(int width, int height)
        : image(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied), painter(ClearFirst(image)),
          context(painter) {}

    // A new QImage holds uninitialised memory, so it is cleared while the painter's argument is
    // evaluated, before the painter opens on it.
    static QImage* ClearFirst(QImage& target) {
        target.fill(Qt::transparent);
        return &target;
    }

    // The order of these members matters: the painter needs the image and the context needs the
    // painter, and destruction runs in reverse.
    QImage image;
    QPainter painter;
    DrawingContext context;
};

OffscreenSurface::OffscreenSurface(int width, int height) : state_(std::make_unique<State>(width, height)) {}

OffscreenSurface::~OffscreenSurface() = default;

int OffscreenSurface::Width() const { return state_->image.width(); }

int OffscreenSurface::Height() const { return state_->image.height(); }

DrawingContext& OffscreenSurface::Context() { return state_->context; }

Color OffscreenSurface::PixelAt(int x, int y) const {
    if (!state_->image.valid(x, y)) return Color{0, 0, 0, 0.0};
    const QColor pixel = state_->image.pixelColor(x, y);
    return Color{static_cast<std::uint8_t>(pixel.red()), static_cast<std::uint8_t>(pixel.green()),
                 static_cast<std::uint8_t>(pixel.blue()), pixel.alphaF()};
}

// The image already has the format FromQImage converts to, so the conversion alone would share its
// pixels; copy() detaches the snapshot from later drawing.
Image OffscreenSurface::Snapshot() const { return *Image::FromQImage(state_->image.copy()); }

bool OffscreenSurface::SavePng(const std::filesystem::path& file) const {
    return state_->image.save(QString::fromStdString(file.string()), "PNG");
}

std::vector<std::uint8_t> OffscreenSurface::EncodePng() const {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !state_->image.save(&buffer, "PNG")) return {};
    return {bytes.begin(), bytes.end()};
}

}  // namespace vorlyn::platform::ui
