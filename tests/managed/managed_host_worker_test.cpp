#include <chrono>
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

TEST_F(ManagedHostWorkerTest, StopWithoutStartReturnsAtOnce) {
    Stop();
    Stop();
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
