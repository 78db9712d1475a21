/*
 * Keeps decoded pictures as shared premultiplied ARGB images and paints them, or raw BGRA memory,
 * through a drawing context. Load and FromBgra both end in FromQImage, so an Image has the same
 * pixel format whatever its source. The plain DrawImage hands the picture to Qt directly, while
 * the two rounded draws share a helper that fills a path with the picture as its brush.
 */
#include "platform/ui/draw/image.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cstring>

#include "platform/ui/draw/qt_conversions.h"

namespace vorlyn::platform::ui {
namespace {
constexpr int kMaxDecodedMegabytes = 256;
}  // namespace

std::optional<Image> Image::Load(const std::filesystem::path& file) {
    QImageReader reader(QString::fromStdString(file.string()));
    // 8192 x 8192 pixels of 4 bytes take exactly 256 MiB, so the limit still admits the largest
    // permitted sides. It is a static setting of QImageReader and holds for the whole process, not
    // just this reader.
    reader.setAllocationLimit(kMaxDecodedMegabytes);
    const QSize size = reader.size();
    // A format that cannot report its size before decoding gives an invalid one and is refused
    // too.
    if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide) return std::nullopt;
    QImage pixels = reader.read();
    if (pixels.isNull()) return std::nullopt;
    return FromQImage(pixels);
}

std::optional<Image> Image::FromQImage(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    return Image(std::make_shared<const QImage>(image.convertToFormat(QImage::Format_ARGB32_Premultiplied)));
}

std::optional<Image> Image::FromBgra(const std::uint8_t* bgra, int width, int height) {
    if (bgra == nullptr || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return std::nullopt;
    QImage pixels(width, height, QImage::Format_RGB32);
    if (pixels.isNull()) return std::nullopt;
    // Source rows are packed without padding: at width 3, row 2 starts at byte 24.
    const std::size_t rowBytes = std::size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(pixels.scanLine(y));
        const std::uint8_t* source = bgra + rowBytes * std::size_t(y);
        // Format_RGB32 wants the fourth byte 0xFF, whatever the source holds there.
        for (int x = 0; x < width; ++x, source += 4) row[x] = qRgb(source[2], source[1], source[0]);
    }
    return FromQImage(pixels);
}

int Image::Width() const { return pixels_->width(); }

int Image::Height() const { return pixels_->height(); }

void DrawImage(DrawingContext& context, const Image& image, RectF destination, double opacity) {
    // Written as a negated comparison so that a NaN opacity is refused as well.
    if (destination.Empty() || !(opacity > 0)) return;
    QPainter& painter = context.Painter();
    painter.save();
    painter.setOpacity(std::min(opacity, 1.0));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(ToQRectF(destination), image.Pixels());
    painter.restore();
}

namespace {

// Fills the part of `placement` inside the rounded `area` with the picture scaled into `placement`.
void FillRoundedWithPicture(DrawingContext& context, const QImage& picture, RectF placement, RectF area,
                            double radius, Scaling scaling = Scaling::Smooth) {
    QBrush brush(picture);
    // Points are scaled first and then moved. For a picture 100 pixels wide in a placement 50 wide
    // at x = 20, column 60 lands at 20 + 60 * 0.5 = 50.
    brush.setTransform(QTransform::fromTranslate(placement.x, placement.y)
                           .scale(placement.width / picture.width(), placement.height / picture.height()));
    const double r = std::max(0.0, std::min({radius, area.width / 2, area.height / 2}));
    QPainterPath rounded;
    rounded.addRoundedRect(ToQRectF(area), r, r);
    QPainterPath placed;
    placed.addRect(ToQRectF(placement));
    QPainter& painter = context.Painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, scaling == Scaling::Smooth);
    // A picture brush repeats beyond its edges, so the path is cut to the placement; otherwise an
    // area larger than the placement would show tiles.
    painter.fillPath(rounded.intersected(placed), brush);
    painter.restore();
}

}  // namespace

void DrawImage(DrawingContext& context, const Image& image, RectF placement, RectF area, double radius) {
    if (placement.Empty() || area.Empty()) return;
    FillRoundedWithPicture(context, image.Pixels(), placement, area, radius);
}

void DrawBgraPixels(DrawingContext& context, BgraPixels pixels, RectF placement, RectF area, double radius,
                    Scaling scaling) {
    if (pixels.data == nullptr || pixels.width < 1 || pixels.height < 1 || placement.Empty() || area.Empty()) return;
    // Format_RGB32 wants the fourth byte 0xFF (else the picture blends as transparent), and the picture's fourth byte
    // is only ignored: the rows go through a scratch picture of this thread, kept while the size stays.
    thread_local QImage opaque;
    if (opaque.width() != pixels.width || opaque.height() != pixels.height) {
        opaque = QImage(pixels.width, pixels.height, QImage::Format_RGB32);
        // A failed allocation leaves a null image of size 0 x 0, so the next call sees a different
        // size and tries again.
        if (opaque.isNull()) return;
    }
    const std::size_t rowBytes = std::size_t(pixels.width) * 4;
    for (int y = 0; y < pixels.height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(opaque.scanLine(y));
        // On a little-endian machine the bytes blue, green, red and a fourth already form a QRgb,
        // so the row is copied as it is and only the top byte needs setting: bytes 10 20 30 00
        // (hex) become 0x00302010, then 0xFF302010.
        std::memcpy(row, pixels.data + rowBytes * std::size_t(y), rowBytes);
        for (int x = 0; x < pixels.width; ++x) row[x] |= 0xFF000000u;
    }
    FillRoundedWithPicture(context, opaque, placement, area, radius, scaling);
}

}  // namespace vorlyn::platform::ui
