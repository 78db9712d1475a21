#include "platform/system_monitor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vorlyn::platform {
namespace {

namespace fs = std::filesystem;

void Place(const fs::path& dir, std::string_view name, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(dir);
    std::ofstream(dir / name) << "#!/bin/sh\n";
    fs::permissions(dir / name, perms);
}

TEST(SystemMonitor, ChoosesTheFirstInstalledMonitorOrATerminalRunningTop) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> installed;  // folder, program
        const char* path;  // the PATH value, folders relative to the test's folder
        const char* expectedFolder;
        std::vector<std::string> expectedArgv;
    };
    const std::vector<Case> cases = {
        {"the desktop's order wins over PATH order",
         {{"a", "lxtask"}, {"b", "plasma-systemmonitor"}}, "a:b", "b", {"plasma-systemmonitor"}},
        {"the first folder wins for one program",
         {{"a", "xfce4-taskmanager"}, {"b", "xfce4-taskmanager"}}, "a:b", "a", {"xfce4-taskmanager"}},
        {"a terminal running top without a monitor",
         {{"a", "xterm"}, {"a", "konsole"}, {"b", "top"}}, "a:b", "a", {"konsole", "-e", "top"}},
        {"the distribution's terminal first",
         {{"a", "xterm"}, {"b", "x-terminal-emulator"}, {"a", "top"}}, "a:b", "b", {"x-terminal-emulator", "-e", "top"}},
        {"no terminal is started without top", {{"a", "xterm"}}, "a", nullptr, {}},
        {"nothing installed", {}, "a", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        for (const auto& [folder, program] : c.installed) Place(dir.path() / folder, program);
        std::string searchPath;
        for (std::string_view rest = c.path; !rest.empty();) {
            const std::size_t colon = rest.find(':');
            if (!searchPath.empty()) searchPath += ':';
            searchPath += (dir.path() / rest.substr(0, colon)).string();
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
        const std::optional<ProgramStart> found = FindSystemMonitor(searchPath);
        if (c.expectedFolder == nullptr) {
            EXPECT_FALSE(found.has_value());
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->path, (dir.path() / c.expectedFolder / c.expectedArgv[0]).string());
        EXPECT_EQ(found->argv, c.expectedArgv);
    }
}

TEST(SystemMonitor, SkipsRelativeFoldersDirectoriesAndFilesThatCannotRun) {
    test::TempDir dir;
    Place(dir.path() / "plain", "gnome-system-monitor", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(dir.path() / "dirs" / "gnome-system-monitor");
    Place(dir.path() / "good", "lxtask");
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    Place(dir.path() / "rel", "gnome-system-monitor");
    // "rel" and the empty entry (the current folder) are relative and never searched.
    const std::string searchPath = "rel::" + (dir.path() / "plain").string() + ":" + (dir.path() / "dirs").string() +
                                   ":" + (dir.path() / "good").string();
    const std::optional<ProgramStart> found = FindSystemMonitor(searchPath);
    fs::current_path(previous);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->argv, std::vector<std::string>{"lxtask"});
    EXPECT_FALSE(FindSystemMonitor(std::string(70 * 1024, '/')).has_value()) << "an oversized PATH is not searched";
}

}  // namespace
}  // namespace vorlyn::platform
