/*
 * Tries the file operations on real files in a temporary folder and checks both the returned errno
 * and what is left on disk. Rename is tested with and without replacing, against mount points, and
 * through RenameWithoutFlag, which has to refuse an existing target by other means. After a
 * refusal the source and target must be as they were, and several tests go on using them.
 */
#include "platform/files/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/mount_table.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::platform::files {
namespace {

namespace fs = std::filesystem;

void PutFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadText(const fs::path& path) { return test::ReadFile(path); }

class FileOpsTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

    test::TempDir dir_;
};

TEST_F(FileOpsTest, MakeFolderCreates0755AndAcceptsAnExistingFolderOnly) {
    // The process mask is pinned because it takes bits off the mode of a new folder: 0777 under
    // 022 gives 0755, under 077 it would give 0700.
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(MakeFolder(Path("new")).has_value());
    ::umask(old_mask);
    struct stat info{};
    ASSERT_EQ(::stat(Path("new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);

    PutFile(Path("file"), "x");
    // A relative link target is resolved from the folder holding the link, so this points at the
    // new folder whatever the working directory.
    fs::create_symlink("new", Path("link-to-folder"));
    EXPECT_TRUE(MakeFolder(Path("new")).has_value());
    EXPECT_TRUE(MakeFolder(Path("link-to-folder")).has_value());
    EXPECT_EQ(MakeFolder(Path("file")).error(), EEXIST);
    // Parents are not created on the way: the missing one is reported.
    EXPECT_EQ(MakeFolder(Path("missing/child")).error(), ENOENT);
}

// Each case moves "from" onto "to" in a fresh folder.
struct RenameCase {
    const char* what;
    bool replace;
    bool target_exists;  // as a file holding "old"
    bool source_is_folder;
    // Unset when the move must succeed; otherwise the errno expected.
    std::optional<int> error;
};

TEST_F(FileOpsTest, RenameReplacesOnlyWhenAsked) {
    const std::vector<RenameCase> cases = {
        {"onto nothing", false, false, false, std::nullopt},
        {"onto a file, keeping it", false, true, false, EEXIST},
        {"onto a file, replacing it", true, true, false, std::nullopt},
        {"folder onto nothing", false, false, true, std::nullopt},
        {"folder onto a file", false, true, true, EEXIST},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const fs::path from = dir.path() / "from";
        const fs::path to = dir.path() / "to";
        if (c.source_is_folder) {
            fs::create_directory(from);
            // The inner file shows after the move that the folder arrived with its contents.
            PutFile(from / "inside", "new");
        } else {
            PutFile(from, "new");
        }
        if (c.target_exists) PutFile(to, "old");

        const auto moved = Rename(from.string(), to.string(), c.replace);
        if (c.error) {
            ASSERT_FALSE(moved.has_value()) << c.what;
            EXPECT_EQ(moved.error(), *c.error) << c.what;
            EXPECT_TRUE(fs::exists(from)) << c.what;
            EXPECT_EQ(ReadText(to), "old") << c.what;
        } else {
            EXPECT_TRUE(moved.has_value()) << c.what;
            EXPECT_FALSE(fs::exists(from)) << c.what;
            EXPECT_EQ(ReadText(c.source_is_folder ? to / "inside" : to), "new") << c.what;
        }
    }
}

TEST_F(FileOpsTest, RenameWithReplaceTakesOnlyAnEmptyFolder) {
    fs::create_directory(Path("from"));
    fs::create_directory(Path("empty"));
    fs::create_directory(Path("full"));
    PutFile(Path("full/keep"), "x");
    // The refused move must leave "from" in place, as the next line moves it onto the empty
    // folder.
    EXPECT_EQ(Rename(Path("from"), Path("full"), true).error(), ENOTEMPTY);
    EXPECT_TRUE(Rename(Path("from"), Path("empty"), true).has_value());
}

TEST_F(FileOpsTest, RenameNeverMovesOrReplacesADriveRoot) {
    fs::create_directory(Path("folder"));
    EXPECT_EQ(Rename("/", Path("root-moved"), false).error(), EACCES);
    // Asking for replacement does not lift the refusal.
    EXPECT_EQ(Rename(Path("folder"), "/", true).error(), EACCES);
    EXPECT_TRUE(fs::exists(Path("folder")));

    // An unreadable mount table becomes an empty one, which ends in the skip below.
    const auto mounts = ParseMountInfo(ReadMountInfo().value_or(""));
    const auto other = std::find_if(mounts.begin(), mounts.end(), [](const MountEntry& mount) {
        // Mount points can be single files too, so a folder is picked to pair with the folder
        // moved onto it.
        return mount.mount_point != "/" && fs::is_directory(mount.mount_point);
    });
    if (other == mounts.end()) GTEST_SKIP() << "no mount point besides / in this process";
    EXPECT_EQ(Rename(other->mount_point, Path("moved"), false).error(), EACCES);
    EXPECT_EQ(Rename(Path("folder"), other->mount_point, true).error(), EACCES);
}

// The path taken where the file system refuses RENAME_NOREPLACE.
TEST_F(FileOpsTest, MoveWithoutTheFlagNeverReplaces) {
    PutFile(Path("file"), "data");
    fs::create_directory(Path("folder"));
    PutFile(Path("folder/inside"), "in");
    PutFile(Path("taken"), "old");
    fs::create_directory(Path("taken-folder"));

    EXPECT_EQ(RenameWithoutFlag(AT_FDCWD, Path("file"), AT_FDCWD, Path("taken")).error(), EEXIST);
    // A plain rename would put a folder in place of an empty one, so this case shows the target is
    // checked even then.
    EXPECT_EQ(RenameWithoutFlag(AT_FDCWD, Path("folder"), AT_FDCWD, Path("taken-folder")).error(), EEXIST);
    EXPECT_EQ(RenameWithoutFlag(AT_FDCWD, Path("folder"), AT_FDCWD, Path("taken")).error(), EEXIST);
    EXPECT_EQ(ReadText(Path("taken")), "old");
    EXPECT_TRUE(fs::is_empty(Path("taken-folder")));

    ASSERT_TRUE(RenameWithoutFlag(AT_FDCWD, Path("file"), AT_FDCWD, Path("moved")).has_value());
    ASSERT_TRUE(RenameWithoutFlag(AT_FDCWD, Path("folder"), AT_FDCWD, Path("moved-folder")).has_value());
    EXPECT_FALSE(fs::exists(Path("file")));
    EXPECT_FALSE(fs::exists(Path("folder")));
    EXPECT_EQ(ReadText(Path("moved")), "data");
    // A link count of 1 means no second name of the file was left behind by the move.
    EXPECT_EQ(fs::hard_link_count(Path("moved")), 1u);
    EXPECT_EQ(ReadText(Path("moved-folder/inside")), "in");

    // A folder cannot go inside itself; the placeholder made for it is gone again.
    fs::create_directory(Path("parent"));
    EXPECT_EQ(RenameWithoutFlag(AT_FDCWD, Path("parent"), AT_FDCWD, Path("parent/child")).error(), EINVAL);
    EXPECT_TRUE(fs::is_empty(Path("parent")));
}

TEST_F(FileOpsTest, SetModificationTimeFollowsLinksAndLeavesTheAccessTime) {
    PutFile(Path("file"), "x");
    fs::create_symlink("file", Path("link"));
    // utimensat takes the access time first, then the modification time; both start at a known old
    // value.
    const timespec old_times[2] = {{1000000000, 5}, {1000000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path("file").c_str(), old_times, 0), 0);

    const timespec mtime{1600000000, 987654321};
    ASSERT_TRUE(SetModificationTime(Path("link"), mtime).has_value());
    struct stat info{};
    ASSERT_EQ(::stat(Path("file").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, mtime.tv_sec);
    EXPECT_EQ(info.st_mtim.tv_nsec, mtime.tv_nsec);
    EXPECT_EQ(info.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(info.st_atim.tv_nsec, 5);
    // lstat reads the link itself, whose time is that of its creation just now and must not have
    // been set.
    ASSERT_EQ(::lstat(Path("link").c_str(), &info), 0);
    EXPECT_NE(info.st_mtim.tv_sec, mtime.tv_sec);

    EXPECT_EQ(SetModificationTime(Path("missing"), mtime).error(), ENOENT);
}

}  // namespace
}  // namespace vorlyn::platform::files
