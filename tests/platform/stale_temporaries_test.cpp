#include "platform/stale_temporaries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::platform {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended and been reaped.
pid_t DeadPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

std::string TemporaryOf(const std::string& name, pid_t pid) {
    return "." + name + "." + std::to_string(pid) + ".4242.tmp";
}

void PlantFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadAll(int fd) {
    std::string text(64, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

class StaleTemporariesTest : public ::testing::Test {
protected:
    test::TempDir dir_;
};

TEST_F(StaleTemporariesTest, TemporaryOfADeadWriterIsWipedThenRemoved) {
    const fs::path temp = dir_.path() / TemporaryOf("device.key", DeadPid());
    PlantFile(temp, std::string(32, 'K'));
    // An open descriptor still sees the inode's bytes after the unlink.
    const int held = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);

    EXPECT_EQ(RemoveStaleTemporaries(dir_.path()), 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    EXPECT_EQ(ReadAll(held), std::string(32, '\0'));
    ::close(held);
}

TEST_F(StaleTemporariesTest, LeavesLiveWritersAndOtherFilesAlone) {
    const std::vector<std::string> kept = {
        TemporaryOf("settings.dat", ::getpid()),   // this process may be writing it now
        TemporaryOf("preferences", ::getppid()),   // a live process
        "settings.dat",                            // no temporary at all
        ".settings.dat.tmp",                       // no pid
        "." + std::to_string(DeadPid()) + ".1.tmp",  // no name before the pid
        ".x." + std::to_string(DeadPid()) + ".1.tmpx",
        ".x.-5.1.tmp",
    };
    for (const std::string& name : kept) PlantFile(dir_.path() / name, "payload");

    EXPECT_EQ(RemoveStaleTemporaries(dir_.path()), 0u);
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir_.path() / name)) << name;
}

TEST_F(StaleTemporariesTest, ALinkedOrSymlinkedTemporaryLosesOnlyItsName) {
    // A rename fallback cut short leaves the temporary as a second link of the new target.
    const fs::path target = dir_.path() / "device.key";
    PlantFile(target, "real key");
    const pid_t dead = DeadPid();
    fs::create_hard_link(target, dir_.path() / TemporaryOf("device.key", dead));
    const fs::path outside = dir_.path() / "outside";
    PlantFile(outside, "not ours");
    fs::create_symlink(outside, dir_.path() / TemporaryOf("preferences", dead));

    EXPECT_EQ(RemoveStaleTemporaries(dir_.path()), 2u);
    EXPECT_EQ(test::ReadFile(target), "real key");
    EXPECT_EQ(test::ReadFile(outside), "not ours");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.path() / TemporaryOf("preferences", dead))));
}

TEST_F(StaleTemporariesTest, AMissingFolderHasNothingToRemove) {
    EXPECT_EQ(RemoveStaleTemporaries(dir_.path() / "missing"), 0u);
}

TEST(StaleUserTemporariesTest, StartUpCleansEveryUserFolderAndFirstUseOnlyOncePerPlace) {
    const pid_t dead = DeadPid();
    const auto plant = [dead](UserFolder folder, const std::string& name) {
        const auto path = UserFolderPath(folder);
        EXPECT_TRUE(path && EnsureFolder(*path, 0700));
        const fs::path temp = *path / TemporaryOf(name, dead);
        PlantFile(temp, "secret");
        return temp;
    };
    {
        test::ScopedHome home;
        const std::array planted = {plant(UserFolder::AppSupport, "settings.dat"),
                                    plant(UserFolder::Preferences, "preferences"),
                                    plant(UserFolder::Secrets, "device.key")};
        RemoveStaleUserTemporariesOnce();
        for (const fs::path& temp : planted) EXPECT_FALSE(fs::exists(temp)) << temp;

        // The same place again: first use has done its work already.
        const fs::path later = plant(UserFolder::AppSupport, "auth.dat");
        RemoveStaleUserTemporariesOnce();
        EXPECT_TRUE(fs::exists(later));
        // Start-up code cleans unconditionally.
        RemoveStaleUserTemporaries();
        EXPECT_FALSE(fs::exists(later));
    }
    // Another home is another place.
    test::ScopedHome other;
    const fs::path temp = plant(UserFolder::Preferences, "preferences");
    RemoveStaleUserTemporariesOnce();
    EXPECT_FALSE(fs::exists(temp));
}

}  // namespace
}  // namespace vorlyn::platform
