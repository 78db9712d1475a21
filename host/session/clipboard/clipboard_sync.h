#pragma once

// The one bridge between this machine's clipboard and the clipboard records of the session stream, used alike by
// the host's push loops and upstream receivers and by the viewer's watcher and receive loop. It reads the local
// clipboard into a payload (files, else a picture, else text), puts a peer's payload on the local clipboard, and
// keeps content that it has just written, or just read for sending, from being sent again. Four atomics and no
// lock: any thread may call any operation.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/session/clipboard/clipboard_payload.h"
#include "platform/clipboard.h"

namespace vorlyn {

class ClipboardSync {
public:
    struct Folders {
        std::optional<std::filesystem::path> downloads;    // unset: the user's Downloads folder
        std::optional<std::filesystem::path> privateBase;  // unset: the user's runtime or data folder
    };

    // The process-wide synchroniser over the system clipboard, never destroyed.
    static ClipboardSync& Instance();

    explicit ClipboardSync(platform::Clipboard& clipboard, Folders folders = {});
    ClipboardSync(const ClipboardSync&) = delete;
    ClipboardSync& operator=(const ClipboardSync&) = delete;

    // The clipboard's change count.
    std::int64_t ChangeCount();

    // True for a hash other than 0 that the last read or the last apply gave.
    bool IsOwnEcho(std::uint64_t hash) const;
    // Around a write of a peer's content: changes inside the window are our own.
    void BeginApplyBracket();
    void EndApplyBracket();

    // Fills `out` with the local content that is to be sent: files, else a picture, else text. Without `force`,
    // our own writes and content already read or applied give false.
    bool ReadLocalClipboard(ClipboardPayload& out, bool force);
    // Packs the files on the clipboard, without any echo test.
    bool BuildPendingFilePayload(ClipboardPayload& out);
    // ReadLocalClipboard that succeeds only with text.
    bool ReadLocalText(std::string& text, std::uint64_t& hash, bool force);
    // The clipboard's text as it is, UTF-8; none when it holds none.
    std::optional<std::string> LocalText();

    // Puts a peer's content on the local clipboard: text, a picture, or a file pack written into the receive
    // folder. False, with the clipboard left as it was, when the content cannot be used.
    bool ApplyRemoteClipboard(std::uint8_t type, std::vector<std::uint8_t> bytes, std::uint64_t hash);
    bool WriteRemoteClipboard(std::uint8_t type, std::span<const std::uint8_t> bytes, std::uint64_t hash);

private:
    std::uint32_t ChangeCountLow();
    bool InOwnWriteWindow();
    // None when there is no picture to send, so that the text is read instead.
    std::optional<bool> ReadLocalImage(ClipboardPayload& out, bool force);
    bool ReadLocalTextPayload(ClipboardPayload& out, bool force);
    bool ApplyText(std::span<const std::uint8_t> bytes);
    bool ApplyImage(std::span<const std::uint8_t> bytes);
    bool ApplyFiles(std::span<const std::uint8_t> bytes, std::uint64_t hash);

    platform::Clipboard& clipboard_;
    const Folders folders_;
    std::atomic<std::uint64_t> lastLocalHash_{0};
    std::atomic<std::uint64_t> lastRemoteHash_{0};
    std::atomic<std::uint32_t> applyStartCount_{0};
    std::atomic<std::uint32_t> applyEndCount_{0};
};

// The system clipboard's change count (the process-wide synchroniser's).
std::int64_t GetClipboardSequenceNumber();

}  // namespace vorlyn
