#include "platform/ui/draw/image.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>

#include "platform/ui/draw/qt_conversions.h"

namespace vorlyn::platform::ui {
namespace {
constexpr int kMaxDecodedMegabytes = 256;
}  // namespace

std::optional<Image> Image::Load(const std::filesystem::path& file) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAllocationLimit(kMaxDecodedMegabytes);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide) return std::nullopt;
    QImage pixels = reader.read();
    if (pixels.isNull()) return std::nullopt;
    return FromQImage(pixels);
}

std::optional<Image> Image::FromQImage(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    return Image(std::make_shared<const QImage>(image.convertToFormat(QImage::Format_ARGB32_Premultiplied)));
}

int Image::Width() const { return pixels_->width(); }

int Image::Height() const { return pixels_->height(); }

void DrawImage(DrawingContext& context, const Image& image, RectF destination, double opacity) {
    if (destination.Empty() || !(opacity > 0)) return;
    QPainter& painter = context.Painter();
    painter.save();
    painter.setOpacity(std::min(opacity, 1.0));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(ToQRectF(destination), image.Pixels());
    painter.restore();
}

void DrawBgraPixels(DrawingContext& context, BgraPixels pixels, RectF placement, RectF area, double radius) {
    if (pixels.data == nullptr || pixels.width < 1 || pixels.height < 1 || placement.Empty() || area.Empty()) return;
    const QImage image(pixels.data, pixels.width, pixels.height, qsizetype(pixels.width) * 4, QImage::Format_RGB32);
    QBrush brush(image);
    brush.setTransform(QTransform::fromTranslate(placement.x, placement.y)
                           .scale(placement.width / pixels.width, placement.height / pixels.height));
    const double r = std::max(0.0, std::min({radius, area.width / 2, area.height / 2}));
    QPainterPath rounded;
    rounded.addRoundedRect(ToQRectF(area), r, r);
    QPainterPath placed;
    placed.addRect(ToQRectF(placement));
    QPainter& painter = context.Painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.fillPath(rounded.intersected(placed), brush);
    painter.restore();
}

}  // namespace vorlyn::platform::ui
