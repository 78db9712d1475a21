#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "managed/managed_access.h"
#include "managed/managed_host.h"
#include "tests/managed/enrollment/state_fixture.h"
#include "tests/managed/managed_host_fixture.h"

namespace vorlyn::managedhost {
namespace {

using enrollment::EncodeState;
using enrollment::testing::RegisteredState;
using testing::ManagedHostTest;

// Waits up to `limit` for `condition`; the worker republishes every second.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool StatusShows(const std::string& text) { return SafeStatus().find(text) != std::string::npos; }

class ManagedHostWorkerTest : public ManagedHostTest {
protected:
    void TearDown() override {
        ManagedHostTest::TearDown();
        managedaccess::SetRuntimeBlocked(false);
    }
};

TEST_F(ManagedHostWorkerTest, StopWithoutStartWritesAndPublishesNothing) {
    managedaccess::SetRuntimeBlocked(true);
    const std::string before = SafeStatus();
    Stop();
    Stop();
    EXPECT_FALSE(std::filesystem::exists(Folder()));
    EXPECT_EQ(SafeStatus(), before);
    EXPECT_TRUE(managedaccess::Blocked());
}

TEST_F(ManagedHostWorkerTest, StartTakesAPrivateLockAndStopEndsTheWorker) {
    Start("012345678", std::string(64, 'e'));
    struct stat folder {};
    ASSERT_EQ(::lstat(Folder().c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, ::getuid());
    struct stat lock {};
    ASSERT_EQ(::lstat((Folder() / "lock").c_str(), &lock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    EXPECT_EQ(lock.st_mode & 07777, 0600u);
    EXPECT_TRUE(StatusShows(R"({"enrollment":{"state":"not_enrolled"},"access_blocked":false,)"));

    // The running worker picks up the marker that blocks access.
    std::ofstream(Folder() / "access-blocked") << "";
    EXPECT_TRUE(Eventually([] { return StatusShows(R"("access_blocked":true)"); }));

    // Once stopped, a new start loads and publishes at once: the marker's removal shows before Start returns.
    Stop();
    std::filesystem::remove(Folder() / "access-blocked");
    Start("012345678", std::string(64, 'e'));
    EXPECT_FALSE(managedaccess::Blocked());
    Stop();
    // Nothing of the worker holds the lock any more.
    const testing::ForeignHolder holder(Folder());
    EXPECT_TRUE(holder.Held());
}

TEST_F(ManagedHostWorkerTest, TheWorkerRepublishesAChangedPolicy) {
    StoreItem(kStateAccount, EncodeState(RegisteredState()));
    StoreItem(kPolicyAccount, "allowed");
    Start("012345678", std::string(64, 'e'));
    EXPECT_FALSE(managedaccess::Blocked());
    EXPECT_TRUE(StatusShows("\"state\":\"registered\""));

    platform::FileSecretStore store;
    const std::string blocked = "blocked";
    ASSERT_EQ(store.Update(kSecretService, kPolicyAccount, std::vector<std::uint8_t>(blocked.begin(), blocked.end())),
              platform::kSecretSuccess);
    EXPECT_TRUE(Eventually([] { return managedaccess::Blocked(); }));

    ASSERT_EQ(store.Update(kSecretService, kPolicyAccount, std::vector<std::uint8_t>{'A'}), platform::kSecretSuccess);
    EXPECT_TRUE(Eventually([] { return StatusShows("storage_unavailable"); }));
    EXPECT_TRUE(managedaccess::Blocked());
    Stop();
}

TEST_F(ManagedHostWorkerTest, ALockHeldElsewhereAtStartBlocksAccessUntilItIsFree) {
    std::optional<testing::ForeignHolder> holder(std::in_place, Folder());
    ASSERT_TRUE(holder->Held());
    Start("012345678", std::string(64, 'e'));
    EXPECT_TRUE(managedaccess::Blocked());
    holder.reset();
    EXPECT_TRUE(Eventually([] { return !managedaccess::Blocked(); }));
    Stop();
}

TEST_F(ManagedHostWorkerTest, TheMigrationExportReadsTheStoredItems) {
    std::optional<enrollment::State> state;
    bool blocked = true;
    ASSERT_TRUE(ExportForMachineMigration(state, blocked));
    EXPECT_FALSE(state.has_value());
    EXPECT_FALSE(blocked);

    StoreItem(kStateAccount, EncodeState(RegisteredState()));
    StoreItem(kPolicyAccount, "blocked");
    ASSERT_TRUE(ExportForMachineMigration(state, blocked));
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(enrollment::testing::SameState(*state, RegisteredState()));
    EXPECT_TRUE(blocked);

    platform::FileSecretStore store;
    ASSERT_EQ(store.Update(kSecretService, kPolicyAccount, std::vector<std::uint8_t>{'x'}), platform::kSecretSuccess);
    state.reset();
    EXPECT_FALSE(ExportForMachineMigration(state, blocked));
    EXPECT_FALSE(state.has_value());
    EXPECT_TRUE(blocked);
}

}  // namespace
}  // namespace vorlyn::managedhost
