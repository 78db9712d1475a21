/*
 * Pins down how the settings are cleaned, stored and read back, including the exact bytes of
 * settings.dat. Setters sanitize a text and write the file; getters answer from values that are
 * loaded from the file once and then kept in memory. ResetForTesting drops that memory, which is
 * how a test imitates a new process or makes a hand-written file count. The identity functions sit
 * on top and fill in the host name when no display name is stored.
 */
#include "foundation/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/byte_writer.h"
#include "tests/support/no_home.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A fresh home and a store that has not read anything yet.
class SettingsTest : public ::testing::Test {
protected:
    // home_ is a member and so already redirected when this runs; the reset makes the first getter
    // read from the new home.
    void SetUp() override { ResetForTesting(); }
    void TearDown() override { ResetForTesting(); }

    fs::path File() const { return home_.path() / ".local/share/VorlYN/settings.dat"; }

    // Replaces the file as another program would and makes the store read it again.
    void WriteFileAndReload(const std::string& bytes) {
        fs::create_directories(File().parent_path());
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before the store can read it again.
        std::ofstream(File(), std::ios::binary | std::ios::trunc) << bytes;
        ResetForTesting();
    }

    // Tells a rewrite from no write even when the content is identical, because a file that
    // replaces another has its own inode number.
    ino_t FileInode() const {
        struct stat info{};
        EXPECT_EQ(::stat(File().c_str(), &info), 0);
        return info.st_ino;
    }

    test::ScopedHome home_;
};

// Encodes a length as the file does, low byte first: 4096 is 0x1000 and gives the bytes 00 10. The
// cast keeps 16 bits, so n must not exceed 65535.
std::string Length(std::size_t n) {
    std::array<std::uint8_t, 2> field{};
    SpanWriter(field).U16(static_cast<std::uint16_t>(n));
    return {field.begin(), field.end()};
}

TEST_F(SettingsTest, DefaultsWithoutAFile) {
    EXPECT_FALSE(CallFeaturesEnabled());
    EXPECT_EQ(DisplayName(), "");
    EXPECT_EQ(Organization(), "");
    EXPECT_FALSE(fs::exists(File())) << "reading never writes";
}

TEST_F(SettingsTest, FileLayoutByteForByte) {
    SetCallFeaturesEnabled(true);
    SetDisplayName("Ann Lee");
    SetOrganization("ACME");
    // The layout is the magic, one flag byte, then each text behind a two-byte length, so "Ann
    // Lee" follows 07 00. The literal is split before "Ann" and "ACME" because A is a hex digit
    // and would be read as part of the escape. The s suffix keeps the embedded zero bytes.
    EXPECT_EQ(test::ReadFile(File()), "VEST\x01\x07\x00" "Ann Lee" "\x04\x00" "ACME"s);

    SetCallFeaturesEnabled(false);
    SetOrganization("");
    // An empty organization is still written, as a zero length, so the file keeps both text
    // fields.
    EXPECT_EQ(test::ReadFile(File()), "VEST\x00\x07\x00" "Ann Lee" "\x00\x00"s);

    struct stat info{};
    ASSERT_EQ(::stat(File().c_str(), &info), 0);
    // The mask strips the file type bits and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(File().parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left beside it";
}

TEST_F(SettingsTest, ValuesSurviveANewProcess) {
    SetCallFeaturesEnabled(true);
    SetDisplayName("Zoë");
    SetOrganization("Support Team");
    // Drops the values held in memory, so the getters below can only answer from the file.
    ResetForTesting();
    EXPECT_TRUE(CallFeaturesEnabled());
    EXPECT_EQ(DisplayName(), "Zoë");
    EXPECT_EQ(Organization(), "Support Team");
}

struct SanitizeCase {
    // Becomes the suffix of the test name, where GoogleTest accepts only letters, digits and
    // underscores, and must be unique in the suite.
    const char* name;
    std::string input;
    std::string expected;
};

class SanitizeTest : public SettingsTest, public ::testing::WithParamInterface<SanitizeCase> {};

TEST_P(SanitizeTest, StoresTheSanitizedValue) {
    const SanitizeCase& c = GetParam();
    SetDisplayName(c.input);
    SetOrganization(c.input);
    EXPECT_EQ(DisplayName(), c.expected);
    EXPECT_EQ(Organization(), c.expected);
}

// One byte short of the 192-byte limit, so that whatever follows straddles the cut.
const std::string k191 = std::string(191, 'x');
// The limit counts bytes, not characters. 189 bytes plus the three of "€" make exactly 192 and
// stay; 190 plus three make 193, so the "€" goes whole. Tabs and line breaks turn into blanks,
// while the bytes 01 and 1f vanish without leaving one and 7f is kept. Blanks are trimmed after
// the cut as well: 191 bytes and a blank fill the limit, and 191 remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeTest,
    ::testing::Values(
        SanitizeCase{"BlanksCollapse", "  Ann\t\tLee  ", "Ann Lee"},
        SanitizeCase{"LineBreaksBecomeBlanks", "Ann\r\nLee\n", "Ann Lee"},
        SanitizeCase{"ControlBytesDropped", "A\x01n\x1fn\x7f", "Ann\x7f"},
        SanitizeCase{"OnlyBlanks", " \t \n ", ""},
        SanitizeCase{"Utf8Kept", "  Jürgen  Müller ", "Jürgen Müller"},
        SanitizeCase{"CutAt192", std::string(300, 'n'), std::string(192, 'n')},
        // "é" would take bytes 191 and 192: it goes whole.
        SanitizeCase{"CutBeforeTwoByteCharacter", k191 + "é", k191},
        SanitizeCase{"CutBeforeThreeByteCharacter", std::string(190, 'x') + "€", std::string(190, 'x')},
        SanitizeCase{"ThreeByteCharacterEndingAt192", std::string(189, 'x') + "€tail", std::string(189, 'x') + "€"},
        SanitizeCase{"BlankBeforeTheCutIsTrimmed", k191 + " more", k191},
        SanitizeCase{"BlanksAfterTheLimitIgnored", std::string(192, 'x') + "   y", std::string(192, 'x')}),
    [](const ::testing::TestParamInfo<SanitizeCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, UnchangedTextIsNotRewrittenButCallFeaturesAlwaysAre) {
    SetDisplayName("Ann");
    const ino_t first = FileInode();
    SetDisplayName("  Ann ");  // sanitises to the stored value
    // The organization is already empty, so this too must leave the file alone.
    SetOrganization("");
    EXPECT_EQ(FileInode(), first);

    SetCallFeaturesEnabled(false);
    const ino_t second = FileInode();
    EXPECT_NE(second, first) << "every write replaces the file";
    // The flag already has this value, yet the file is replaced again; the setter does not compare
    // first as the text setters do.
    SetCallFeaturesEnabled(false);
    EXPECT_NE(FileInode(), second);
}

// The bytes of a settings file and what the three getters should answer after loading it.
struct DamagedCase {
    const char* name;
    std::string bytes;
    bool call_features;
    std::string display_name;
    std::string organization;
};

class DamagedFileTest : public SettingsTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFileTest, ReadsWhatCanBeRead) {
    const DamagedCase& c = GetParam();
    WriteFileAndReload(c.bytes);
    EXPECT_EQ(CallFeaturesEnabled(), c.call_features);
    EXPECT_EQ(DisplayName(), c.display_name);
    EXPECT_EQ(Organization(), c.organization);
}

// Fields are read in order and reading ends at the first one that does not fit, keeping what came
// before. In NameLength5000 the flag counts, but the refused name also hides the valid "Co" behind
// it. A length of 4096 is accepted and not cut to the 192 bytes the setters allow. The last case
// needs 4 + 1 + 2 + 4096 + 2 + 4096 = 8201 bytes and must ignore the 100000 that follow.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFileTest,
    ::testing::Values(
        DamagedCase{"WrongMagic", "VESX\x01\x03\x00" "Ann\x00\x00"s, false, "", ""},
        DamagedCase{"Empty", "", false, "", ""},
        DamagedCase{"ShortHeader", "VEST", false, "", ""},
        DamagedCase{"OnlyHeader", "VEST\x01", true, "", ""},
        DamagedCase{"AnyNonZeroFlagIsOn", "VEST\x07\x00\x00\x00\x00"s, true, "", ""},
        DamagedCase{"NameLength5000", "VEST\x01" + Length(5000) + std::string(5000, 'n') + "\x02\x00" "Co"s, true,
                    "", ""},
        DamagedCase{"NameCut", "VEST\x00\x0A\x00" "Ann"s, false, "", ""},
        DamagedCase{"CutInTheOrganization", "VEST\x00\x03\x00" "Ann\x0A\x00" "Co"s, false, "Ann", ""},
        DamagedCase{"OrganizationLengthCut", "VEST\x00\x03\x00" "Ann\x04"s, false, "Ann", ""},
        DamagedCase{"TrailingBytesIgnored", "VEST\x01\x03\x00" "Ann\x02\x00" "Cojunk"s, true, "Ann", "Co"},
        DamagedCase{"LongestLengthAccepted", "VEST\x00"s + Length(4096) + std::string(4096, 'n') + "\x00\x00"s,
                    false, std::string(4096, 'n'), ""},
        DamagedCase{"LongOrganizationAfterLongName",
                    "VEST\x00"s + Length(4096) + std::string(4096, 'n') + Length(4096) + std::string(4096, 'o') +
                        std::string(100000, 'z'),
                    false, std::string(4096, 'n'), std::string(4096, 'o')}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, TheFileIsReadOncePerProcess) {
    SetDisplayName("Ann");
    WriteFileAndReload("VEST\x00\x03\x00" "Bob\x00\x00"s);
    EXPECT_EQ(DisplayName(), "Bob");
    // Written without a reset, so the value already in memory has to win over the new file.
    std::ofstream(File(), std::ios::binary | std::ios::trunc) << "VEST\x00\x03\x00" "Cid\x00\x00"s;
    EXPECT_EQ(DisplayName(), "Bob");
}

TEST_F(SettingsTest, IdentityCutsLongStoredValuesAtACharacterBoundary) {
    // 191 bytes and "é": byte 192 is the second byte of the "é".
    const std::string name = k191 + "é" + std::string(7, 'y');
    ASSERT_EQ(name.size(), 200u);
    const std::string organization(300, 'o');
    // A setter would have cut these texts to 192 bytes, so they are put into the file directly to
    // reach the cut made by IdentityUtf8.
    WriteFileAndReload("VEST\x00"s + Length(name.size()) + name + Length(organization.size()) + organization);

    std::string announced_name, announced_organization;
    IdentityUtf8(announced_name, announced_organization);
    EXPECT_EQ(announced_name, k191);
    EXPECT_EQ(announced_organization, std::string(192, 'o'));
}

std::string SystemHostNameFallback() {
    std::array<char, 256> buffer{};
    // The last byte of the zeroed buffer is never offered to gethostname, so the name stays
    // terminated even if it is truncated.
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
    return HostNameFallback(buffer.data());
}

TEST_F(SettingsTest, IdentityFallsBackToTheHostName) {
    const std::string host = SystemHostNameFallback();
    std::string name, organization;
    IdentityUtf8(name, organization);
    EXPECT_EQ(name, host);
    EXPECT_EQ(organization, "");
    // The host name can be empty on the machine running the test, and then the label uses a fixed
    // text while the announced name stays empty.
    EXPECT_EQ(IdentityLabel(), host.empty() ? "Vorlyn Remote user" : host);

    SetOrganization("ACME");
    EXPECT_EQ(IdentityLabel(), (host.empty() ? "Vorlyn Remote user" : host) + " - ACME");
    SetDisplayName("Ann");
    // Both strings still hold the earlier answer, so this also shows that the call overwrites
    // them.
    IdentityUtf8(name, organization);
    EXPECT_EQ(name, "Ann");
    EXPECT_EQ(organization, "ACME");
    EXPECT_EQ(IdentityLabel(), "Ann - ACME");
}

// The match is case-sensitive and must end the name, so "mac.LOCAL" and "mac.local." stay.
// ".local" alone stays as well, since cutting it would leave nothing.
TEST(HostNameFallbackTest, DropsOnlyAnExactLocalSuffix) {
    const struct {
        const char* host;
        const char* expected;
    } cases[] = {
        {"annes-mac.local", "annes-mac"}, {"a.local", "a"},         {".local", ".local"},
        {"mac.LOCAL", "mac.LOCAL"},       {"mac.local.", "mac.local."}, {"mac.localdomain", "mac.localdomain"},
        {"build-host", "build-host"},     {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(HostNameFallback(c.host), c.expected) << c.host;
}

// The separator appears only between two non-empty parts.
TEST(FormatIdentityTest, JoinsWhatIsThere) {
    EXPECT_EQ(FormatIdentity("Ann", "ACME"), "Ann - ACME");
    EXPECT_EQ(FormatIdentity("", "ACME"), "ACME");
    EXPECT_EQ(FormatIdentity("Ann", ""), "Ann");
    EXPECT_EQ(FormatIdentity("", ""), "");
}

TEST(SettingsWithoutHomeTest, ValuesLiveInMemoryOnly) {
    if (!test::CanRunWithoutHome()) GTEST_SKIP() << "needs root to become a user without a home folder";
    // In this style the child process runs the test binary anew instead of continuing from a bare
    // fork, which matters once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The switch to another user cannot be undone here, so it happens in a child process. The
    // child reports through its exit code, because a failed expectation inside it would not reach
    // the parent.
    EXPECT_EXIT(
        {
            test::BecomeUserWithoutHome();
            ResetForTesting();
            SetCallFeaturesEnabled(true);
            SetDisplayName("Ann");
            const bool ok = CallFeaturesEnabled() && DisplayName() == "Ann";
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorlyn::settings
