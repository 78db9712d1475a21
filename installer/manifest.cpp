/*
 * Turns a manifest's text into a Manifest and back. Reading bounds the text and splits it into
 * lines, then checks the line count, the first line, the five fixed fields in their order and last
 * the file lines; the first mismatch ends it with an error that names the line. A value is checked
 * for its alphabet and length before it is copied into the result, so the caller gets either a
 * complete manifest or an error. Writing uses the same first line and field order.
 */
#include "installer/manifest.h"

#include <charconv>
#include <fmt/format.h>
#include <unordered_set>

namespace vorlyn::installer {

namespace {

constexpr std::string_view kFirstLine = "vorlyn-installer-manifest 1";
constexpr std::size_t kMaxNameBytes = 64;

// Plain ASCII ranges, so the answer does not depend on the process's locale as that of
// std::isalnum would.
bool IsLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool IsAlnum(char c) { return IsLowerOrDigit(c) || (c >= 'A' && c <= 'Z'); }

// Debian's package names: lower-case letters, digits, '+', '-' and '.', starting with a letter or digit.
bool IsPackageName(std::string_view name) {
    // The length is tested first because front() needs a non-empty name.
    if (name.size() < 2 || name.size() > kMaxNameBytes || !IsLowerOrDigit(name.front())) return false;
    for (const char c : name) {
        if (!IsLowerOrDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// A Debian version as dpkg prints it: starts with a digit; letters, digits and ".+~:-".
bool IsVersion(std::string_view version) {
    if (version.empty() || version.size() > kMaxNameBytes || version.front() < '0' || version.front() > '9') {
        return false;
    }
    for (const char c : version) {
        if (!IsAlnum(c) && std::string_view(".+~:-").find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool IsArchitecture(std::string_view arch) {
    if (arch.empty() || arch.size() > 32) return false;
    for (const char c : arch) {
        if (!IsLowerOrDigit(c) && c != '-') return false;
    }
    return true;
}

// An absolute path without empty, "." or ".." parts and of plain characters only, so that it names one file
// however it is joined under an installation root.
bool IsInstalledPath(std::string_view path) {
    // The trailing slash has to be refused here: the loop below would take "bin/" as the part
    // "bin", be left with nothing and stop without seeing the empty part after it.
    if (path.size() < 2 || path.size() > kMaxInstalledPathBytes || path.front() != '/' || path.back() == '/') {
        return false;
    }
    for (const char c : path) {
        if (!IsAlnum(c) && std::string_view("._+-/").find(c) == std::string_view::npos) return false;
    }
    std::string_view rest = path.substr(1);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        // Steps past the part and its slash: "usr/bin/x" leaves "bin/x", then "x", then nothing. A
        // double slash shows up as an empty part at the next turn.
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    }
    return true;
}

// Decimal without a sign or a leading zero, 1 to kMaxPackageBytes.
bool ParseSize(std::string_view text, std::uint64_t& size) {
    // Ten digits are enough for kMaxPackageBytes (1073741824), and no ten-digit number overflows
    // 64 bits. Refusing a leading zero also refuses 0 itself.
    if (text.empty() || text.size() > 10 || text.front() == '0') return false;
    // from_chars stops at the first byte that is not a digit, so "12a" parses as 12 and is refused
    // only because `end` falls short of the text's end.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    return error == std::errc{} && end == text.data() + text.size() && size <= kMaxPackageBytes;
}

std::unexpected<common::Error> Refuse(std::size_t line, std::string_view why) {
    return common::Fail(common::ErrorCode::InvalidInput, fmt::format("manifest line {}: {}", line, why));
}

}  // namespace

bool IsSha256Hex(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::expected<Manifest, common::Error> ParseManifest(std::string_view text) {
    if (text.size() > kMaxManifestBytes) return Refuse(0, "too long");
    // The splitting below relies on this last line feed: it makes each find succeed. Without it
    // `end` would be npos, `end + 1` would wrap to 0 and the loop would never advance.
    if (text.empty() || text.back() != '\n') return Refuse(0, "does not end with a line feed");
    std::vector<std::string_view> lines;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    constexpr std::string_view kKeys[] = {"package", "version", "architecture", "size", "sha256"};
    // The first line and the five fields make 6, so the first file line has index 6 and at least 7
    // lines are needed.
    constexpr std::size_t kFixed = 1 + std::size(kKeys);
    if (lines.size() <= kFixed) return Refuse(lines.size(), "lists no installed file");
    if (lines.size() > kFixed + kMaxManifestFiles) return Refuse(kFixed + kMaxManifestFiles + 1, "too many files");
    if (lines[0] != kFirstLine) return Refuse(1, "not an installer manifest of this version");

    Manifest manifest;
    std::string_view values[std::size(kKeys)];
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
        const std::string_view line = lines[i + 1];
        // The size test guards the index after it. The blank must follow the key directly, so
        // "sizes 5" is refused where "size" is expected.
        if (!line.starts_with(kKeys[i]) || line.size() <= kKeys[i].size() || line[kKeys[i].size()] != ' ') {
            return Refuse(i + 2, fmt::format("expected \"{}\"", kKeys[i]));
        }
        values[i] = line.substr(kKeys[i].size() + 1);
    }
    if (!IsPackageName(values[0])) return Refuse(2, "bad package name");
    if (!IsVersion(values[1])) return Refuse(3, "bad version");
    if (!IsArchitecture(values[2])) return Refuse(4, "bad architecture");
    if (!ParseSize(values[3], manifest.size)) return Refuse(5, "bad size");
    if (!IsSha256Hex(values[4])) return Refuse(6, "bad digest");
    // The views point into the caller's text; the manifest takes its own copies and can outlive
    // it.
    manifest.package = values[0];
    manifest.version = values[1];
    manifest.architecture = values[2];
    manifest.sha256 = values[4];

    std::unordered_set<std::string_view> paths;
    for (std::size_t i = kFixed; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        constexpr std::string_view kFile = "file ";
        // After "file " come 64 digits, a blank and at least one byte of path, hence 66. The blank
        // is at index 69 and the path starts at 70.
        if (!line.starts_with(kFile) || line.size() < kFile.size() + 66 || line[kFile.size() + 64] != ' ') {
            return Refuse(i + 1, "expected \"file <sha256> <path>\"");
        }
        const std::string_view digest = line.substr(kFile.size(), 64);
        const std::string_view path = line.substr(kFile.size() + 65);
        if (!IsSha256Hex(digest)) return Refuse(i + 1, "bad file digest");
        if (!IsInstalledPath(path)) return Refuse(i + 1, "bad file path");
        // Comparing the bytes is enough to find a duplicate, as IsInstalledPath leaves no second
        // spelling such as "/a/./b".
        if (!paths.insert(path).second) return Refuse(i + 1, "file listed twice");
        manifest.files.push_back({std::string(digest), std::string(path)});
    }
    return manifest;
}

std::string WriteManifest(const Manifest& manifest) {
    std::string text = fmt::format("{}\npackage {}\nversion {}\narchitecture {}\nsize {}\nsha256 {}\n", kFirstLine,
                                   manifest.package, manifest.version, manifest.architecture, manifest.size,
                                   manifest.sha256);
    for (const InstalledFile& file : manifest.files) text += fmt::format("file {} {}\n", file.sha256, file.path);
    return text;
}

}  // namespace vorlyn::installer
