/*
 * Finds brand images in the application's resource folders and keeps each result behind a
 * function-local static, which C++ initialises once even when threads call together.
 */
#include "app/ui/brand_images.h"

#include <array>
#include <string_view>

#include "app/ui/resources.h"

namespace vorlyn::ui {
namespace {

// Held for the life of the process; never destroyed.
const platform::ui::Image* LoadOnce(std::span<const std::string_view> fileNames) {
    std::optional<platform::ui::Image> image = LoadFirstImage(ApplicationResourceFolders(), fileNames);
    // Moved to the heap and not freed, so returned pointers stay valid even during static
    // destruction.
    return image ? new platform::ui::Image(std::move(*image)) : nullptr;
}

}  // namespace

const platform::ui::Image* LoadBrandMark() {
    static constexpr std::array<std::string_view, 1> kNames{"brand_mark.png"};
    static const platform::ui::Image* image = LoadOnce(kNames);
    return image;
}

const platform::ui::Image* LoadBrandLogo() {
    static constexpr std::array<std::string_view, 1> kNames{"brand_logo.png"};
    static const platform::ui::Image* image = LoadOnce(kNames);
    return image;
}

const platform::ui::Image* LoadCitrusDark() {
    // The order is the preference: a later name matters only when the earlier ones give no image.
    static constexpr std::array<std::string_view, 3> kNames{"lemon_hero_branch.png", "citrus-hero.jpg",
                                                            "citrus-dark.jpg"};
    static const platform::ui::Image* image = LoadOnce(kNames);
    return image;
}

}  // namespace vorlyn::ui
