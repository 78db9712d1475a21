#pragma once

// Compares two pictures pixel by pixel, for checking a committed picture against a fresh render of it.

#include <QImage>
#include <QPoint>

namespace vorlyn::tools {

struct PictureComparison {
    bool sameSize = false;
    // Pixels with a channel (alpha, red, green or blue) further apart than the tolerance.
    qsizetype differingPixels = 0;
    // The largest channel difference over all pixels, within the tolerance or not.
    int largestDifference = 0;
    // The first differing pixel in reading order; (-1, -1) when none differs.
    QPoint firstDifference{-1, -1};
};

PictureComparison ComparePictures(const QImage& expected, const QImage& actual, int channelTolerance);

}  // namespace vorlyn::tools
