// The local paths in a text/uri-list, as desktop file managers put dragged files on the clipboard of a drop.

#include <optional>
#include <string>

#include "filexfer/fx_wire_strings.h"
#include "filexfer/panel/panel_model.h"

namespace vorlyn::files {

namespace {

constexpr std::size_t kMaxPaths = 4096;
constexpr std::size_t kMaxPathBytes = 65535;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != prefix[i]) return false;
    }
    return true;
}

// The path of one "file://" URI line; none for another scheme, a remote host, a query or fragment, a broken
// escape, a NUL byte, bytes that are not UTF-8 or a path longer than the limit.
std::optional<std::wstring> LocalPath(std::string_view line) {
    constexpr std::string_view kScheme = "file://";
    if (!StartsWithNoCase(line, kScheme)) return std::nullopt;
    line.remove_prefix(kScheme.size());
    const std::size_t slash = line.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = line.substr(0, slash);
    if (!host.empty() && !(host.size() == 9 && StartsWithNoCase(host, "localhost"))) return std::nullopt;
    const std::string_view encoded = line.substr(slash);
    if (encoded.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%') {
            if (i + 2 >= encoded.size()) return std::nullopt;
            const int high = HexValue(encoded[i + 1]);
            const int low = HexValue(encoded[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (c == '\0' || bytes.size() == kMaxPathBytes) return std::nullopt;
        bytes.push_back(c);
    }
    std::wstring path = fx::FromUtf8(std::string_view(bytes));
    if (fx::ToUtf8(path) != bytes) return std::nullopt;
    return path;
}

}  // namespace

std::vector<std::wstring> PathsFromUriList(std::string_view uriList) {
    std::vector<std::wstring> paths;
    while (!uriList.empty() && paths.size() < kMaxPaths) {
        const std::size_t end = uriList.find('\n');
        std::string_view line = uriList.substr(0, end);
        uriList.remove_prefix(end == std::string_view::npos ? uriList.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (std::optional<std::wstring> path = LocalPath(line)) paths.push_back(std::move(*path));
    }
    return paths;
}

}  // namespace vorlyn::files
