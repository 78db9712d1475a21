/*
 * Feeds ParseMountInfo tables in the layout of /proc/self/mountinfo and checks the entries it
 * returns. A line that does not parse is dropped without disturbing its neighbours, and the entry
 * count is capped; DecodeMountField is also tried on its own. ReadMountInfo supplies the text,
 * from a given path or for this process by default, so the last test joins the two steps.
 */
#include "platform/files/mount_table.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vorlyn::platform::files {
namespace {

TEST(MountTableTest, ReadsFieldsAroundOptionalOnesAndUndoesEscapes) {
    // The lines carry one, two, no and no optional fields before the lone dash, so the file system
    // type has to be found from the dash and not by counting.
    const std::string table =
        "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
        "88 27 8:17 / /media/ann/USB\\040STICK rw,nosuid shared:40 master:2 - vfat /dev/sdb1 rw,uid=1000\n"
        "90 27 0:45 /sub\\134dir /mnt/tab\\011here rw - btrfs /dev/mapper/data\\040disk rw\n"
        "91 27 0:46 / /run/user/1000 rw - tmpfs tmpfs rw";  // no newline after the last line

    const std::vector<MountEntry> entries = ParseMountInfo(table);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].mount_point, "/");
    EXPECT_EQ(entries[0].source, "/dev/vda1");
    EXPECT_EQ(entries[1].major, 8u);
    EXPECT_EQ(entries[1].minor, 17u);
    EXPECT_EQ(entries[1].mount_point, "/media/ann/USB STICK");
    EXPECT_EQ(entries[1].fs_type, "vfat");
    // Octal 134 is 92, the backslash; 011 is the tab and 040 the space.
    EXPECT_EQ(entries[2].root, "/sub\\dir");
    EXPECT_EQ(entries[2].mount_point, "/mnt/tab\there");
    EXPECT_EQ(entries[2].source, "/dev/mapper/data disk");
    EXPECT_EQ(entries[3].mount_point, "/run/user/1000");
    EXPECT_EQ(entries[3].source, "tmpfs");
}

TEST(MountTableTest, SkipsOddLinesAndKeepsTheGoodOnesAround) {
    const std::string good = "30 1 8:1 / /media/good rw - ext4 /dev/sdc1 rw\n";
    // The last line goes over the field limit by the 7 bytes of /media/.
    const std::vector<std::string> odd = {
        "\n",
        "garbage\n",
        "31 1 8:1 / /media/a rw shared:1 ext4 /dev/sdc1 rw\n",  // no "-"
        "32 1 8:1 / /media/b rw -\n",                           // nothing after "-"
        "33 1 8-1 / /media/c rw - ext4 /dev/sdc1 rw\n",         // device without a colon
        "34 1 8:x / /media/d rw - ext4 /dev/sdc1 rw\n",
        "35 1 8:99999999999 / /media/e rw - ext4 /dev/sdc1 rw\n",  // beyond 32 bits
        "36 1 8:1 / media/f rw - ext4 /dev/sdc1 rw\n",             // relative mount point
        "37 1 8:1 sub /media/g rw - ext4 /dev/sdc1 rw\n",          // relative root
        "38 1 8:1 / /media/nul\\000byte rw - ext4 /dev/sdc1 rw\n",
        "39 1 8:1 / /media/h rw - ext4 /dev/nul\\000 rw\n",
        "40 1 8:1 / /media/" + std::string(kMaxMountFieldBytes, 'x') + " rw - ext4 /dev/sdc1 rw\n",
    };
    std::string table = good;
    for (const auto& line : odd) table += line + good;

    const std::vector<MountEntry> entries = ParseMountInfo(table);
    // Twelve odd lines with a good one before them and after each make 13 entries.
    ASSERT_EQ(entries.size(), odd.size() + 1);
    for (const MountEntry& entry : entries) EXPECT_EQ(entry.mount_point, "/media/good");
}

TEST(MountTableTest, DecodesOnlyThreeDigitOctalEscapes) {
    struct Case {
        std::string field;
        std::string decoded;
    };
    // Octal 377 is 255 and fits a byte, 400 is 256 and stays as written. In the last case the
    // first backslash begins no escape and is kept, then \040 gives the space.
    const std::vector<Case> cases = {
        {"a\\040b", "a b"},         {"\\011\\012\\134", "\t\n\\"}, {"\\377", "\xff"},
        {"\\400", "\\400"},         {"\\08x", "\\08x"},            {"tail\\04", "tail\\04"},
        {"tail\\", "tail\\"},       {"\\x20", "\\x20"},            {"\\\\040", "\\ "},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeMountField(c.field), c.decoded) << c.field;
}

TEST(MountTableTest, KeepsAtMostTheEntryLimit) {
    std::string table;
    // The five lines over the limit are dropped; the others are still returned.
    for (std::size_t i = 0; i < kMaxMountEntries + 5; ++i) table += "1 1 8:1 / /mnt/x rw - ext4 /dev/sda1 rw\n";
    EXPECT_EQ(ParseMountInfo(table).size(), kMaxMountEntries);
}

TEST(MountTableTest, ReadsAFileAndThisProcessTable) {
    test::TempDir dir;
    const auto path = dir.path() / "mountinfo";
    const std::string text = "27 1 254:0 / / rw - ext4 /dev/vda1 rw\n";
    {
        FILE* out = std::fopen(path.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs(text.c_str(), out);
        std::fclose(out);
    }
    // The stream was closed first, so the buffered text is in the file by now.
    EXPECT_EQ(ReadMountInfo(path), text);
    // A missing file gives no value, which differs from an empty table.
    EXPECT_EQ(ReadMountInfo(dir.path() / "missing"), std::nullopt);

    const auto own = ReadMountInfo();
    ASSERT_TRUE(own.has_value());
    EXPECT_FALSE(ParseMountInfo(*own).empty());
}

}  // namespace
}  // namespace vorlyn::platform::files
