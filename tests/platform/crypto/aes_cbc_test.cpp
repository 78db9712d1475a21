#include "platform/crypto/aes_cbc.h"

#include "tests/platform/crypto/crypto_test_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

namespace vorlyn::platform {
namespace {

using test::Array;
using test::Bytes;
using test::Hex;

// NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt): four blocks without padding.
const auto kKey = Array<32>("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const auto kIv = Array<16>("000102030405060708090a0b0c0d0e0f");
const std::vector<std::uint8_t> kPlaintext = Bytes(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
const char* const kCiphertext =
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";

// The vector's blocks come out unchanged, followed by one whole block of padding (sixteen 0x10
// bytes), which decrypts back to the original only when the padding is checked and removed.
TEST(Aes256CbcTest, MatchesNistVectorAndAddsOneBlockOfPadding) {
    std::vector<std::uint8_t> sealed;
    ASSERT_TRUE(Aes256CbcEncrypt(kKey, kIv, kPlaintext, sealed));
    ASSERT_EQ(sealed.size(), kPlaintext.size() + kAesBlockSize);
    EXPECT_EQ(Hex(std::span(sealed).first(kPlaintext.size())), kCiphertext);

    std::vector<std::uint8_t> opened;
    ASSERT_TRUE(Aes256CbcDecrypt(kKey, kIv, sealed, opened));
    EXPECT_EQ(opened, kPlaintext);
}

TEST(Aes256CbcTest, PadsEveryLengthToTheNextWholeBlock) {
    for (const std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u}) {
        const std::vector<std::uint8_t> plaintext(length, 0x5a);
        std::vector<std::uint8_t> sealed;
        ASSERT_TRUE(Aes256CbcEncrypt(kKey, kIv, plaintext, sealed)) << length;
        EXPECT_EQ(sealed.size(), (length / kAesBlockSize + 1) * kAesBlockSize) << length;
        std::vector<std::uint8_t> opened;
        ASSERT_TRUE(Aes256CbcDecrypt(kKey, kIv, sealed, opened)) << length;
        EXPECT_EQ(opened, plaintext) << length;
    }
}

TEST(Aes256CbcTest, RefusesCiphertextThatIsNotWholeBlocksOrBadlyPadded) {
    // The NIST blocks alone decrypt to the vector's last block, whose final byte (0x10) claims a
    // full padding block of 0x10 bytes that is not there.
    const std::vector<std::uint8_t> unpadded = Bytes(kCiphertext);
    const std::vector<std::uint8_t> cases[] = {{}, std::vector<std::uint8_t>(unpadded.begin(), unpadded.end() - 1),
                                               unpadded};
    for (const auto& ciphertext : cases) {
        std::vector<std::uint8_t> opened(3, 0xff);
        EXPECT_FALSE(Aes256CbcDecrypt(kKey, kIv, ciphertext, opened)) << ciphertext.size();
        EXPECT_TRUE(opened.empty());
    }
}

}  // namespace
}  // namespace vorlyn::platform
