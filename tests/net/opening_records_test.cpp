/*
 * Pins the byte layout of the records that open a connection and checks how the host reads the tag
 * that follows them. The record tests compare encoders with literal bytes, then decode such bytes
 * and check fields, tags and length caps. The ReadSessionMagic tests send bytes from the viewer's
 * end of a SecureLink and read them at the host's end. With the drain flag set, one password
 * record ahead of the session's tag is swallowed; without it, such a record is refused.
 */
#include "net/opening_records.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/net/byte_helpers.h"
#include "tests/net/quiet_log.h"
#include "tests/net/secure_link.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

using Bytes = test::ByteVector;

using test::Concat;
using test::ToBytes;

Bytes Text(const std::string& text) { return {text.begin(), text.end()}; }

struct GoldenCase {
    const char* name;
    Bytes written;
    Bytes expected;
};

TEST(OpeningRecords, EveryRecordHasItsExactLayout) {
    // Numbers wider than a byte are little-endian: 123456789 is 0x075BCD15 and is written 15 CD 5B
    // 07, and the length 0x0104 is written 04 01. Texts follow their header with no terminator;
    // the header's lengths tell them apart, as in "Ann" (3) and "Acme" (4).
    const GoldenCase cases[] = {
        {"hello",
         ToBytes(AuthHello{1, kCapabilitiesAll, kPlatformMac, 1, kHostBuild}.Encode()),
         {'A', 'U', 'T', 'H', 0x01, 0xFF, 0x02, 0x01, 0x2E, 0x02, 0x00, 0x00}},
        {"hello at the login window",
         ToBytes(AuthHello{1, kCapabilitiesLoginWindow, kPlatformMac, 0, kHostBuild}.Encode()),
         {'A', 'U', 'T', 'H', 0x01, 0xBF, 0x02, 0x00, 0x2E, 0x02, 0x00, 0x00}},
        {"host check", ToBytes(HostCheckRecord{123456789}.Encode()), {'H', 'C', 'H', 'K', 0x15, 0xCD, 0x5B, 0x07}},
        {"identity header",
         ToBytes(IdentityHeader{3, 0x0104, 6}.Encode()),
         {'I', 'D', 'N', 'T', 0x03, 0x00, 0x04, 0x01, 0x06, 0x00, 0x00, 0x00}},
        {"identity record",
         EncodeIdentityRecord("Ann", "Acme", 8),
         {'I', 'D', 'N', 'T', 0x03, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 'A', 'n', 'n', 'A', 'c', 'm', 'e'}},
        {"password header", ToBytes(AuthPasswordHeader{256}.Encode()), {'A', 'U', 'T', 'H', 0x00, 0x01, 0x00, 0x00}},
        {"password record", EncodePasswordRecord("pw"), {'A', 'U', 'T', 'H', 0x02, 0x00, 0x00, 0x00, 'p', 'w'}},
        {"empty password record", EncodePasswordRecord(""), {'A', 'U', 'T', 'H', 0x00, 0x00, 0x00, 0x00}},
        {"accepting verdict",
         ToBytes(AuthVerdict{1, 0, 1, kVerdictCallAccepted}.Encode()),
         {'A', 'U', 'T', 'H', 0x01, 0x00, 0x01, 0x02}},
        {"waiting verdict",
         ToBytes(AuthVerdict{0, kReasonWrongPassword, 0, kVerdictStillWaiting}.Encode()),
         {'A', 'U', 'T', 'H', 0x00, 0x02, 0x00, 0x01}},
    };
    for (const GoldenCase& c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
    // Read as a little-endian number, the lowest byte 0x41 is 'A' and the highest 0x48 is 'H', so
    // the tag appears as AUTH on the wire.
    EXPECT_EQ(kTagAuth, 0x48545541u);
}

TEST(OpeningRecords, DecodingReadsEveryFieldAndRefusesOtherTags) {
    // The build bytes 0F 02 make 0x020F, which is 2 * 256 + 15 = 527.
    const auto hello = AuthHello::Decode(AuthHello::Bytes{'A', 'U', 'T', 'H', 1, 0xBF, 1, 0, 0x0F, 0x02, 0, 0});
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->authRequired, 1);
    EXPECT_EQ(hello->capabilities, 0xBF);
    EXPECT_EQ(hello->platform, 1);
    EXPECT_EQ(hello->approvalAvailable, 0);
    EXPECT_EQ(hello->build, 527u);
    EXPECT_FALSE(AuthHello::Decode(AuthHello::Bytes{'A', 'U', 'T', 'X', 1, 0xFF, 2, 1, 0x2E, 0x02, 0, 0}));

    const auto identity =
        IdentityHeader::Decode(IdentityHeader::Bytes{'I', 'D', 'N', 'T', 0xC0, 0, 0xC1, 0, 0x16, 0, 0, 1});
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->nameLength, 192);
    EXPECT_EQ(identity->organisationLength, 193);
    EXPECT_EQ(identity->purpose, 0x01000016u);
    EXPECT_FALSE(IdentityHeader::Decode(IdentityHeader::Bytes{'A', 'U', 'T', 'H'}));

    EXPECT_EQ(HostCheckRecord::Decode(HostCheckRecord{987654321}.Encode())->deviceId, 987654321u);
    // Both records are eight bytes long, so the tag is what tells them apart.
    EXPECT_FALSE(HostCheckRecord::Decode(AuthVerdict{}.Encode()));
    EXPECT_EQ(AuthPasswordHeader::Decode(AuthPasswordHeader::Bytes{'A', 'U', 'T', 'H', 1, 1, 0, 0})->length, 257u);
    const auto verdict = AuthVerdict::Decode(AuthVerdict{0, kReasonNoScreenRecording, 1, 4}.Encode());
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->reason, kReasonNoScreenRecording);
    EXPECT_EQ(verdict->viewOnly, 1);
    EXPECT_EQ(verdict->flags, 4);
}

TEST(OpeningRecords, OnlyTheKnownPurposeCombinationsAreAccepted) {
    for (std::uint32_t purpose = 0; purpose < 16; ++purpose) {
        // Bit 4 counts only together with bit 2, as in 6; 4 alone is refused, and so are mixtures
        // such as 3 or 9.
        const bool expected = purpose == 0 || purpose == 1 || purpose == 2 || purpose == 6 || purpose == 8;
        EXPECT_EQ(IsAcceptedPurpose(purpose), expected) << "purpose " << purpose;
        // Setting 0x10 must not change the answer: 22 is accepted like 6, and 19 is refused like
        // 3.
        EXPECT_EQ(IsAcceptedPurpose(purpose | 0x10), expected) << "bits above the low four are ignored: " << purpose;
    }
}

TEST(OpeningRecords, WritersKeepTextsWithinTheirCaps) {
    // The cap of 192 bytes falls between the two bytes of the last character. Cutting there would
    // leave broken UTF-8, so the name ends at 191.
    const std::string name = std::string(191, 'a') + "\xC3\xA9";  // 193 bytes, the last character two bytes long
    const Bytes record = EncodeIdentityRecord(name, std::string(300, 'o'), 0);
    const auto header = IdentityHeader::Decode(std::span<const std::uint8_t, IdentityHeader::kSize>(record.data(), 12));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->nameLength, 191) << "cut before the character that would cross the cap";
    EXPECT_EQ(header->organisationLength, 192);
    EXPECT_EQ(record.size(), 12u + 191 + 192);

    EXPECT_EQ(EncodePasswordRecord(std::string(256, 'p')).size(), 8u + 256);
    // Names are shortened to fit, but a password over 256 bytes yields no record at all.
    EXPECT_TRUE(EncodePasswordRecord(std::string(257, 'p')).empty()) << "a cut password would be a wrong one";
}

// One run of ReadSessionMagic: the flag it starts with, the bytes waiting for it, and whether the
// viewer stops sending afterwards.
struct MagicCase {
    const char* name;
    bool drain;
    Bytes sent;
    bool closeAfter;
    bool expectedResult;
    std::uint32_t expectedMagic;  // checked when the result is true
};

// A four-byte tag other than AUTH, in the place of the tag a session starts with.
Bytes Keep() { return Text("KEEP"); }

// Count must not exceed the size. Taking two bytes off the record for "abcdef" leaves a header
// that promises six bytes and four that arrive.
Bytes WithoutLast(Bytes bytes, std::size_t count) {
    bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(count), bytes.end());
    return bytes;
}

TEST(ReadSessionMagic, HandlesTagsAndLatePasswords) {
    const std::uint32_t keep = TagValue("KEEP");
    const MagicCase cases[] = {
        {"other tag", false, Keep(), false, true, keep},
        {"password inside the session", false, Concat({EncodePasswordRecord("pw"), Keep()}), false, false, 0},
        {"drain flag, other tag first", true, Keep(), false, true, keep},
        {"late password of 256 bytes", true, Concat({EncodePasswordRecord(std::string(256, 'x')), Keep()}), false, true,
         keep},
        {"late empty password", true, Concat({EncodePasswordRecord(""), Keep()}), false, true, keep},
        {"late password claiming 257 bytes, none sent", true, ToBytes(AuthPasswordHeader{257}.Encode()), false, false,
         0},
        {"two late passwords", true, Concat({EncodePasswordRecord("a"), EncodePasswordRecord("b")}), false, false, 0},
        {"late password cut short", true, WithoutLast(EncodePasswordRecord("abcdef"), 2), true, false, 0},
        {"nothing", false, {}, true, false, 0},
    };
    for (const MagicCase& c : cases) {
        test::SecureLink link;
        if (!c.sent.empty()) {
            ASSERT_TRUE(link.ViewerSend(c.sent)) << c.name;
        }
        // Ends the viewer's sending direction, so the host reads end of stream after the queued
        // bytes instead of waiting for more.
        if (c.closeAfter) ::shutdown(link.viewerFd(), SHUT_WR);
        // A copy, because the call takes the flag by reference and clears it, while the cases are
        // const.
        bool drain = c.drain;
        std::uint32_t magic = 0;
        // In the case that claims 257 bytes the link stays open and no payload comes, so a quick
        // return means the header alone was enough to refuse it.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(sessionauth::ReadSessionMagic(link.hostFd(), drain, magic), c.expectedResult) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
            << c.name << ": lengths are checked before any payload is read";
        if (c.expectedResult) {
            EXPECT_EQ(magic, c.expectedMagic) << c.name;
        }
        EXPECT_FALSE(drain) << c.name << ": the flag is cleared by every call";
    }
}

TEST(ReadSessionMagic, LogsADrainedPasswordWithoutItsText) {
    test::LogCapture capture;
    test::SecureLink link;
    // The tag after the password lets the call succeed, so the log is that of a session that goes
    // on.
    ASSERT_TRUE(link.ViewerSend(Concat({EncodePasswordRecord("hunter2"), Keep()})));
    bool drain = true;
    std::uint32_t magic = 0;
    ASSERT_TRUE(sessionauth::ReadSessionMagic(link.hostFd(), drain, magic));
    const std::string log = capture.Text();
    EXPECT_NE(log.find("[AUTH] Drained an in-flight password after local approval; continuing the approved session."),
              std::string::npos);
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace vorlyn
