/*
 * Finds the application's fonts and images at run time and loads the first usable image. The
 * candidate folders are gathered into a ResourceFolders value that both lookups take as input, so
 * no state is kept here. File tests report through an error_code, so a missing or unreadable path
 * moves the search on instead of throwing.
 */
#include "app/ui/resources.h"

#include <system_error>

namespace vorlyn::ui {
namespace {

#ifndef VORLYN_DEV_RESOURCES_DIR
#define VORLYN_DEV_RESOURCES_DIR ""
#endif
#ifndef VORLYN_DEV_FONTS_DIR
#define VORLYN_DEV_FONTS_DIR ""
#endif

bool IsRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

ResourceFolders ApplicationResourceFolders() {
    ResourceFolders folders{std::nullopt, VORLYN_DEV_RESOURCES_DIR, VORLYN_DEV_FONTS_DIR};
    std::error_code error;
    // On Linux this link names the running executable, so the result does not depend on the
    // working directory. If it can't be read, bundle stays nullopt and only the development
    // folders remain.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        std::filesystem::path bundle = executable.parent_path() / "resources";
        if (std::filesystem::is_directory(bundle, error)) folders.bundle = std::move(bundle);
    }
    return folders;
}

std::optional<std::filesystem::path> FindFontFile(const ResourceFolders& folders, std::string_view fileName) {
    if (folders.bundle) {
        for (const std::filesystem::path& candidate : {*folders.bundle / fileName, *folders.bundle / "fonts" / fileName}) {
            if (IsRegularFile(candidate)) return candidate;
        }
    }
    // Joining a name to an empty path gives a relative path, which would search the working
    // directory; hence the test.
    if (!folders.developmentFonts.empty() && IsRegularFile(folders.developmentFonts / fileName)) {
        return folders.developmentFonts / fileName;
    }
    return std::nullopt;
}

std::optional<platform::ui::Image> LoadFirstImage(const ResourceFolders& folders,
                                                  std::span<const std::string_view> fileNames) {
    // Names outrank folders: for names a and b the order is bundle/a, development/a, bundle/b,
    // development/b.
    for (const std::string_view name : fileNames) {
        for (const std::filesystem::path* folder : {folders.bundle ? &*folders.bundle : nullptr,
                                                    folders.developmentResources.empty() ? nullptr
                                                                                         : &folders.developmentResources}) {
            if (folder == nullptr || !IsRegularFile(*folder / name)) continue;
            // A file that exists but does not load does not end the search.
            if (std::optional<platform::ui::Image> image = platform::ui::Image::Load(*folder / name)) return image;
        }
    }
    return std::nullopt;
}

}  // namespace vorlyn::ui
