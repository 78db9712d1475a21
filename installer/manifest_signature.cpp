/*
 * Checks the manifest's signature: the key's hex text is decoded, the manifest is hashed with
 * SHA-256 and the digest is verified against the DER signature; a failure at one of these steps
 * gives false. Builds for testing can put another key in place, held in a string that a mutex
 * guards.
 */
#include "installer/manifest_signature.h"

#include <string_view>

#include "foundation/hex_text.h"
#include "platform/crypto/ecdsa.h"
#include "platform/crypto/hash.h"
#include "platform/mutex.h"

// The build gives the publisher's key (installer/CMakeLists.txt); a compile outside it has none.
#ifndef VORLYN_UPDATE_PUBLISHER_KEY
#define VORLYN_UPDATE_PUBLISHER_KEY ""
#endif

namespace vorlyn::installer {

namespace {

#ifdef VORLYN_INSTALLER_TESTING
vorlyn::Mutex g_testKeyMutex;
std::string g_testKey VORLYN_GUARDED_BY(g_testKeyMutex);
#endif

std::string PublisherKeyHex() {
#ifdef VORLYN_INSTALLER_TESTING
    const vorlyn::MutexLock lock(g_testKeyMutex);
    // Returned by value, so the copy is made while the lock is still held.
    if (!g_testKey.empty()) return g_testKey;
#endif
    return VORLYN_UPDATE_PUBLISHER_KEY;
}

bool PublisherKey(platform::P256PublicKey& key) { return DecodeHexInto(PublisherKeyHex(), key); }

}  // namespace

#ifdef VORLYN_INSTALLER_TESTING
void SetPublisherKeyForTesting(std::string hex) {
    const vorlyn::MutexLock lock(g_testKeyMutex);
    g_testKey = std::move(hex);
}
#endif

bool VerifyManifestSignature(std::span<const std::uint8_t> manifest, std::span<const std::uint8_t> der) {
    platform::P256PublicKey key{};
    // The cheap length test comes before the decoding and the hashing.
    if (der.empty() || der.size() > kMaxSignatureBytes || !PublisherKey(key)) return false;
    platform::Sha256Digest digest{};
    if (!platform::Sha256(manifest, digest)) return false;
    return platform::VerifyP256Sha256Digest(key, digest, der);
}

}  // namespace vorlyn::installer
