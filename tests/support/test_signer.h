#pragma once

// A throw-away P-256 signing key made when a test runs, for checking verifiers: nothing signed with it is
// trusted outside the test that made it.

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorlyn::test {

class TestSigner {
public:
    TestSigner();  // a fresh key; Valid() tells whether OpenSSL made one
    ~TestSigner();
    TestSigner(const TestSigner&) = delete;
    TestSigner& operator=(const TestSigner&) = delete;

    bool Valid() const { return key_ != nullptr; }
    // X then Y, 32 bytes each, big-endian.
    const std::array<std::uint8_t, 64>& PublicKey() const { return publicKey_; }
    std::string PublicKeyHex() const;

    // The ECDSA signature of SHA-256(message), DER-encoded; empty when OpenSSL fails.
    std::vector<std::uint8_t> SignDer(std::span<const std::uint8_t> message) const;
    // The same signature as r then s, 32 bytes each, big-endian, in 128 lower-case hex digits.
    std::string SignRawHex(std::string_view message) const;

private:
    EVP_PKEY* key_ = nullptr;
    std::array<std::uint8_t, 64> publicKey_{};
};

// Lower-case hex of the bytes.
std::string HexOf(std::span<const std::uint8_t> bytes);

}  // namespace vorlyn::test
