/*
 * Moves items to the trash and inspects the result on disk: the item under files, and a matching
 * .trashinfo under info that records where it came from and when. ScopedHome provides a temporary
 * home, so the home trash lies inside it; the last test uses /dev/shm and removes there what it
 * trashed. Refused paths must leave the item in place and no info behind.
 */
#include "platform/files/trash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vorlyn::platform::files {
namespace {

namespace fs = std::filesystem;

void MakeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Files to trash live in the temporary home itself, so the home trash is on their file system.
class TrashTest : public ::testing::Test {
protected:
    fs::path Trash() const { return home_.path() / ".local/share/Trash"; }
    fs::path Item(const std::string& name) const { return home_.path() / name; }
    std::string Info(const std::string& name) const {
        return test::ReadFile(Trash() / "info" / (name + ".trashinfo"));
    }

    test::ScopedHome home_;
};

TEST_F(TrashTest, MovesIntoTheHomeTrashWithItsInfo) {
    MakeFile(Item("a b%.txt"), "data");
    const auto name = MoveToTrash(Item("a b%.txt").string());
    ASSERT_TRUE(name.has_value()) << name.error();
    EXPECT_EQ(*name, "a b%.txt");
    EXPECT_FALSE(fs::exists(Item("a b%.txt")));
    EXPECT_EQ(test::ReadFile(Trash() / "files/a b%.txt"), "data");

    const std::string info = Info("a b%.txt");
    // A space is written as %20 and a percent sign as %25, while slashes stay. The home path is
    // compared as it is, so it must hold no characters that need escaping.
    const std::string head = "[Trash Info]\nPath=" + (home_.path() / "a%20b%25.txt").string() + "\nDeletionDate=";
    ASSERT_TRUE(info.starts_with(head)) << info;
    const std::string date = info.substr(head.size());  // local time, e.g. 2026-12-15T09:30:00
    // 19 characters of date and time plus the newline.
    ASSERT_EQ(date.size(), 20u) << info;
    for (std::size_t i = 0; i < 19; ++i) {
        // The shape is checked by position: dashes at 4 and 7, T at 10, colons at 13 and 16,
        // digits elsewhere.
        const char want = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '#';
        if (want == '#') EXPECT_TRUE(date[i] >= '0' && date[i] <= '9') << info;
        else EXPECT_EQ(date[i], want) << info;
    }
    EXPECT_EQ(date.back(), '\n');
    // The empty name stands for the trash folder itself; all three must be closed to other users.
    for (const char* folder : {"", "files", "info"}) {
        struct stat mode{};
        ASSERT_EQ(::stat((Trash() / folder).c_str(), &mode), 0);
        EXPECT_EQ(mode.st_mode & 0777, 0700u) << folder;
    }
}

TEST_F(TrashTest, SameNamesGetNumberedAndAnOrphanKeepsItsName) {
    fs::create_directories(Trash() / "files");
    MakeFile(Trash() / "files/report", "orphan without info");
    // files/report is taken although it has no info, so the first round is given report.2 and the
    // second, with the item made anew, report.3.
    for (const char* content : {"first", "second"}) {
        fs::create_directory(Item("report"));
        MakeFile(Item("report/page"), content);
        ASSERT_TRUE(MoveToTrash(Item("report").string()).has_value());
    }
    EXPECT_EQ(test::ReadFile(Trash() / "files/report"), "orphan without info");
    EXPECT_FALSE(fs::exists(Trash() / "info/report.trashinfo"));
    EXPECT_EQ(test::ReadFile(Trash() / "files/report.2/page"), "first");
    EXPECT_EQ(test::ReadFile(Trash() / "files/report.3/page"), "second");
    EXPECT_TRUE(fs::exists(Trash() / "info/report.2.trashinfo"));
    EXPECT_TRUE(fs::exists(Trash() / "info/report.3.trashinfo"));
}

TEST_F(TrashTest, ALinkIsTrashedNotWhatItPointsTo) {
    MakeFile(Item("target"), "stays");
    fs::create_directory(Item("folder"));
    MakeFile(Item("folder/inside"), "stays too");
    fs::create_symlink("target", Item("link"));
    fs::create_symlink("folder", Item("folder-link"));
    fs::create_symlink("nowhere", Item("dangling"));
    ASSERT_TRUE(MoveToTrash(Item("link").string()).has_value());
    // With a trailing slash the system would resolve the link to its folder, so the slash must not
    // reach the move.
    ASSERT_TRUE(MoveToTrash(Item("folder-link").string() + "/").has_value());  // still the link
    ASSERT_TRUE(MoveToTrash(Item("dangling").string()).has_value());
    EXPECT_EQ(test::ReadFile(Item("target")), "stays");
    EXPECT_EQ(test::ReadFile(Item("folder/inside")), "stays too");
    for (const char* name : {"link", "folder-link", "dangling"}) {
        EXPECT_TRUE(fs::is_symlink(Trash() / "files" / name)) << name;
    }
}

TEST_F(TrashTest, RefusesDriveRootsAndUnusablePaths) {
    MakeFile(Item("file"), "x");
    struct Case {
        std::string path;
        int error;
    };
    // Relative paths and those with . or .. parts are turned down with EINVAL, even ./file, which
    // would lead to an existing file.
    const std::vector<Case> cases = {
        {"/", EACCES},
        {"file", EINVAL},
        {"", EINVAL},
        {(home_.path() / "sub/../file").string(), EINVAL},
        {(home_.path() / "./file").string(), EINVAL},
        {Item("missing").string(), ENOENT},
    };
    for (const auto& c : cases) EXPECT_EQ(MoveToTrash(c.path).error(), c.error) << c.path;
    EXPECT_TRUE(fs::exists(Item("file")));
    // An info folder may exist, but a failed move must leave no .trashinfo in it.
    EXPECT_FALSE(fs::exists(Trash() / "info") && !fs::is_empty(Trash() / "info"));
}

// A file on another file system than the home goes to that file system's own trash at its top.
TEST_F(TrashTest, OtherFileSystemsUseATrashAtTheirTop) {
    const fs::path shared = "/dev/shm";
    struct stat home_info{}, shared_info{};
    if (::stat(home_.path().c_str(), &home_info) != 0 || ::stat(shared.c_str(), &shared_info) != 0 ||
        home_info.st_dev == shared_info.st_dev || ::access(shared.c_str(), W_OK) != 0) {
        GTEST_SKIP() << "needs a writable /dev/shm on another file system than the temporary folder";
    }
    const fs::path trash = shared / (".Trash-" + std::to_string(::getuid()));
    // Remembered so that a trash which existed before the test is not removed at the end.
    const bool trash_was_there = fs::exists(trash);
    const std::string name = "vorlyn-trash-test-" + std::to_string(::getpid());
    MakeFile(shared / name, "elsewhere");

    const auto trashed = MoveToTrash((shared / name).string());
    ASSERT_TRUE(trashed.has_value()) << trashed.error();
    // The returned name is used, since the trash may already hold this one and number the new
    // item.
    const std::string info = test::ReadFile(trash / "info" / (*trashed + ".trashinfo"));
    const std::string content = test::ReadFile(trash / "files" / *trashed);
    std::error_code ignored;
    // Both texts were read into strings above, so the clean-up can run before the checks, which
    // then leave nothing behind if they fail.
    fs::remove(trash / "files" / *trashed, ignored);
    fs::remove(trash / "info" / (*trashed + ".trashinfo"), ignored);
    if (!trash_was_there) fs::remove_all(trash, ignored);

    EXPECT_EQ(content, "elsewhere");
    EXPECT_NE(info.find("\nPath=" + name + "\n"), std::string::npos) << info;  // relative to the top
    EXPECT_FALSE(fs::exists(Trash() / "files" / name));
}

}  // namespace
}  // namespace vorlyn::platform::files
