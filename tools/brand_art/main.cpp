// vorlyn-brand-art: draws the application's brand images (brand mark, brand logo and the citrus
// watermark) in the palette's brand colours and writes them into a folder:
//   vorlyn-brand-art <folder>
// The files it made are committed in app/resources/; run it again after changing the artwork.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace {

const QColor kLemon(0xF4, 0xC4, 0x30);
const QColor kLemonLight(0xFA, 0xDC, 0x6A);
const QColor kLeaf(0x4D, 0x6F, 0x39);
const QColor kForest(0x1B, 0x3A, 0x2A);
const QColor kCream(0xFF, 0xF8, 0xE1);
const QColor kNight(0x08, 0x12, 0x20);
const QColor kMint(0x9E, 0xD3, 0x6A);

// A citrus slice: rind, pith and eight segments, centred at `centre`.
void DrawSlice(QPainter& painter, QPointF centre, double radius, double turn, double alpha) {
    painter.save();
    // QPainter applies the opacity to each shape on its own, so below 1.0 the rind shows through
    // the pith and the pith through the segments.
    painter.setOpacity(alpha);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kLemon);
    painter.drawEllipse(centre, radius, radius);
    painter.setBrush(kCream);
    painter.drawEllipse(centre, radius * 0.88, radius * 0.88);
    // The radii are nested: at radius 150 the pith ends at 132 and the segments at 120, which
    // leaves an 18 pixel ring of rind and a 12 pixel ring of pith.
    const double inner = radius * 0.80;
    constexpr int kSegments = 8;
    for (int i = 0; i < kSegments; ++i) {
        // Each segment owns 45 degrees and gives up 3.5 at either side, so 38 are painted with a
        // gap of 7 between neighbours. With a turn of 12 the first runs from 15.5 to 53.5 and the
        // second starts at 60.5.
        const double start = turn + i * 360.0 / kSegments + 3.5;
        const double sweep = 360.0 / kSegments - 7;
        QPainterPath segment;
        segment.moveTo(centre);
        // arcTo joins the centre to the start of the arc with a straight line, and closing the
        // path adds the line back, which makes a wedge.
        segment.arcTo(QRectF(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner), start, sweep);
        segment.closeSubpath();
        painter.setBrush(i % 2 == 0 ? kLemonLight : kLemon);
        painter.drawPath(segment);
    }
    // Covers the point where the tips of the wedges meet.
    painter.setBrush(kCream);
    painter.drawEllipse(centre, radius * 0.09, radius * 0.09);
    painter.restore();
}

// A pointed leaf from `base` along `angle` (degrees, 0 = right, counter-clockwise), with a midrib.
void DrawLeaf(QPainter& painter, QPointF base, double length, double angle, const QColor& color, double alpha) {
    painter.save();
    painter.setOpacity(alpha);
    painter.translate(base);
    // The y axis points down, so QPainter turns clockwise for positive angles; the minus sign
    // makes them counter-clockwise.
    painter.rotate(-angle);
    QPainterPath leaf;
    leaf.moveTo(0, 0);
    // The two curves mirror each other across the x axis and meet at 0 and at the full length,
    // which gives both ends a point. The leaf is about half as wide as it is long.
    leaf.cubicTo(length * 0.30, -length * 0.34, length * 0.75, -length * 0.30, length, 0);
    leaf.cubicTo(length * 0.75, length * 0.30, length * 0.30, length * 0.34, 0, 0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(leaf);
    // The vein scales with the leaf but is at least one pixel wide: a length of 140 gives 4.9, and
    // lengths under about 29 get the minimum.
    painter.setPen(QPen(kForest, std::max(1.0, length * 0.035), Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(length * 0.08, 0), QPointF(length * 0.86, 0));
    painter.restore();
}

QImage BrandMark() {
    constexpr int kSide = 112;
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; the fill also keeps the corners outside the rounded
    // square transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kForest);
    painter.drawRoundedRect(QRectF(0, 0, kSide, kSide), 26, 26);
    DrawSlice(painter, QPointF(52, 60), 36, 12, 1.0);
    // The base lies just inside the rim of the slice, about 34 from its centre at radius 36. Drawn
    // after the slice, the leaf covers the rind there and seems to grow out of it.
    DrawLeaf(painter, QPointF(74, 34), 34, 40, kMint, 1.0);
    return image;
}

QImage BrandLogo() {
    constexpr int kSide = 512;
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 0, kSide);
    background.setColorAt(0, kForest.lighter(125));
    background.setColorAt(1, kNight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(24, 24, kSide - 48, kSide - 48), 104, 104);
    DrawSlice(painter, QPointF(236, 276), 150, 12, 1.0);
    DrawLeaf(painter, QPointF(330, 160), 140, 38, kMint, 1.0);
    // Shares its base with the leaf above and is painted later, so it lies on top where the two
    // overlap.
    DrawLeaf(painter, QPointF(330, 160), 100, 82, kLeaf, 0.95);
    return image;
}

QImage CitrusWatermark() {
    constexpr int kWidth = 660;
    constexpr int kHeight = 440;
    // This format has no transparency, as JPEG stores none. The glow fills the whole rectangle, so
    // no separate clearing is needed.
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The glow and the shapes stay clear of the left and top edges, which fade into the page's
    // background colour, so the picture has no visible border where it is placed.
    QRadialGradient glow(QPointF(kWidth * 0.85, kHeight * 0.85), kWidth * 0.9);
    glow.setColorAt(0, kForest);
    // The glow's radius is 594, so it has faded to kNight about 356 pixels from its centre at
    // (561, 374). The left edge is 561 away and the top edge 374, so both are plain kNight.
    glow.setColorAt(0.6, kNight);
    glow.setColorAt(1, kNight);
    painter.fillRect(image.rect(), glow);
    DrawLeaf(painter, QPointF(400, 250), 170, 120, kLeaf, 0.55);
    DrawLeaf(painter, QPointF(560, 170), 120, 70, kMint, 0.35);
    DrawLeaf(painter, QPointF(250, 400), 150, 160, kLeaf, 0.45);
    // Reaches past the right and bottom edges, to x 740 and y 560 in a picture of 660 by 440, and
    // is cropped there.
    DrawSlice(painter, QPointF(540, 360), 200, 8, 0.60);
    DrawSlice(painter, QPointF(300, 430), 110, 31, 0.40);
    return image;
}

bool Save(const QImage& image, const std::string& folder, const char* name, const char* format, int quality) {
    // The folder must exist already, since saving an image does not create it.
    const std::string path = folder + "/" + name;
    if (image.save(QString::fromStdString(path), format, quality)) return true;
    std::fprintf(stderr, "vorlyn-brand-art: could not write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vorlyn-brand-art <folder>\n");
        return 64;
    }
    const std::string folder = argv[1];
    QGuiApplication application(argc, argv);
    // The first failure stops the chain: later images are neither drawn nor written, while files
    // already saved stay.
    const bool written = Save(BrandMark(), folder, "brand_mark.png", "PNG", -1) &&
                         Save(BrandLogo(), folder, "brand_logo.png", "PNG", -1) &&
                         Save(CitrusWatermark(), folder, "citrus-dark.jpg", "JPEG", 88);
    return written ? 0 : 74;
}
