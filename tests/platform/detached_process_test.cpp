/*
 * Starts programs with SpawnDetached and checks both the environment they run in and the error
 * returned when they cannot start. The detached program is not a child that can be waited on, so
 * the first test runs a shell script that records what it sees in a file, and AwaitFile polls for
 * that file. Both tests end their launch checks with waitpid to show that no child process is left
 * behind.
 */
#include "platform/detached_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace vorlyn::platform {
namespace {

namespace fs = std::filesystem;

// Waits for a file the detached program writes last (it has no parent here to wait on).
std::string AwaitFile(const fs::path& path) {
    // Waits up to 3000 * 10 ms, about 30 seconds, and then gives back an empty string, which the
    // caller treats as a program that never ran.
    for (int i = 0; i < 3000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path) ? test::ReadFile(path) : std::string();
}

TEST(DetachedProcess, RunsInItsOwnSessionWithOnlyNullStdioAndLeavesNoChild) {
    test::TempDir dir;
    // A space in this name would shift the fields of /proc/$$/stat, where the script takes the
    // sixth one as the session.
    const fs::path program = dir.path() / "recorder";
    // The script writes to "out.tmp" and renames it, so once this path exists its content is
    // complete.
    const fs::path out = dir.path() / "out";
    // Its arguments one a line, then its session, then where each of its descriptors pointed at the start.
    std::ofstream(program) << "#!/bin/sh\n"
                              "out=\"$1\"; shift\n"
                              "fds=$(for fd in /proc/$$/fd/*; do echo \"fd ${fd##*/} $(readlink \"$fd\")\"; done)\n"
                              "{ printf '%s\\n' \"$@\"; echo \"session $(cut -d' ' -f6 /proc/$$/stat)\"; echo \"$fds\";\n"
                              "} > \"$out.tmp\"; mv \"$out.tmp\" \"$out\"\n";
    fs::permissions(program, fs::perms::owner_all);
    // A descriptor this process holds without close-on-exec must not reach the program.
    const fs::path marker = dir.path() / "inherited-marker";
    const int leaked = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(leaked, 0);

    // The script takes the output path as $1 and drops it with shift. The last two arguments would
    // be split or expanded if a shell handled the command line.
    const auto started = SpawnDetached(program.string(), {"recorder", out.string(), "two words", "$(no shell)"});
    ::close(leaked);
    ASSERT_TRUE(started.has_value()) << started.error();
    int status = 0;
    // With WNOHANG a child still running would give 0 and a finished one its process ID; -1 with
    // ECHILD means there is no child at all.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "the program is no child of this process";
    EXPECT_EQ(errno, ECHILD);

    const std::string record = AwaitFile(out);
    ASSERT_FALSE(record.empty()) << "the program never ran";
    EXPECT_EQ(record.substr(0, record.find("session")), "two words\n$(no shell)\n");
    EXPECT_EQ(record.find("session " + std::to_string(::getsid(0)) + "\n"), std::string::npos);
    // Further descriptors are not refused here, since the shell may keep its script open on one;
    // the marker check below covers the inherited one.
    for (const char* fd : {"fd 0 /dev/null", "fd 1 /dev/null", "fd 2 /dev/null"}) {
        EXPECT_NE(record.find(fd), std::string::npos) << fd << " in\n" << record;
    }
    EXPECT_EQ(record.find(marker.string()), std::string::npos) << record;
}

TEST(DetachedProcess, ReportsWhyTheProgramCouldNotStart) {
    test::TempDir dir;
    const fs::path notExecutable = dir.path() / "plain";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    // Readable but without an execute bit, so starting it fails with EACCES.
    fs::permissions(notExecutable, fs::perms::owner_read);
    struct Case {
        std::string path;
        std::vector<std::string> argv;
        int error;
    };
    // The last entry pairs an empty argument list with a file that would give EACCES; expecting
    // EINVAL shows that the arguments are checked before the launch.
    const Case cases[] = {
        {(dir.path() / "missing").string(), {"missing"}, ENOENT},
        {notExecutable.string(), {"plain"}, EACCES},
        {dir.path().string(), {"a folder"}, EACCES},
        {"", {"x"}, EINVAL},
        {notExecutable.string(), {}, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto started = SpawnDetached(c.path, c.argv);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), c.error);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
}

}  // namespace
}  // namespace vorlyn::platform
