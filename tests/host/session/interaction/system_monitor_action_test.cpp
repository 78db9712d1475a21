// Action 1 opens the desktop's system monitor for the person at the host, seen through a stand-in monitor on
// PATH that records how it was started.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host/session/interaction/remote_actions.h"
#include "platform/testing/recording_input_injector.h"
#include "tests/host/session/interaction/interaction_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;  // nobody
constexpr gid_t kGroup = 65534;

class SystemMonitorActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        bin_ = dir_.path() / "bin";
        fs::create_directories(bin_);
        // The stand-in writes its arguments, one a line, and its user id. The terminal stand-in is the first the
        // action looks for, so a terminal installed on the machine is never reached.
        for (const char* name : {"lxtask", "x-terminal-emulator", "top"}) {
            const fs::path stub = bin_ / name;
            std::ofstream(stub) << "#!/bin/sh\n{ echo \"$0\"; for a in \"$@\"; do echo \"$a\"; done; echo \"uid $(id -u)\"; } > \""
                                << (dir_.path() / "started.tmp").string() << "\"\nmv \"" << (dir_.path() / "started.tmp").string()
                                << "\" \"" << started_.string() << "\"\n";
            fs::permissions(stub, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        }
        // The stand-in writes its record here as the user the action runs as.
        ::chmod(dir_.path().c_str(), 0755);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(dir_.path().c_str(), kUser, kGroup), 0);
        }
    }

    std::string Started() {
        EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(started_); }, std::chrono::seconds(30)))
            << "the system monitor was not started";
        return fs::exists(started_) ? test::ReadFile(started_) : std::string();
    }

    // Applies action 1 in a child process running as an ordinary user with `path` as its PATH.
    void ApplyAsUser(const std::string& path) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setresgid(kGroup, kGroup, kGroup) != 0 ||
                 ::setresuid(kUser, kUser, kUser) != 0)) {
                ::_exit(2);
            }
            ::setenv("PATH", path.c_str(), 1);
            platform::RecordingInputInjector injector;
            InputInjection injection(injector, [] { return macdisplay::Point{}; });
            ApplyAction(ActionContext{.injection = injection}, 1);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    test::TempDir dir_;
    fs::path bin_;
    fs::path started_ = dir_.path() / "started";
};

TEST_F(SystemMonitorActionTest, StartsTheInstalledMonitorAsTheUserWithoutArguments) {
    ApplyAsUser(bin_.string() + ":/usr/bin:/bin");
    const std::string started = Started();
    EXPECT_EQ(started, (bin_ / "lxtask").string() + "\nuid " + std::to_string(::geteuid() == 0 ? kUser : ::geteuid()) + "\n");
}

TEST_F(SystemMonitorActionTest, FallsBackToATerminalRunningTop) {
    fs::remove(bin_ / "lxtask");
    ApplyAsUser(bin_.string() + ":/usr/bin:/bin");
    const std::string started = Started();
    EXPECT_EQ(started.substr(0, started.find("uid")), (bin_ / "x-terminal-emulator").string() + "\n-e\ntop\n");
}

TEST_F(SystemMonitorActionTest, AHostRunningAsRootOpensNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to see the refusal";
    test::LogCapture log;
    test::ScopedEnv path("PATH", bin_.string() + ":/usr/bin:/bin");
    platform::RecordingInputInjector injector;
    InputInjection injection(injector, [] { return macdisplay::Point{}; });
    {
        test::RunningLoop loop(injection);
        loop.Push(test::Action(1));
    }
    EXPECT_TRUE(log.Contains("[INPUT] Action: no system monitor is opened for a host running as root."));
    EXPECT_FALSE(fs::exists(started_));
}

}  // namespace
}  // namespace vorlyn
