#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/device_key_file.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/stale_temporaries.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::identity::detail {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxKills = 100;

std::vector<fs::path> TemporariesIn(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (platform::TemporaryWriterOf(entry.path().filename().native())) found.push_back(entry.path());
    }
    return found;
}

// A child that writes the key over and over until it is killed.
pid_t StartWriter(const fs::path& key_file, std::uint8_t fill) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    DeviceKey key{};
    key.fill(fill);
    for (;;) {
        if (!WriteKeyFile(key_file, key)) ::_exit(1);
    }
}

void KillAndReap(pid_t child) {
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

class DeviceKeyKillTest : public ::testing::Test {
protected:
    test::ScopedHome home_;
    fs::path app_support_ = *platform::UserFolderPath(platform::UserFolder::AppSupport);
    fs::path secrets_ = *platform::UserFolderPath(platform::UserFolder::Secrets);
};

TEST_F(DeviceKeyKillTest, AKillWhileWritingLeavesNoKeyMaterialAfterTheNextStart) {
    const auto key_file = GetDeviceKeyPath();
    ASSERT_TRUE(key_file);

    // Kill writers until one dies in the middle of a write (about every second kill does).
    std::size_t leftovers = 0;
    for (int kill = 0; kill < kMaxKills && leftovers == 0; ++kill) {
        const auto fill = static_cast<std::uint8_t>(kill + 1);
        const pid_t child = StartWriter(*key_file, fill);
        ASSERT_GT(child, 0);
        // The child is writing once its own key has replaced the last one.
        for (DeviceKey key{}; !ReadKeyFile(*key_file, key) || key[0] != fill;) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        // Anywhere within the next few writes.
        std::this_thread::sleep_for(std::chrono::microseconds(250 * (kill % 40)));
        KillAndReap(child);
        // Only the owner-only secrets folder ever holds the key's temporaries.
        ASSERT_EQ(TemporariesIn(app_support_), std::vector<fs::path>{});
        leftovers = TemporariesIn(secrets_).size();
    }
    if (leftovers == 0) std::cout << "no kill landed inside a write; the planted temporary stands in\n";

    // What a kill leaves when it lands between the key's write and the rename.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    KillAndReap(dead);
    const fs::path planted = secrets_ / (".device.key." + std::to_string(dead) + ".77.tmp");
    std::ofstream(planted, std::ios::binary) << std::string(kDeviceKeySize, '\x5a');
    const int held = ::open(planted.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);

    platform::RemoveStaleUserTemporaries();

    EXPECT_EQ(TemporariesIn(secrets_), std::vector<fs::path>{});
    EXPECT_EQ(TemporariesIn(app_support_), std::vector<fs::path>{});
    std::string bytes(kDeviceKeySize, '\x01');
    EXPECT_EQ(::pread(held, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(kDeviceKeySize));
    EXPECT_EQ(bytes, std::string(kDeviceKeySize, '\0'));
    ::close(held);
    // The key written last is whole.
    DeviceKey key{};
    EXPECT_TRUE(ReadKeyFile(*key_file, key));
    EXPECT_NE(key[0], 0);
}

TEST_F(DeviceKeyKillTest, FirstUseOfTheKeyFileCleansUp) {
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    KillAndReap(dead);
    ASSERT_TRUE(platform::EnsureFolder(secrets_, 0700));
    const fs::path planted = secrets_ / (".device.key." + std::to_string(dead) + ".9.tmp");
    std::ofstream(planted, std::ios::binary) << std::string(kDeviceKeySize, '\x5a');

    ASSERT_TRUE(GetDeviceKeyPath());
    EXPECT_FALSE(fs::exists(planted));
}

}  // namespace
}  // namespace vorlyn::identity::detail
