#include "platform/testing/memory_clipboard.h"

#include <utility>

namespace vorlyn::platform {

std::int64_t MemoryClipboard::ChangeCount() {
    std::lock_guard lock(mutex_);
    return changes_;
}

std::vector<std::filesystem::path> MemoryClipboard::FilePaths() {
    std::lock_guard lock(mutex_);
    if (unavailable_) return {};
    return content_.files;
}

std::optional<ClipboardImage> MemoryClipboard::Image(std::uint64_t maxPixelBytes) {
    std::lock_guard lock(mutex_);
    if (unavailable_ || !content_.image) return std::nullopt;
    if (std::uint64_t{content_.image->width} * 4 * content_.image->height > maxPixelBytes) {
        return ClipboardImage{.width = content_.image->width, .height = content_.image->height, .rgba = {}};
    }
    return content_.image;
}

std::optional<std::string> MemoryClipboard::Text() {
    std::lock_guard lock(mutex_);
    if (unavailable_) return std::nullopt;
    return content_.text;
}

bool MemoryClipboard::WriteText(std::string_view utf8) {
    Content content;
    content.text = std::string(utf8);
    return Replace(std::move(content));
}

bool MemoryClipboard::WriteImage(const ClipboardImage& image) {
    Content content;
    content.image = image;
    return Replace(std::move(content));
}

bool MemoryClipboard::WriteFiles(std::span<const std::filesystem::path> items) {
    Content content;
    content.files.assign(items.begin(), items.end());
    return Replace(std::move(content));
}

void MemoryClipboard::SetUnavailable(bool unavailable) {
    std::lock_guard lock(mutex_);
    unavailable_ = unavailable;
}

bool MemoryClipboard::Replace(Content content) {
    std::lock_guard lock(mutex_);
    if (unavailable_) return false;
    content_ = std::move(content);
    ++changes_;
    return true;
}

}  // namespace vorlyn::platform
