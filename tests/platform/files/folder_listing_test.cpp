/*
 * Checks folder listings against files made for the purpose in a temporary folder. ListFolder is
 * compared entry by entry through ByName, since the order of a listing is not relied on; Examine
 * is asked about single paths, and IsPartFileName about bare names. KnownFolders runs in a
 * temporary home instead. Links are followed for kind, size and identity, while name and hidden
 * flag come from the link.
 */
#include "platform/files/folder_listing.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/file_ops.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::platform::files {
namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::map<std::string, EntryInfo> ByName(const std::vector<EntryInfo>& entries) {
    std::map<std::string, EntryInfo> named;
    // emplace refuses a name already present, so a duplicate fails the test here instead of
    // vanishing in the map.
    for (const auto& entry : entries) EXPECT_TRUE(named.emplace(entry.name, entry).second) << entry.name;
    return named;
}

class FolderListingTest : public ::testing::Test {
protected:
    fs::path Path(const std::string& name) const { return dir_.path() / name; }

    test::TempDir dir_;
};

TEST_F(FolderListingTest, ListsFilesAndFoldersWithTheirAttributes) {
    WriteText(Path("a.txt"), "hello");
    WriteText(Path(".hidden"), "");
    WriteText(Path("locked"), "xyz");
    // With no write bit left the file must be reported read-only; root is not excepted, though it
    // could still write.
    fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::group_read);
    WriteText(Path(".vorlyn-part"), "12");        // only the suffix: an ordinary hidden file
    WriteText(Path("\xff\xfe.bin"), "1234");       // not UTF-8: listed as the bytes it is
    WriteText(Path("e\xcc\x81.txt"), "1");         // decomposed: never normalised
    fs::create_directory(Path("sub"));
    fs::create_symlink("a.txt", Path("link-to-file"));
    fs::create_symlink("sub", Path("link-to-folder"));
    // Resolved from the folder holding the link, so loop leads back to the listed folder itself.
    fs::create_symlink(".", Path("loop"));
    fs::create_symlink("nowhere", Path("dangling"));
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    for (const char* part : {"b.vorlyn-part", "B.VORLYN-PART", "x.Vorlyn-Part"}) WriteText(Path(part), "part");
    const timespec mtime{1700000000, 123456789};
    // Set after the text is written, because writing moves the modification time to now.
    ASSERT_TRUE(SetModificationTime(Path("a.txt").string(), mtime).has_value());

    const auto listed = ListFolder(dir_.path().string());
    ASSERT_TRUE(listed.has_value());
    const auto named = ByName(*listed);

    struct Expected {
        EntryKind kind;
        std::uint64_t size;
        bool hidden;
        bool read_only;
    };
    const std::map<std::string, Expected> expected = {
        {"a.txt", {EntryKind::File, 5, false, false}},
        {".hidden", {EntryKind::File, 0, true, false}},
        {"locked", {EntryKind::File, 3, false, true}},
        {".vorlyn-part", {EntryKind::File, 2, true, false}},
        {"\xff\xfe.bin", {EntryKind::File, 4, false, false}},
        {"e\xcc\x81.txt", {EntryKind::File, 1, false, false}},
        {"sub", {EntryKind::Folder, 0, false, false}},
        {"link-to-file", {EntryKind::File, 5, false, false}},
        {"link-to-folder", {EntryKind::Folder, 0, false, false}},
        {"loop", {EntryKind::Folder, 0, false, false}},
    };
    // Fifteen entries were made and ten are expected: the dangling link, the fifo and the three
    // part files are left out.
    ASSERT_EQ(named.size(), expected.size());
    for (const auto& [name, want] : expected) {
        const auto found = named.find(name);
        ASSERT_NE(found, named.end()) << name;
        EXPECT_EQ(found->second.kind, want.kind) << name;
        EXPECT_EQ(found->second.size, want.size) << name;
        EXPECT_EQ(found->second.hidden, want.hidden) << name;
        EXPECT_EQ(found->second.read_only, want.read_only) << name;
    }

    const EntryInfo& file = named.at("a.txt");
    EXPECT_EQ(file.mtime.tv_sec, mtime.tv_sec);
    EXPECT_EQ(file.mtime.tv_nsec, mtime.tv_nsec);
    // A link shares its target's identity; a link back to the folder shows the folder's own.
    struct stat self{};
    ASSERT_EQ(::stat(dir_.path().c_str(), &self), 0);
    EXPECT_EQ(named.at("link-to-file").inode, file.inode);
    EXPECT_EQ(named.at("link-to-file").device, file.device);
    EXPECT_EQ(named.at("loop").inode, self.st_ino);
    EXPECT_EQ(named.at("loop").device, self.st_dev);
    EXPECT_NE(named.at("sub").inode, self.st_ino);
}

// Sets or clears the immutable attribute; false where this user or file system cannot.
bool SetImmutable(const fs::path& path, bool on) {
    // Read access is enough for the attribute calls and needed here: an immutable file cannot be
    // opened for writing, so the flag could not be cleared again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // Only the one bit changes, so the file keeps its other attributes; if reading them failed,
    // done is false and nothing is written back.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

TEST_F(FolderListingTest, AnImmutableFileIsReadOnlyWhateverItsMode) {
    WriteText(Path("frozen"), "x");
    // The mode lets the owner write, so read_only can come from the attribute alone.
    fs::permissions(Path("frozen"), fs::perms::owner_read | fs::perms::owner_write);
    if (!SetImmutable(Path("frozen"), true)) GTEST_SKIP() << "cannot set the immutable attribute here";
    const auto listed = ListFolder(dir_.path().string());
    // An immutable file cannot be unlinked, so a return before this would leave the folder
    // undeletable.
    const bool cleared = SetImmutable(Path("frozen"), false);  // before any assertion: the folder must go
    ASSERT_TRUE(cleared);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_TRUE(listed->front().read_only);
}

TEST_F(FolderListingTest, FailsWithTheErrnoOfOpeningTheFolder) {
    WriteText(Path("file"), "x");
    EXPECT_EQ(ListFolder(Path("missing").string()).error(), ENOENT);
    EXPECT_EQ(ListFolder(Path("file").string()).error(), ENOTDIR);
    // One entry, so . and .. are not listed.
    EXPECT_TRUE(ListFolder(dir_.path().string())->size() == 1);
}

TEST_F(FolderListingTest, UnreadableFolderFailsWithAccessDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: permission bits do not stop root";
    fs::create_directory(Path("closed"));
    fs::permissions(Path("closed"), fs::perms::none);
    EXPECT_EQ(ListFolder(Path("closed").string()).error(), EACCES);
    // Access is given back so that a recursive removal can enter the folder.
    fs::permissions(Path("closed"), fs::perms::owner_all);
}

// The suffix is 12 bytes, so a part name has at least 13: a.vorlyn-part qualifies, .vorlyn-part
// alone does not.
TEST(PartFileNameTest, SuffixInAnyCaseAfterAtLeastOneByte) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.vorlyn-part", true},       {"A.VORLYN-PART", true},   {"movie.mp4.0A1B2C3D.vorlyn-part", true},
        {".vorlyn-part", false},       {"vorlyn-part", false},    {"a.vorlyn-part.txt", false},
        {"a.vorlyn-par", false},       {"a_vorlyn-part", false},  {"", false},
    };
    for (const auto& [name, part] : cases) EXPECT_EQ(IsPartFileName(name), part) << name;
}

TEST_F(FolderListingTest, ExamineFollowsLinksAndNamesTheLeaf) {
    WriteText(Path("data.bin"), "123456");
    fs::create_symlink("data.bin", Path(".shortcut"));
    fs::create_symlink("nowhere", Path("dangling"));

    const auto linked = Examine(Path(".shortcut").string());
    ASSERT_TRUE(linked.has_value());
    EXPECT_EQ(linked->name, ".shortcut");
    EXPECT_EQ(linked->kind, EntryKind::File);
    EXPECT_EQ(linked->size, 6u);
    // Follows the link's leading dot, though its target data.bin has none.
    EXPECT_TRUE(linked->hidden);

    const auto folder = Examine(dir_.path().string() + "/");
    ASSERT_TRUE(folder.has_value());
    // The trailing slash does not make the leaf empty.
    EXPECT_EQ(folder->name, dir_.path().filename().string());
    EXPECT_EQ(folder->kind, EntryKind::Folder);

    const auto root = Examine("/");
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->name, "/");
    // Examine reports what is neither file nor folder as Other, where ListFolder left the fifo
    // out.
    EXPECT_EQ(Examine("/dev/null")->kind, EntryKind::Other);
    // The link exists, but following it finds no target.
    EXPECT_EQ(Examine(Path("dangling").string()).error(), ENOENT);
}

TEST(KnownFoldersTest, DesktopDocumentsDownloadsInOrderWhenTheyExist) {
    test::ScopedHome home;
    fs::create_directories(home.path() / ".config");
    // Downloads is not named here, so it falls back to the folder of that name in the home.
    WriteText(home.path() / ".config/user-dirs.dirs",
              "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    // Configured folders that do not exist yet are left out.
    EXPECT_TRUE(KnownFolders().empty());

    fs::create_directory(home.path() / "Downloads");
    fs::create_directory(home.path() / "Bureau");
    // Documents is configured as Docs, which is a regular file, so it is dropped and Downloads
    // moves up to index 1.
    WriteText(home.path() / "Docs", "a file, not a folder");
    const auto folders = KnownFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].label, "Desktop");
    EXPECT_EQ(folders[0].path, (home.path() / "Bureau").string());
    EXPECT_EQ(folders[1].label, "Downloads");
    EXPECT_EQ(folders[1].path, (home.path() / "Downloads").string());
}

}  // namespace
}  // namespace vorlyn::platform::files
