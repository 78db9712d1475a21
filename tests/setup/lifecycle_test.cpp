#include "setup/lifecycle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/main_queue.h"
#include "setup/running_copies.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::lifecycle {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Copies of the application, played by a sleeping program installed as "Vorlyn-Remote" with a "build-number"
// file beside it, holding the test's instance lock open as a copy does. The test process and its copies run under a user id of their own (the test keeps root as
// its effective id), so no process of anyone else on the machine is ever described or retired.
class CopiesTest : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the copies a user of their own";
        user_ = 2'000'000'000u + static_cast<uid_t>(::getpid());
        fs::permissions(dir_.path(), fs::perms(0755));
        fs::create_directory(dir_.path() / "support");
        ASSERT_EQ(::chown((dir_.path() / "support").c_str(), user_, user_), 0);
        std::ofstream(lockFile_).close();
        ASSERT_EQ(::chown(lockFile_.c_str(), user_, user_), 0);
        ASSERT_EQ(::setresuid(user_, static_cast<uid_t>(-1), static_cast<uid_t>(-1)), 0);
    }
    void TearDown() override { ::setresuid(0, static_cast<uid_t>(-1), static_cast<uid_t>(-1)); }

    // Installs a copy whose build-number file holds `buildFile`; its executable's path.
    fs::path Install(const std::string& buildFile) {
        const fs::path folder = dir_.path() / ("copy" + std::to_string(++installed_));
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms(0755));
        fs::copy_file(VORLYN_COPY_SLEEPER, folder / "Vorlyn-Remote");
        std::ofstream(folder / "build-number") << buildFile;
        return folder / "Vorlyn-Remote";
    }

    // Starts an installed copy and waits until it runs as itself.
    std::unique_ptr<test::ChildProcess> Start(const fs::path& executable, std::vector<std::string> arguments = {},
                                              std::optional<uid_t> user = std::nullopt, bool holdsLock = true) {
        arguments.insert(arguments.begin(), executable.string());
        std::vector<std::string> environment;
        if (holdsLock && !user) environment.push_back("VORLYN_HOLD=" + lockFile_.string());
        auto child = std::make_unique<test::ChildProcess>(arguments, environment,
                                                          test::ChildOptions{.user = user.value_or(user_)});
        EXPECT_TRUE(child->WaitForOutput("ready", 10s)) << executable;
        return child;
    }

    Instance DescribeChild(const test::ChildProcess& child, const std::optional<Instance>& record = std::nullopt) {
        const auto process = platform::PinnedProcess::Open(child.Pid());
        return process ? Describe(*process, child.Pid(), record) : Instance{};
    }

    Election MakeElection(std::chrono::milliseconds deadline = kElectionDeadline) {
        return {.lockFile = lockFile_, .socketPath = dir_.path() / "run" / "instance.sock", .deadline = deadline};
    }

    static bool Running(test::ChildProcess& child) { return !child.WaitForExit(0ms); }

    test::TempDir dir_;
    fs::path lockFile_ = dir_.path() / "support" / "app-instance.lock";
    uid_t user_ = 0;
    int installed_ = 0;
};

TEST_F(CopiesTest, DescribeReadsBuildStartAndRole) {
    auto copy = Start(Install("0557\n"));
    const Instance seen = DescribeChild(*copy);
    EXPECT_EQ(seen.pid, copy->Pid());
    EXPECT_EQ(seen.family, kFamilyCurrent);
    EXPECT_EQ(seen.build, 557u);
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_GT(seen.start, static_cast<std::uint64_t>(now) - 60'000'000u);
    EXPECT_LE(seen.start, static_cast<std::uint64_t>(now) + 1'000'000u);
    EXPECT_EQ(DescribeChild(*copy), seen);  // the same on every read

    // The lock record replaces the build only for the very process it names.
    Instance record = seen;
    record.build = 600;
    EXPECT_EQ(DescribeChild(*copy, record).build, 600u);
    record.start += 1;
    EXPECT_EQ(DescribeChild(*copy, record).build, 557u);

    // Not copies: the setup window's process, another user's copy; a deleted executable has no build.
    auto setup = Start(Install("557"), {"--setup"});
    EXPECT_EQ(DescribeChild(*setup), Instance{});
    auto stranger = Start(Install("557"), {}, user_ + 1);
    EXPECT_EQ(DescribeChild(*stranger), Instance{});
    const fs::path doomed = Install("557");
    auto deleted = Start(doomed);
    fs::remove(doomed);
    EXPECT_EQ(DescribeChild(*deleted).family, kFamilyCurrent);
    EXPECT_EQ(DescribeChild(*deleted).build, 0u);
}

// An elected build retires lower builds, forcing one that ignores the request to quit, and leaves the same
// and higher builds, setup-window processes, other users' copies and copies of another home alone.
TEST_F(CopiesTest, RemoveOlderCopiesRetiresOnlyLowerBuilds) {
    ASSERT_TRUE(BecomePrimary(559, MakeElection()));
    auto older = Start(Install("558"));
    auto hung = Start(Install("557"), {"--ignore-term"});
    auto same = Start(Install("559"));
    auto setup = Start(Install("1"), {"--setup"});
    auto stranger = Start(Install("1"), {}, user_ + 1);
    auto otherHome = Start(Install("1"), {}, std::nullopt, false);  // does not share this lock

    testing::internal::CaptureStderr();
    RemoveOlderCopies();
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(older->WaitForExit(5s), 128 + SIGTERM);
    EXPECT_EQ(hung->WaitForExit(5s), 128 + SIGKILL);
    EXPECT_NE(said.find("[LIFECYCLE] Replacing Vorlyn pid=" + std::to_string(older->Pid()) + " build=558 with build=559."),
              std::string::npos)
        << said;
    EXPECT_TRUE(Running(*same));
    EXPECT_TRUE(Running(*setup));
    EXPECT_TRUE(Running(*stranger));
    EXPECT_TRUE(Running(*otherHome));
}

// The election retires an older copy that runs already, and hands a start over to a newer one.
TEST_F(CopiesTest, ElectionRetiresOlderAndYieldsToNewer) {
    auto older = Start(Install("558"));
    ASSERT_TRUE(BecomePrimary(559, MakeElection()));
    EXPECT_EQ(older->WaitForExit(5s), 128 + SIGTERM);
    std::ifstream record(lockFile_);
    std::string pid;
    record >> pid;
    EXPECT_EQ(pid, std::to_string(::getpid()));

    std::vector<InstanceMessage> handed;
    const auto listener = InstanceListener::Start(MakeElection().socketPath,
                                                  [&handed](const InstanceMessage& m) { handed.push_back(m); });
    ASSERT_TRUE(listener);
    auto newer = Start(Install("560"));
    Election election = MakeElection();
    election.handOver = {.kind = InstanceMessage::Kind::Open, .url = "vorlyn-remote-app://open"};
    EXPECT_FALSE(BecomePrimary(559, election));
    for (int i = 0; i < 100 && handed.empty(); ++i) platform::MainQueue::Instance().RunFor(50ms);
    EXPECT_EQ(handed, std::vector<InstanceMessage>{election.handOver});
    EXPECT_TRUE(Running(*newer));
}

TEST_F(CopiesTest, UnsafeLockFilesFailTheElection) {
    fs::remove(lockFile_);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"symbolic link", [this](const fs::path& lock) { fs::create_symlink(dir_.path() / "elsewhere", lock); }},
        {"second hard link",
         [this](const fs::path& lock) {
             std::ofstream(lock).close();
             ASSERT_EQ(::chown(lock.c_str(), user_, user_), 0);
             fs::create_hard_link(lock, dir_.path() / "support" / "other-name");
         }},
        {"another owner", [](const fs::path& lock) { std::ofstream(lock).close(); }},
    };
    for (const Case& c : cases) {
        c.make(lockFile_);
        EXPECT_FALSE(BecomePrimary(559, MakeElection())) << c.name;
        EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere")) << c.name;
        fs::remove(lockFile_);
        fs::remove(dir_.path() / "support" / "other-name");
    }
}

// A holder that the record does not identify is waited for until the deadline, then the election fails.
TEST_F(CopiesTest, AnUnidentifiedHolderOutlastsTheDeadline) {
    for (const char* record : {"", "999999999 1 560\n"}) {
        std::ofstream(lockFile_, std::ios::trunc) << record;
        const int holder = ::open(lockFile_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        EXPECT_FALSE(BecomePrimary(559, MakeElection(300ms))) << record;
        ::close(holder);
    }
    EXPECT_TRUE(BecomePrimary(559, MakeElection(300ms)));
}

// A clean-up that hangs is ended by the watchdog with the exit code the lease left, and never with 0.
TEST(BeginTerminationDeathTest, WatchdogEndsAHungCleanupWithAnErrorCode) {
    struct Case {
        int lease;
        int exit;
    };
    for (const Case c : {Case{75, 75}, Case{0, kForcedQuitExitCode}}) {
        EXPECT_EXIT(
            {
                BeginTermination([c] { return c.lease; }, 200ms);
                BeginTermination([] { return 3; }, 10ms);  // later calls do nothing
                std::this_thread::sleep_for(30s);
            },
            testing::ExitedWithCode(c.exit), "Quit cleanup exceeded 8 seconds; exiting.");
    }
}

TEST(BeginTerminationDeathTest, TerminatingOnceBegun) {
    EXPECT_EXIT(
        {
            if (Terminating()) std::_Exit(1);
            BeginTermination([] { return 9; }, 50ms);
            if (!Terminating()) std::_Exit(1);
            std::this_thread::sleep_for(30s);
        },
        testing::ExitedWithCode(9), "");
}

}  // namespace
}  // namespace vorlyn::lifecycle
