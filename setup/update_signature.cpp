/*
 * Checks that an update offer was signed with the publisher's P-256 key. The offer's fields are
 * joined into one message and hashed with SHA-256, the raw 64-byte signature is rewritten as DER,
 * and the platform's verifier decides. Malformed hex, a wrong length or a failed hash ends in
 * false, the same answer as a bad signature.
 */
#include <string>

#include "foundation/hex_text.h"
#include "platform/crypto/ecdsa.h"
#include "platform/crypto/hash.h"
#include "platform/mutex.h"
#include "setup/app_updater.h"

// The build gives the publisher's key (setup/CMakeLists.txt); a compile outside it has none.
#ifndef VORLYN_UPDATE_PUBLISHER_KEY
#define VORLYN_UPDATE_PUBLISHER_KEY ""
#endif

namespace vorlyn {

namespace {

constexpr std::size_t kRawSignatureBytes = 64;
constexpr std::size_t kScalarBytes = 32;
// Part of the signed bytes, so a signature made for another platform or message format does not
// verify here.
constexpr std::string_view kMessagePrefix = "vorlyn-update-v2|linux|";

#ifdef VORLYN_UPDATE_TEST_KEY
vorlyn::Mutex g_testKeyMutex;
std::string g_testKey VORLYN_GUARDED_BY(g_testKeyMutex);
#endif

// The publisher's key in hex: built in (empty in a build without one, which then trusts no offer).
std::string PublisherKeyHex() {
#ifdef VORLYN_UPDATE_TEST_KEY
    const vorlyn::MutexLock lock(g_testKeyMutex);
    if (!g_testKey.empty()) return g_testKey;
#endif
    return VORLYN_UPDATE_PUBLISHER_KEY;
}

// One DER INTEGER of a big-endian unsigned scalar: no leading zero bytes but at least one byte, and a zero in
// front when the top bit is set (it would read as negative).
void AppendInteger(std::vector<std::uint8_t>& der, std::span<const std::uint8_t> scalar) {
    std::size_t start = 0;
    while (start + 1 < scalar.size() && scalar[start] == 0) ++start;
    // A scalar that shortens to the single byte 0x80 is written 02 02 00 80, while 0x7F needs no
    // padding and gives 02 01 7F.
    const bool pad = (scalar[start] & 0x80) != 0;
    der.push_back(0x02);
    der.push_back(static_cast<std::uint8_t>(scalar.size() - start + (pad ? 1 : 0)));
    if (pad) der.push_back(0x00);
    der.insert(der.end(), scalar.begin() + static_cast<std::ptrdiff_t>(start), scalar.end());
}

}  // namespace

#ifdef VORLYN_UPDATE_TEST_KEY
void AppUpdater::SetPublisherKeyForTesting(std::string hex) {
    const vorlyn::MutexLock lock(g_testKeyMutex);
    g_testKey = std::move(hex);
}
#endif

bool AppUpdater::HexToBytes(std::string_view text, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    // An odd count cannot form whole bytes. On every failure the output is left empty, so no
    // half-decoded bytes remain.
    if (text.size() % 2 != 0) return false;
    bytes.resize(text.size() / 2);
    if (DecodeHexInto(text, bytes)) return true;
    bytes.clear();
    return false;
}

std::optional<std::vector<std::uint8_t>> AppUpdater::RawEcdsaSigToDer(std::span<const std::uint8_t> signature) {
    if (signature.size() != kRawSignatureBytes) return std::nullopt;
    std::vector<std::uint8_t> integers;
    AppendInteger(integers, signature.first(kScalarBytes));
    AppendInteger(integers, signature.subspan(kScalarBytes));
    // One length byte is enough: each integer takes at most 2 + 33 bytes, 70 for both, and DER's
    // short form reaches 127.
    std::vector<std::uint8_t> der{0x30, static_cast<std::uint8_t>(integers.size())};
    der.insert(der.end(), integers.begin(), integers.end());
    return der;
}

bool AppUpdater::VerifyDigestAgainstKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> digest,
                                        std::span<const std::uint8_t> der) {
    // The fixed-size first calls below need at least that many bytes, so the sizes are checked
    // before them.
    if (key.size() != platform::kP256PublicKeySize || digest.size() != platform::kSha256Size) return false;
    return platform::VerifyP256Sha256Digest(key.first<platform::kP256PublicKeySize>(),
                                            digest.first<platform::kSha256Size>(), der);
}

bool AppUpdater::VerifyManifestSignatureV2(std::string_view version, std::string_view buildText,
                                           std::string_view sha256Hex, std::string_view sizeText,
                                           std::string_view signatureHex) {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> raw;
    if (!HexToBytes(PublisherKeyHex(), key) || key.size() != platform::kP256PublicKeySize) return false;
    if (!HexToBytes(signatureHex, raw) || raw.size() != kRawSignatureBytes) return false;
    const auto der = RawEcdsaSigToDer(raw);
    if (!der) return false;

    // Version 2.1, build 559 and size 1000 give vorlyn-update-v2|linux|2.1|559|, then the hash,
    // then |1000. Any change to the order or separators invalidates existing signatures.
    std::string message(kMessagePrefix);
    message.append(version).append("|").append(buildText).append("|");
    // Only the hash is brought to lower case, so an offer may write it either way. The other
    // fields count exactly as received: a build of 0559 does not match a signature over 559.
    for (const char c : sha256Hex) message += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    message.append("|").append(sizeText);
    platform::Sha256Digest digest{};
    if (!platform::Sha256({reinterpret_cast<const std::uint8_t*>(message.data()), message.size()}, digest)) {
        return false;
    }
    return VerifyDigestAgainstKey(key, digest, *der);
}

}  // namespace vorlyn
