#include "setup/login_jobs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::installer {
namespace {

TEST(LoginJobsTest, HostUnitFromTheControlGroups) {
    struct Case {
        const char* cgroups;
        bool started;
    };
    for (const Case& c : {
             Case{"0::/user.slice/user-1000.slice/user@1000.service/app.slice/com.vorlyn.remote.host.service\n", true},
             Case{"0::/user.slice/user-1000.slice/user@1000.service/app.slice/com.vorlyn.remote.host.service/x\n", true},
             Case{"12:pids:/user.slice\n1:name=systemd:/user.slice/com.vorlyn.remote.host.service\n", true},
             Case{"0::/user.slice/user-1000.slice/user@1000.service/app.slice/com.vorlyn.remote.host.service.old\n", false},
             Case{"0::/user.slice/user-1000.slice/session-2.scope\n", false},
             Case{"0::/com.vorlyn.remote.host\n", false},
             Case{"com.vorlyn.remote.host.service\n", false},
             Case{"0::/\n", false},
             Case{"", false},
         }) {
        EXPECT_EQ(StartedByHostUnit(c.cgroups), c.started) << c.cgroups;
    }
}

// A process that no unit started (this test) is left alone, and so is a pid that does not exist.
TEST(LoginJobsTest, NothingToStopIsSuccess) {
    EXPECT_TRUE(StopLoginJobForProcess(::getpid()));
    EXPECT_TRUE(StopLoginJobForProcess(0x3ffffff0));
}

namespace fs = std::filesystem;

// Where the unified control-group hierarchy is mounted; none when there is no such mount.
std::optional<fs::path> UnifiedHierarchy() {
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, type, rest;
    while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
        if (type == "cgroup2") return fs::path(point);
    }
    return std::nullopt;
}

// A child process that sits in a control group named after the host unit, as if the unit had started it,
// until something kills it; reaped and its group removed at the end.
class HostUnitProcess {
public:
    explicit HostUnitProcess(const fs::path& hierarchy)
        : top_(hierarchy / ("vorlyn-login-jobs-" + std::to_string(::getpid()))), unit_(top_ / kHostUnit) {
        std::error_code error;
        if (!fs::create_directories(unit_, error)) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            for (;;) ::pause();
        }
        if (pid_ > 0) std::ofstream(unit_ / "cgroup.procs") << pid_ << std::flush;
    }
    ~HostUnitProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code error;
        fs::remove(unit_, error);
        fs::remove(top_, error);
    }
    HostUnitProcess(const HostUnitProcess&) = delete;
    HostUnitProcess& operator=(const HostUnitProcess&) = delete;

    pid_t pid() const { return pid_; }
    const fs::path& unit() const { return unit_; }

    // Whether the process's control groups name the host unit.
    bool InTheUnit() const {
        std::ifstream file("/proc/" + std::to_string(pid_) + "/cgroup");
        std::stringstream text;
        text << file.rdbuf();
        return StartedByHostUnit(text.str());
    }

    // The signal that ended the process, once it has ended; 0 while it runs.
    int EndedBy() {
        int status = 0;
        if (!reaped_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
        }
        return signal_;
    }

private:
    fs::path top_;
    fs::path unit_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int signal_ = 0;
};

// A process the host unit started is stopped through "systemctl --user stop", here a stand-in first on PATH
// that logs its arguments and, when it succeeds, ends every process of the unit's group as systemd would.
TEST(LoginJobsTest, AProcessOfTheHostUnitIsStoppedThroughSystemctl) {
    if (::geteuid() != 0) GTEST_SKIP() << "moving a process into a control group needs root";
    const std::optional<fs::path> hierarchy = UnifiedHierarchy();
    if (!hierarchy) GTEST_SKIP() << "no unified control-group hierarchy is mounted";

    struct Case {
        const char* what;
        int exitCode;
        bool result;
        bool stopped;
    };
    for (const Case& c : {Case{"the stop succeeds", 0, true, true}, Case{"systemctl fails", 5, false, false}}) {
        SCOPED_TRACE(c.what);
        HostUnitProcess process(*hierarchy);
        if (process.pid() <= 0 || !process.InTheUnit()) {
            GTEST_SKIP() << "no process could be placed in a control group under " << *hierarchy;
        }

        const test::TempDir bin;
        const fs::path calls = bin.path() / "calls";
        std::ofstream(bin.path() / "systemctl")
            << "#!/bin/sh\n"
            << "echo \"$*\" >> '" << calls.string() << "'\n"
            << "[ " << c.exitCode << " -ne 0 ] || for pid in $(cat '" << (process.unit() / "cgroup.procs").string()
            << "'); do kill \"$pid\"; done\n"
            << "exit " << c.exitCode << "\n";
        fs::permissions(bin.path() / "systemctl", fs::perms::owner_all);
        const char* path = ::getenv("PATH");
        const test::ScopedEnv onPath("PATH", bin.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));

        EXPECT_EQ(StopLoginJobForProcess(process.pid()), c.result);
        EXPECT_EQ(test::ReadFile(calls), std::string("--user stop ") + std::string(kHostUnit) + "\n");
        if (c.stopped) {
            EXPECT_TRUE(test::Eventually([&] { return process.EndedBy() != 0; }, std::chrono::seconds(10)));
            EXPECT_EQ(process.EndedBy(), SIGTERM);
        } else {
            EXPECT_EQ(process.EndedBy(), 0) << "the process runs on when the stop failed";
        }
    }
}

}  // namespace
}  // namespace vorlyn::installer
