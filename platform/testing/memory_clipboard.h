#pragma once

// A clipboard held in memory, for tests: it stores exactly what is written (text, pixels or file paths) and counts
// every change. The test plays other applications with the Copy calls, which change it the same way.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"

namespace vorlyn::platform {

class MemoryClipboard final : public Clipboard {
public:
    std::int64_t ChangeCount() override;
    std::vector<std::filesystem::path> FilePaths() override;
    std::optional<ClipboardImage> Image(std::uint64_t maxPixelBytes) override;
    std::optional<std::string> Text() override;
    bool WriteText(std::string_view utf8) override;
    bool WriteImage(const ClipboardImage& image) override;
    bool WriteFiles(std::span<const std::filesystem::path> items) override;

    // Another application copies: the same as the writes, for readability.
    void CopyText(std::string_view utf8) { WriteText(utf8); }
    void CopyImage(const ClipboardImage& image) { WriteImage(image); }
    void CopyFiles(std::span<const std::filesystem::path> items) { WriteFiles(items); }
    // Every later write fails, as a backend that timed out; reads see nothing.
    void SetUnavailable(bool unavailable);

private:
    struct Content {
        std::optional<std::string> text;
        std::optional<ClipboardImage> image;
        std::vector<std::filesystem::path> files;
    };
    bool Replace(Content content);

    std::mutex mutex_;
    Content content_;
    std::int64_t changes_ = 0;
    bool unavailable_ = false;
};

// Installs a clipboard as the process's clipboard for the scope's life.
class ScopedSystemClipboard {
public:
    explicit ScopedSystemClipboard(Clipboard& clipboard) { InstallSystemClipboard(&clipboard); }
    ~ScopedSystemClipboard() { InstallSystemClipboard(nullptr); }
    ScopedSystemClipboard(const ScopedSystemClipboard&) = delete;
    ScopedSystemClipboard& operator=(const ScopedSystemClipboard&) = delete;
};

}  // namespace vorlyn::platform
