/*
 * Builds small gzip-compressed tar packages and unpacks them into a temporary folder through
 * UnpackGzipTar. The fixture holds the package path, the target folder and a second folder beside
 * it that must stay untouched. Unpack writes a package and passes it on to UnpackFile, which opens
 * the descriptors; tests that need a damaged package write it themselves and call UnpackFile
 * directly. What is checked is the content and modes on disk, or the kind of failure.
 */
#include "platform/archive/package_unpack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/unique_fd.h"
#include "tests/support/tar_package.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::platform::archive {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;
using Kind = TarEntry::Kind;

class PackageUnpack : public testing::Test {
protected:
    // Both folders lie side by side in temp_, so a path that climbs out of into_ lands where the
    // tests can look.
    void SetUp() override {
        fs::create_directory(into_);
        fs::create_directory(outside_);
    }

    // A package that couldn't be written is recorded as a failure without stopping, since this
    // function returns a value and can't use ASSERT.
    std::expected<void, UnpackError> Unpack(const std::vector<TarEntry>& entries, UnpackLimits limits = Roomy()) {
        if (!test::WriteGzipTar(package_, entries)) ADD_FAILURE() << "the package was not written";
        return UnpackFile(package_, limits);
    }
    // The unpacker gets descriptors and not paths; both are closed when this returns.
    std::expected<void, UnpackError> UnpackFile(const fs::path& package, const UnpackLimits& limits) {
        const UniqueFd source(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
        const UniqueFd folder(::open(into_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return UnpackGzipTar(source.get(), folder.get(), limits);
    }
    // Limits that the small packages don't reach. As a default argument it is evaluated anew for
    // every call, so each unpacking gets its own 30 seconds.
    static UnpackLimits Roomy() {
        return {.maxEntries = 100, .maxBytes = 1 << 20,
                .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30)};
    }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Uses lstat, so a link isn't followed. The mask keeps the setuid, setgid and sticky bits, so
    // one that survived unpacking would show.
    static unsigned ModeOf(const fs::path& path) {
        struct stat status {};
        ::lstat(path.c_str(), &status);
        return status.st_mode & 07777;
    }

    // Has to be declared first: the paths below are built from it, and members are initialized in
    // the order of their declaration.
    test::TempDir temp_;
    fs::path package_ = temp_.path() / "package.tar.gz";
    fs::path into_ = temp_.path() / "into";
    fs::path outside_ = temp_.path() / "outside";
};

// Special bits and write access for others are dropped: 04755 becomes 0755 and 02666 becomes 0644.
// The resources folder has no entry of its own and must be created for the file in it.
TEST_F(PackageUnpack, UnpacksFoldersAndFilesWithPlainModes) {
    ASSERT_TRUE(Unpack({TarEntry::Folder("./Vorlyn-Remote/"),
                        TarEntry::File("Vorlyn-Remote/Vorlyn-Remote", "#!/bin/sh\n", 04755),
                        TarEntry::File("Vorlyn-Remote/resources/terms.txt", "terms", 02666),
                        TarEntry::File("Vorlyn-Remote/empty", "")}));
    EXPECT_EQ(Read(into_ / "Vorlyn-Remote/Vorlyn-Remote"), "#!/bin/sh\n");
    EXPECT_EQ(ModeOf(into_ / "Vorlyn-Remote/Vorlyn-Remote"), 0755u);
    EXPECT_EQ(Read(into_ / "Vorlyn-Remote/resources/terms.txt"), "terms");
    EXPECT_EQ(ModeOf(into_ / "Vorlyn-Remote/resources/terms.txt"), 0644u);
    EXPECT_TRUE(fs::is_regular_file(into_ / "Vorlyn-Remote/empty"));
}

struct RefusedCase {
    const char* name;
    std::vector<TarEntry> entries;
};

TEST_F(PackageUnpack, RefusesEntriesThatAreNotPlainOrLeaveTheFolder) {
    // In the rows with two entries the first one is fine, and the second must be refused because
    // of what is already there.
    const RefusedCase cases[] = {
        {"a symbolic link", {TarEntry::Link(Kind::Symlink, "app/lib", "/usr/lib")}},
        {"a hard link", {TarEntry::File("app/a", "x"), TarEntry::Link(Kind::Hardlink, "app/b", "app/a")}},
        {"a pipe", {{"app/pipe", Kind::Fifo, {}, 0644, {}}}},
        {"an absolute path", {TarEntry::File("/tmp/escaped", "x")}},
        {"a parent component", {TarEntry::File("app/../../escaped", "x")}},
        {"the same file twice", {TarEntry::File("app/a", "x"), TarEntry::File("app/a", "y")}},
        {"a folder over a file", {TarEntry::File("app/a", "x"), TarEntry::File("app/a/b", "y")}},
    };
    for (const RefusedCase& c : cases) {
        // Each case starts with an empty folder. Otherwise an app/a left by an earlier case could
        // be the reason for the refusal.
        fs::remove_all(into_);
        fs::create_directory(into_);
        const auto result = Unpack(c.entries);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().failure, UnpackFailure::Refused) << c.name;
        EXPECT_FALSE(result.error().entry.empty()) << c.name;
    }
    // From into_, app/../../escaped climbs out of app and then out of into_, which would put the
    // file directly in temp_.
    EXPECT_FALSE(fs::exists(temp_.path() / "escaped"));
    EXPECT_FALSE(fs::exists("/tmp/escaped"));
}

// The link is in place before unpacking starts, so checking the entry's path alone wouldn't notice
// it.
TEST_F(PackageUnpack, NeverWritesThroughALinkAlreadyInTheFolder) {
    fs::create_directory_symlink(outside_, into_ / "app");
    const auto result = Unpack({TarEntry::File("app/planted", "x")});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().failure, UnpackFailure::Refused);
    EXPECT_TRUE(fs::is_empty(outside_));
}

TEST_F(PackageUnpack, BoundsEntriesBytesAndTime) {
    UnpackLimits fewEntries = Roomy();
    fewEntries.maxEntries = 2;
    auto result = Unpack({TarEntry::File("a", "1"), TarEntry::File("b", "2"), TarEntry::File("c", "3")}, fewEntries);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().failure, UnpackFailure::TooLarge);

    // Files left from the first part would make a and b duplicates, which are refused for a
    // different reason.
    fs::remove_all(into_);
    fs::create_directory(into_);
    UnpackLimits fewBytes = Roomy();
    // Each file has 6 bytes and fits alone; together they make 12, so the limit must count the sum
    // over all entries.
    fewBytes.maxBytes = 10;
    result = Unpack({TarEntry::File("a", "123456"), TarEntry::File("b", "123456")}, fewBytes);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().failure, UnpackFailure::TooLarge);

    UnpackLimits late = Roomy();
    // Already reached when unpacking begins. The entry has a name not yet in the folder, so only
    // the time can stop it.
    late.deadline = std::chrono::steady_clock::now();
    result = Unpack({TarEntry::File("c", "1")}, late);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().failure, UnpackFailure::TimedOut);
}

TEST_F(PackageUnpack, DamagedOrForeignPackagesAreUnreadable) {
    ASSERT_TRUE(test::WriteGzipTar(package_, {TarEntry::File("app/a", std::string(4096, 'a'))}));
    // Half of the compressed data is gone, so the stream breaks off before its end.
    fs::resize_file(package_, fs::file_size(package_) / 2);
    auto result = UnpackFile(package_, Roomy());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().failure, UnpackFailure::Unreadable);

    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read.
    std::ofstream(package_, std::ios::trunc) << "not a package at all";
    result = UnpackFile(package_, Roomy());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().failure, UnpackFailure::Unreadable);
}

}  // namespace
}  // namespace vorlyn::platform::archive
