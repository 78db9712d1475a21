/*
 * Turns the text of an update feed into an offer, accepting it only after its fields and signature
 * have been checked. ParseFeed reads the JSON, picks the platform's keys, validates version and
 * download address, and then verifies the signature over the parsed values. The small readers
 * return an empty string or 0 for a missing or mistyped member, so one later test covers absent
 * and malformed alike. Each refusal returns early with its own error text, before availability is
 * decided.
 */
#include <exception>
#include <string>

#include "directory/account/account_server_format.h"
#include "foundation/json.h"
#include "setup/app_updater.h"

namespace vorlyn {

namespace {

constexpr std::size_t kMaxVersionBytes = 64;
constexpr std::size_t kMaxUrlBytes = 2048;
constexpr std::size_t kSha256HexDigits = 64;
constexpr std::string_view kPackageExtension = ".tar.gz";

const json::Json* Member(const json::Object& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &found->second;
}

std::string StringMember(const json::Object& object, const char* name) {
    const json::Json* value = Member(object, name);
    // The index is the position in the JSON variant: 3 holds a string here, as 2 holds an integer
    // in CountMember and 4 an object in ParseFeed.
    return value != nullptr && value->index() == 3 ? std::get<std::string>(*value) : std::string();
}

// An integer from 1 to `max`; 0 for anything else (missing, a boolean, out of range).
std::uint64_t CountMember(const json::Object& object, const char* name, std::uint64_t max) {
    const json::Json* value = Member(object, name);
    if (value == nullptr || value->index() != 2) return 0;
    const long long number = std::get<long long>(*value);
    // The lower bound is tested before the cast, so a negative number is never converted to a huge
    // unsigned one.
    return number >= 1 && static_cast<unsigned long long>(number) <= max ? static_cast<std::uint64_t>(number) : 0;
}

// Only ASCII letters change, so the result does not depend on the process's locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = Lower(c);
    return lowered;
}

bool IsVersion(std::string_view version) {
    return !version.empty() && version.size() <= kMaxVersionBytes &&
           version.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool IsSha256Hex(std::string_view hex) {
    return hex.size() == kSha256HexDigits && hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// https (in any case) to a host name or address with an optional port, no user or password, and a path whose
// last segment names a .tar.gz file (in any case); visible ASCII only.
bool IsPackageUrl(std::string_view url) {
    if (url.size() > kMaxUrlBytes) return false;
    for (const char c : url) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned, they fail the second.
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    constexpr std::string_view kScheme = "https://";
    if (url.size() < kScheme.size() || Lowered(url.substr(0, kScheme.size())) != kScheme) return false;
    const std::string_view rest = url.substr(kScheme.size());
    const std::size_t pathStart = rest.find_first_of("/?#");
    // The host part has to end at a slash. An address with no path, or with a query directly after
    // the host, names no file and is refused.
    if (pathStart == std::string_view::npos || rest[pathStart] != '/') return false;
    // The origin reader refuses user information: '@' is no host character.
    if (!account::IsHttpsOrigin(std::string(kScheme).append(rest.substr(0, pathStart)))) return false;
    std::string_view path = rest.substr(pathStart);
    // For "/a/b.tar.gz?v=1" the path becomes "/a/b.tar.gz" and the file "b.tar.gz", so an
    // extension that appears only in the query does not count.
    path = path.substr(0, path.find_first_of("?#"));
    const std::string_view file = path.substr(path.rfind('/') + 1);
    // The strict comparison refuses a file named just ".tar.gz" and keeps the substr position in
    // range.
    return file.size() > kPackageExtension.size() &&
           Lowered(file.substr(file.size() - kPackageExtension.size())) == kPackageExtension;
}

}  // namespace

AppUpdater::Info AppUpdater::ParseFeed(std::string_view text, std::uint32_t runningBuild) {
    Info info;
    // The size limit is applied before parsing, so an oversized text never reaches the reader.
    if (text.empty() || text.size() > kMaxFeedBytes) {
        info.error = kUnreadableText;
        return info;
    }
    json::Json document;
    try {
        json::Reader reader{.data = text.data(), .size = text.size()};
        document = reader.Read();
    } catch (const std::exception&) {
        info.error = kUnreadableText;
        return info;
    }
    if (document.index() != 4) {
        info.error = kUnreadableText;
        return info;
    }
    const json::Object& feed = std::get<json::Object>(document);

    // One platform key is enough to switch both lookups. A feed with only build_number_linux then
    // fails on its version instead of pairing that build with the general version.
    const bool linuxKeys = Member(feed, "build_number_linux") != nullptr || Member(feed, "version_linux") != nullptr;
    info.build = static_cast<std::uint32_t>(
        CountMember(feed, linuxKeys ? "build_number_linux" : "build_number", UINT32_MAX));
    info.version = StringMember(feed, linuxKeys ? "version_linux" : "version");
    info.downloadUrl = StringMember(feed, "download_url_linux");
    info.releaseNotes = StringMember(feed, "release_notes_linux");

    if (info.build == 0 || !IsVersion(info.version)) {
        info.error = kBadVersionText;
        return info;
    }
    if (!IsPackageUrl(info.downloadUrl)) {
        info.error = kBadUrlText;
        return info;
    }

    // Only the version-2 offer, whose signature also covers the size, is trusted here.
    info.sha256 = Lowered(StringMember(feed, "package_sha256_linux"));
    info.size = CountMember(feed, "package_size_linux", kMaxPackageBytes);
    const json::Json* signature = Member(feed, "signature_v2_linux");
    // The format tests come first, so verification only sees a string signature, a size in range
    // and a well-formed hash. Build and size are turned back into decimal text, which ties the
    // signature to the numbers used later.
    if (signature == nullptr || signature->index() != 3 || info.size == 0 || !IsSha256Hex(info.sha256) ||
        !VerifyManifestSignatureV2(info.version, std::to_string(info.build), info.sha256, std::to_string(info.size),
                                   std::get<std::string>(*signature))) {
        info.signatureRejected = true;
        info.error = kBadSignatureText;
        return info;
    }
    info.sizeSigned = true;
    // An equal or older build is still a valid offer without an error, just not available: with
    // build 120 running, 121 is offered and 120 is not.
    info.available = info.build > runningBuild;
    return info;
}

}  // namespace vorlyn
