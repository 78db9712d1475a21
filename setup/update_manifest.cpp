/*
 * Turns the manifest text of an update package into a PackageManifest, or into an error text at
 * the first line it rejects. The shared key=value reader splits the lines and calls back for each
 * one, and the callback checks and stores the value. Completeness is checked after the last line,
 * so a caller never receives a partly filled manifest. The architecture name given here is what
 * the installer compares with the manifest's.
 */
#include "setup/update_manifest.h"

#include <charconv>
#include <limits>

#include "foundation/key_value_lines.h"

namespace vorlyn::updates {

namespace {

constexpr std::size_t kMaxWordBytes = 64;

bool PlainWord(std::string_view text) {
    if (text.empty() || text.size() > kMaxWordBytes) return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::expected<PackageManifest, std::string> ParsePackageManifest(std::string_view text) {
    PackageManifest manifest;
    bool haveBuild = false;
    const auto read = ReadKeyValueLines(text, kMaxManifestBytes, [&](const KeyValueLine& line)
                                                                     -> std::optional<std::string> {
        if (line.key == "identifier" || line.key == "architecture") {
            if (!PlainWord(line.value)) return "not a plain word";
            (line.key == "identifier" ? manifest.identifier : manifest.architecture) = line.value;
            return std::nullopt;
        }
        if (line.key == "build") {
            const char* end = line.value.data() + line.value.size();
            // from_chars takes digits only, with no sign or leading blank. "559" gives 559; "559a"
            // stops early and is refused, and 4294967296 is out of range for 32 bits.
            const auto [stop, error] = std::from_chars(line.value.data(), end, manifest.build);
            if (line.value.empty() || error != std::errc() || stop != end || manifest.build == 0) {
                return "not a build number";
            }
            haveBuild = true;
            return std::nullopt;
        }
        return "unknown key";
    });
    if (!read) return std::unexpected(read.error().message);
    // A missing key produces no callback, so only this check catches it.
    if (manifest.identifier.empty() || manifest.architecture.empty() || !haveBuild) {
        return std::unexpected(std::string("identifier, build and architecture are all needed"));
    }
    return manifest;
}

std::string_view RunningArchitecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7l";
#else
    return "unknown";
#endif
}

}  // namespace vorlyn::updates
