/*
 * Turns a text role into a font in two steps: the role gives a size and weight, then the Poppins
 * faces are tried in turn until one is found, with the system font as the last resort. A lookup
 * first makes sure the bundled files were registered, so that their faces can be found by name.
 * Mono skips Poppins altogether. The only state kept here is the once flag.
 */
#include "app/ui/fonts.h"

#include <array>
#include <mutex>
#include <optional>
#include <string_view>

namespace vorlyn::ui {
namespace {

struct RoleFont {
    double size;
    double weight;
};

RoleFont RoleFontOf(FontRole role) {
    using platform::ui::kWeightBold;
    using platform::ui::kWeightMedium;
    using platform::ui::kWeightRegular;
    switch (role) {
        case FontRole::Title: return {17.5, kWeightBold};
        case FontRole::Heading: return {14, kWeightRegular};
        case FontRole::Body: return {13, kWeightRegular};
        case FontRole::Strong: return {13, kWeightMedium};
        case FontRole::Small: return {11.5, kWeightRegular};
        case FontRole::Caption: return {11, kWeightRegular};
        case FontRole::Display: return {20, kWeightBold};
        case FontRole::Mono: return {12, kWeightRegular};
        case FontRole::Compact: return {12, kWeightRegular};
        case FontRole::CompactMedium: return {12, kWeightMedium};
    }
    // Reached when a number outside the enumerators was cast to FontRole; the values match Body.
    return {13, kWeightRegular};
}

}  // namespace

int RegisterPoppinsFrom(const ResourceFolders& folders) {
    int registered = 0;
    for (const std::string_view name : {"Poppins-Regular.ttf", "Poppins-Bold.ttf"}) {
        const std::optional<std::filesystem::path> file = FindFontFile(folders, name);
        if (file && platform::ui::RegisterFontFile(*file)) ++registered;
    }
    return registered;
}

void EnsurePoppinsRegistered() {
    static std::once_flag once;
    // Threads that arrive together wait here until the first has finished, so none looks up a face
    // halfway through registration. The count is dropped, so a missing file isn't tried again.
    std::call_once(once, [] { RegisterPoppinsFrom(ApplicationResourceFolders()); });
}

platform::ui::FontSpec PoppinsFont(double size, double weight) {
    EnsurePoppinsRegistered();
    std::optional<platform::ui::FontSpec> face;
    if (weight >= platform::ui::kWeightBold) face = platform::ui::FindFontFace("Poppins-Bold", size);
    if (!face) face = platform::ui::FindFontFace("Poppins-Regular", size);
    if (!face) face = platform::ui::FindFontFace("Poppins", size);
    if (face) return *face;
    return platform::ui::SystemFont(size, static_cast<int>(weight));
}

platform::ui::FontSpec Fnt(FontRole role) {
    const RoleFont font = RoleFontOf(role);
    if (role == FontRole::Mono) return platform::ui::MonospacedSystemFont(font.size, static_cast<int>(font.weight));
    return PoppinsFont(font.size, font.weight);
}

}  // namespace vorlyn::ui
