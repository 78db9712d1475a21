// vorlyn-picture-compare: tells whether a picture still matches the committed one.
//   vorlyn-picture-compare [--tolerance N] [--max-differing M] COMMITTED.png RENDERED.png
// Exit 0 when both have the same size and at most M pixels (default 0) have a channel further apart than N
// (default 8 of 255); 1 when they differ, with what differs on stderr; 2 on a bad command line or a file that
// is not a readable picture.

#include "tools/picture_compare/picture_compare.h"

#include <QImageReader>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Larger than any window the product draws; a bigger file is not one of its pictures.
constexpr int kLargestSide = 8192;

std::optional<int> ParseCount(std::string_view text, int largest) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 0 || value > largest) return std::nullopt;
    return value;
}

std::optional<QImage> ReadPicture(const char* path) {
    QImageReader reader(QString::fromLocal8Bit(path), "png");
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kLargestSide || size.height() > kLargestSide) {
        std::fprintf(stderr, "picture_compare: %s is not a PNG picture of at most %d x %d\n", path, kLargestSide,
                     kLargestSide);
        return std::nullopt;
    }
    QImage image = reader.read();
    if (image.isNull()) {
        std::fprintf(stderr, "picture_compare: cannot read %s: %s\n", path, qPrintable(reader.errorString()));
        return std::nullopt;
    }
    return image;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: vorlyn-picture-compare [--tolerance N] [--max-differing M] COMMITTED.png RENDERED.png\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int tolerance = 8;
    int maxDiffering = 0;
    int arg = 1;
    for (; arg + 1 < argc && std::string_view(argv[arg]).starts_with("--"); arg += 2) {
        const std::string_view option = argv[arg];
        const std::optional<int> value = ParseCount(argv[arg + 1], kLargestSide * kLargestSide);
        if (!value) return Usage();
        if (option == "--tolerance" && *value <= 255) {
            tolerance = *value;
        } else if (option == "--max-differing") {
            maxDiffering = *value;
        } else {
            return Usage();
        }
    }
    if (argc - arg != 2) return Usage();
    const std::optional<QImage> committed = ReadPicture(argv[arg]);
    const std::optional<QImage> rendered = ReadPicture(argv[arg + 1]);
    if (!committed || !rendered) return 2;

    const auto result = vorlyn::tools::ComparePictures(*committed, *rendered, tolerance);
    if (!result.sameSize) {
        std::fprintf(stderr, "picture_compare: the committed picture is %d x %d, the rendered one %d x %d\n",
                     committed->width(), committed->height(), rendered->width(), rendered->height());
        return 1;
    }
    if (result.differingPixels > maxDiffering) {
        std::fprintf(stderr,
                     "picture_compare: %lld pixels differ by more than %d (at most %d may), the first at (%d, %d); "
                     "the largest difference is %d\n",
                     static_cast<long long>(result.differingPixels), tolerance, maxDiffering,
                     result.firstDifference.x(), result.firstDifference.y(), result.largestDifference);
        return 1;
    }
    return 0;
}
