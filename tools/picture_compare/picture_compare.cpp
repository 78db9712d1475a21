/*
 * Checks the sizes first, then walks both pictures row by row, counting the pixels beyond the
 * tolerance and noting the first one and the largest distance.
 */
#include "tools/picture_compare/picture_compare.h"

#include <algorithm>
#include <cstdlib>

namespace vorlyn::tools {

namespace {

// The largest single difference counts, not the sum: red 3 apart and blue 5 apart give 5.
int ChannelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

}  // namespace

PictureComparison ComparePictures(const QImage& expected, const QImage& actual, int channelTolerance) {
    PictureComparison result;
    result.sameSize = expected.size() == actual.size();
    if (!result.sameSize) return result;
    // Both pictures are brought to one 32-bit format, because the rows below are read as QRgb
    // values.
    const QImage left = expected.convertToFormat(QImage::Format_ARGB32);
    const QImage right = actual.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < left.height(); ++y) {
        const auto* leftRow = reinterpret_cast<const QRgb*>(left.constScanLine(y));
        const auto* rightRow = reinterpret_cast<const QRgb*>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            const int distance = ChannelDistance(leftRow[x], rightRow[x]);
            // Updated before the tolerance check, so differences within the tolerance count here
            // too.
            result.largestDifference = std::max(result.largestDifference, distance);
            if (distance <= channelTolerance) continue;
            if (result.differingPixels == 0) result.firstDifference = {x, y};
            ++result.differingPixels;
        }
    }
    return result;
}

}  // namespace vorlyn::tools
