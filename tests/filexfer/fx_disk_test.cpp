/*
 * Runs the disk operations against real files in temporary folders and checks both the result and
 * the state left on disk. Paths go in as wide strings converted from UTF-8, and failures come back
 * as a numeric code plus a text naming the leaf of the path. The fixture gives each test its own
 * folder. A derived fixture adds a second folder on another file system, so that a move there has
 * to copy and then delete.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filexfer/fx_disk_entries.h"
#include "filexfer/fx_disk_failure.h"
#include "filexfer/fx_disk_ops.h"
#include "filexfer/fx_disk_volumes.h"
#include "filexfer/fx_wire_strings.h"
#include "tests/support/file_tree.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::fx::disk {
namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::wstring Wide(const fs::path& path) { return FromUtf8(std::string_view(path.string())); }

// Sorted, because a directory is read in no particular order and the expected lists must not
// depend on it.
std::vector<std::wstring> Names(const std::vector<FxEntry>& entries) {
    std::vector<std::wstring> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
}

class FxDiskTest : public ::testing::Test {
protected:
    fs::path At(const std::string& name) const { return dir_.path() / name; }
    std::wstring W(const std::string& name) const { return Wide(At(name)); }

    test::TempDir dir_;
};

TEST(FxDiskFailureTest, TextNamesTheLeafAndCodeFollowsTheErrno) {
    // The text joins the action, the last path component and the system's message for the errno;
    // the folders above the leaf are left out.
    const Failure denied = FromErrno(L"Cannot open", L"/srv/a/report.txt", EPERM);
    EXPECT_EQ(denied.code, 5u);
    EXPECT_EQ(denied.text, L"Cannot open report.txt: Operation not permitted");
    EXPECT_EQ(FromErrno(L"Cannot move", L"/x", ENOTEMPTY).code, 183u);
    EXPECT_EQ(FromErrno(L"Cannot move", L"/x", ENAMETOOLONG).code, 161u);
    EXPECT_EQ(FromErrno(L"Cannot move", L"/x", ELOOP).code, 1u);
}

TEST(FxDiskFailureTest, Utf8ValidityIsStrict) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The invalid cases are, in order: a sequence cut short, a wrong second byte, a lone
    // continuation byte, two overlong forms of a slash, a surrogate, a code point above U+10FFFF
    // and a byte that UTF-8 does not use.
    const Case cases[] = {
        {"plain", true},          {"caf\xC3\xA9", true},      {"\xF0\x9F\x98\x80", true},
        {"\xC3", false},          {"\xC3\x41", false},        {"\x80", false},
        {"\xC0\xAF", false},      {"\xE0\x80\xAF", false},    {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false}, {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST_F(FxDiskTest, ListingShowsFilesAndFoldersOnlyWithNamesAsStored) {
    WriteText(At("a.txt"), "12345");
    WriteText(At(".hidden"), "");
    // Both spellings must be missing from the listing, so the suffix is matched without regard to
    // case.
    WriteText(At("b.vorlyn-part"), "");
    WriteText(At("B.VORLYN-PART"), "");
    WriteText(At("e\xCC\x81"), "decomposed");  // e and a combining accent stay two characters
    WriteText(At("bad\xFFname"), "not UTF-8");
    fs::create_directory(At("sub"));
    // A link whose target does not exist has no file or folder behind it, so it is left out, as is
    // the FIFO below.
    fs::create_symlink("missing", At("broken"));
    ASSERT_EQ(::mkfifo(At("pipe").c_str(), 0600), 0);
    ::chmod(At("a.txt").c_str(), 0444);

    const auto listed = List(Wide(dir_.path()));
    ASSERT_TRUE(listed.has_value()) << ToUtf8(listed.error().text);
    // Four of the nine entries remain. The accent stays a separate character, so a name sent back
    // still finds its file.
    EXPECT_EQ(Names(*listed), (std::vector<std::wstring>{L".hidden", L"a.txt", L"e\u0301", L"sub"}));
    for (const FxEntry& entry : *listed) {
        EXPECT_NE(entry.name.find(L'\uFFFD'), 0u);
        if (entry.name == L"a.txt") {
            EXPECT_EQ(entry.kind, EntryKind::kFile);
            EXPECT_EQ(entry.size, 5u);
            // Flags are compared as a whole: a.txt must be read-only and nothing else.
            EXPECT_EQ(entry.flags, kEntryReadOnly);
            // The constant is the file time of 1 January 1970, as the SetMtime test shows, so a
            // file just written must lie above it.
            EXPECT_GT(entry.mtime, 116444736000000000u);
        } else if (entry.name == L".hidden") {
            EXPECT_EQ(entry.flags, kEntryHidden);
        } else if (entry.name == L"sub") {
            EXPECT_EQ(entry.kind, EntryKind::kFolder);
            EXPECT_EQ(entry.size, 0u);
        }
    }
}

TEST_F(FxDiskTest, ListingAMissingFolderOrAFileFails) {
    WriteText(At("file"), "");
    const auto missing = List(W("gone"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), (Failure{2, L"Cannot open gone: No such file or directory"}));
    // A path that exists but is not a folder gets code 3, distinct from the 2 for a missing one.
    EXPECT_EQ(List(W("file")).error().code, 3u);
}

TEST_F(FxDiskTest, StatFollowsLinksAndNamesTheLeaf) {
    fs::create_directory(At("folder"));
    fs::create_symlink("folder", At("link"));
    const auto folder = Stat(W("link"));
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->kind, EntryKind::kFolder);
    // The kind comes from the link's target, but the name stays the one that was asked for.
    EXPECT_EQ(folder->name, L"link");
    const auto missing = Stat(W("nothing"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, 2u);
    EXPECT_TRUE(missing.error().text.starts_with(L"Cannot read nothing: "));
}

TEST_F(FxDiskTest, MakeDirAcceptsAFolderButNotAFileOfThatName) {
    ASSERT_TRUE(MakeDir(W("new")).has_value());
    EXPECT_TRUE(fs::is_directory(At("new")));
    // Making a folder that already exists counts as success, so a caller may repeat the request.
    EXPECT_TRUE(MakeDir(W("new")).has_value());
    WriteText(At("taken"), "file");
    const auto taken = MakeDir(W("taken"));
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().code, 183u);
    EXPECT_TRUE(taken.error().text.starts_with(L"Cannot create folder taken: "));
    EXPECT_EQ(test::ReadFile(At("taken")), "file");
}

TEST_F(FxDiskTest, RenameKeepsAnExistingTargetUnlessToldToReplace) {
    WriteText(At("from"), "new");
    WriteText(At("to"), "old");
    // The refusal must come first: it proves that both files are intact before the same move is
    // repeated with replace set.
    const auto kept = Rename(W("from"), W("to"), false);
    ASSERT_FALSE(kept.has_value());
    EXPECT_EQ(kept.error().code, 183u);
    EXPECT_TRUE(kept.error().text.starts_with(L"Cannot move from: "));
    EXPECT_EQ(test::ReadFile(At("to")), "old");
    ASSERT_TRUE(Rename(W("from"), W("to"), true).has_value());
    EXPECT_EQ(test::ReadFile(At("to")), "new");
    EXPECT_FALSE(fs::exists(At("from")));
    EXPECT_EQ(Rename(L"/", W("root"), false).error().code, 5u);
}

TEST_F(FxDiskTest, TrashRefusesDriveRootsAndMovesItems) {
    test::ScopedHome home;
    EXPECT_EQ(Trash(L"/").error(), (Failure{5, L"A drive cannot be deleted."}));
    EXPECT_EQ(Trash(L"").error(), (Failure{5, L"A drive cannot be deleted."}));
    WriteText(home.path() / "doomed", "bye");
    ASSERT_TRUE(Trash(Wide(home.path() / "doomed")).has_value());
    EXPECT_FALSE(fs::exists(home.path() / "doomed"));
    // The item is already gone, and Trash reports 5 here, where Stat and List give 2 for a missing
    // path.
    const auto missing = Trash(Wide(home.path() / "doomed"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, 5u);
    EXPECT_TRUE(missing.error().text.starts_with(L"Cannot delete doomed: "));
}

TEST_F(FxDiskTest, SetMtimeSetsTheTimeAndZeroLeavesItAlone) {
    WriteText(At("file"), "");
    // File times count units of 100 ns, and the first constant is second 0 of Unix time. The extra
    // 5000 units are 500000 ns, which shows that fractions of a second survive.
    const std::uint64_t fileTime = 116444736000000000ull + 1234567890ull * 10000000ull + 5000;
    SetMtime(W("file"), fileTime);
    struct stat info{};
    ASSERT_EQ(::stat(At("file").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(info.st_mtim.tv_nsec, 500000);
    // Zero means no time is known. Converted like other values, it would give second -11644473600,
    // and the check below would fail.
    SetMtime(W("file"), 0);
    ASSERT_EQ(::stat(At("file").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1234567890);
}

TEST_F(FxDiskTest, OpensRefuseLinksAndFifos) {
    WriteText(At("real"), "data");
    fs::create_symlink("real", At("link"));
    ASSERT_EQ(::mkfifo(At("pipe").c_str(), 0600), 0);
    // Success is a descriptor of 0 or more, which the caller has to close; a negative value means
    // refusal.
    const int fd = OpenRead(W("real"));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FileSize(fd), 4u);
    ::close(fd);
    EXPECT_LT(OpenRead(W("link")), 0);
    // A blocking open of a FIFO for reading waits for a writer, and none exists here, so the
    // refusal must also come without waiting.
    EXPECT_LT(OpenRead(W("pipe")), 0);
    EXPECT_LT(OpenReadWrite(W("link")), 0);
    // Nothing exists at this path, so the call creates an empty file.
    const int made = OpenReadWrite(W("part"));
    ASSERT_GE(made, 0);
    EXPECT_EQ(FileSize(made), 0u);
    ::close(made);
}

TEST(FxDiskVolumesTest, RootComesFirstAndLabelsComeFromThePlatform) {
    test::TempDir dir;
    WriteText(dir.path() / "mountinfo", "27 1 254:1 / / rw - ext4 /dev/vda1 rw\n");
    // The test writes no labels or block folder, so the label falls back to the mount path. The
    // mount line holds no sizes, so the total must come from the real root file system.
    const platform::files::VolumeSources sources{dir.path() / "mountinfo", dir.path() / "labels", dir.path() / "block"};
    const auto volumes = disk::Volumes(sources);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].path, L"/");
    EXPECT_EQ(volumes[0].label, L"/");
    EXPECT_GT(volumes[0].totalBytes, 0u);
}

// Moves between file systems: a temporary copy beside the target, then the rename, then the source goes.
class FxDiskAcrossVolumesTest : public FxDiskTest {
protected:
    // Differing st_dev values prove that a plain rename between the folders is impossible; without
    // that, the copying path would go untested. The process id keeps parallel runs apart.
    void SetUp() override {
        struct stat here{}, there{};
        if (::stat(dir_.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev ||
            ::access("/dev/shm", W_OK) != 0) {
            GTEST_SKIP() << "needs a writable /dev/shm on another file system than the temporary folder";
        }
        other_ = fs::path("/dev/shm") / ("vorlyn-fx-disk-" + std::to_string(::getpid()));
        fs::create_directory(other_);
    }
    void TearDown() override {
        std::error_code ignored;
        // TearDown also runs after a skip, when other_ is still empty. The error code overload
        // keeps a failed cleanup from throwing.
        if (!other_.empty()) fs::remove_all(other_, ignored);
    }

    fs::path other_;
};

TEST_F(FxDiskAcrossVolumesTest, AFolderTreeMovesWithLinksAndTimes) {
    fs::create_directories(At("tree/deep"));
    WriteText(At("tree/deep/file"), "content");
    fs::create_symlink("deep/file", At("tree/link"));
    // Set after the text is written, since writing would change the time again.
    SetMtime(W("tree/deep/file"), 116444736000000000ull + 1000000000ull * 10000000ull);
    // Taken before the move, because the source is gone afterwards. The listing holds names,
    // contents and link targets but no times, so the time is checked separately below.
    const auto before = test::FileTree(At("tree"));

    ASSERT_TRUE(Rename(W("tree"), Wide(other_ / "moved"), false).has_value());
    EXPECT_FALSE(fs::exists(At("tree")));
    EXPECT_EQ(test::FileTree(other_ / "moved"), before);
    struct stat info{};
    ASSERT_EQ(::stat((other_ / "moved/deep/file").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(test::FileTree(other_), (std::vector<std::string>{"moved/", "moved/deep/", "moved/deep/file = content",
                                                      "moved/link -> deep/file"}));
}

TEST_F(FxDiskAcrossVolumesTest, ReplaceOverwritesOnlyWhenAskedAndFailuresLeaveBothOriginals) {
    WriteText(At("source"), "new");
    WriteText(other_ / "target", "old");
    const auto refused = Rename(W("source"), Wide(other_ / "target"), false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, 183u);
    EXPECT_EQ(test::FileTree(other_), std::vector<std::string>{"target = old"});

    // A folder holding a FIFO cannot be copied: nothing is left behind and both sides stay.
    fs::create_directory(At("odd"));
    WriteText(At("odd/file"), "kept");
    ASSERT_EQ(::mkfifo(At("odd/pipe").c_str(), 0600), 0);
    fs::create_directory(other_ / "odd");
    const auto failed = Rename(W("odd"), Wide(other_ / "odd"), true);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, 5u);
    EXPECT_TRUE(failed.error().text.starts_with(L"Cannot move odd: "));
    // The listing covers the whole folder, so a leftover temporary copy would show up here.
    EXPECT_EQ(test::FileTree(other_), (std::vector<std::string>{"odd/", "target = old"}));
    EXPECT_TRUE(fs::exists(At("odd/file")));

    ASSERT_TRUE(Rename(W("source"), Wide(other_ / "target"), true).has_value());
    EXPECT_EQ(test::FileTree(other_), (std::vector<std::string>{"odd/", "target = new"}));
    EXPECT_FALSE(fs::exists(At("source")));
}

}  // namespace
}  // namespace vorlyn::fx::disk
