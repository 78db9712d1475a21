// One ordinary user crowding the installed service's control socket: eight connections of the installed
// application that sent one byte and say nothing more, then a flood of connections closed at once, while
// root asks for the status and the console user's host claims and pulses its lease.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "managed/control/envelope.h"
#include "service/connection_slots.h"
#include "tests/service/installed_service.h"
#include "tests/service/service_process.h"
#include "tests/support/child_process.h"

namespace vorlyn::service {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kCrowdingUser = 65534;
constexpr uid_t kConsoleUser = 64000;  // a regular uid; it needs no account
constexpr auto kBound = test::kServiceBound;
constexpr std::uint32_t kSilent = kMaxConnections;
constexpr int kFloods = 4;
constexpr int kRootRequests = 10;

class CrowdingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        installed_ = test::InstalledService::Start(
            VORLYN_SERVICE, VORLYN_CONTROL_CLIENT, VORLYN_FAKE_SYSTEM_BUS,
            {"--console-uid", std::to_string(kConsoleUser), "--console-class", "user"}, whyNot_);
        if (installed_) installed_->Configure(R"({"acceptTermsVersion":"2026-10-08.1","identityMode":"new"})");
    }

    static void TearDownTestSuite() { installed_.reset(); }

    void SetUp() override {
        if (!whyNot_.empty()) GTEST_SKIP() << whyNot_;
        ASSERT_TRUE(installed_->Running()) << "the service is not running";
    }

    // The command line of the installed application with `arguments`.
    static std::vector<std::string> Application(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), installed_->install().Application().string());
        return arguments;
    }

    // The installed application with `arguments` as the crowding user, until the test ends.
    static std::unique_ptr<test::ChildProcess> Crowd(std::vector<std::string> arguments) {
        return std::make_unique<test::ChildProcess>(Application(std::move(arguments)), installed_->Environment(),
                                                    test::AsUser(kCrowdingUser));
    }

    static std::optional<machine::Reply> RootStatus() { return test::RootStatus(installed_->install().Socket()); }

    static inline std::string whyNot_;
    static inline std::unique_ptr<test::InstalledService> installed_;
};

TEST_F(CrowdingTest, OneUsersSilentConnectionsAndFloodLeaveRootAndTheLeaseServed) {
    const auto silent = Crowd({"--hold", std::to_string(kSilent)});
    ASSERT_TRUE(silent->WaitForOutput("held " + std::to_string(kSilent) + "\n", kBound)) << silent->Output();
    // Connections are accepted in order: by the time root's is taken, the silent ones have been.
    ASSERT_TRUE(RootStatus().has_value()) << "root's request found no room";
    // The user keeps its share; the rest of its connections were closed unread.
    const std::string unread = "closed " + std::to_string(kSilent - kConnectionsPerUser) + "\n";
    EXPECT_TRUE(silent->WaitForOutput(unread, kBound)) << silent->Output();

    std::vector<std::unique_ptr<test::ChildProcess>> floods;
    for (int i = 0; i < kFloods; ++i) floods.push_back(Crowd({"--flood"}));
    for (const auto& flood : floods) ASSERT_TRUE(flood->WaitForOutput("flooding 100\n", kBound)) << flood->Output();

    for (int i = 0; i < kRootRequests; ++i) EXPECT_TRUE(RootStatus().has_value()) << "root's request " << i;
    const test::Outcome lease =
        test::RunToEnd(Application({"--lease"}), installed_->Environment(), test::AsUser(kConsoleUser));
    EXPECT_EQ(lease.code, 0) << lease.output;
    EXPECT_TRUE(lease.output.starts_with(R"(0 {"lease":)")) << lease.output;
    for (const auto& flood : floods) EXPECT_FALSE(flood->WaitForExit(0ms)) << "the flood ran throughout";
}

}  // namespace
}  // namespace vorlyn::service
