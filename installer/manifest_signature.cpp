#include "installer/manifest_signature.h"

#include <string_view>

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
    if (!g_testKey.empty()) return g_testKey;
#endif
    return VORLYN_UPDATE_PUBLISHER_KEY;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool PublisherKey(platform::P256PublicKey& key) {
    const std::string hex = PublisherKeyHex();
    if (hex.size() != key.size() * 2) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = HexValue(hex[2 * i]);
        const int low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        key[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace

#ifdef VORLYN_INSTALLER_TESTING
void SetPublisherKeyForTesting(std::string hex) {
    const vorlyn::MutexLock lock(g_testKeyMutex);
    g_testKey = std::move(hex);
}
#endif

bool VerifyManifestSignature(std::span<const std::uint8_t> manifest, std::span<const std::uint8_t> der) {
    platform::P256PublicKey key{};
    if (der.empty() || der.size() > kMaxSignatureBytes || !PublisherKey(key)) return false;
    platform::Sha256Digest digest{};
    if (!platform::Sha256(manifest, digest)) return false;
    return platform::VerifyP256Sha256Digest(key, digest, der);
}

}  // namespace vorlyn::installer
