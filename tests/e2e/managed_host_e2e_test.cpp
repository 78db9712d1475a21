// The built executable's `--managed-host status` run by the logged-in user (not root) against the items
// stored in that user's secret store: nothing stored, a policy without a state, and a registered state
// with its policy. Needs root (to run the application as another user).

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "managed/enrollment/state.h"
#include "platform/file_secret_store.h"
#include "tests/e2e/app_process.h"
#include "tests/managed/enrollment/state_fixture.h"
#include "tests/support/child_process.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

constexpr char kService[] = "com.vorlyn.remote.managed-host";

struct StoredCase {
    const char* name;
    std::optional<std::string> state;
    std::optional<std::string> policy;
    int code;
    std::string enrollment;
    bool blocked;
};

class ManagedHostE2eTest : public testing::TestWithParam<StoredCase> {
protected:
    void SetUp() override {
        if (const auto why = test::AppUserUnavailable()) GTEST_SKIP() << *why;
    }

    // Stores an item as the user's own store keeps it, in the home's secret folder.
    void Store(const char* account, const std::string& text) const {
        platform::FileSecretStore store(home_.path() / "data" / "VorlYN" / "secrets");
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        ASSERT_EQ(store.Add(kService, account, bytes, {}), platform::kSecretSuccess);
    }

    test::AppHome home_;
    test::MachineRoot machine_;
};

TEST_P(ManagedHostE2eTest, StatusAnswersFromTheUsersStore) {
    const StoredCase& c = GetParam();
    if (c.state) Store("state", *c.state);
    if (c.policy) Store("access-policy", *c.policy);
    ASSERT_TRUE(home_.GiveToAppUser());

    const auto result = test::RunCommand(test::AsAppUser({VORLYN_APP, "--managed-host", "status"}),
                                         home_.Environment("", machine_.path()), 30s);
    ASSERT_TRUE(result.exitCode) << result.output;
    EXPECT_EQ(*result.exitCode, c.code) << result.output;
    const std::string line = "{\"enrollment\":" + c.enrollment + ",\"access_blocked\":" + (c.blocked ? "true" : "false") +
                             ",\"scope\":\"linux_user\",\"uid\":" + std::to_string(test::kAppUser) +
                             ",\"login_session_required\":true,\"service_ready\":false,\"online_verified\":false}\n";
    EXPECT_NE(result.output.find(line), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Storage, ManagedHostE2eTest,
    testing::Values(
        StoredCase{"NothingStored", std::nullopt, std::nullopt, 0, R"({"state":"not_enrolled"})", false},
        StoredCase{"PolicyWithoutState", std::nullopt, "allowed", 74, R"({"state":"storage_unavailable"})", true},
        StoredCase{"RegisteredAndAllowed", enrollment::EncodeState(enrollment::testing::RegisteredState()), "allowed",
                   0, enrollment::StatusJson(enrollment::testing::RegisteredState()), false}),
    [](const testing::TestParamInfo<StoredCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlyn
