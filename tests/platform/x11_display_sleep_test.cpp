#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
// After gtest: Xlib defines macros such as None that clash with gtest's names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/power.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace vorlyn::platform {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// A private Xvfb on a free display number, killed and reaped on destruction.
class Xvfb {
public:
    static std::optional<Xvfb> Start(const std::string& binary, const std::vector<std::string>& extraArguments) {
        for (int number = 60; number < 160; ++number) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
            const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
            if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) continue;
            Xvfb server(binary, number, extraArguments);
            if (server.WaitForServer(socket, lock)) return server;
        }
        return std::nullopt;
    }

    Xvfb(Xvfb&& other) noexcept : pid_(std::exchange(other.pid_, -1)), name_(std::move(other.name_)) {}
    ~Xvfb() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    const std::string& name() const { return name_; }

private:
    Xvfb(const std::string& binary, int number, const std::vector<std::string>& extraArguments)
        : name_(":" + std::to_string(number)) {
        std::vector<std::string> arguments{binary, name_, "-nolisten", "tcp", "-screen", "0", "320x240x24"};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    // True once the server holds the number's lock and listens. False (with our server reaped) when
    // it died first or another server owns the number, e.g. one started at the same moment.
    bool WaitForServer(const std::string& socket, const std::string& lock) {
        if (pid_ <= 0) return false;
        for (auto waited = 0ms; waited < 10s; waited += 20ms) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            long owner = 0;
            if (std::ifstream(lock) >> owner) {
                if (owner != pid_) return false;
                if (std::filesystem::exists(socket)) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    pid_t pid_ = -1;
    std::string name_;
};

class X11DisplaySleepTest : public ::testing::Test {
protected:
    // Starts an Xvfb with the given extra arguments; when there is none, skipReason_ says why.
    std::optional<Xvfb> StartServer(const std::vector<std::string>& extraArguments = {}) {
        const std::optional<std::string> binary = FindOnPath("Xvfb");
        if (!binary) {
            skipReason_ = "Xvfb is not on PATH";
            return std::nullopt;
        }
        std::optional<Xvfb> server = Xvfb::Start(*binary, extraArguments);
        if (!server) skipReason_ = "Xvfb did not start on any free display number";
        return server;
    }

    LinuxPowerPlatform platform_;
    std::string skipReason_;
};

int SaverState(Display* display) {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
    const int state = info->state;
    XFree(info);
    return state;
}

TEST_F(X11DisplaySleepTest, HeldAssertionKeepsTheIdleSaverFromStarting) {
    std::optional<Xvfb> server = StartServer();
    if (!server) GTEST_SKIP() << skipReason_;
    test::ScopedEnv display("DISPLAY", server->name());

    const auto id = platform_.CreateDisplaySleepAssertion("test session");
    ASSERT_TRUE(id.has_value()) << "error " << id.error();
    EXPECT_EQ(*id, 1u);

    // A one-second idle timeout: without the assertion the saver would start after a second.
    Display* observer = XOpenDisplay(server->name().c_str());
    ASSERT_NE(observer, nullptr);
    XSetScreenSaver(observer, 1, 0, DefaultBlanking, DefaultExposures);
    XSync(observer, False);
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(SaverState(observer), ScreenSaverOff);

    ASSERT_TRUE(platform_.ReleaseAssertion(*id));
    int state = SaverState(observer);
    for (auto waited = 0ms; state != ScreenSaverOn && waited < 10s; waited += 50ms) {
        std::this_thread::sleep_for(50ms);
        state = SaverState(observer);
    }
    EXPECT_EQ(state, ScreenSaverOn) << "the saver never started after the release";
    XCloseDisplay(observer);
}

TEST_F(X11DisplaySleepTest, IdentifiersAreCountedAndReleasedOnce) {
    std::optional<Xvfb> server = StartServer();
    if (!server) GTEST_SKIP() << skipReason_;
    test::ScopedEnv display("DISPLAY", server->name());

    const auto first = platform_.CreateDisplaySleepAssertion("a");
    const auto second = platform_.CreateDisplaySleepAssertion("b");
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(*first, 1u);
    EXPECT_EQ(*second, 2u);
    EXPECT_FALSE(platform_.ReleaseAssertion(3));
    EXPECT_TRUE(platform_.ReleaseAssertion(*first));
    EXPECT_FALSE(platform_.ReleaseAssertion(*first));
    EXPECT_TRUE(platform_.ReleaseAssertion(*second));
}

TEST_F(X11DisplaySleepTest, ServerWithoutTheScreenSaverExtensionIsAnError) {
    std::optional<Xvfb> server = StartServer({"-extension", "MIT-SCREEN-SAVER"});
    if (!server) GTEST_SKIP() << skipReason_;
    test::ScopedEnv display("DISPLAY", server->name());

    const auto id = platform_.CreateDisplaySleepAssertion("test");
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), kAssertionNoScreenSaverSupport);
}

TEST_F(X11DisplaySleepTest, NoUsableDisplayIsAnError) {
    const std::optional<std::string> cases[] = {
        std::nullopt,
        "",
        std::string(300, ':'),
        ":9999",
    };
    for (const auto& value : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        test::ScopedEnv display("DISPLAY", value);
        const auto id = platform_.CreateDisplaySleepAssertion("test");
        ASSERT_FALSE(id.has_value());
        EXPECT_EQ(id.error(), kAssertionNoDisplay);
    }
}

}  // namespace
}  // namespace vorlyn::platform
