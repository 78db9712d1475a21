// The login-window host of the built executable: started as root with "--background-host" on a machine
// where the service is installed, with an Xvfb standing in for the greeter's display (named by the
// service's VORLYN_LOGIN_DISPLAY). It refuses unsafe log folders and displays it cannot use, and serves
// a viewer that gives the unattended password from another network namespace until it is stopped, with the
// lease and the password from the running service. Needs root, Xvfb, network namespaces and dbus-daemon;
// skipped with the reason where one is missing.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/app_process.h"
#include "tests/service/installed_service.h"
#include "tests/support/child_process.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr const char* kHostAddress = "10.213.93.1";
constexpr const char* kViewerAddress = "10.213.93.2";
constexpr const char* kPassword = "login screen password";
// Bounds a host that is expected to refuse and exit by itself; RunToEnd stops it when this time is
// over.
constexpr auto kExitLimit = 30s;
// The serving test waits for this line before the viewer dials, so a dial cannot come before the
// engine has started.
constexpr const char* kEngineStarted = "VorlYn-Remote boot engine started";

// GoogleTest builds a new fixture object for each test, so every test starts from its own
// machine_, whatever folder modes or links another test set up.
class LoginWindowHostTest : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the login-window host runs as root only";
        std::string why;
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(320, 240), 740, why);
        // A skip returns from SetUp at once and keeps the test body from running, so the tests can
        // use screen_ without checking it.
        if (!screen_) GTEST_SKIP() << why;
        machine_.InstallService(0644);
    }

    std::vector<std::string> Environment(const std::string& display) const {
        std::vector<std::string> env = home_.Environment("", machine_.path());
        env.push_back(std::string("VORLYN_LOGIN_DISPLAY=") + display);
        return env;
    }

    // Runs the host to its end; its exit code and output.
    std::pair<std::optional<int>, std::string> RunToEnd(const std::string& display) {
        ChildProcess host({VORLYN_APP, "--background-host"}, Environment(display));
        std::optional<int> code = host.WaitForExit(kExitLimit);
        // A host that outlives the limit is terminated and that result is reported instead. An
        // empty code equals no number, so the callers' comparisons then fail rather than pass.
        if (!code) code = host.Terminate();
        return {code, host.FinalOutput()};
    }

    test::AppHome home_;
    test::MachineRoot machine_;
    std::unique_ptr<test::X11TestScreen> screen_;
};

TEST_F(LoginWindowHostTest, RefusesUnsafeLogFoldersAndUnusableDisplays) {
    const auto managed = machine_.MakeMachineDirectory();
    struct Case {
        const char* what;
        // Runs just before its own case's host, not when the table is built, because the cases
        // change one shared folder in turn.
        std::function<void()> arrange;
        std::string display;
        int code;
    };
    // The order matters, as each step undoes the fault before it. BootLogs gets 0750, which lets
    // the group read; then it is removed and the machine folder gets 0775, which lets the group
    // write; then 0755 takes that away, leaving the display as the only fault. The remove throws
    // if BootLogs is not empty, so the refused host must have left nothing in it.
    const std::vector<Case> cases = {
        {"a boot log folder that others may read", [&] { std::filesystem::create_directory(managed / "BootLogs");
                                                          ::chmod((managed / "BootLogs").c_str(), 0750); },
         screen_->name(), 74},
        {"a machine folder writable by the group", [&] { std::filesystem::remove(managed / "BootLogs");
                                                          ::chmod(managed.c_str(), 0775); },
         screen_->name(), 74},
        {"a display that cannot be opened", [&] { ::chmod(managed.c_str(), 0755); }, ":9999", 77},
    };
    for (const Case& c : cases) {
        c.arrange();
        const auto [code, output] = RunToEnd(c.display);
        EXPECT_EQ(code, c.code) << c.what << "\n" << output;
    }
}

TEST_F(LoginWindowHostTest, ReplacedMachineFolderIsRefused) {
    const auto managed = machine_.MakeMachineDirectory();
    const auto support = managed.parent_path();
    // The folder moves aside and a link takes its old name, so the path still leads to the same
    // contents with the same modes. Only the link is left as a reason for the refusal, as the
    // display is the working one.
    std::filesystem::rename(support, support.parent_path() / "elsewhere");
    std::filesystem::create_directory_symlink(support.parent_path() / "elsewhere", support);
    const auto [code, output] = RunToEnd(screen_->name());
    EXPECT_EQ(code, 74) << output;
}

TEST_F(LoginWindowHostTest, ServesAViewerWithTheUnattendedPasswordUntilStopped) {
    test::NamespaceLab lab;
    if (const auto why = lab.Prepare()) GTEST_SKIP() << *why;
    // The process id in the namespace names keeps two runs at the same time from clashing.
    const std::string pid = std::to_string(::getpid());
    const std::string hostNs = "vorlyn-lwh-" + pid;
    const std::string viewerNs = "vorlyn-lwv-" + pid;
    if (const auto why = lab.AddLinkedPair(hostNs, kHostAddress, viewerNs, kViewerAddress, "vl")) {
        lab.RemoveAll();
        GTEST_SKIP() << *why;
    }
    // Nobody at the console: the host claims the lease as root, and the password comes with it.
    std::string whyNot;
    const auto installed = test::InstalledService::Start(VORLYN_SERVICE, VORLYN_APP, VORLYN_FAKE_SYSTEM_BUS,
                                                         {"--no-session"}, whyNot);
    if (!installed) {
        lab.RemoveAll();
        GTEST_SKIP() << whyNot;
    }
    // The password goes into the JSON text unescaped, so kPassword must not contain a quote or a
    // backslash.
    ASSERT_NO_FATAL_FAILURE(installed->Configure(std::string(R"({"acceptTermsVersion":"2026-10-08.1","identityMode":"new",)") +
                                                 R"("background":true,"password":")" + kPassword + R"("})"));
    // Built by hand rather than with Environment(), since the host must use the installed
    // service's root and its system bus, not machine_.
    std::vector<std::string> environment = home_.Environment("", installed->install().root());
    environment.push_back(std::string("VORLYN_LOGIN_DISPLAY=") + screen_->name());
    environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + installed->bus().address());

    {
        ChildProcess host(lab.Exec(hostNs, installed->install().Application().string(), {"--background-host"}),
                          environment);
        ASSERT_TRUE(host.WaitForOutput(kEngineStarted, 20s)) << host.Output();
        // This and the claim line are looked up without waiting, so the host must have printed
        // both by the time it reports the engine started.
        EXPECT_NE(host.Output().find("login_done=0"), std::string::npos) << host.Output();
        EXPECT_NE(host.Output().find("VorlYn-Remote boot claim code=0"), std::string::npos) << host.Output();

        test::Installation viewerHome;
        // The viewer has a home of its own and gets the same password that was configured above,
        // through its environment.
        ChildProcess viewer(lab.Exec(viewerNs, VORLYN_LAN_PEER, {"dial", kHostAddress, "--seconds", "60"}),
                            viewerHome.Environment(kPassword));
        const std::optional<int> viewerCode = viewer.WaitForExit(60s);
        EXPECT_EQ(viewerCode, 0) << viewer.FinalOutput() << "\nhost:\n" << host.Output();
        EXPECT_NE(viewer.FinalOutput().find("PEER outcome accepted"), std::string::npos) << viewer.FinalOutput();

        // Exit code 0 shows that the host ended in order when asked to stop. The exit line and the
        // log are read only afterwards, since both are written on the way out.
        EXPECT_EQ(host.Terminate(15s), 0) << host.FinalOutput();
        EXPECT_NE(host.FinalOutput().find("VorlYn-Remote boot worker exiting code=0"), std::string::npos)
            << host.FinalOutput();
        const std::string log =
            test::ReadFile(installed->install().ManagedFolder() / "BootLogs/vorlyn.log");
        EXPECT_NE(log.find("[BOOT] LoginWindow host stopping; viewer recovery remains eligible."), std::string::npos)
            << log;
    }
    // Host and viewer belong to the block above, so both are gone before their namespaces are
    // removed.
    EXPECT_TRUE(lab.RemoveAll()) << lab.LastError();
}

}  // namespace
}  // namespace vorlyn
