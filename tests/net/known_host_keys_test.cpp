// The trusted host keys: the file's lines, and the store that remembers the first key an ID showed and tells a
// later different one apart.

#include "net/known_host_keys.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

const std::string kKeyA(128, 'a');
const std::string kKeyB = std::string(127, '0') + "f";

TEST(ParseKnownHostKeys, TakesOnlyWellFormedLinesAndTheFirstOfAnId) {
    const std::string text = "123456789 " + kKeyA + "\n" +  // kept
                             "123456789 " + kKeyB + "\n" +  // a second line of the same ID
                             "000000042 " + kKeyB + "\n" +  // kept: leading zeros
                             "12345678 " + kKeyA + "\n" +   // eight digits
                             "987654321  " + kKeyA + "\n" + // two spaces
                             "987654321 " + std::string(128, 'A') + "\n" +  // upper-case hex
                             "987654320 " + kKeyA + "\r\n" +                 // a carriage return
                             "111111111 " + kKeyA;                           // the last line without its end
    const auto keys = ParseKnownHostKeys(text);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys.at(123456789), kKeyA);
    EXPECT_EQ(keys.at(42), kKeyB);
    EXPECT_EQ(keys.at(111111111), kKeyA);
    EXPECT_EQ(ParseKnownHostKeys(FormatKnownHostKeys(keys)), keys);
    EXPECT_EQ(FormatKnownHostKeys({{42, kKeyB}}), "000000042 " + kKeyB + "\n");
}

TEST(KnownHostKeys, RemembersAKeyAndTellsAnotherApartAcrossStores) {
    test::TempDir dir;
    const auto folder = dir.path() / "support";
    {
        KnownHostKeys keys(folder);
        EXPECT_EQ(keys.Check(123456789, kKeyA), HostKeyVerdict::kFirstSeen);
        ASSERT_TRUE(keys.Trust(123456789, kKeyA).has_value());
    }
    KnownHostKeys again(folder);  // as the next start of the application reads it
    EXPECT_EQ(again.Check(123456789, kKeyA), HostKeyVerdict::kTrusted);
    EXPECT_EQ(again.Check(123456789, kKeyB), HostKeyVerdict::kChanged);
    EXPECT_EQ(again.Check(987654321, kKeyA), HostKeyVerdict::kFirstSeen);

    ASSERT_TRUE(again.Trust(123456789, kKeyB).has_value());  // the person trusted the new key
    EXPECT_EQ(again.Check(123456789, kKeyB), HostKeyVerdict::kTrusted);
    EXPECT_EQ(again.Check(123456789, kKeyA), HostKeyVerdict::kChanged);

    struct stat file{}, parent{};
    ASSERT_EQ(::stat((folder / kKnownHostKeysFileName).c_str(), &file), 0);
    ASSERT_EQ(::stat(folder.c_str(), &parent), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(parent.st_mode & 0777, 0700u);
}

TEST(KnownHostKeys, RefusesWhatIsNotAnIdAndAKey) {
    test::TempDir dir;
    KnownHostKeys keys(dir.path() / "support");
    EXPECT_FALSE(keys.Trust(123456789, "").has_value());
    EXPECT_FALSE(keys.Trust(123456789, kKeyA + "\n987654321 " + kKeyB).has_value());
    EXPECT_FALSE(keys.Trust(1000000000u, kKeyA).has_value());
    EXPECT_EQ(keys.Check(987654321, kKeyB), HostKeyVerdict::kFirstSeen);
}

TEST(KnownHostKeys, AFolderOthersMayEnterIsNotUsed) {
    test::TempDir dir;
    const auto folder = dir.path() / "open";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    KnownHostKeys keys(folder);
    EXPECT_FALSE(keys.Trust(123456789, kKeyA).has_value());
    EXPECT_FALSE(std::filesystem::exists(folder / kKnownHostKeysFileName));
}

}  // namespace
}  // namespace vorlyn
