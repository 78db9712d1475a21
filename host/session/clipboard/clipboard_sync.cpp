/*
 * Moves content between the local clipboard and payloads, and holds back echoes in two ways. Reads
 * go from ReadLocalClipboard to the file, picture or text reader, and ApplyRemoteClipboard
 * dispatches a peer's content to the matching Apply method. The Apply methods put a bracket of
 * change counts around their write, and an unforced read refuses a count inside it. The hashes of
 * the last content read and applied catch the same content when it turns up under a later count.
 */
#include "host/session/clipboard/clipboard_sync.h"

#include <limits>
#include <string_view>
#include <utility>

#include "foundation/logger.h"
#include "host/session/clipboard/clipboard_image.h"
#include "host/session/clipboard/content_hash.h"
#include "host/session/clipboard/file_pack.h"
#include "host/session/clipboard/receive_folder.h"

namespace vorlyn {

namespace {

const std::shared_ptr<spdlog::logger>& ClipboardSyncLog() { return common::Logger::GetCoreLogger(); }

constexpr std::uint8_t kText = static_cast<std::uint8_t>(ClipboardPayloadType::kText);
constexpr std::uint8_t kImage = static_cast<std::uint8_t>(ClipboardPayloadType::kImage);
constexpr std::uint8_t kFiles = static_cast<std::uint8_t>(ClipboardPayloadType::kFiles);
// The highest 32-bit value, so that while a write is running no count lies beyond the end of the
// window.
constexpr std::uint32_t kApplyInProgress = std::numeric_limits<std::uint32_t>::max();

// A view into the given bytes, valid only as long as they are.
std::string_view AsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Allocated and not deleted, so threads still running at process exit do not meet a destroyed
// object.
ClipboardSync& ClipboardSync::Instance() {
    static auto* const sync = new ClipboardSync(platform::SystemClipboard());
    return *sync;
}

ClipboardSync::ClipboardSync(platform::Clipboard& clipboard, Folders folders)
    : clipboard_(clipboard), folders_(std::move(folders)) {}

std::int64_t ClipboardSync::ChangeCount() { return clipboard_.ChangeCount(); }

std::uint32_t ClipboardSync::ChangeCountLow() { return static_cast<std::uint32_t>(clipboard_.ChangeCount()); }

// 0 marks an empty slot, so it must not match: both hashes start as 0, and an apply resets the
// local one to 0.
bool ClipboardSync::IsOwnEcho(std::uint64_t hash) const {
    return hash != 0 && (hash == lastLocalHash_.load() || hash == lastRemoteHash_.load());
}

// The end is opened before the start moves. With the start first, a previous end of 5 and a new
// start of 7 would leave our write at 8 outside the window.
void ClipboardSync::BeginApplyBracket() {
    applyEndCount_.store(kApplyInProgress);
    applyStartCount_.store(ChangeCountLow());
}

// Closes the window at the count reached by the write. After a write that changed nothing, start
// equals end and the window holds no count.
void ClipboardSync::EndApplyBracket() { applyEndCount_.store(ChangeCountLow()); }

// With a start of 7 and an end of 8, count 8 is our own write and 9 is a new copy. The window
// stays in place after the write, so a later poll at 8 is refused too. A start of 0 means no
// window.
bool ClipboardSync::InOwnWriteWindow() {
    const std::uint32_t now = ChangeCountLow();
    const std::uint32_t start = applyStartCount_.load();
    return start != 0 && start < now && now <= applyEndCount_.load();
}

bool ClipboardSync::ReadLocalClipboard(ClipboardPayload& out, bool force) {
    if (!force && InOwnWriteWindow()) return false;
    if (!clipboard_.FilePaths().empty()) {
        // With files on the clipboard, its picture and text are never sent.
        ClipboardPayload files;
        // Files that cannot be packed, or were already read or applied, end the read here; there
        // is no fall back to the picture or text. The local payload leaves `out` untouched in that
        // case.
        if (!BuildPendingFilePayload(files) || (!force && IsOwnEcho(files.hash))) return false;
        lastLocalHash_.store(files.hash);
        out = std::move(files);
        return true;
    }
    // Three results: none goes on to the text, false ends the read with nothing to send, true has
    // filled `out`.
    if (const std::optional<bool> image = ReadLocalImage(out, force)) return *image;
    return ReadLocalTextPayload(out, force);
}

std::optional<bool> ClipboardSync::ReadLocalImage(ClipboardPayload& out, bool force) {
    // The pixels, header included, stay within kMaxDibBytes.
    const std::optional<platform::ClipboardImage> image = clipboard_.Image(kMaxDibBytes - kDibHeaderBytes);
    if (!image || image->width < 1 || image->height < 1) return std::nullopt;
    // Computed in 64 bits, since 40000 x 40000 x 4 is 6.4 billion and would wrap in 32. A size
    // that does not match means the pixels are not complete, and the text is tried instead.
    if (image->rgba.size() != std::uint64_t{image->width} * 4 * image->height) {
        ClipboardSyncLog()->warn("[CLIPBOARD] Copied image is {}x{} -- over the {} MB DIB limit, not sending.",
                                 image->width, image->height, kMaxDibBytes / (1024 * 1024));
        return std::nullopt;
    }
    const std::vector<std::uint8_t> dib = EncodeDib(*image);
    std::optional<std::vector<std::uint8_t>> compressed = CompressDib(dib);
    // False and not none: a picture is there, so the text is not sent in its place.
    if (!compressed) return false;
    // The hash covers the compressed bytes that travel, so the same picture compressed differently
    // counts as new content.
    const std::uint64_t hash = Fnv1a64(*compressed);
    if (!force && IsOwnEcho(hash)) return false;
    lastLocalHash_.store(hash);
    ClipboardSyncLog()->info("[CLIPBOARD] Read local image ({} bytes DIB -> {} bytes LZ4, hash 0x{:016X}).", dib.size(),
                             compressed->size(), hash);
    out = ClipboardPayload{.type = kImage, .hash = hash, .fileCount = 0, .bytes = std::move(*compressed)};
    return true;
}

bool ClipboardSync::ReadLocalTextPayload(ClipboardPayload& out, bool force) {
    const std::optional<std::string> text = clipboard_.Text();
    if (!text || text->empty()) return false;
    const std::optional<std::uint64_t> hash = TextContentHash(*text);
    if (!hash || (!force && IsOwnEcho(*hash))) return false;
    lastLocalHash_.store(*hash);
    ClipboardSyncLog()->info("[CLIPBOARD] Read local text ({} bytes UTF-8, hash 0x{:016X}).", text->size(), *hash);
    out = ClipboardPayload{.type = kText, .hash = *hash, .fileCount = 0, .bytes = {text->begin(), text->end()}};
    return true;
}

// Asks the clipboard for its paths again and leaves the remembered hashes alone;
// ReadLocalClipboard records the hash after its echo test.
bool ClipboardSync::BuildPendingFilePayload(ClipboardPayload& out) {
    const std::vector<std::filesystem::path> items = clipboard_.FilePaths();
    std::optional<FilePack> pack = PackFiles(items);
    if (!pack) return false;
    const std::uint64_t hash = Fnv1a64(pack->bytes);
    ClipboardSyncLog()->info("[CLIPBOARD] Packed {} file(s), {} bytes (hash 0x{:016X}).", pack->fileCount,
                             pack->bytes.size(), hash);
    out = ClipboardPayload{.type = kFiles, .hash = hash, .fileCount = pack->fileCount, .bytes = std::move(pack->bytes)};
    return true;
}

// A picture or files give false here, yet the read has already recorded their hash, so a later
// unforced read of the same content gives false as well.
bool ClipboardSync::ReadLocalText(std::string& text, std::uint64_t& hash, bool force) {
    ClipboardPayload payload;
    if (!ReadLocalClipboard(payload, force) || payload.type != kText) return false;
    text.assign(payload.bytes.begin(), payload.bytes.end());
    hash = payload.hash;
    return true;
}

std::optional<std::string> ClipboardSync::LocalText() { return clipboard_.Text(); }

bool ClipboardSync::ApplyRemoteClipboard(std::uint8_t type, std::vector<std::uint8_t> bytes, std::uint64_t hash) {
    if (bytes.empty()) return false;
    lastRemoteHash_.store(hash);
    // Lets earlier content go out again: after sending A and receiving B, a new local copy of A
    // matches neither hash and is sent.
    lastLocalHash_.store(0);
    switch (type) {
        case kText:
            return ApplyText(bytes);
        case kImage:
            return ApplyImage(bytes);
        case kFiles:
            return ApplyFiles(bytes, hash);
        default:
            ClipboardSyncLog()->warn("[CLIPBOARD] Remote sent clipboard type {} which this build does not handle.",
                                     type);
            return false;
    }
}

bool ClipboardSync::WriteRemoteClipboard(std::uint8_t type, std::span<const std::uint8_t> bytes, std::uint64_t hash) {
    return ApplyRemoteClipboard(type, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), hash);
}

bool ClipboardSync::ApplyText(std::span<const std::uint8_t> bytes) {
    const std::optional<std::uint64_t> hash = TextContentHash(AsText(bytes));
    if (!hash) return false;
    // Replaces the peer's hash with one computed the way ReadLocalTextPayload does, so the same
    // text read back is recognised whatever hash came with it.
    lastRemoteHash_.store(*hash);
    BeginApplyBracket();
    const bool written = clipboard_.WriteText(AsText(bytes));
    EndApplyBracket();
    if (written) {
        ClipboardSyncLog()->info("[CLIPBOARD] Applied remote text ({} bytes) to the pasteboard.", bytes.size());
    }
    return written;
}

// Unpacking and decoding finish before the bracket opens, so a bad picture leaves the clipboard
// and the window as they were.
bool ClipboardSync::ApplyImage(std::span<const std::uint8_t> bytes) {
    const std::optional<std::vector<std::uint8_t>> dib = DecompressDib(bytes);
    if (!dib) return false;
    const std::optional<platform::ClipboardImage> image = DecodeDib(*dib);
    if (!image) return false;
    BeginApplyBracket();
    const bool written = clipboard_.WriteImage(*image);
    EndApplyBracket();
    if (written) {
        ClipboardSyncLog()->info("[CLIPBOARD] Applied remote image ({} KB) to the pasteboard.", dib->size() / 1024);
    }
    return written;
}

bool ClipboardSync::ApplyFiles(std::span<const std::uint8_t> bytes, std::uint64_t hash) {
    if (bytes.size() < 5) return false;
    const std::optional<ReceiveFolder> folder = ReceiveFolder::Open(folders_.downloads, folders_.privateBase);
    if (!folder) return false;
    const UnpackedFiles files = UnpackFiles(bytes, *folder);
    // One written file is enough to go on; only when there is none does the clipboard keep its
    // content.
    if (files.written == 0) return false;
    BeginApplyBracket();
    const bool written = clipboard_.WriteFiles(files.topLevel);
    EndApplyBracket();
    // Stored again because another thread's apply or read may have changed the hashes while the
    // files were being unpacked.
    lastRemoteHash_.store(hash);
    if (!written) return false;
    ClipboardSyncLog()->info("[CLIPBOARD] Received {} file(s) into '{}' and put them on the pasteboard.", files.written,
                             folder->path().string());
    return true;
}

std::int64_t GetClipboardSequenceNumber() { return ClipboardSync::Instance().ChangeCount(); }

}  // namespace vorlyn
