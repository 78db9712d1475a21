#include "platform/systemd/polkit.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/fake_system_bus.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::platform {
namespace {

class PolkitTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        bus_ = test::FakeSystemBus::Start(VORLYN_FAKE_SYSTEM_BUS, {}, whyNot);
        if (!bus_) GTEST_SKIP() << whyNot;
    }

    std::unique_ptr<test::FakeSystemBus> bus_;
};

struct AnswerCase {
    const char* answer;
    ApprovalResult result;
};

TEST_F(PolkitTest, RequestMapsTheAuthoritysAnswer) {
    const AnswerCase cases[] = {
        {"approve", ApprovalResult::Approved},
        {"deny", ApprovalResult::Refused},
        {"dismiss", ApprovalResult::Cancelled},
    };
    for (const AnswerCase& c : cases) {
        bus_->SetPolkitAnswer(c.answer);
        EXPECT_EQ(RequestAdministratorApproval(), c.result) << c.answer;
    }
    // The fake checked each subject (pid, start time, uid) against the kernel and saw the action and the
    // interaction flag.
    const std::string expected = "check pid=" + std::to_string(::getpid()) + " uid=" + std::to_string(::geteuid()) +
                                 " action=" + kAdministerAction + " flags=1 answer=";
    const auto lines = bus_->LogLines();
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        EXPECT_EQ(lines[index], expected + cases[index].answer);
    }
}

TEST_F(PolkitTest, ACheckWithoutInteractionFindsTheApprovalTheDialogObtained) {
    bus_->SetPolkitAnswer("approve-interactive");
    EXPECT_FALSE(ProcessHasAdministratorApproval(::getpid(), ::geteuid())) << "nothing kept yet";
    EXPECT_EQ(RequestAdministratorApproval(), ApprovalResult::Approved);
    EXPECT_TRUE(ProcessHasAdministratorApproval(::getpid(), ::geteuid()));
    const auto lines = bus_->LogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(" flags=0 "), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find(" flags=0 "), std::string::npos) << lines[2];
}

// The service checks a client of another uid, which obtained the approval itself, by the client's pid.
// The client's name looks like the fields of its stat line.
TEST_F(PolkitTest, ServiceChecksAClientOfAnotherUid) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another uid";
    constexpr uid_t kClientUid = 65534;
    bus_->SetPolkitAnswer("approve-interactive");

    int answer[2];
    int release[2];
    ASSERT_EQ(::pipe(answer), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t client = ::fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        ::prctl(PR_SET_NAME, "c) S 1 (2 3");
        char result = 'x';
        if (::setresgid(kClientUid, kClientUid, kClientUid) == 0 &&
            ::setresuid(kClientUid, kClientUid, kClientUid) == 0) {
            result = static_cast<char>('0' + static_cast<int>(RequestAdministratorApproval()));
        }
        (void)!::write(answer[1], &result, 1);
        (void)!::read(release[0], &result, 1);
        ::_exit(0);
    }
    char result = 0;
    ASSERT_EQ(::read(answer[0], &result, 1), 1);
    EXPECT_EQ(result, '0' + static_cast<int>(ApprovalResult::Approved));

    EXPECT_TRUE(ProcessHasAdministratorApproval(client, kClientUid));
    EXPECT_FALSE(ProcessHasAdministratorApproval(client, 0)) << "the uid must be the client's";
    EXPECT_FALSE(ProcessHasAdministratorApproval(::getpid(), ::geteuid())) << "approval belongs to the client";

    (void)!::write(release[1], &result, 1);
    int status = 0;
    ::waitpid(client, &status, 0);
    for (const int fd : {answer[0], answer[1], release[0], release[1]}) ::close(fd);
    EXPECT_FALSE(ProcessHasAdministratorApproval(client, kClientUid)) << "the client is gone";
}

TEST(PolkitWithoutBusTest, UnavailableWithoutABus) {
    const test::TempDir dir;
    const test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "none").string());
    EXPECT_EQ(RequestAdministratorApproval(), ApprovalResult::Unavailable);
    EXPECT_FALSE(ProcessHasAdministratorApproval(::getpid(), ::geteuid()));
}

}  // namespace
}  // namespace vorlyn::platform
