#pragma once

// The desktop's clipboard as the product sees it: text as UTF-8, a picture as straight-alpha RGBA pixels (the
// backend converts from and to the image formats on the clipboard, PNG among them) and files as the local paths of
// a file URI list. A change counter grows with every change by anyone.
//
// The backend may live on another thread (a toolkit's clipboard belongs to its main thread): every read and write
// may then wait for that thread and gives up after a bounded time, reporting nothing read or nothing written.
// Callers treat a time-out like an empty or refused clipboard. Any thread may call any operation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::platform {

// Rows top-down; each pixel red, green, blue, alpha (straight, not premultiplied).
struct ClipboardImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width x 4 x height bytes; empty when the picture was too large to read

    bool operator==(const ClipboardImage&) const = default;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Grows with every change of the clipboard, by this process or another. Never waits.
    virtual std::int64_t ChangeCount() = 0;

    // The local paths of the file URIs on the clipboard, in their order; empty when there are none.
    virtual std::vector<std::filesystem::path> FilePaths() = 0;
    // The clipboard's picture; none when it holds none. When its pixels would take more than `maxPixelBytes`,
    // only its width and height are given (no pixels), so that nothing that large is decoded.
    virtual std::optional<ClipboardImage> Image(std::uint64_t maxPixelBytes) = 0;
    // The clipboard's plain text as UTF-8; none when it holds none.
    virtual std::optional<std::string> Text() = 0;

    // Each write replaces the whole clipboard; false when nothing was written.
    virtual bool WriteText(std::string_view utf8) = 0;
    virtual bool WriteImage(const ClipboardImage& image) = 0;
    // Files and folders, as a file URI list (and in the forms that file managers paste).
    virtual bool WriteFiles(std::span<const std::filesystem::path> items) = 0;
};

// The process's clipboard: the installed backend, or, before one is installed (and after `nullptr` is), a clipboard
// that is always empty and refuses every write. The installed backend must outlive every caller.
void InstallSystemClipboard(Clipboard* backend);
Clipboard& SystemClipboard();

}  // namespace vorlyn::platform
