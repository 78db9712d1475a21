/*
 * Exercises a store of typed values kept as lines of text in one file, with every test working on
 * temporary folders. The first fixture points a store at a file that does not exist yet; tests
 * then either write through the setters or plant raw bytes, and read back through the getters,
 * where an empty optional stands for absent. A second fixture adds a managed file whose keys
 * override the user's, and its tests skip unless run as root, since ownership decides whether that
 * file counts. The standard store is tested apart, under a replaced home folder.
 */
#include "platform/preferences.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vorlyn::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class PreferencesTest : public ::testing::Test {
protected:
    // Replaces the whole file behind the store's back, so a test can plant content that the
    // setters would not produce. Binary mode passes the bytes on as they are, and the temporary
    // stream closes at the end of the statement, so the data is in the file before the next read.
    void WriteRaw(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }

    // Members are built in this order and each uses the one before it, so dir_ must stay first and
    // prefs_ last.
    test::TempDir dir_;
    fs::path file_ = dir_.path() / "preferences";
    Preferences prefs_{file_};
};

TEST_F(PreferencesTest, AbsentIsNotFalse) {
    // An empty optional does not equal one that holds false, so this check and the one after
    // SetBool tell "never set" from "set to false".
    EXPECT_EQ(prefs_.GetBool("Flag"), std::nullopt);
    ASSERT_TRUE(prefs_.SetBool("Flag", false));
    EXPECT_EQ(prefs_.GetBool("Flag"), false);
    ASSERT_TRUE(prefs_.SetBool("Flag", true));
    EXPECT_EQ(prefs_.GetBool("Flag"), true);
    ASSERT_TRUE(prefs_.Remove("Flag"));
    EXPECT_EQ(prefs_.GetBool("Flag"), std::nullopt);
    EXPECT_TRUE(prefs_.Remove("Flag")) << "removing an absent key leaves it absent";
}

TEST_F(PreferencesTest, IntegersRoundTrip) {
    // The two limits are the risky values: the minimum has a magnitude one above the maximum, so
    // reading the digits first and negating them afterwards would overflow.
    for (const std::int64_t value : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{42},
                                     std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max()}) {
        ASSERT_TRUE(prefs_.SetInt("Count", value));
        EXPECT_EQ(prefs_.GetInt("Count"), value);
    }
}

TEST_F(PreferencesTest, StringsAndKeysRoundTripWhateverTheyHold) {
    // Each value targets one way a line format can break: an equals sign, line ends, a backslash
    // followed by a literal n, control bytes, a leading hash. The NUL case passes its length of 8,
    // because construction from a plain literal would stop after "nul". The longest allowed value
    // comes last, so it is what each key holds when the inner loop ends.
    const std::string values[] = {
        "",
        "plain",
        "a=b=c",
        "line\nbreak\r\nand\ttab",
        "back\\slash\\n not an escape",
        std::string("nul\0byte", 8),
        "\x01\x1f\x7f control",
        "ünïcödé €",
        "# not a comment",
        std::string(Preferences::kMaxValueBytes, 'v'),
    };
    // The keys carry the same dangers as the values: an equals sign or a newline inside a key must
    // not end it early, and a leading hash must not hide its line.
    const std::string keys[] = {"UiTheme", "key with = and spaces", "key\nwith\\breaks", "#hash"};
    for (const std::string& key : keys) {
        for (const std::string& value : values) {
            ASSERT_TRUE(prefs_.SetString(key, value)) << key;
            EXPECT_EQ(prefs_.GetString(key), value) << key;
        }
    }
    // Every key survived the others' writes.
    for (const std::string& key : keys) EXPECT_EQ(prefs_.GetString(key), values[std::size(values) - 1]) << key;
}

TEST_F(PreferencesTest, AGetterOfAnotherTypeSeesNothing) {
    // No getter converts: the integer 1 is not read as true, nor the text "true" as a boolean.
    // Setting the key again with another type replaces the old entry, so GetInt finds nothing
    // afterwards.
    ASSERT_TRUE(prefs_.SetInt("Value", 1));
    EXPECT_EQ(prefs_.GetBool("Value"), std::nullopt);
    EXPECT_EQ(prefs_.GetString("Value"), std::nullopt);
    ASSERT_TRUE(prefs_.SetString("Value", "true"));
    EXPECT_EQ(prefs_.GetBool("Value"), std::nullopt);
    EXPECT_EQ(prefs_.GetInt("Value"), std::nullopt);
    EXPECT_EQ(prefs_.GetString("Value"), "true");
}

TEST_F(PreferencesTest, AnotherObjectOnTheSameFileSeesEveryWrite) {
    // Both objects exist before the first write, so a store that kept what it read at construction
    // would fail here.
    Preferences other(file_);
    ASSERT_TRUE(prefs_.SetBool("A", true));
    EXPECT_EQ(other.GetBool("A"), true);
    ASSERT_TRUE(other.SetInt("B", 7));
    // This write comes after the other object added B. Writing back an older view of the file
    // would lose B, so a setter has to start from the file's present content.
    ASSERT_TRUE(prefs_.SetBool("A", false));
    // Neither writer dropped the other's key.
    EXPECT_EQ(other.GetBool("A"), false);
    EXPECT_EQ(prefs_.GetInt("B"), 7);
    ASSERT_TRUE(other.Remove("A"));
    EXPECT_EQ(prefs_.GetBool("A"), std::nullopt);
}

TEST_F(PreferencesTest, DamagedLinesAreSkippedAndTheRestSurvivesAWrite) {
    // The s suffix keeps the NUL byte in the middle, where a plain literal would be cut short.
    // Overflow has 20 digits, while the largest 64-bit integer has 19. CutEscape has one hex digit
    // after \x and is refused. The last two lines are good ones: Number ends in CR LF and Text has
    // no line end at all.
    WriteRaw(
        "bool Good=true\n"
        "bool BadBool=yes\n"
        "int BadInt=12x\n"
        "int Overflow=99999999999999999999\n"
        "float Unknown=1.5\n"
        "string NoEquals\n"
        "string BadEscape=\\q\n"
        "string CutEscape=\\x4\n"
        "string RawControl=a\x01b\n"
        "string =empty key\n"
        "\n"
        "garbage without structure\n"
        "\xff\xfe\x00\x01\n"
        "int Number=-5\r\n"
        "string Text=kept"s);
    EXPECT_EQ(prefs_.GetBool("Good"), true);
    EXPECT_EQ(prefs_.GetInt("Number"), -5);
    EXPECT_EQ(prefs_.GetString("Text"), "kept");
    // All three getters are asked for each key, so a damaged line cannot turn up under a different
    // type than the one it names.
    for (const char* key : {"BadBool", "BadInt", "Overflow", "Unknown", "NoEquals", "BadEscape", "CutEscape",
                            "RawControl"}) {
        EXPECT_EQ(prefs_.GetBool(key), std::nullopt) << key;
        EXPECT_EQ(prefs_.GetInt(key), std::nullopt) << key;
        EXPECT_EQ(prefs_.GetString(key), std::nullopt) << key;
    }

    // A write must carry over the readable entries around the damaged ones, not just add the new
    // key.
    ASSERT_TRUE(prefs_.SetString("New", "value"));
    EXPECT_EQ(prefs_.GetBool("Good"), true);
    EXPECT_EQ(prefs_.GetInt("Number"), -5);
    EXPECT_EQ(prefs_.GetString("Text"), "kept");
}

TEST_F(PreferencesTest, AnOversizedFileIsNeitherReadNorOverwritten) {
    // The first line is valid and 15 bytes long, so the file is 15 bytes over the limit. Flag
    // still reads as absent: the size rules out the whole file, not just its tail.
    const std::string big = "bool Flag=true\n" + std::string(Preferences::kMaxFileBytes, '#');
    WriteRaw(big);
    EXPECT_EQ(prefs_.GetBool("Flag"), std::nullopt);
    // The setter has to fail, because writing without having read the old content would discard
    // it.
    EXPECT_FALSE(prefs_.SetBool("Other", true));
    EXPECT_EQ(fs::file_size(file_), big.size());
}

TEST_F(PreferencesTest, RefusesEmptyAndOverlongKeysAndValues) {
    EXPECT_FALSE(prefs_.SetBool("", true));
    // Both limits are inclusive: a key of exactly kMaxKeyBytes is taken and one byte more is
    // refused, and the same step is tried for values below.
    EXPECT_FALSE(prefs_.SetBool(std::string(Preferences::kMaxKeyBytes + 1, 'k'), true));
    EXPECT_TRUE(prefs_.SetBool(std::string(Preferences::kMaxKeyBytes, 'k'), true));
    EXPECT_FALSE(prefs_.SetString("Key", std::string(Preferences::kMaxValueBytes + 1, 'v')));
    EXPECT_EQ(prefs_.GetString("Key"), std::nullopt);
}

TEST_F(PreferencesTest, FileIsOwnerOnlyAndReadable) {
    ASSERT_TRUE(prefs_.SetString("UiTheme", "dark"));
    ASSERT_TRUE(prefs_.SetBool("Remember", false));
    struct stat info{};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = test::ReadFile(file_);
    // These two checks fix the form on disk, type, space, key, equals sign, value and newline. A
    // change to it would leave files already written unreadable.
    EXPECT_NE(text.find("string UiTheme=dark\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bool Remember=false\n"), std::string::npos) << text;
}

TEST(StandardPreferencesTest, LivesInTheUsersConfigFolderFoundAtEachCall) {
    test::ScopedHome home;
    Preferences& standard = Preferences::Standard();
    ASSERT_TRUE(standard.SetInt("Moves", 1));
    const fs::path first_file = home.path() / ".config/VorlYN/preferences";
    EXPECT_EQ(Preferences(first_file).GetInt("Moves"), 1);

    // The second home takes over while the reference from the first is still in use. The same
    // object now finds no Moves, so the path must be worked out at each call and not kept from the
    // first one.
    test::ScopedHome other;
    EXPECT_EQ(standard.GetInt("Moves"), std::nullopt);
    ASSERT_TRUE(standard.SetInt("Moves", 2));
    EXPECT_EQ(Preferences(other.path() / ".config/VorlYN/preferences").GetInt("Moves"), 2);
    EXPECT_EQ(Preferences(first_file).GetInt("Moves"), 1);
}

// An administrator's file forces keys for the user; only a file that root owns and alone may change counts.
class ManagedPreferencesTest : public PreferencesTest {
protected:
    // The mode is set after writing because the umask can clear bits when a file is created, and a
    // file that already exists keeps its old mode. The owner is whoever runs the test, hence the
    // root checks in the tests.
    void WriteManaged(const std::string& text, mode_t mode = 0644) {
        std::ofstream(managed_, std::ios::binary) << text;
        ::chmod(managed_.c_str(), mode);
    }

    fs::path managed_ = dir_.path() / "managed-preferences";
    // Shares the user's file with prefs_ and differs from it by the managed path.
    Preferences forced_{file_, managed_};
};

TEST_F(ManagedPreferencesTest, AForcedKeyWinsOverTheUsersValue) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the managed file";
    ASSERT_TRUE(forced_.SetBool("StartAtLogin", true));
    ASSERT_TRUE(forced_.SetBool("Other", true));
    // The managed file appears after forced_ was built and used, and must still take effect.
    WriteManaged("bool StartAtLogin=false\n");
    EXPECT_TRUE(forced_.IsForced("StartAtLogin"));
    EXPECT_EQ(forced_.GetBool("StartAtLogin"), false);
    EXPECT_FALSE(forced_.IsForced("Other"));
    EXPECT_EQ(forced_.GetBool("Other"), true);
    EXPECT_EQ(forced_.GetString("StartAtLogin"), std::nullopt) << "a forced key of another type is absent";
    // The write succeeds although the key is forced; it changes the user's value, which stays
    // hidden behind the managed one.
    ASSERT_TRUE(forced_.SetBool("StartAtLogin", true));
    EXPECT_EQ(forced_.GetBool("StartAtLogin"), false) << "the user's own write does not lift the force";
}

TEST_F(ManagedPreferencesTest, AFileOthersMayChangeForcesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the managed file";
    ASSERT_TRUE(forced_.SetBool("StartAtLogin", true));
    // 0664 lets the group write and 0646 lets others write. Each differs from the accepted 0644 by
    // a single bit, so either bit alone must be enough to reject the file.
    for (const mode_t mode : {0664, 0646}) {
        WriteManaged("bool StartAtLogin=false\n", mode);
        EXPECT_FALSE(forced_.IsForced("StartAtLogin")) << std::oct << mode;
        EXPECT_EQ(forced_.GetBool("StartAtLogin"), true) << std::oct << mode;
    }
    // The old file has to go first, since a symlink cannot be created over an existing name.
    fs::remove(managed_);
    const fs::path target = dir_.path() / "elsewhere";
    std::ofstream(target) << "bool StartAtLogin=false\n";
    fs::create_symlink(target, managed_);
    EXPECT_FALSE(forced_.IsForced("StartAtLogin")) << "a symlink is not followed";
}

TEST_F(ManagedPreferencesTest, AFileOfAnotherOwnerForcesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the managed file to another user";
    WriteManaged("bool StartAtLogin=false\n");
    // The mode stays at 0644, so the owner is the one thing that can make the file not count.
    ASSERT_EQ(::chown(managed_.c_str(), 1000, 1000), 0);
    EXPECT_FALSE(forced_.IsForced("StartAtLogin"));
    EXPECT_EQ(Preferences(file_).IsForced("StartAtLogin"), false) << "no managed file given, nothing forced";
}

}  // namespace
}  // namespace vorlyn::platform
