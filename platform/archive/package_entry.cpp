/*
 * Judges package entry names as plain text, without touching the file system: CheckEntry strips
 * the permitted decoration through NormalisedEntryPath, then walks the remaining components one by
 * one.
 */
#include "platform/archive/package_entry.h"

namespace vorlyn::platform::archive {

std::string_view NormalisedEntryPath(std::string_view path) {
    if (path.starts_with("./")) path.remove_prefix(2);
    if (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

EntryVerdict CheckEntry(std::string_view path, EntryKind kind) {
    if (kind == EntryKind::Other) return EntryVerdict::NotPlain;
    if (path.size() > kMaxEntryPath || path.starts_with('/')) return EntryVerdict::BadPath;
    if (kind == EntryKind::File && path.ends_with('/')) return EntryVerdict::BadPath;
    std::string_view rest = NormalisedEntryPath(path);
    // A bare "./" is refused here, as nothing is left of it.
    if (rest.empty()) return EntryVerdict::BadPath;
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        // The folder name "a//" loses one slash and becomes "a/", whose second component is empty,
        // so it is refused.
        if (component.empty() || component == "." || component == ".." || component.size() > kMaxPathComponent) {
            return EntryVerdict::BadPath;
        }
        for (const char c : component) {
            // The cast keeps bytes above 0x7f, as in UTF-8 names, from counting as negative.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return EntryVerdict::BadPath;
        }
        if (slash == std::string_view::npos) return EntryVerdict::Accepted;
        rest.remove_prefix(slash + 1);
    }
}

}  // namespace vorlyn::platform::archive
