// The update feed's offer: which keys it reads, the rules of each, and the publisher's signature over it.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "setup/app_updater.h"
#include "tests/support/test_signer.h"

namespace vorlyn {
namespace {

using Info = AppUpdater::Info;
using Members = std::map<std::string, std::string>;  // member name → raw JSON value

// Used both as a feed member and in the signed message, so the two agree unless a test changes
// one. These tests only parse feeds; no package with this hash is needed.
const std::string kFeedSha = "5f1d0c2e9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d";
const std::string kUrl = "https://updates.example.com/vorlyn-remote-2.51.0.tar.gz";

// Turns a raw JSON string into the text that is signed. Values without an opening quote, such as
// the number 2, come back unchanged, and escapes are not decoded.
std::string Unquoted(const std::string& value) {
    return value.size() >= 2 && value.front() == '"' ? value.substr(1, value.size() - 2) : value;
}

std::string Lowered(std::string text) {
    // Passing a negative char to tolower is undefined behaviour, hence the cast to unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The text the publisher signs, with the fields in fixed order between bars. The default offer
// begins vorlyn-update-v2|linux|2.51.0|559| and ends with the hash and |1048576. Field order and
// spelling must match what the updater rebuilds from the feed, or no signature here would verify.
std::string Message(const std::string& version, const std::string& build, const std::string& sha,
                    const std::string& size) {
    return "vorlyn-update-v2|linux|" + version + "|" + build + "|" + sha + "|" + size;
}

class UpdateFeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(signer_.Valid());
        // The key is set through a static function and so applies to the whole process, not to one
        // parser. It has to be in place before a test parses a feed.
        AppUpdater::SetPublisherKeyForTesting(signer_.PublicKeyHex());
    }
    void TearDown() override { AppUpdater::SetPublisherKeyForTesting(""); }

    // The default offer with `changes` applied (an empty value drops the member). Unless the changes give
    // one, the signature is the publisher's over the members as they end up.
    std::string Feed(const Members& changes) const {
        // Values are raw JSON, quotes included, so a case can also give a member the wrong type,
        // such as a number for the version.
        Members members = {
            {"build_number_linux", "559"},
            {"version_linux", "\"2.51.0\""},
            {"download_url_linux", "\"" + kUrl + "\""},
            {"package_sha256_linux", "\"" + kFeedSha + "\""},
            {"package_size_linux", "1048576"},
            {"release_notes_linux", "\"Faster file transfer.\""},
        };
        for (const auto& [name, value] : changes) members[name] = value;
        // Looking up a missing name with [] adds it with an empty value. That does no harm, since
        // empty members are left out when the text is put together.
        const auto given = [&](const std::string& name) { return !members[name].empty(); };
        // Tests for presence, not content: a change that sets the signature to an empty value
        // stops the signing here and is then dropped below, which produces a feed without a
        // signature.
        if (!members.contains("signature_v2_linux")) {
            // One Linux key is enough to choose the Linux pair. With only version_linux given, the
            // build is taken as empty even if build_number is 600, because the two pairs are never
            // mixed.
            const bool linuxKeys = given("build_number_linux") || given("version_linux");
            const std::string build = members[linuxKeys ? "build_number_linux" : "build_number"];
            const std::string version = Unquoted(members[linuxKeys ? "version_linux" : "version"]);
            members["signature_v2_linux"] =
                "\"" +
                signer_.SignRawHex(Message(version, build, Lowered(Unquoted(members["package_sha256_linux"])),
                                           members["package_size_linux"])) +
                "\"";
        }
        std::string text = "{";
        for (const auto& [name, value] : members) {
            if (value.empty()) continue;
            // The text is longer than 1 once a member follows the opening brace, so the first
            // member gets no comma. The map writes members sorted by name and cannot hold a name
            // twice.
            text += (text.size() > 1 ? "," : "") + ("\"" + name + "\":") + value;
        }
        return text + "}";
    }

    test::TestSigner signer_;
};

TEST_F(UpdateFeedTest, ASignedNewerOfferIsAvailable) {
    // The second argument is the build that is running; 559 is newer than 558, so the offer counts
    // as available.
    const Info info = AppUpdater::ParseFeed(Feed({}), 558);
    EXPECT_EQ(info.error, "");
    EXPECT_TRUE(info.available);
    EXPECT_EQ(info.build, 559u);
    EXPECT_EQ(info.version, "2.51.0");
    EXPECT_EQ(info.downloadUrl, kUrl);
    EXPECT_EQ(info.sha256, kFeedSha);
    EXPECT_TRUE(info.sizeSigned);
    EXPECT_EQ(info.size, 1048576u);
    EXPECT_EQ(info.releaseNotes, "Faster file transfer.");
    EXPECT_FALSE(info.signatureRejected);
}

// Feed signs every changed offer again unless the case sets the signature itself. A refused value
// is therefore refused by its own rule and not because the signature no longer fits.
TEST_F(UpdateFeedTest, EachRuleOfTheOffer) {
    const std::string ok;
    const std::string version = AppUpdater::kBadVersionText;
    const std::string url = AppUpdater::kBadUrlText;
    const std::string signature = AppUpdater::kBadSignatureText;
    const struct {
        const char* what;
        Members changes;
        std::string error;
        bool available = false;
    } cases[] = {
        {"the same build", {{"build_number_linux", "558"}}, ok, false},
        {"an older build", {{"build_number_linux", "557"}}, ok, false},
        {"the largest build", {{"build_number_linux", "4294967295"}}, ok, true},
        {"build 0", {{"build_number_linux", "0"}}, version},
        {"a build beyond 32 bits", {{"build_number_linux", "4294967296"}}, version},
        {"a negative build", {{"build_number_linux", "-559"}}, version},
        {"a boolean build", {{"build_number_linux", "true"}}, version},
        {"a build in a string", {{"build_number_linux", "\"559\""}}, version},
        {"no build", {{"build_number_linux", ""}}, version},
        {"a version with a letter", {{"version_linux", "\"2.51a\""}}, version},
        {"a version with a hyphen", {{"version_linux", "\"2.51-1\""}}, version},
        {"an empty version", {{"version_linux", "\"\""}}, version},
        {"a version of 64 digits", {{"version_linux", "\"" + std::string(64, '7') + "\""}}, ok, true},
        {"a version of 65 digits", {{"version_linux", "\"" + std::string(65, '7') + "\""}}, version},
        {"a version that is a number", {{"version_linux", "2"}}, version},
        {"the plain pair without Linux keys",
         {{"build_number_linux", ""}, {"version_linux", ""}, {"build_number", "600"}, {"version", "\"2.60\""}},
         ok,
         true},
        {"the Linux pair wins over the plain one", {{"build_number", "600"}, {"version", "\"2.60\""}}, ok, true},
        {"a Linux version alone leaves the build missing",
         {{"build_number_linux", ""}, {"build_number", "600"}},
         version},
        {"capitals in scheme and extension",
         {{"download_url_linux", "\"HTTPS://updates.example.com/Vorlyn.TAR.GZ\""}},
         ok,
         true},
        {"a port and a query", {{"download_url_linux", "\"https://198.51.100.7:8443/v.tar.gz?x=1\""}}, ok, true},
        {"plain http", {{"download_url_linux", "\"http://updates.example.com/v.tar.gz\""}}, url},
        {"credentials", {{"download_url_linux", "\"https://user:pw@updates.example.com/v.tar.gz\""}}, url},
        {"another extension", {{"download_url_linux", "\"https://updates.example.com/v.zip\""}}, url},
        {"a gzip that is no tarball", {{"download_url_linux", "\"https://updates.example.com/v.gz\""}}, url},
        {"only an extension", {{"download_url_linux", "\"https://updates.example.com/.tar.gz\""}}, url},
        {"no host", {{"download_url_linux", "\"https:///v.tar.gz\""}}, url},
        {"a space", {{"download_url_linux", "\"https://updates.example.com/a b.tar.gz\""}}, url},
        {"the extension only in the query", {{"download_url_linux", "\"https://updates.example.com/v?.tar.gz\""}}, url},
        {"no URL", {{"download_url_linux", ""}}, url},
        {"a short hash", {{"package_sha256_linux", "\"" + kFeedSha.substr(1) + "\""}}, signature},
        {"a hash that is no hex", {{"package_sha256_linux", "\"" + kFeedSha.substr(1) + "g\""}}, signature},
        {"the largest size", {{"package_size_linux", "536870912"}}, ok, true},
        {"a size beyond 512 MiB", {{"package_size_linux", "536870913"}}, signature},
        {"size 0", {{"package_size_linux", "0"}}, signature},
        {"no size", {{"package_size_linux", ""}}, signature},
        {"no signature", {{"signature_v2_linux", ""}}, signature},
        {"a signature that is no string", {{"signature_v2_linux", "1"}}, signature},
        {"a short signature", {{"signature_v2_linux", "\"" + std::string(126, 'a') + "\""}}, signature},
        {"release notes that are no string", {{"release_notes_linux", "[\"x\"]"}}, ok, true},
    };
    for (const auto& c : cases) {
        const Info info = AppUpdater::ParseFeed(Feed(c.changes), 558);
        EXPECT_EQ(info.error, c.error) << c.what;
        EXPECT_EQ(info.available, c.available) << c.what;
        // The flag must go with the signature text in both directions, so a bad version or URL
        // must not set it.
        EXPECT_EQ(info.signatureRejected, c.error == signature) << c.what;
        // Depends on the offer being valid, not on its being newer: the same build and an older
        // one still have a signed size.
        EXPECT_EQ(info.sizeSigned, c.error.empty()) << c.what;
    }
}

TEST_F(UpdateFeedTest, PicksTheLinuxPairAndKeepsTheHashLowerCase) {
    // The plain pair has the higher build, 600, so picking the larger number instead of the Linux
    // pair would show here.
    const Info preferred = AppUpdater::ParseFeed(Feed({{"build_number", "600"}, {"version", "\"2.60\""}}), 558);
    EXPECT_EQ(preferred.build, 559u);
    EXPECT_EQ(preferred.version, "2.51.0");
    std::string upper = kFeedSha;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The signature covers the lower-case hash, so accepting this feed requires the updater to
    // lower the hash before it verifies, and the result keeps that form.
    EXPECT_EQ(AppUpdater::ParseFeed(Feed({{"package_sha256_linux", "\"" + upper + "\""}}), 558).sha256, kFeedSha);
    // Release notes are optional and come back empty when the member is missing.
    EXPECT_EQ(AppUpdater::ParseFeed(Feed({{"release_notes_linux", ""}}), 558).releaseNotes, "");
}

TEST_F(UpdateFeedTest, AnUnreadableFeed) {
    // A valid offer, so that the padded texts made from it differ from a good feed only in length.
    const std::string object = Feed({});
    // Covers empty text, JSON that is no object, an object cut short, a fraction, a repeated name
    // and a feed one byte over the limit. The repeated name is written by hand, because Feed
    // builds from a map.
    const std::string unreadable[] = {
        "",
        "[]",
        "\"text\"",
        "{\"build_number_linux\":559",
        "not json",
        // The feed's numbers are integers: a fraction anywhere makes the whole feed unreadable.
        Feed({{"build_number_linux", "558.5"}}),
        "{\"a\":1,\"a\":2}",
        object + std::string(AppUpdater::kMaxFeedBytes + 1 - object.size(), ' '),
    };
    for (const std::string& text : unreadable) {
        const Info info = AppUpdater::ParseFeed(text, 558);
        // Only the first 80 characters go into a failure message, since the last text is longer
        // than kMaxFeedBytes.
        EXPECT_EQ(info.error, AppUpdater::kUnreadableText) << text.substr(0, 80);
        EXPECT_FALSE(info.available);
    }
    // The other side of the limit: exactly kMaxFeedBytes is still read. Trailing spaces are legal
    // in JSON, so the padding changes nothing but the length.
    const std::string largest = object + std::string(AppUpdater::kMaxFeedBytes - object.size(), ' ');
    EXPECT_EQ(AppUpdater::ParseFeed(largest, 558).error, "");
}

TEST_F(UpdateFeedTest, ASignatureNotThePublishersOverThisOfferIsRejected) {
    const test::TestSigner other;
    ASSERT_TRUE(other.Valid());
    // Signed by the test itself, so that the cases below can vary one part of the signed message
    // at a time.
    const std::string signed_ = signer_.SignRawHex(Message("2.51.0", "559", kFeedSha, "1048576"));
    std::string flipped = signed_;
    // Swaps one hex digit for another, so the signature keeps its length and alphabet and can fail
    // only when it is verified.
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    // Apart from the flipped one, these are genuine signatures, but made with another key or over
    // a message that differs in one field from the offer in the feed.
    const struct {
        const char* what;
        std::string signature;
    } cases[] = {
        {"a flipped digit", flipped},
        {"another key", other.SignRawHex(Message("2.51.0", "559", kFeedSha, "1048576"))},
        {"another size", signer_.SignRawHex(Message("2.51.0", "559", kFeedSha, "1048577"))},
        {"another build", signer_.SignRawHex(Message("2.51.0", "560", kFeedSha, "1048576"))},
        {"another platform", signer_.SignRawHex("vorlyn-update-v2|macos|2.51.0|559|" + kFeedSha + "|1048576")},
    };
    // The unchanged signature is accepted through the same path, so the rejections below come from
    // the differences and not from how the member is passed in.
    EXPECT_TRUE(AppUpdater::ParseFeed(Feed({{"signature_v2_linux", "\"" + signed_ + "\""}}), 558).available);
    for (const auto& c : cases) {
        const Info info = AppUpdater::ParseFeed(Feed({{"signature_v2_linux", "\"" + c.signature + "\""}}), 558);
        EXPECT_EQ(info.error, AppUpdater::kBadSignatureText) << c.what;
        EXPECT_TRUE(info.signatureRejected) << c.what;
        EXPECT_FALSE(info.available) << c.what;
    }
    // The version-1 member of other platforms counts for nothing here.
    const Info legacy = AppUpdater::ParseFeed(
        Feed({{"signature_v2_linux", ""}, {"signature_linux", "\"" + signed_ + "\""}}), 558);
    // The value under the old name is the signature that was accepted above, so only the member's
    // name can be the reason for the rejection.
    EXPECT_TRUE(legacy.signatureRejected);
}

TEST_F(UpdateFeedTest, WithoutAPublisherKeyNothingIsTrusted) {
    const std::string feed = Feed({});
    AppUpdater::SetPublisherKeyForTesting("");  // this build has no key of its own
    if (AppUpdater::VerifyManifestSignatureV2("x", "1", kFeedSha, "1", std::string(128, '0'))) {
        GTEST_SKIP() << "this build has a publisher key of its own";
    }
    EXPECT_TRUE(AppUpdater::ParseFeed(feed, 558).signatureRejected);
}

// Both letter cases are accepted, and an empty text is a valid list of no bytes. An odd number of
// digits, a letter beyond f and a space are refused.
TEST(UpdateSignatureTest, HexToBytes) {
    const struct {
        std::string text;
        bool ok;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"", true, {}},
        {"00ff7A", true, {0x00, 0xff, 0x7a}},
        {"aBcD", true, {0xab, 0xcd}},
        {"abc", false, {}},
        {"0g", false, {}},
        {"0 ", false, {}},
    };
    for (const auto& c : cases) {
        // Filled beforehand to show that a successful call replaces the old contents instead of
        // appending; for the empty text the vector has to end up empty.
        std::vector<std::uint8_t> bytes{1, 2, 3};
        EXPECT_EQ(AppUpdater::HexToBytes(c.text, bytes), c.ok) << c.text;
        // The output is compared only after success, so callers should not count on what it holds
        // after a failure.
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

// The raw form is r and s, 32 bytes each. DER wraps them as two INTEGERs (tag 0x02) in a SEQUENCE
// (tag 0x30), each integer in the fewest bytes that keep it positive.
TEST(UpdateSignatureTest, RawSignatureToDer) {
    std::vector<std::uint8_t> raw(64, 0x11);
    raw[0] = 0x80;  // r's top bit set: a zero goes in front
    auto der = AppUpdater::RawEcdsaSigToDer(raw);
    ASSERT_TRUE(der.has_value());
    // The header takes 2 bytes, r takes 2 + 33 with its added zero and s takes 2 + 32. The
    // sequence's length byte is therefore 35 + 34 = 69.
    ASSERT_EQ(der->size(), 2u + 35u + 34u);
    EXPECT_EQ((std::vector<std::uint8_t>(der->begin(), der->begin() + 5)),
              (std::vector<std::uint8_t>{0x30, 69, 0x02, 33, 0x00}));
    EXPECT_EQ((*der)[5], 0x80);
    // The second integer starts after the header and r, at 2 + 35 = 37. Its top bit is clear, so
    // it keeps its 32 bytes.
    EXPECT_EQ((std::vector<std::uint8_t>(der->begin() + 37, der->begin() + 40)),
              (std::vector<std::uint8_t>{0x02, 32, 0x11}));

    std::fill(raw.begin(), raw.begin() + 32, 0x00);  // an all-zero r is one zero byte
    raw[32] = 0x00;
    // The byte 0x01 has its top bit clear, so s shrinks to 31 bytes without a zero put back in
    // front.
    raw[33] = 0x01;  // s loses its one leading zero
    der = AppUpdater::RawEcdsaSigToDer(raw);
    ASSERT_TRUE(der.has_value());
    EXPECT_EQ((std::vector<std::uint8_t>(der->begin(), der->begin() + 7)),
              (std::vector<std::uint8_t>{0x30, 36, 0x02, 1, 0x00, 0x02, 31}));
    // The header is 2 bytes, r is 02 01 00 with 3 and s is 2 + 31 = 33, so the sequence's length
    // byte is 3 + 33 = 36.
    EXPECT_EQ(der->size(), 2u + 3u + 33u);

    // One byte less or more than 64 gives no result, because r and s could not be split evenly.
    EXPECT_FALSE(AppUpdater::RawEcdsaSigToDer(std::vector<std::uint8_t>(63, 1)).has_value());
    EXPECT_FALSE(AppUpdater::RawEcdsaSigToDer(std::vector<std::uint8_t>(65, 1)).has_value());
}

TEST(UpdateSignatureTest, DigestAgainstKeyWantsWholeKeyAndDigest) {
    const test::TestSigner signer;
    ASSERT_TRUE(signer.Valid());
    const std::string message = "m";
    // Signs the message itself, while the verification below takes its digest; the first check
    // passes only if the two belong together.
    const auto der = signer.SignDer({reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
    std::vector<std::uint8_t> digest;
    ASSERT_TRUE(AppUpdater::HexToBytes("62c66a7a5dd70c3146618063c344e531e6d4b59e379808443ce962b3abd63c5a", digest));
    // Copied into a vector of its own, from which the shortened key below is cut as a span.
    const std::vector<std::uint8_t> key(signer.PublicKey().begin(), signer.PublicKey().end());
    EXPECT_TRUE(AppUpdater::VerifyDigestAgainstKey(key, digest, der));
    // The signature stays the same, and only the key is cut to 63 bytes or the digest from 32 to
    // 31. Input of the wrong length has to give false.
    EXPECT_FALSE(AppUpdater::VerifyDigestAgainstKey(std::span(key).first(63), digest, der));
    EXPECT_FALSE(AppUpdater::VerifyDigestAgainstKey(key, std::span(digest).first(31), der));
}

}  // namespace
}  // namespace vorlyn
