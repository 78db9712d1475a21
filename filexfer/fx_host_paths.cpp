/*
 * Checks wire paths and maps them to POSIX paths and back. A wire path must pass IsServablePath
 * before ToPosix, which cuts off the three-character drive root without looking at it; the caller
 * supplies the mount point for the letter. ToVirtual goes the other way and picks the drive itself
 * from the list it is given.
 */
#include "filexfer/fx_host_paths.h"

#include "filexfer/fx_paths.h"
#include "filexfer/fx_wire_strings.h"

namespace vorlyn::fx {

namespace {

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

bool HoldsOrIs(std::wstring_view mount, std::wstring_view path) {
    if (mount == L"/") return path.starts_with(L'/');
    // The next character must be a slash, so "/mnt/a" holds "/mnt/a/x" but not "/mnt/ab".
    return path.starts_with(mount) && (path.size() == mount.size() || path[mount.size()] == L'/');
}

}  // namespace

bool IsServablePath(std::wstring_view wirePath) {
    if (wirePath.size() < 3 || wirePath.size() > kMaxWirePathChars) return false;
    if (!IsAsciiLetter(wirePath[0]) || wirePath[1] != L':' || wirePath[2] != L'\\') return false;
    std::wstring_view rest = wirePath.substr(3);
    if (rest.ends_with(L'\\')) rest.remove_suffix(1);
    // A bare root passes; a root with its backslash doubled is four characters long and fails.
    if (rest.empty()) return wirePath.size() == 3;
    for (;;) {
        const std::size_t end = rest.find(L'\\');
        const std::wstring_view part = rest.substr(0, end);
        if (part.empty() || part == L"." || part == L"..") return false;
        for (const wchar_t c : part) {
            if (c < 0x20 || c == L'/') return false;
        }
        if (end == std::wstring_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // Characters and bytes are limited apart: 32000 characters of three bytes each would take
    // 96000 bytes.
    return ToUtf8(wirePath).size() <= kMaxWireStringBytes;
}

std::expected<void, FxError> CheckNewName(std::wstring_view wirePath) {
    const std::wstring leaf = LeafName(wirePath);
    if (IsPlainLeafName(leaf)) return {};
    return std::unexpected(FxError{kErrorInvalidName, L"Cannot create " + ShownName(leaf) +
                                                          L": the name holds a control or direction character."});
}

std::wstring ToPosix(std::wstring_view wirePath, std::wstring_view mount) {
    std::wstring_view rest = wirePath.substr(3);
    while (rest.ends_with(L'\\')) rest.remove_suffix(1);
    std::wstring posix(mount);
    // A drive root maps to the mount point itself, with no slash added.
    if (rest.empty()) return posix;
    if (!posix.ends_with(L'/')) posix.push_back(L'/');
    for (const wchar_t c : rest) posix.push_back(c == L'\\' ? L'/' : c);
    return posix;
}

std::wstring ToVirtual(std::wstring_view posixPath, std::span<const MountedDrive> drives) {
    const MountedDrive* best = nullptr;
    for (const MountedDrive& drive : drives) {
        // With C at "/" and D at "/mnt/x", both hold "/mnt/x/a"; D has the longer mount point, so
        // the result is "D:\a".
        if (HoldsOrIs(drive.path, posixPath) && (best == nullptr || drive.path.size() >= best->path.size())) {
            best = &drive;
        }
    }
    if (best == nullptr) return {};
    std::wstring_view rest = posixPath.substr(best->path == L"/" ? 0 : best->path.size());
    while (rest.starts_with(L'/')) rest.remove_prefix(1);
    // A POSIX name may contain a backslash, which the wire form would read as a separator.
    if (rest.find(L'\\') != std::wstring_view::npos) return {};
    std::wstring wire{best->letter, L':', L'\\'};
    for (const wchar_t c : rest) wire.push_back(c == L'/' ? L'\\' : c);
    return wire;
}

}  // namespace vorlyn::fx
