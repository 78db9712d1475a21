#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "managed/managed_access.h"
#include "managed/managed_host.h"
#include "tests/managed/enrollment/state_fixture.h"
#include "tests/managed/managed_host_fixture.h"

namespace vorlyn::managedhost {
namespace {

using enrollment::EncodeState;
using enrollment::testing::PendingState;
using enrollment::testing::RegisteredState;
using testing::ManagedHostTest;

constexpr char kUsage[] =
    "{\"error\":\"usage: --managed-host status|retry, enrol|recover --code-stdin, configure --settings-stdin\"}\n";

std::string StatusLine(const std::string& enrollment, bool blocked) {
    return "{\"enrollment\":" + enrollment + ",\"access_blocked\":" + (blocked ? "true" : "false") +
           ",\"scope\":\"linux_user\",\"uid\":" + std::to_string(::getuid()) +
           ",\"login_session_required\":true,\"service_ready\":false,\"online_verified\":false}\n";
}

Hooks WithIdentity() {
    Hooks hooks;
    hooks.identity = [] { return Identity{"012345678", std::string(64, 'e')}; };
    return hooks;
}

// The enrollment status texts of the fixture's states, as the status line carries them.
constexpr char kRegisteredJson[] =
    R"({"state":"registered","deviceId":"dev-01.a","companyId":"company:7","customerId":"Customer_9",)"
    R"("remoteId":"012345678","rejection_http_status":null,"rejection_endpoint":null,"rejection_details":)"
    R"({"format":"","reason":"","fields":[]}})";
constexpr char kBlockedJson[] =
    R"({"state":"blocked","deviceId":"dev-01.a","companyId":"company:7","customerId":"Customer_9",)"
    R"("remoteId":"012345678","rejection_http_status":null,"rejection_endpoint":null,"rejection_details":)"
    R"({"format":"","reason":"","fields":[]}})";
constexpr char kPendingJson[] =
    R"({"state":"pending","deviceId":"","companyId":"","customerId":"",)"
    R"("remoteId":"012345678","rejection_http_status":null,"rejection_endpoint":null,"rejection_details":)"
    R"({"format":"","reason":"","fields":[]}})";

class ManagedHostCommandTest : public ManagedHostTest {};

TEST_F(ManagedHostCommandTest, OtherArgumentsAreNotThisCommands) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {}, {"--managed-hosts", "status"}, {"--machine", "status"}, {"status", "--managed-host"}}) {
        const auto result = Run(arguments);
        EXPECT_EQ(result.code, -1);
        EXPECT_EQ(result.line, "");
    }
}

TEST_F(ManagedHostCommandTest, MalformedCommandsPrintTheUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"--managed-host"},
        {"--managed-host", ""},
        {"--managed-host", "Status"},
        {"--managed-host", "retry", "now"},
        {"--managed-host", "status", "--code-stdin"},
        {"--managed-host", "enrol"},
        {"--managed-host", "enrol", "--settings-stdin"},
        {"--managed-host", "recover", "--code-stdin", "x"},
        {"--managed-host", "configure"},
        {"--managed-host", "configure", "--code-stdin"},
        {"--managed-host", "enroll", "--code-stdin"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const auto result = Run(arguments);
        EXPECT_EQ(result.code, 64);
        EXPECT_EQ(result.line, kUsage);
    }
}

TEST_F(ManagedHostCommandTest, RootIsRefusedWhateverFollows) {
    if (!wasRoot_) GTEST_SKIP() << "needs root to run the command line as root";
    AsRoot([] {
        for (const std::vector<std::string>& arguments :
             std::vector<std::vector<std::string>>{{"--managed-host", "status"}, {"--managed-host", "nonsense", "x"}}) {
            const auto result = Run(arguments);
            EXPECT_EQ(result.code, 78);
            EXPECT_EQ(result.line, "{\"error\":\"run_as_target_logged_in_user\"}\n");
        }
    });
}

struct StatusCase {
    const char* name;
    std::optional<std::string> state;
    std::optional<std::string> policy;
    bool marker;
    int code;
    std::string enrollment;
    bool blocked;
};

TEST_F(ManagedHostCommandTest, StatusAnswersFromTheStoredItems) {
    enrollment::State blockedState = RegisteredState();
    blockedState.blocked = true;
    enrollment::State recovering = PendingState();
    recovering.restoreAccessPending = true;
    const std::string registered = EncodeState(RegisteredState());
    const std::string unavailable = "{\"state\":\"storage_unavailable\"}";

    const StatusCase cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, false, 0, "{\"state\":\"not_enrolled\"}", false},
        {"a policy without a state", std::nullopt, "allowed", false, 74, unavailable, true},
        {"registered and allowed", registered, "allowed", false, 0, kRegisteredJson, false},
        {"registered without a policy", registered, std::nullopt, false, 0, kRegisteredJson, false},
        {"pending", EncodeState(PendingState()), std::nullopt, false, 75, kPendingJson, false},
        {"blocked by the server", EncodeState(blockedState), "allowed", false, 77, kBlockedJson, true},
        {"a recovery in progress", EncodeState(recovering), std::nullopt, false, 77, kPendingJson, true},
        {"blocked by the policy", registered, "blocked", false, 77, kRegisteredJson, true},
        {"blocked by the marker", registered, "allowed", true, 77, kRegisteredJson, true},
        {"the marker alone", std::nullopt, std::nullopt, true, 77, "{\"state\":\"not_enrolled\"}", true},
        {"a capitalised policy", registered, "Allowed", false, 74, unavailable, true},
        {"a policy with a line feed", registered, "allowed\n", false, 74, unavailable, true},
        {"a state that does not decode", "{}", "allowed", false, 74, unavailable, true},
        {"an over-long state", std::string(kMaxItemBytes + 1, ' '), std::nullopt, false, 74, unavailable, true},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Home() / ".local");
        if (c.state) StoreItem(kStateAccount, *c.state);
        if (c.policy) StoreItem(kPolicyAccount, *c.policy);
        if (c.marker) {
            std::filesystem::create_directories(Folder());
            std::filesystem::permissions(Folder(), std::filesystem::perms::owner_all);
            std::ofstream(Folder() / "access-blocked") << "";
        }
        managedaccess::SetRuntimeBlocked(!c.blocked);
        const auto result = Run({"--managed-host", "status"});
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.line, StatusLine(c.enrollment, c.blocked));
        EXPECT_EQ(managedaccess::Blocked(), c.blocked);
    }
    managedaccess::SetRuntimeBlocked(false);
}

TEST_F(ManagedHostCommandTest, StatusWithTheLockHeldElsewhereAnswers75Silently) {
    const testing::ForeignHolder holder(Folder());
    ASSERT_TRUE(holder.Held());
    const auto result = Run({"--managed-host", "status"});
    EXPECT_EQ(result.code, 75);
    EXPECT_EQ(result.line, "");
}

TEST_F(ManagedHostCommandTest, AFolderOthersMayEnterIsNotLocked) {
    std::filesystem::create_directories(Folder());
    ::chmod(Folder().c_str(), 0750);
    EXPECT_EQ(Run({"--managed-host", "status"}).code, 75);
    ::chmod(Folder().c_str(), 0700);
    EXPECT_EQ(Run({"--managed-host", "status"}).code, 0);
}

TEST_F(ManagedHostCommandTest, WithoutAnIdentityTheOtherCommandsAnswer65) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--managed-host", "retry"}, {"--managed-host", "enrol", "--code-stdin"},
             {"--managed-host", "configure", "--settings-stdin"}}) {
        const auto result = Run(arguments, "x");
        EXPECT_EQ(result.code, 65);
        EXPECT_EQ(result.line, "{\"error\":\"identity_unavailable\"}\n");
    }
}

TEST_F(ManagedHostCommandTest, RetryAnswersFromTheStoredItems) {
    InstallHooks(WithIdentity());
    auto result = Run({"--managed-host", "retry"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.line, StatusLine("{\"state\":\"not_enrolled\"}", false));

    StoreItem(kStateAccount, EncodeState(RegisteredState()));
    result = Run({"--managed-host", "retry"});
    EXPECT_EQ(result.code, 78);
    EXPECT_EQ(result.line, StatusLine(kRegisteredJson, false));
}

TEST_F(ManagedHostCommandTest, APipedCodeIsNotUsedAndACodeFromATerminalIsRefused) {
    InstallHooks(WithIdentity());
    // They print the status last published, here by a status command.
    ASSERT_EQ(Run({"--managed-host", "status"}).code, 0);
    for (const char* command : {"enrol", "recover"}) {
        const auto result = Run({"--managed-host", command, "--code-stdin"}, std::string(64, 'a') + "\n");
        EXPECT_EQ(result.code, 78);
        EXPECT_EQ(result.line, StatusLine("{\"state\":\"not_enrolled\"}", false));
    }
    EXPECT_EQ(Run({"--managed-host", "enrol", "--code-stdin"}, std::string(65, 'a')).code, 64);

    int controller = -1;
    int terminal = -1;
    ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::write(controller, "abc\n", 4), 4);
    std::string argument0 = "Vorlyn-Remote", argument1 = "--managed-host", argument2 = "enrol",
                argument3 = "--code-stdin";
    char* argv[] = {argument0.data(), argument1.data(), argument2.data(), argument3.data(), nullptr};
    int code = 0;
    {
        const testing::StdinFrom redirect(terminal);
        ::testing::internal::CaptureStdout();
        code = RunCommand(4, argv);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(code, 64);
    ::close(terminal);
    ::close(controller);
}

}  // namespace
}  // namespace vorlyn::managedhost
