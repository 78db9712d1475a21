#include "platform/clipboard.h"

#include <atomic>

namespace vorlyn::platform {

namespace {

std::atomic<Clipboard*> g_backend{nullptr};

// Forwards to the installed backend on every call, so that the process's clipboard can be used before the
// user-interface layer has installed its backend.
class InstalledClipboard final : public Clipboard {
public:
    std::int64_t ChangeCount() override {
        Clipboard* backend = g_backend.load();
        return backend != nullptr ? backend->ChangeCount() : 0;
    }
    std::vector<std::filesystem::path> FilePaths() override {
        Clipboard* backend = g_backend.load();
        return backend != nullptr ? backend->FilePaths() : std::vector<std::filesystem::path>{};
    }
    std::optional<ClipboardImage> Image(std::uint64_t maxPixelBytes) override {
        Clipboard* backend = g_backend.load();
        return backend != nullptr ? backend->Image(maxPixelBytes) : std::nullopt;
    }
    std::optional<std::string> Text() override {
        Clipboard* backend = g_backend.load();
        return backend != nullptr ? backend->Text() : std::nullopt;
    }
    bool WriteText(std::string_view utf8) override {
        Clipboard* backend = g_backend.load();
        return backend != nullptr && backend->WriteText(utf8);
    }
    bool WriteImage(const ClipboardImage& image) override {
        Clipboard* backend = g_backend.load();
        return backend != nullptr && backend->WriteImage(image);
    }
    bool WriteFiles(std::span<const std::filesystem::path> items) override {
        Clipboard* backend = g_backend.load();
        return backend != nullptr && backend->WriteFiles(items);
    }
};

}  // namespace

void InstallSystemClipboard(Clipboard* backend) { g_backend.store(backend); }

Clipboard& SystemClipboard() {
    static auto* const clipboard = new InstalledClipboard();
    return *clipboard;
}

}  // namespace vorlyn::platform
