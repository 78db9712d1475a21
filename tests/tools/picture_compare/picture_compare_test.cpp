#include "tools/picture_compare/picture_compare.h"

#include <gtest/gtest.h>

#include <functional>

namespace vorlyn::tools {
namespace {

constexpr int kTolerance = 8;

QImage Grey(QImage::Format format = QImage::Format_ARGB32, QSize size = {6, 4}) {
    QImage image(size, format);
    image.fill(QColor(120, 130, 140));
    return image;
}

TEST(PictureCompareTest, CountsPixelsBeyondTheToleranceAndFindsTheFirst) {
    struct Case {
        const char* what;
        std::function<QImage()> rendered;
        bool sameSize;
        qsizetype differing;
        int largest;
        QPoint first;
    };
    const Case cases[] = {
        {"the same picture", [] { return Grey(); }, true, 0, 0, {-1, -1}},
        {"the same pixels in another format", [] { return Grey(QImage::Format_RGB32); }, true, 0, 0, {-1, -1}},
        {"one pixel just within the tolerance",
         [] {
             QImage image = Grey();
             image.setPixelColor(2, 1, QColor(120, 130, 140 + kTolerance));
             return image;
         },
         true, 0, kTolerance, {-1, -1}},
        {"one pixel's alpha just beyond it",
         [] {
             QImage image = Grey();
             image.setPixelColor(2, 1, QColor(120, 130, 140, 255 - kTolerance - 1));
             return image;
         },
         true, 1, kTolerance + 1, {2, 1}},
        {"two pixels, the first in reading order reported",
         [] {
             QImage image = Grey();
             image.setPixelColor(1, 2, QColor(0, 130, 140));
             image.setPixelColor(4, 1, QColor(120, 200, 140));
             return image;
         },
         true, 2, 120, {4, 1}},
        {"a picture one row taller", [] { return Grey(QImage::Format_ARGB32, {6, 5}); }, false, 0, 0, {-1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PictureComparison result = ComparePictures(Grey(), c.rendered(), kTolerance);
        EXPECT_EQ(result.sameSize, c.sameSize);
        EXPECT_EQ(result.differingPixels, c.differing);
        EXPECT_EQ(result.largestDifference, c.largest);
        EXPECT_EQ(result.firstDifference, c.first);
    }
}

}  // namespace
}  // namespace vorlyn::tools
