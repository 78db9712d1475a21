#include "managed/machine_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "managed/lease_testing.h"

namespace vorlyn::machineclient {
namespace {

const std::string kPulse = R"({"salt":"aa","verifier":"bb","background":true})";

struct SentRequest {
    std::string action;
    std::string input;
    bool admin = false;
};

// A stand-in lease whose service answers from a script of (action, code, body).
class MachineClientTest : public testing::Test {
protected:
    void TearDown() override { EndLeaseForTesting(); }

    void Script(std::vector<std::tuple<std::string, int, std::string>> answers) {
        answers_ = std::move(answers);
        SetRequestForTesting([this](std::string_view action, std::string_view input, bool admin) {
            sent_.push_back({std::string(action), std::string(input), admin});
            for (const auto& [name, code, body] : answers_) {
                if (name == action) return machine::Reply(code, body);
            }
            return machine::Reply(64, R"({"error":"invalid_request"})");
        });
    }

    std::vector<std::tuple<std::string, int, std::string>> answers_;
    std::vector<SentRequest> sent_;
};

TEST_F(MachineClientTest, WithoutALeaseNothingReachesTheService) {
    Script({});
    EXPECT_FALSE(Active());
    EXPECT_FALSE(LoginWindow());
    std::string salt = "untouched";
    std::string verifier = "untouched";
    EXPECT_FALSE(Verifier(salt, verifier));
    EXPECT_EQ(salt, "untouched");
    EXPECT_EQ(verifier, "untouched");
    EXPECT_EQ(ChangePassword("a good long password"), kPasswordNoLease);
    EXPECT_FALSE(SetPassword("a good long password"));
    EXPECT_FALSE(RememberLoginPeer("key"));
    EXPECT_FALSE(RequiresRecoveryPassword("key"));
    EXPECT_TRUE(sent_.empty());
}

TEST_F(MachineClientTest, PasswordChangeResults) {
    struct Case {
        const char* name;
        std::string password;
        int code;
        std::string body;
        int pulseCode;
        int expected;
    };
    const std::vector<Case> cases = {
        {"done", "twelve bytes", 0, "{}", 0, kPasswordChanged},
        {"pulse after the change fails", "twelve bytes", 0, "{}", 75, kPasswordChangedPulseFailed},
        {"service refuses the password", "twelve bytes", 64, R"({"error":"invalid_request"})", 0, kPasswordRefused},
        {"not configured", "twelve bytes", 78, "{}", 0, kPasswordNotConfigured},
        {"background first", "", 78, R"({"error":"disable_background_first"})", 0, kPasswordBackgroundFirst},
        {"approval cancelled", "twelve bytes", 77, R"({"error":"administrator_authorization_cancelled"})", 0,
         kPasswordApprovalCancelled},
        {"not permitted", "twelve bytes", 77, "{}", 0, kPasswordNotPermitted},
        {"service unavailable", "twelve bytes", 75, R"({"error":"service_timeout"})", 0, kPasswordNoLease},
        {"storage failed", "twelve bytes", 74, "{}", 0, kPasswordStorageFailed},
        {"unreadable reply", "twelve bytes", 65, R"({"error":"invalid_service_reply"})", 0, kPasswordOtherFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartLeaseForTesting({});
        const std::string action = c.password.empty() ? "remove-password" : "set-password";
        Script({{action, c.code, c.body}, {"pulse", c.pulseCode, c.pulseCode == 0 ? kPulse : "{}"}});
        EXPECT_EQ(ChangePassword(c.password), c.expected);
        ASSERT_FALSE(sent_.empty());
        EXPECT_EQ(sent_[0].action, action);
        EXPECT_EQ(sent_[0].input, c.password);
        EXPECT_TRUE(sent_[0].admin);
        EXPECT_EQ(sent_.size(), c.code == 0 ? 2u : 1u) << "only a change is followed by a pulse";
        EndLeaseForTesting();
        sent_.clear();
    }
}

TEST_F(MachineClientTest, APasswordThatBreaksTheRulesNeverReachesTheService) {
    StartLeaseForTesting({});
    Script({});
    for (const std::string& password : {std::string(11, 'x'), std::string(257, 'x'), std::string("twelve\tbytes"),
                                        std::string("twelve bytes\x7f"), std::string("twelve bytes\xff")}) {
        EXPECT_EQ(ChangePassword(password), kPasswordRefused) << password.size();
    }
    EXPECT_TRUE(sent_.empty());
    Script({{"set-password", 0, "{}"}, {"pulse", 0, kPulse}});
    EXPECT_TRUE(SetPassword(std::string(256, 'x')));
}

TEST_F(MachineClientTest, AChangeTakesTheFreshCredentialsFromItsPulse) {
    LeaseForTesting lease;
    lease.salt = "old salt";
    StartLeaseForTesting(lease);
    Script({{"set-password", 0, "{}"}, {"pulse", 0, kPulse}});
    ASSERT_EQ(ChangePassword("twelve bytes"), kPasswordChanged);
    std::string salt;
    std::string verifier;
    ASSERT_TRUE(Verifier(salt, verifier));
    EXPECT_EQ(salt, "\xaa");
    EXPECT_EQ(verifier, "\xbb");
}

TEST_F(MachineClientTest, PeersAreAskedAboutOnlyInTheirOwnKindOfProcess) {
    const std::string peer(128, 'c');
    LeaseForTesting userHost;
    StartLeaseForTesting(userHost);
    Script({{"recovery-peer", 0, R"({"password_required":true})"}, {"login-peer", 0, "{}"}});
    EXPECT_FALSE(RememberLoginPeer(peer));
    EXPECT_TRUE(sent_.empty()) << "a user's host has no login peers";
    EXPECT_TRUE(RequiresRecoveryPassword(peer));
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].input, R"({"lease":")" + std::string(64, 'a') + R"(","peer":")" + peer + R"("})");
    EXPECT_FALSE(sent_[0].admin);

    for (const auto& [code, body] : std::vector<std::pair<int, std::string>>{
             {0, R"({"password_required":false})"}, {0, R"({"password_required":1})"}, {0, "no"},
             {77, R"({"password_required":true})"}}) {
        Script({{"recovery-peer", code, body}});
        EXPECT_FALSE(RequiresRecoveryPassword(peer)) << code << " " << body;
    }

    EndLeaseForTesting();
    sent_.clear();
    LeaseForTesting loginHost;
    loginHost.loginWindow = true;
    StartLeaseForTesting(loginHost);
    Script({{"recovery-peer", 0, R"({"password_required":true})"}, {"login-peer", 0, "{}"}});
    EXPECT_FALSE(RequiresRecoveryPassword(peer));
    EXPECT_TRUE(sent_.empty()) << "the login-window host asks no recovery questions";
    EXPECT_TRUE(RememberLoginPeer(peer));
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].action, "login-peer");
    Script({{"login-peer", 77, R"({"error":"invalid_login_peer"})"}});
    EXPECT_FALSE(RememberLoginPeer(peer));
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
    EXPECT_FALSE(SetPassword("a new password"));
    EXPECT_TRUE(RememberLoginPeer("peer"));

    const LeaseCallsForTesting calls = LeaseCallsSoFarForTesting();
    EXPECT_EQ(calls.setPasswordCalls, 1);
    EXPECT_EQ(calls.lastPassword, "a new password");
    EXPECT_EQ(calls.rememberedLoginPeers, std::vector<std::string>{"peer"});

    EndLeaseForTesting();
    EXPECT_FALSE(Active());
    EXPECT_EQ(LeaseCallsSoFarForTesting().setPasswordCalls, 0);

    LeaseForTesting userHost;
    userHost.recoveryPeers = {"remembered"};
    StartLeaseForTesting(userHost);
    EXPECT_TRUE(RequiresRecoveryPassword("remembered"));
    EXPECT_FALSE(RequiresRecoveryPassword("stranger"));
}

}  // namespace
}  // namespace vorlyn::machineclient
