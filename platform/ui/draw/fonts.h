#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlyn::platform::ui {

// Weights on the usual 100 to 900 scale.
inline constexpr int kWeightRegular = 400;
inline constexpr int kWeightMedium = 500;
inline constexpr int kWeightBold = 700;

// A font as the drawing layer makes it afresh for each use. Sizes are pixels (a point of the
// product's geometry is a pixel at scale 1), fractions allowed.
struct FontSpec {
    std::string family;
    std::string style;  // a face of the family, e.g. "Bold"; empty picks by weight
    double pixelSize = 13;
    int weight = kWeightRegular;

    bool operator==(const FontSpec&) const = default;
};

// Vertical metrics of a font: both ascender and descender are distances from the baseline (the
// descender counts downwards and is positive).
struct FontMetrics {
    double ascender = 0;
    double descender = 0;
    double leading = 0;

    // The height of one line, rounded up to a whole pixel.
    double LineHeight() const;
};

// Everything below needs the process's Qt GUI application (platform/ui) to exist.

// Makes the TrueType or OpenType file's faces available to this process only. False when the
// file is missing, not a font, or over 32 MiB.
bool RegisterFontFile(const std::filesystem::path& file);

// A face by its name: "Family-Style" ("Poppins-Bold") or a family alone ("Poppins"); nullopt when
// no installed or registered font has it. Matching ignores case.
std::optional<FontSpec> FindFontFace(std::string_view faceName, double pixelSize);

// The system's sans-serif text font and its monospaced font (DejaVu Sans and DejaVu Sans Mono).
FontSpec SystemFont(double pixelSize, int weight);
FontSpec MonospacedSystemFont(double pixelSize, int weight);

FontMetrics MeasureFont(const FontSpec& font);
// Advance width of the UTF-8 text on one line; letter spacing is added after every character.
double MeasureTextWidth(const FontSpec& font, std::string_view utf8, double letterSpacing = 0);

}  // namespace vorlyn::platform::ui
