#include "managed/machine_client.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::machineclient {
namespace {

class MachineClientTest : public testing::Test {
protected:
    void TearDown() override { EndLeaseForTesting(); }
};

TEST_F(MachineClientTest, WithoutALeaseNothingReachesTheService) {
    EXPECT_FALSE(Active());
    EXPECT_FALSE(LoginWindow());
    std::string salt = "untouched";
    std::string verifier = "untouched";
    EXPECT_FALSE(Verifier(salt, verifier));
    EXPECT_EQ(salt, "untouched");
    EXPECT_EQ(verifier, "untouched");
    EXPECT_FALSE(SetPassword("pw"));
    EXPECT_FALSE(RememberLoginPeer("key"));
    EXPECT_FALSE(RequiresRecoveryPassword("key"));
}

TEST_F(MachineClientTest, TheLeaseStandInAnswersForTheService) {
    LeaseForTesting lease;
    lease.salt = "salt";
    lease.verifier = "verifier";
    lease.setPasswordResult = false;
    lease.loginWindow = true;
    lease.recoveryPeers = {"remembered"};
    StartLeaseForTesting(lease);
    EXPECT_TRUE(Active());
    EXPECT_TRUE(LoginWindow());
    std::string salt;
    std::string verifier;
    ASSERT_TRUE(Verifier(salt, verifier));
    EXPECT_EQ(salt, "salt");
    EXPECT_EQ(verifier, "verifier");
    EXPECT_FALSE(SetPassword("new"));
    EXPECT_TRUE(RememberLoginPeer("peer"));
    EXPECT_TRUE(RequiresRecoveryPassword("remembered"));
    EXPECT_FALSE(RequiresRecoveryPassword("stranger"));

    const LeaseCallsForTesting calls = LeaseCallsSoFarForTesting();
    EXPECT_EQ(calls.setPasswordCalls, 1);
    EXPECT_EQ(calls.lastPassword, "new");
    EXPECT_EQ(calls.rememberedLoginPeers, std::vector<std::string>{"peer"});

    EndLeaseForTesting();
    EXPECT_FALSE(Active());
    EXPECT_EQ(LeaseCallsSoFarForTesting().setPasswordCalls, 0);
}

TEST_F(MachineClientTest, OnlyTheLoginWindowHostRemembersLoginPeers) {
    StartLeaseForTesting(LeaseForTesting{});
    EXPECT_FALSE(LoginWindow());
    EXPECT_FALSE(RememberLoginPeer("peer"));
    EXPECT_TRUE(LeaseCallsSoFarForTesting().rememberedLoginPeers.empty());
}

}  // namespace
}  // namespace vorlyn::machineclient
