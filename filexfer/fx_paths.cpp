/*
 * Splits, joins, checks and escapes paths and names, and derives the name of a part file. The
 * first character decides the separator, and with it the length of the root: 1 for "/", 3 for a
 * drive root; ParentPath and LeafName trim and cut by this same rule. IsSafeAbsolutePath and
 * IsSafeName hold to Windows naming, while IsPlainLeafName only keeps a name on one level and
 * readable. PartPath counts in UTF-8 bytes, as the file system's limit does.
 */
#include "filexfer/fx_paths.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "filexfer/fx_chunks.h"
#include "filexfer/fx_wire_strings.h"
#include "foundation/display_text.h"

namespace vorlyn::fx {

namespace {

constexpr std::size_t kMaxNameChars = 255;
constexpr std::size_t kMaxNameBytes = 255;  // the local file system's limit on one name
// Must stay ASCII: its length in characters is used as a byte count in PartPath.
constexpr std::wstring_view kPartSuffix = L".vorlyn-part";
constexpr std::size_t kTagBytes = 1 + 8;    // "." and the tag
constexpr std::size_t kShortenedBytes = 1 + 16;  // "~" and the leaf's hash

// An empty path counts as Windows form.
wchar_t SeparatorOf(std::wstring_view path) { return IsPosixPath(path) ? L'/' : L'\\'; }

// Removes trailing separators while the path keeps at least `keep` characters.
std::wstring_view TrimTrailing(std::wstring_view path, wchar_t separator, std::size_t keep) {
    while (path.size() >= keep && path.back() == separator) path.remove_suffix(1);
    return path;
}

bool IsForbiddenInName(wchar_t c) {
    return c < 0x20 || std::wstring_view(L"\"*/:<>?\\|").find(c) != std::wstring_view::npos;
}

bool IsRefused(wchar_t c) { return IsRefusedNameCharacter(static_cast<char32_t>(c)); }

bool IsDriveLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// The longest start of `text` whose UTF-8 fits in `bytes`, never splitting a character.
std::wstring_view FitUtf8(std::wstring_view text, std::size_t bytes) {
    std::size_t used = 0;
    std::size_t count = 0;
    for (; count < text.size(); ++count) {
        // Measures one wchar_t at a time, which takes each to be a whole character, as it is where
        // wchar_t has 32 bits.
        const std::size_t width = ToUtf8(text.substr(count, 1)).size();
        if (used + width > bytes) break;
        used += width;
    }
    return text.substr(0, count);
}

std::wstring Hex(std::uint64_t value, int digits) {
    // Room for 16 digits, the most a 64-bit value needs, and the terminator; `digits` must not
    // exceed 16.
    char text[17];
    std::snprintf(text, sizeof(text), "%0*llX", digits, static_cast<unsigned long long>(value));
    return FromUtf8(std::string_view(text));
}

}  // namespace

bool IsPosixPath(std::wstring_view path) { return !path.empty() && path.front() == L'/'; }

std::wstring JoinPath(std::wstring_view base, std::wstring_view name) {
    if (base.empty()) return std::wstring(name);
    const wchar_t separator = SeparatorOf(base);
    std::wstring joined(base);
    // A root already ends in its separator: "C:\" and "a" give "C:\a".
    if (joined.back() != separator) joined.push_back(separator);
    joined.append(name);
    return joined;
}

std::wstring ParentPath(std::wstring_view path) {
    if (path.empty()) return {};
    const wchar_t separator = SeparatorOf(path);
    const std::size_t rootLength = separator == L'/' ? 1 : 3;
    // The bound of rootLength + 1 spares the root's own separator: "C:\a\" becomes "C:\a", but
    // "C:\" stays.
    path = TrimTrailing(path, separator, rootLength + 1);
    if (path.size() <= rootLength) return {};
    const std::size_t last = path.rfind(separator);
    if (last == std::wstring_view::npos) return {};
    // The separator found belongs to the root and must be kept: in "C:\a" it stands at 2, so the
    // parent is "C:\", while "C:\a\b" gives "C:\a".
    if (last < rootLength) return std::wstring(path.substr(0, rootLength));
    return std::wstring(path.substr(0, last));
}

std::wstring LeafName(std::wstring_view path) {
    const wchar_t separator = SeparatorOf(path);
    const std::size_t rootLength = separator == L'/' ? 1 : 3;
    path = TrimTrailing(path, separator, rootLength + 1);
    if (path.size() <= rootLength) return std::wstring(path);
    const std::size_t last = path.rfind(separator);
    return std::wstring(last == std::wstring_view::npos ? path : path.substr(last + 1));
}

bool IsSafeAbsolutePath(std::wstring_view path) {
    if (path.size() < 3 || path.size() > kMaxWirePathChars) return false;
    if (!IsDriveLetter(path[0]) || path[1] != L':' || path[2] != L'\\') return false;
    std::wstring_view rest = path.substr(3);
    if (rest.empty()) return true;
    if (rest.back() == L'\\') rest.remove_suffix(1);  // one trailing backslash; "C:\\" is a doubled one
    while (true) {
        const std::size_t end = rest.find(L'\\');
        const std::wstring_view component = rest.substr(0, end);
        // Comes before the test for the end, so that the last component is checked too.
        if (component.empty() || component == L"." || component == L"..") return false;
        for (const wchar_t c : component) {
            if (IsForbiddenInName(c)) return false;
        }
        if (end == std::wstring_view::npos) return true;
        rest.remove_prefix(end + 1);
    }
}

bool IsSafeName(std::wstring_view name) {
    if (name.empty() || name.size() > kMaxNameChars || name == L"." || name == L"..") return false;
    // Windows commonly drops a trailing space or dot, and the item would end up under another
    // name.
    if (name.back() == L' ' || name.back() == L'.') return false;
    return std::ranges::none_of(name, [](wchar_t c) { return IsForbiddenInName(c) || IsRefused(c); });
}

bool IsPlainLeafName(std::wstring_view name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    return std::ranges::none_of(name, [](wchar_t c) { return c == L'/' || c == L'\\' || IsRefused(c); });
}

std::wstring ShownName(std::wstring_view name) {
    std::wstring shown;
    shown.reserve(name.size());
    for (const wchar_t c : name) {
        if (!IsRefused(c)) {
            shown.push_back(c);
            continue;
        }
        wchar_t escaped[10];
        std::swprintf(escaped, std::size(escaped), L"<U+%04X>", static_cast<unsigned>(c));
        shown += escaped;
    }
    return shown;
}

// The result depends on target and tag alone, so a later call with the same two finds the same
// part file; a changed format would lose sight of existing ones.
std::wstring PartPath(std::wstring_view target, std::uint32_t tag) {
    const std::wstring suffix = L"." + Hex(tag, 8) + std::wstring(kPartSuffix);
    const std::size_t leafStart = target.find_last_of(SeparatorOf(target)) + 1;  // npos + 1 is 0
    const std::wstring_view leaf = target.substr(leafStart);
    const std::string leafUtf8 = ToUtf8(leaf);
    // The suffix takes 9 + 12 = 21 bytes, so a leaf of up to 234 bytes is kept whole.
    if (leafUtf8.size() + kTagBytes + kPartSuffix.size() <= kMaxNameBytes) return std::wstring(target) + suffix;
    // 255 - 9 - 12 - 17 leaves 217 bytes for the start of the leaf; with "~", the hash and the
    // suffix the name comes to 255 bytes at most.
    const std::size_t keptBytes = kMaxNameBytes - kTagBytes - kPartSuffix.size() - kShortenedBytes;
    std::wstring part(target.substr(0, leafStart));
    part += FitUtf8(leaf, keptBytes);
    // The hash covers the whole leaf, not the kept start; long names that differ only near their
    // end would otherwise share a part file.
    part += L"~" + Hex(ChunkHash(leafUtf8.data(), leafUtf8.size()), 16);
    return part + suffix;
}

}  // namespace vorlyn::fx
