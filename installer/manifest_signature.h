#pragma once

// The publisher's signature over the installer's manifest: ECDSA P-256 over SHA-256 of the manifest's bytes,
// DER-encoded, checked against the publisher key built into the product (the updater's key).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vorlyn::installer {

// A DER ECDSA-Sig-Value of P-256 is at most 72 bytes.
inline constexpr std::size_t kMaxSignatureBytes = 72;

// True only when the build (or a test) gives a publisher key and `der` is its valid signature of `manifest`.
bool VerifyManifestSignature(std::span<const std::uint8_t> manifest, std::span<const std::uint8_t> der);

#ifdef VORLYN_INSTALLER_TESTING
// Puts a key made by a test (128 hex digits, X then Y) in place of the publisher's; empty restores it.
void SetPublisherKeyForTesting(std::string hex);
#endif

}  // namespace vorlyn::installer
