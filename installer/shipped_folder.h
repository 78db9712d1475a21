#pragma once

// The folder the installer ships in: the package, its signed manifest, the terms and the brand mark, each
// under a fixed name.

#include <cstddef>
#include <expected>
#include <filesystem>

#include "foundation/error.h"
#include "installer/manifest.h"

namespace vorlyn::installer {

inline constexpr char kPackageFile[] = "package.deb";
inline constexpr char kManifestFile[] = "manifest";
inline constexpr char kSignatureFile[] = "manifest.sig";
inline constexpr char kTermsFile[] = "terms_of_service.txt";
inline constexpr char kBrandMarkFile[] = "brand_mark.png";
inline constexpr std::size_t kMaxTermsBytes = 256 * 1024;

// The manifest of the open folder `folder` once its signature by the publisher holds.
std::expected<Manifest, common::Error> ReadSignedManifest(int folder);

// The package of `folder` has the manifest's size and digest.
std::expected<void, common::Error> CheckPackage(int folder, const Manifest& manifest);

// Everything the installer checks before it asks for anything: the signed manifest, the package it names, and
// the terms and brand mark present as small regular files. The manifest when all hold.
std::expected<Manifest, common::Error> CheckShippedFolder(int folder);

// Every file the manifest lists, under `root`, is a regular file with the listed digest.
std::expected<void, common::Error> CheckInstalledFiles(const Manifest& manifest, const std::filesystem::path& root);

}  // namespace vorlyn::installer
