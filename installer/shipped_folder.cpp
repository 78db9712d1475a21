/*
 * Checks a shipped folder through one open directory descriptor, looking each file up by its fixed
 * name relative to it. The signature is checked over the manifest's raw bytes before they are
 * parsed, and the parsed size and digests are then what the package and the installed files are
 * held against. A failure at any step returns its error at once, and later steps do not run.
 */
#include "installer/shipped_folder.h"

#include <fcntl.h>

#include <fmt/format.h>
#include <span>

#include "installer/file_digest.h"
#include "installer/manifest_signature.h"
#include "platform/atomic_file.h"
#include "platform/unique_fd.h"

namespace vorlyn::installer {

namespace {

constexpr std::size_t kMaxBrandMarkBytes = 4 * 1024 * 1024;
// An installed program is never near this; the bound only keeps a hostile file from being read for ever.
constexpr std::uint64_t kMaxInstalledFileBytes = 1ULL << 30;

std::expected<std::vector<std::uint8_t>, common::Error> ReadSmall(int folder, const char* name, std::size_t max) {
    platform::FileContents contents = platform::ReadFileBoundedAt(folder, name, max, false);
    if (contents.status != platform::FileReadStatus::Ok) {
        return common::Fail<std::vector<std::uint8_t>>(common::ErrorCode::InvalidInput,
                                                       fmt::format("{} is missing or unreadable", name));
    }
    // A plain return would not move a member of a local, so without std::move the bytes would be
    // copied.
    return std::move(contents.bytes);
}

}  // namespace

std::expected<Manifest, common::Error> ReadSignedManifest(int folder) {
    const auto text = ReadSmall(folder, kManifestFile, kMaxManifestBytes);
    if (!text) return std::unexpected(text.error());
    const auto signature = ReadSmall(folder, kSignatureFile, kMaxSignatureBytes);
    if (!signature) return std::unexpected(signature.error());
    if (!VerifyManifestSignature(*text, *signature)) {
        return common::Fail<Manifest>(common::ErrorCode::InvalidInput, "the manifest's signature does not hold");
    }
    // Parses the very bytes the signature was checked over; reading the file again here could give
    // a text that was never signed.
    return ParseManifest({reinterpret_cast<const char*>(text->data()), text->size()});
}

std::expected<void, common::Error> CheckPackage(int folder, const Manifest& manifest) {
    // The manifest's size serves twice: as the reading bound and, below, as the exact length
    // demanded. With a size of 1000, a package of 999 bytes is refused.
    const auto digest = DigestFileAt(folder, kPackageFile, manifest.size);
    if (!digest) return std::unexpected(digest.error());
    if (digest->size != manifest.size || digest->sha256 != manifest.sha256) {
        return common::Fail(common::ErrorCode::InvalidInput, "the package does not match its manifest");
    }
    return {};
}

std::expected<Manifest, common::Error> CheckShippedFolder(int folder) {
    auto manifest = ReadSignedManifest(folder);
    if (!manifest) return manifest;
    if (auto package = CheckPackage(folder, *manifest); !package) return std::unexpected(package.error());
    // The bytes are dropped; what counts is that the file can be read within its bound.
    if (auto terms = ReadSmall(folder, kTermsFile, kMaxTermsBytes); !terms) return std::unexpected(terms.error());
    if (auto mark = ReadSmall(folder, kBrandMarkFile, kMaxBrandMarkBytes); !mark) {
        return std::unexpected(mark.error());
    }
    return manifest;
}

std::expected<void, common::Error> CheckInstalledFiles(const Manifest& manifest, const std::filesystem::path& root) {
    const platform::UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFd.get() < 0) return common::Fail(common::ErrorCode::NotFound, "the installation root cannot be opened");
    // A leading slash would make a lookup relative to a folder ignore that folder, so it is cut:
    // "/usr/bin/tool" is sought as "usr/bin/tool". The first file that fails ends the loop, and an
    // empty list passes.
    for (const InstalledFile& file : manifest.files) {
        // The path is absolute and normalised (ParseManifest); relative to the root it stays beneath it.
        const auto digest = DigestFileAt(rootFd.get(), file.path.substr(1), kMaxInstalledFileBytes);
        if (!digest) return std::unexpected(digest.error());
        if (digest->sha256 != file.sha256) {
            return common::Fail(common::ErrorCode::InvalidInput, fmt::format("{} is not the file shipped", file.path));
        }
    }
    return {};
}

}  // namespace vorlyn::installer
