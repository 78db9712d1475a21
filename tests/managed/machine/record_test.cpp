/*
 * Checks the hexadecimal helpers, the identity derived from a machine key, and the encoding and
 * decoding of the machine record. Expected digests and check digits are worked out here
 * independently, so Fingerprint and RemoteId are not measured against themselves. Decoding is
 * tried on JSON built from an ordered list of members, in which With and Without change one member
 * of a sound record. A record may carry an enrollment only when its remote ID and fingerprint
 * belong to the record's own key, so the enrollment helpers start from a key.
 */
#include "managed/machine/record.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "managed/enrollment/state.h"

namespace vorlyn::machine {
namespace {

// Key, salt and verifier are 32 bytes each and all different, so a mix-up between members would
// show.
constexpr char kKey[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr char kSalt[] = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
constexpr char kVerifier[] = "5f5e5d5c5b5a595857565554535251504f4e4d4c4b4a49484746454443424140";

// A state.json text from its members in order, each value as raw JSON text.
using Members = std::vector<std::pair<std::string, std::string>>;

// Values go in as they are, so a string value must bring its own quotes. That lets a case write a
// wrong type as easily as a right one.
std::string Document(const Members& members) {
    std::string text = "{";
    for (const auto& [name, value] : members) {
        // The text is longer than its opening brace only after the first member, so no comma comes
        // before that one.
        if (text.size() > 1) text += ',';
        text += '"' + name + "\":" + value;
    }
    return text + "}";
}

// Uses the member order that Encode writes. keepAwake is true and uiMode is "visible", the
// opposite of what a file without them decodes to, so the two cases cannot be confused.
Members SoundMembers() {
    return {{"schema", "1"},
            {"key", std::string("\"") + kKey + "\""},
            {"salt", std::string("\"") + kSalt + "\""},
            {"verifier", std::string("\"") + kVerifier + "\""},
            {"terms", "\"2026-10-08.1\""},
            {"background", "true"},
            {"blocked", "false"},
            {"keepAwake", "true"},
            {"uiMode", "\"visible\""},
            {"enrollment", "null"}};
}

// Works on a copy. A known name keeps its place and gets the new value; an unknown one is
// appended, which is how the cases with an extra member are made.
Members With(Members members, const std::string& name, const std::string& value) {
    for (auto& member : members) {
        if (member.first == name) {
            member.second = value;
            return members;
        }
    }
    members.emplace_back(name, value);
    return members;
}

Members Without(Members members, const std::string& name) {
    std::erase_if(members, [&](const auto& member) { return member.first == name; });
    return members;
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : digest) {
        // The high half of the byte comes first: 0x1a gives '1' and then 'a'. The 32 bytes become
        // 64 lower-case characters.
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0xF];
    }
    return hex;
}

// The textbook Luhn test of a whole number: from the rightmost digit, every second digit doubled.
bool PassesLuhn(const std::string& digits) {
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        int d = digits[digits.size() - 1 - i] - '0';
        // Doubling can give two digits, and taking away 9 equals adding them: 7 becomes 14 and
        // counts as 5, while 4 becomes 8 and stays. The rightmost digit has i = 0 and is not
        // doubled.
        if (i % 2 == 1) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        sum += d;
    }
    return sum % 10 == 0;
}

// A pending enrollment of the machine with `key`.
enrollment::State PendingState(const std::string& key) {
    enrollment::State state;
    state.installationId = std::string(64, '1');
    // The remote ID and the fingerprint come from the key, and the hash from the deployment code.
    // Changing one of them afterwards breaks a tie that Decode checks.
    state.remoteId = RemoteId(key);
    state.identityFingerprint = Fingerprint(key);
    state.hostToken = std::string(64, '2');
    state.deploymentCode = std::string(64, '3');
    state.deploymentCodeHash = enrollment::CodeHash(state.deploymentCode);
    return state;
}

std::string WithSpaces(std::string text) {
    // Continues two places on, past the comma and the new space, so "a,b,c" becomes "a, b, c". A
    // comma inside a string value would get a space too, so the text must have none there.
    for (std::size_t at = text.find(','); at != std::string::npos; at = text.find(',', at + 2)) {
        text.insert(at + 1, " ");
    }
    return text;
}

char LuhnCheckDigit(const std::string& digits) {
    // The check digit is added undoubled, so for a string of digits exactly one of the ten
    // candidates brings the sum to a multiple of ten.
    for (char c = '0'; c <= '9'; ++c) {
        if (PassesLuhn(digits + c)) return c;
    }
    return '?';
}

TEST(MachineBytesTest, HexAndBytesAreInverseAndRefuseAnythingElse) {
    // The length is given because the first byte is zero and would otherwise end the string at
    // once.
    const std::string bytes("\x00\x7f\x80\xff\x1a", 5);
    EXPECT_EQ(Hex(bytes), "007f80ff1a");
    EXPECT_EQ(Bytes("007f80ff1a"), bytes);
    // Empty, upper-case, odd-length and non-hexadecimal texts all give an empty result, so a
    // caller sees a refusal as an empty string and not as an error.
    for (const char* refused : {"", "ABCD", "abc", "0g", "0 ", "-1"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(Bytes(refused), "");
    }
}

TEST(MachineBytesTest, RandomGivesFreshSecretTexts) {
    const std::string first = Random();
    const std::string second = Random();
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(Bytes(first).size(), 32u);
    EXPECT_NE(first, second);
}

TEST(MachineIdentityTest, FingerprintIsTheDigestOfTheKeyBytes) {
    // The digest is taken over the 32 decoded bytes, not over the 64 characters of the text.
    EXPECT_EQ(Fingerprint(kKey), Sha256Hex(Bytes(kKey)));
    for (const std::string& refused :
         {std::string(62, 'a'), std::string(66, 'a'), std::string(64, 'A'), std::string()}) {
        EXPECT_EQ(Fingerprint(refused), "");
        EXPECT_EQ(RemoteId(refused), "");
    }
}

TEST(MachineIdentityTest, RemoteIdIsTheDigestsFirstWordWithALuhnDigit) {
    ASSERT_EQ(LuhnCheckDigit("10000000"), '9');  // the helper below agrees with the worked example
    for (const std::string& key : {std::string(kKey), std::string(64, 'f'), Random()}) {
        SCOPED_TRACE(key);
        const std::string digest = Bytes(Sha256Hex(Bytes(key)));
        // Goes through unsigned char first; a byte such as 0xff could otherwise be sign-extended
        // and set the higher bits of the word.
        const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(digest[i])); };
        // The first digest byte is the lowest: bytes 01 02 00 00 give 0x0201, which is 513.
        const std::uint32_t v = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
        // The remainder is at most 89999999, so the sum lies between 10000000 and 99999999 and
        // always has eight digits; the check digit makes nine. For v = 513 the number is 10000513.
        const std::string n = std::to_string(v % 90000000 + 10000000);
        EXPECT_EQ(RemoteId(key), n + LuhnCheckDigit(n));
    }
}

TEST(MachineRecordTest, EncodesEveryMemberInItsPlace) {
    // Salt, verifier, blocked, keepAwake and enrollment are left alone, so the expected text also
    // fixes their defaults: empty, empty, false, true and null.
    Record record;
    record.key = kKey;
    record.terms = std::string(kTerms);
    record.background = true;
    record.uiMode = "visible";
    EXPECT_EQ(Encode(record), std::string(R"({"schema":1,"key":")") + kKey +
                                  R"(","salt":"","verifier":"","terms":"2026-10-08.1","background":true,)"
                                  R"("blocked":false,"keepAwake":true,"uiMode":"visible","enrollment":null})");
}

TEST(MachineRecordTest, DecodesWhatItEncodes) {
    Record record;
    record.key = kKey;
    record.salt = kSalt;
    record.verifier = kVerifier;
    // blocked and keepAwake are set against their defaults, so a member lost on the way would
    // show; terms and background stay unset and must come back empty and false.
    record.blocked = true;
    record.keepAwake = false;
    record.uiMode = "visible";
    const auto decoded = Decode(Encode(record));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->key, record.key);
    EXPECT_EQ(decoded->salt, record.salt);
    EXPECT_EQ(decoded->verifier, record.verifier);
    EXPECT_EQ(decoded->terms, "");
    EXPECT_FALSE(decoded->background);
    EXPECT_TRUE(decoded->blocked);
    EXPECT_FALSE(decoded->keepAwake);
    EXPECT_EQ(decoded->uiMode, "visible");
    EXPECT_FALSE(decoded->enrollment.has_value());
}

TEST(MachineRecordTest, CarriesTheEnrollmentOfItsKey) {
    Record record;
    record.key = kKey;
    record.enrollment = PendingState(kKey);
    record.enrollment->restoreAccessPending = true;
    record.enrollment->recoveryDeviceId = "device-7";
    record.enrollment->recoveryCompanyId = "company:1";
    const std::string text = Encode(record);
    // The closing brace in the search text makes the enrollment the last member and requires its
    // own encoding to be embedded unchanged.
    ASSERT_NE(text.find(R"("enrollment":)" + enrollment::EncodeState(*record.enrollment) + "}"), std::string::npos);
    // The enrollment inside the file reaches its own reader whatever the white space around its members.
    for (const std::string& written : {text, WithSpaces(text)}) {
        const auto decoded = Decode(written);
        ASSERT_TRUE(decoded.has_value()) << written;
        ASSERT_TRUE(decoded->enrollment.has_value());
        EXPECT_EQ(enrollment::EncodeState(*decoded->enrollment), enrollment::EncodeState(*record.enrollment));
    }
}

TEST(MachineRecordTest, AnOlderFileWithoutKeepAwakeAndUiModeDecodesWithTheirOldMeaning) {
    const auto decoded = Decode(Document(Without(Without(SoundMembers(), "keepAwake"), "uiMode")));
    ASSERT_TRUE(decoded.has_value());
    // A missing keepAwake means false here, although a new Record starts with true, so the reader
    // must not simply leave the default in place.
    EXPECT_FALSE(decoded->keepAwake);
    EXPECT_EQ(decoded->uiMode, "background");
    EXPECT_TRUE(decoded->background);
    EXPECT_EQ(decoded->salt, kSalt);
}

TEST(MachineRecordTest, RefusesEveryBrokenRule) {
    const std::string zeros = "\"" + std::string(64, '0') + "\"";
    const auto enrolled = [](enrollment::State state) { return enrollment::EncodeState(state); };
    enrollment::State otherId = PendingState(kKey);
    // A state that fits its own rules but names another machine. The fingerprint still belongs to
    // kKey, so this and the next state try the two ties separately.
    otherId.remoteId = RemoteId(std::string(64, 'f'));
    enrollment::State otherFingerprint = PendingState(kKey);
    otherFingerprint.identityFingerprint = Fingerprint(std::string(64, 'f'));
    enrollment::State invalid = PendingState(kKey);
    invalid.deploymentCode = std::string(64, '4');  // no longer matches its hash
    // Replacing uiMode by another name keeps the number of members at ten, so counting them would
    // not be enough. The key with a control byte is valid JSON and decodes to 64 characters, so
    // only its content can give it away.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"not an object", "[1]"},
        {"syntax error", Document(SoundMembers()) + ","},
        {"schema 2", Document(With(SoundMembers(), "schema", "2"))},
        {"schema as a string", Document(With(SoundMembers(), "schema", "\"1\""))},
        {"no schema", Document(Without(SoundMembers(), "schema"))},
        {"extra member", Document(With(SoundMembers(), "extra", "1"))},
        {"extra member instead of uiMode", Document(With(Without(SoundMembers(), "uiMode"), "mode", "\"visible\""))},
        {"no enrollment", Document(Without(SoundMembers(), "enrollment"))},
        {"empty key", Document(With(SoundMembers(), "key", "\"\""))},
        {"short key", Document(With(SoundMembers(), "key", "\"" + std::string(63, 'a') + "\""))},
        {"long key", Document(With(SoundMembers(), "key", "\"" + std::string(65, 'a') + "\""))},
        {"upper-case key", Document(With(SoundMembers(), "key", "\"" + std::string(64, 'A') + "\""))},
        {"key with a control byte", Document(With(SoundMembers(), "key", "\"" + std::string(63, 'a') + "\\n\""))},
        {"key as a number", Document(With(SoundMembers(), "key", "7"))},
        {"other terms", Document(With(SoundMembers(), "terms", "\"2026-10-08.2\""))},
        {"salt without verifier", Document(With(SoundMembers(), "verifier", "\"\""))},
        {"verifier without salt", Document(With(SoundMembers(), "salt", "\"\""))},
        {"short salt", Document(With(SoundMembers(), "salt", "\"" + std::string(62, 'a') + "\""))},
        {"salt not hexadecimal", Document(With(SoundMembers(), "salt", "\"" + std::string(64, 'x') + "\""))},
        {"all-zero verifier", Document(With(SoundMembers(), "verifier", zeros))},
        {"background as a string", Document(With(SoundMembers(), "background", "\"true\""))},
        {"blocked as a number", Document(With(SoundMembers(), "blocked", "0"))},
        {"keepAwake null", Document(With(SoundMembers(), "keepAwake", "null"))},
        {"unknown uiMode", Document(With(SoundMembers(), "uiMode", "\"hidden\""))},
        {"empty uiMode", Document(With(SoundMembers(), "uiMode", "\"\""))},
        {"enrollment as a string", Document(With(SoundMembers(), "enrollment", "\"{}\""))},
        {"enrollment as an array", Document(With(SoundMembers(), "enrollment", "[]"))},
        {"enrollment not a state", Document(With(SoundMembers(), "enrollment", R"({"schemaVersion":1})"))},
        {"enrollment not valid", Document(With(SoundMembers(), "enrollment", enrolled(invalid)))},
        {"enrollment of another remote ID", Document(With(SoundMembers(), "enrollment", enrolled(otherId)))},
        {"enrollment of another fingerprint", Document(With(SoundMembers(), "enrollment", enrolled(otherFingerprint)))},
    };
    // The unchanged base and a matching enrollment must decode first; otherwise the refusals below
    // could come from the base and not from the changed member.
    ASSERT_TRUE(Decode(Document(SoundMembers())).has_value());
    ASSERT_TRUE(Decode(Document(With(SoundMembers(), "enrollment", enrolled(PendingState(kKey))))).has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Decode(c.text).has_value());
    }
}

TEST(MachineRecordTest, RefusesATextOverTheFileLimitBeforeReadingIt) {
    std::string text = Document(SoundMembers());
    // Pads the text to exactly the limit, which is still accepted; the one space added afterwards
    // takes it over. Both texts hold the same record, so only the length can explain the refusal.
    text.resize(kMaxRecordBytes, ' ');  // trailing white space is valid JSON
    EXPECT_TRUE(Decode(text).has_value());
    text += ' ';
    EXPECT_FALSE(Decode(text).has_value());
}

}  // namespace
}  // namespace vorlyn::machine
