/*
 * Tests writing a file whole or not at all, and reading one back up to a size limit. The writes go
 * through a temporary that is moved to its final name, so most checks look at two things: what
 * stands at the target, and that the folder holds nothing else. Variants that work on open folder
 * descriptors, with or without a separate staging folder, must keep the same rules. The reads are
 * table-driven and tell an oversized, missing or refused file apart by status.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vorlyn::platform {
namespace {

namespace fs = std::filesystem;

// Names that begin with a dot are listed too, so a leftover temporary shows up. Sorting is needed
// because directory iteration has no defined order.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Looks at the name itself without following a link, and keeps the special bits as well as the
// permissions.
mode_t ModeOf(const fs::path& path) {
    struct stat info{};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The temporary stream is closed at the end of the statement, so the text is written when this
// returns.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class AtomicFileTest : public ::testing::Test {
protected:
    test::TempDir dir_;
    fs::path target_ = dir_.path() / "state.dat";
};

TEST_F(AtomicFileTest, WritesExactlyTheModeAndLeavesNoTemporary) {
    // A strict umask must not change the mode the caller asked for.
    const mode_t old_umask = ::umask(077);
    // Each pass replaces the file from the pass before. Under umask 077 a file created with 0644
    // would end up as 0600, so that pass shows that the mode is set apart from creation.
    for (const mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0400}}) {
        ASSERT_TRUE(WriteFileAtomically(target_, std::string_view("payload"), mode)) << std::oct << mode;
        EXPECT_EQ(ModeOf(target_), mode);
        EXPECT_EQ(test::ReadFile(target_), "payload");
        EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"state.dat"});
    }
    ::umask(old_umask);
}

TEST_F(AtomicFileTest, ReplacesContentWhole) {
    // Much longer than the new content, so an overwrite in place would leave a visible tail.
    WriteText(target_, std::string(5000, 'o'));
    // The zero bytes would cut the content short if it were handled as a C string, and 255 catches
    // a bad sign conversion.
    const std::vector<std::uint8_t> bytes = {0, 1, 2, 0, 255};
    ASSERT_TRUE(WriteFileAtomically(target_, bytes, 0600));
    const std::string content = test::ReadFile(target_);
    EXPECT_EQ(std::vector<std::uint8_t>(content.begin(), content.end()), bytes);

    // Empty content must give an empty file and not remove the target.
    ASSERT_TRUE(WriteFileAtomically(target_, std::string_view(), 0600));
    EXPECT_EQ(fs::file_size(target_), 0u);
}

// Moving a file onto a link replaces the link and leaves the file it points to alone.
TEST_F(AtomicFileTest, ReplacesASymlinkAtTheTargetInsteadOfWritingThroughIt) {
    const fs::path victim = dir_.path() / "victim";
    WriteText(victim, "untouched");
    fs::create_symlink(victim, target_);

    ASSERT_TRUE(WriteFileAtomically(target_, std::string_view("new"), 0600));
    EXPECT_EQ(test::ReadFile(victim), "untouched");
    EXPECT_FALSE(fs::is_symlink(target_));
    EXPECT_EQ(test::ReadFile(target_), "new");
}

TEST_F(AtomicFileTest, NeverFollowsWhatStandsAtTheTemporaryName) {
    const fs::path victim = dir_.path() / "victim";
    WriteText(victim, "untouched");
    // The name can be worked out beforehand, which lets the test put a link exactly where the
    // writer will create its temporary.
    const fs::path temp = dir_.path() / TemporaryNameFor("state.dat");
    fs::create_symlink(victim, temp);

    ASSERT_TRUE(WriteFileAtomically(target_, std::string_view("new"), 0600));
    EXPECT_EQ(test::ReadFile(victim), "untouched");
    EXPECT_EQ(test::ReadFile(target_), "new");
    // symlink_status doesn't follow links, so a link left at this name would still count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

TEST_F(AtomicFileTest, TemporaryNameStaysAValidFileNameForLongTargets) {
    // 255 bytes is the usual limit for one file name on Linux. Anything added to such a name would
    // exceed it, so the temporary's name has to shorten the target's.
    const std::string long_name(255, 'n');
    EXPECT_LE(TemporaryNameFor(long_name).size(), 255u);
    // A real write shows that the file system accepts the shortened name and that the target keeps
    // its full one.
    ASSERT_TRUE(WriteFileAtomically(dir_.path() / long_name, std::string_view("x"), 0600));
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{long_name});
}

TEST_F(AtomicFileTest, TheWriterOfATemporaryIsReadBackFromItsName) {
    // Dots inside the target's name and a shortened name must not hide the process ID.
    for (const std::string& name : {std::string("device.key"), std::string("a.b.c"), std::string(255, 'n')}) {
        EXPECT_EQ(TemporaryWriterOf(TemporaryNameFor(name)), ::getpid()) << name;
    }
    // Each of these lacks something: a leading dot, a target name, one of the two numbers or the
    // final .tmp. A sign or a process ID of 0 isn't accepted either.
    for (const char* other : {"device.key", ".device.key.tmp", ".device.key.12.tmp", ".12.34.tmp", ".a.12.x.tmp",
                              ".a.x.12.tmp", ".a.12.34.tmp.old", ".a.+12.34.tmp", ".a.0.34.tmp"}) {
        EXPECT_EQ(TemporaryWriterOf(other), std::nullopt) << other;
    }
}

TEST_F(AtomicFileTest, AStagedWriteLeavesNothingInTheStagingFolder) {
    // Lies inside the target's folder and so on the same file system, which a rename requires.
    const fs::path staging = dir_.path() / "staging";
    fs::create_directory(staging);
    const int staging_fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int folder_fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(staging_fd, 0);
    ASSERT_GE(folder_fd, 0);
    const std::vector<std::uint8_t> bytes = {'k', 'e', 'y'};

    // The last argument allows replacing. The call below passes false and meets the file that this
    // one has written.
    EXPECT_EQ(WriteFileAtomicallyVia(staging_fd, folder_fd, "state.dat", bytes, 0600, true),
              AtomicWriteResult::Written);
    EXPECT_EQ(test::ReadFile(target_), "key");
    EXPECT_EQ(ModeOf(target_), 0600u);
    EXPECT_TRUE(fs::is_empty(staging));
    // A failed move takes the temporary away too.
    EXPECT_EQ(WriteFileAtomicallyVia(staging_fd, folder_fd, "state.dat", bytes, 0600, false),
              AtomicWriteResult::TargetExists);
    EXPECT_TRUE(fs::is_empty(staging));
    ::close(staging_fd);
    ::close(folder_fd);
}

TEST_F(AtomicFileTest, FailureRemovesTheTemporary) {
    // Renaming a file over a folder fails after the temporary was written.
    fs::create_directory(target_);
    EXPECT_FALSE(WriteFileAtomically(target_, std::string_view("x"), 0600));
    // Only the folder at the target name is left, so the temporary was removed.
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"state.dat"});

    // A missing parent folder makes the write fail; it isn't created on the way.
    EXPECT_FALSE(WriteFileAtomically(dir_.path() / "missing/file", std::string_view("x"), 0600));
    EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

TEST_F(AtomicFileTest, WithoutReplaceAnExistingTargetWins) {
    WriteText(target_, "first");
    const int folder = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const std::vector<std::uint8_t> bytes = {'s', 'e', 'c', 'o', 'n', 'd'};

    EXPECT_EQ(WriteFileAtomicallyAt(folder, "state.dat", bytes, 0600, false), AtomicWriteResult::TargetExists);
    EXPECT_EQ(test::ReadFile(target_), "first");
    // Without permission to replace, a name that is still free is written as usual.
    EXPECT_EQ(WriteFileAtomicallyAt(folder, "fresh.dat", bytes, 0600, false), AtomicWriteResult::Written);
    EXPECT_EQ(test::ReadFile(dir_.path() / "fresh.dat"), "second");
    EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"fresh.dat", "state.dat"}));

    // The name must be a single component inside the folder. Replacing is allowed here, so only
    // the name can cause the failure.
    for (const char* bad : {"", ".", "..", "a/b"}) {
        EXPECT_EQ(WriteFileAtomicallyAt(folder, bad, bytes, 0600, true), AtomicWriteResult::Failed) << bad;
    }
    ::close(folder);
}

// One read of a file with file_size bytes. The kind decides what the path leads to, and
// expected_bytes is how much must come back, which for a file over the limit is the part up to the
// limit.
struct ReadCase {
    const char* name;
    std::size_t file_size;
    std::size_t max_bytes;
    bool follow;
    enum class Kind { File, Missing, Folder, Link } kind;
    FileReadStatus expected;
    std::size_t expected_bytes;
};

// Adds the table row to the existing fixture, so every row gets its own temporary folder.
class ReadBoundedTest : public AtomicFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadBoundedTest, ReadsWithinTheLimit) {
    const ReadCase& c = GetParam();
    const fs::path real = dir_.path() / "real";
    std::string content(c.file_size, 'a');
    // A repeating alphabet instead of a single letter, so that a lost or shifted block changes the
    // comparison.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    WriteText(real, content);
    fs::path path = real;
    // The real file is written in every case; only the path handed to the reader changes.
    if (c.kind == ReadCase::Kind::Missing) path = dir_.path() / "absent";
    if (c.kind == ReadCase::Kind::Folder) path = dir_.path();
    if (c.kind == ReadCase::Kind::Link) {
        path = dir_.path() / "link";
        fs::create_symlink(real, path);
    }

    const FileContents result = ReadFileBounded(path, c.max_bytes, c.follow);
    EXPECT_EQ(result.status, c.expected);
    // The sizes must agree before the contents are compared. The file of 101 bytes with a limit of
    // 100 still returns its first 100.
    ASSERT_EQ(result.bytes.size(), c.expected_bytes);
    EXPECT_EQ(std::string(result.bytes.begin(), result.bytes.end()), content.substr(0, c.expected_bytes));
}

using K = ReadCase::Kind;
// 100 bytes with a limit of 100 is Ok, one more is TooLarge. The folder row allows following
// links, so its refusal is due to the folder itself. The names become part of the test names and
// must therefore be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBoundedTest,
    ::testing::Values(ReadCase{"Small", 10, 100, false, K::File, FileReadStatus::Ok, 10},
                      ReadCase{"Empty", 0, 100, false, K::File, FileReadStatus::Ok, 0},
                      ReadCase{"ExactlyTheLimit", 100, 100, false, K::File, FileReadStatus::Ok, 100},
                      ReadCase{"OneOver", 101, 100, false, K::File, FileReadStatus::TooLarge, 100},
                      // Beyond the first read buffer, so the buffer has to grow.
                      ReadCase{"Large", 200000, 300000, false, K::File, FileReadStatus::Ok, 200000},
                      ReadCase{"LargeOver", 200000, 150000, false, K::File, FileReadStatus::TooLarge, 150000},
                      ReadCase{"Missing", 10, 100, false, K::Missing, FileReadStatus::Missing, 0},
                      ReadCase{"Folder", 10, 100, true, K::Folder, FileReadStatus::Refused, 0},
                      ReadCase{"LinkRefused", 10, 100, false, K::Link, FileReadStatus::Refused, 0},
                      ReadCase{"LinkFollowed", 10, 100, true, K::Link, FileReadStatus::Ok, 10}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(AtomicFileTest, ReadAtRefusesSymlinksAndBadNames) {
    WriteText(dir_.path() / "real", "data");
    fs::create_symlink(dir_.path() / "real", dir_.path() / "link");
    const int folder = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(ReadFileBoundedAt(folder, "real", 100, false).status, FileReadStatus::Ok);
    EXPECT_EQ(ReadFileBoundedAt(folder, "link", 100, false).status, FileReadStatus::Refused);
    // A name with a slash gives Failed, a different status from the Refused that the link gets.
    EXPECT_EQ(ReadFileBoundedAt(folder, "../real", 100, false).status, FileReadStatus::Failed);
    ::close(folder);
}

}  // namespace
}  // namespace vorlyn::platform
