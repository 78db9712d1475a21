/*
 * Opens real files, a link, a folder, a fifo and a device and checks which ones OpenForRead and
 * OpenForReadWrite accept. Regular files get through; the rest give -1 with the reason in errno.
 * SetUp makes the same four entries for each test, and a descriptor that is returned belongs to
 * the caller, who closes it.
 */
#include "platform/files/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vorlyn::platform::files {
namespace {

namespace fs = std::filesystem;

void FillFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class OpenFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        FillFile(Path("file"), "0123456789");
        fs::create_symlink("file", Path("link"));
        fs::create_directory(Path("folder"));
        ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    }
    std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

    test::TempDir dir_;
};

// A descriptor the caller can use as an ordinary blocking one, closed on exec.
void ExpectPlainDescriptor(int fd) {
    ASSERT_GE(fd, 0);
    // O_NONBLOCK is a status flag of the open file, FD_CLOEXEC a flag of the descriptor, hence the
    // two different queries.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(OpenFileTest, OpensARegularFileEitherWay) {
    const int reader = OpenForRead(Path("file"));
    ExpectPlainDescriptor(reader);
    EXPECT_EQ(FileSize(reader), 10u);
    ::close(reader);

    const int writer = OpenForReadWrite(Path("file"), Owner::Me);
    ExpectPlainDescriptor(writer);
    EXPECT_EQ(FileSize(writer), 10u);  // never truncated
    ::close(writer);
    // A size that cannot be read comes back as 0, the same as for an empty file.
    EXPECT_EQ(FileSize(-1), 0u);
}

TEST_F(OpenFileTest, RefusesEverythingButARegularFileWithoutBlocking) {
    struct Case {
        std::string what;
        std::string path;
        int error;
    };
    // Opening a fifo for reading waits for a writer unless O_NONBLOCK is given, so a hang here is
    // a failure too. The link is refused although it leads to a regular file.
    const std::vector<Case> cases = {
        {"fifo", Path("fifo"), EACCES},       {"device", "/dev/null", EACCES},  {"symlink", Path("link"), ELOOP},
        {"folder", Path("folder"), EISDIR},   {"missing", Path("missing"), ENOENT},
    };
    const std::vector<std::pair<std::string, std::function<int(const std::string&)>>> opens = {
        {"read", [](const std::string& path) { return OpenForRead(path); }},
        {"read-write", [](const std::string& path) { return OpenForReadWrite(path, Owner::Anyone); }},
    };
    for (const auto& [how, open] : opens) {
        for (const auto& c : cases) {
            if (how == "read-write" && c.what == "missing") continue;  // created
            // Cleared so that a value left by an earlier case cannot pass for this one's.
            errno = 0;
            EXPECT_EQ(open(c.path), -1) << how << " " << c.what;
            EXPECT_EQ(errno, c.error) << how << " " << c.what;
        }
    }
}

TEST_F(OpenFileTest, ReadWriteCreatesAMissingFile0644) {
    // Under mask 022 a creation mode of 0666 or 0644 ends as 0644; a stricter mask would take off
    // more bits.
    const mode_t old_mask = ::umask(022);
    const int fd = OpenForReadWrite(Path("new.part"), Owner::Me);
    ::umask(old_mask);
    ExpectPlainDescriptor(fd);
    struct stat info{};
    ASSERT_EQ(::fstat(fd, &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(FileSize(fd), 0u);
    ::close(fd);
}

TEST_F(OpenFileTest, PartFilesMustBelongToThisUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    ASSERT_EQ(::chown(Path("file").c_str(), 65534, 65534), 0);
    errno = 0;
    EXPECT_EQ(OpenForReadWrite(Path("file"), Owner::Me), -1);
    EXPECT_EQ(errno, EACCES);
    // The same file opens when ownership is not asked for, so the refusal above came from the
    // owner check.
    const int fd = OpenForReadWrite(Path("file"), Owner::Anyone);
    EXPECT_GE(fd, 0);
    ::close(fd);
}

}  // namespace
}  // namespace vorlyn::platform::files
