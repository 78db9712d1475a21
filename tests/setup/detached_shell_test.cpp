// The detached shell gets its arguments unchanged as positional parameters and runs apart from this process.

#include "setup/detached_shell.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace vorlyn::lifecycle {
namespace {

using namespace std::chrono_literals;

// The script writes its report to a temporary name and renames it, so a whole report appears at once.
std::string WaitForReport(const std::filesystem::path& report) {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
        if (std::filesystem::exists(report)) return test::ReadFile(report);
        std::this_thread::sleep_for(10ms);
    }
    return "no report";
}

TEST(DetachedShellTest, ArgumentsWithSpacesAndQuotesReachTheScriptUnchanged) {
    test::TempDir dir;
    const std::filesystem::path report = dir.path() / "report";
    const std::string first = "two  spaces and a 'single' quote";
    const std::string second = "\"double\" $HOME `date` \\ ; *";
    const std::string script =
        "out=\"$1\"; shift; { printf '%s\\n' \"$#\" \"$1\" \"$2\"; "
        "cut -d' ' -f5 /proc/$$/stat; readlink /proc/$$/fd/0; } > \"$out.part\" && mv \"$out.part\" \"$out\"";
    ASSERT_TRUE(LaunchDetachedShell(script, {report.string(), first, second}));
    const std::string expected = "2\n" + first + "\n" + second + "\n";
    const std::string got = WaitForReport(report);
    ASSERT_TRUE(got.starts_with(expected)) << got;
    const std::string rest = got.substr(expected.size());
    const std::string group = rest.substr(0, rest.find('\n'));
    EXPECT_NE(group, std::to_string(::getpgrp())) << "the shell runs in a process group of its own";
    EXPECT_EQ(rest.substr(rest.find('\n') + 1), "/dev/null\n") << "standard input is /dev/null";
}

}  // namespace
}  // namespace vorlyn::lifecycle
