#pragma once

// The system clipboard through Qt's: text as UTF-8, pictures through Qt's image codecs (PNG and whatever else the
// clipboard offers and Qt reads; written pictures are offered in every format Qt writes), files as a text/uri-list
// with x-special/gnome-copied-files beside it. Large contents travel in pieces as the X selection protocol has it
// (Qt does that). The change counter grows on Qt's change signal.
//
// Qt's clipboard belongs to the main thread: calls from other threads go through the main queue and give up when
// the main thread has not taken them up within the time-out, reporting nothing read or nothing written.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/clipboard.h"

namespace vorlyn::platform::ui {

class QtClipboard final : public Clipboard {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{2000};

    // On the main thread, once the Application has started; destroyed there too.
    explicit QtClipboard(std::chrono::milliseconds timeout = kDefaultTimeout);
    ~QtClipboard() override;
    QtClipboard(const QtClipboard&) = delete;
    QtClipboard& operator=(const QtClipboard&) = delete;

    std::int64_t ChangeCount() override;
    std::vector<std::filesystem::path> FilePaths() override;
    std::optional<ClipboardImage> Image(std::uint64_t maxPixelBytes) override;
    std::optional<std::string> Text() override;
    bool WriteText(std::string_view utf8) override;
    bool WriteImage(const ClipboardImage& image) override;
    bool WriteFiles(std::span<const std::filesystem::path> items) override;

private:
    struct Watch;

    const std::chrono::milliseconds timeout_;
    std::atomic<std::int64_t> changes_{0};
    std::unique_ptr<Watch> watch_;
};

// Makes the Qt clipboard the process's system clipboard (platform::SystemClipboard) for the rest of its life. Call
// once on the main thread after Application::Start; false, with nothing installed, before it or off that thread.
bool InstallQtSystemClipboard();

}  // namespace vorlyn::platform::ui
