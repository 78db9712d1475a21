#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "platform/ui/draw/image.h"

namespace vorlyn::ui {

// Where the application's own files (fonts, images) are found, in the order they are tried.
struct ResourceFolders {
    // The installed application's resources: the folder "resources" beside the executable.
    std::optional<std::filesystem::path> bundle;
    // Build-time fallbacks into the source tree (app/resources/ and app/resources/fonts/), so that
    // a program run from the build folder finds the files; empty when the build set none.
    std::filesystem::path developmentResources;
    std::filesystem::path developmentFonts;
};

// The folders of this process: the executable's "resources" folder when it exists, and the
// fallbacks the build compiled in.
ResourceFolders ApplicationResourceFolders();

// A font file by name: bundle/<name>, then bundle/fonts/<name>, then the development fonts folder.
// The first regular file found wins; nullopt when none exists.
std::optional<std::filesystem::path> FindFontFile(const ResourceFolders& folders, std::string_view fileName);

// The first of the named images that loads, each tried from the bundle and then from the
// development resources folder.
std::optional<platform::ui::Image> LoadFirstImage(const ResourceFolders& folders,
                                                  std::span<const std::string_view> fileNames);

}  // namespace vorlyn::ui
