/*
 * Turns what the platform layer knows about files into the transfer's entries. ToEntry fills in
 * kind, size, time and flags, and each caller adds the name: the decoded name in a listing, the
 * leaf for a single item, the full path for a known folder. Names coming from the file system are
 * checked with IsValidUtf8 before they are decoded.
 */
#include "filexfer/fx_disk_entries.h"

#include "filexfer/fx_paths.h"
#include "filexfer/fx_times.h"
#include "filexfer/fx_wire_strings.h"
#include "foundation/logger.h"
#include "platform/files/folder_listing.h"

namespace vorlyn::fx::disk {

namespace {

namespace files = platform::files;

FxEntry ToEntry(const files::EntryInfo& info) {
    FxEntry entry;
    // Anything but a folder becomes a file here, so a caller that wants other kinds kept out, as
    // StatItem does, must test the kind itself.
    entry.kind = info.kind == files::EntryKind::Folder ? EntryKind::kFolder : EntryKind::kFile;
    // Only regular files report a size; folders and other kinds give 0.
    entry.size = info.kind == files::EntryKind::File ? info.size : 0;
    entry.mtime = UnixToFileTime(info.mtime.tv_sec, info.mtime.tv_nsec);
    if (info.hidden) entry.flags |= kEntryHidden;
    if (info.read_only) entry.flags |= kEntryReadOnly;
    return entry;
}

}  // namespace

std::expected<std::vector<FxEntry>, Failure> List(std::wstring_view path) {
    auto listed = files::ListFolder(Native(path));
    if (!listed) return std::unexpected(FromErrno(L"Cannot open", path, listed.error()));
    std::vector<FxEntry> entries;
    entries.reserve(listed->size());
    std::size_t undecodable = 0;
    for (const files::EntryInfo& info : *listed) {
        // Such a name is counted and skipped, so one bad name does not fail the listing.
        if (!IsValidUtf8(info.name)) {
            ++undecodable;
            continue;
        }
        FxEntry entry = ToEntry(info);
        entry.name = FromUtf8(std::string_view(info.name));
        entries.push_back(std::move(entry));
    }
    if (undecodable != 0) {
        common::Logger::GetCoreLogger()->info("[FILES] {}: left out {} name(s) that are not valid UTF-8.",
                                              ToUtf8(ShownName(path)), undecodable);
    }
    return entries;
}

std::expected<FxEntry, Failure> Stat(std::wstring_view path) {
    const auto info = files::Examine(Native(path));
    if (!info) return std::unexpected(FromErrno(L"Cannot read", path, info.error()));
    FxEntry entry = ToEntry(*info);
    entry.name = LeafName(path);
    return entry;
}

std::optional<FxEntry> StatItem(std::wstring_view path) {
    // With false a symbolic link is judged as the link itself, not as what it points to.
    const auto info = files::Examine(Native(path), false);
    if (!info || info->kind == files::EntryKind::Other) return std::nullopt;
    FxEntry entry = ToEntry(*info);
    entry.name = LeafName(path);
    return entry;
}

std::vector<FxEntry> KnownFolders() {
    std::vector<FxEntry> entries;
    for (const files::KnownFolder& folder : files::KnownFolders()) {
        // Left out without a log line, unlike in List.
        if (!IsValidUtf8(folder.path)) continue;
        FxEntry entry;
        entry.kind = EntryKind::kFolder;
        entry.name = FromUtf8(std::string_view(folder.path));
        entry.label = FromUtf8(std::string_view(folder.label));
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace vorlyn::fx::disk
