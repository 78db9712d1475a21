/*
 * Turns font specs into Qt fonts, finds installed faces by name and measures text. Measuring goes
 * through ToQFont, which converts pixel sizes into points for a given device. Measurements use one
 * shared 72-dpi image, where a point equals a pixel, so they do not depend on a screen's
 * resolution. A font file has to be registered before FindFontFace can find its families.
 */
#include "platform/ui/draw/fonts.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintDevice>

#include <cmath>
#include <algorithm>
#include <system_error>

#include "platform/ui/draw/qt_conversions.h"
#include "platform/ui/draw/qt_font.h"

namespace vorlyn::platform::ui {
namespace {

constexpr std::uintmax_t kMaxFontFileBytes = 32u * 1024 * 1024;
constexpr char kSystemFamily[] = "DejaVu Sans";
constexpr char kMonospacedFamily[] = "DejaVu Sans Mono";

// Weights out of range move to the nearest end: 950 becomes 900 and 0 becomes 100.
QFont::Weight ToQtWeight(int weight) { return static_cast<QFont::Weight>(std::clamp(weight, 100, 900)); }

// The database's own spelling of a family, or an empty string.
QString InstalledFamily(const QString& wanted) {
    for (const QString& family : QFontDatabase::families()) {
        if (family.compare(wanted, Qt::CaseInsensitive) == 0) return family;
    }
    return {};
}

QString InstalledStyle(const QString& family, const QString& wanted) {
    for (const QString& style : QFontDatabase::styles(family)) {
        if (style.compare(wanted, Qt::CaseInsensitive) == 0) return style;
    }
    return {};
}

}  // namespace

double FontMetrics::LineHeight() const { return std::ceil(ascender + descender + leading); }

QFont ToQFont(const FontSpec& font, const QPaintDevice* device, double letterSpacing) {
    QFont result(QString::fromStdString(font.family));
    if (!font.style.empty()) result.setStyleName(QString::fromStdString(font.style));
    result.setWeight(ToQtWeight(font.weight));
    // At 96 dpi a 16-pixel font becomes 16 * 72 / 96 = 12 points, which Qt turns back into 16
    // pixels. Sizes below 0.5 are raised, because Qt rejects point sizes of zero or less.
    const int dpi = device != nullptr && device->logicalDpiY() > 0 ? device->logicalDpiY() : 72;
    result.setPointSizeF(std::max(font.pixelSize, 0.5) * 72.0 / dpi);
    // Unhinted outlines keep the face's own metrics and positions, the same at every size.
    result.setHintingPreference(QFont::PreferNoHinting);
    if (letterSpacing != 0) result.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return result;
}

const QPaintDevice& MeasuringDevice() {
    // QImage's default resolution is 72 dpi. Held for the life of the process.
    static const QImage* device = new QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    return *device;
}

bool RegisterFontFile(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    // The size is checked before Qt gets the file, so an oversized one is not loaded. A missing
    // file sets the error code instead of throwing.
    if (error || size == 0 || size > kMaxFontFileBytes || !std::filesystem::is_regular_file(file, error)) return false;
    return QFontDatabase::addApplicationFont(QString::fromStdString(file.string())) >= 0;
}

std::optional<FontSpec> FindFontFace(std::string_view faceName, double pixelSize) {
    const QString name = ToQString(faceName);
    const QString wholeFamily = InstalledFamily(name);
    // The whole name is tried first, so a family with a dash in its own name is not split.
    if (!wholeFamily.isEmpty()) return FontSpec{wholeFamily.toStdString(), {}, pixelSize, kWeightRegular};
    // The last dash separates family from style. Without a dash the index is -1, and a dash at 0
    // leaves no family name; both are refused below.
    const qsizetype dash = name.lastIndexOf(u'-');
    if (dash <= 0) return std::nullopt;
    const QString family = InstalledFamily(name.left(dash));
    if (family.isEmpty()) return std::nullopt;
    const QString style = InstalledStyle(family, name.mid(dash + 1));
    if (style.isEmpty()) return std::nullopt;
    return FontSpec{family.toStdString(), style.toStdString(), pixelSize,
                    QFontDatabase::weight(family, style)};
}

FontSpec SystemFont(double pixelSize, int weight) { return FontSpec{kSystemFamily, {}, pixelSize, weight}; }

FontSpec MonospacedSystemFont(double pixelSize, int weight) {
    return FontSpec{kMonospacedFamily, {}, pixelSize, weight};
}

FontMetrics MeasureFont(const FontSpec& font) {
    // Font and metrics must get the same device, or points computed for one resolution would be
    // read at another.
    const QFontMetricsF metrics(ToQFont(font, &MeasuringDevice()), &MeasuringDevice());
    return FontMetrics{metrics.ascent(), metrics.descent(), metrics.leading()};
}

double MeasureTextWidth(const FontSpec& font, std::string_view utf8, double letterSpacing) {
    if (utf8.empty()) return 0;
    const QFontMetricsF metrics(ToQFont(font, &MeasuringDevice(), letterSpacing), &MeasuringDevice());
    return metrics.horizontalAdvance(ToQString(utf8));
}

}  // namespace vorlyn::platform::ui
