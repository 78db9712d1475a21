// Every mode of the executable and its exit code, each run as a child process: the command lines, the
// setup forms, the self-test, the previews, the refusals for root and for a background start without
// the service, the service checks of an installed machine, the ordinary application's start and
// quit, and a background start that takes the host lease from the running service. Needs root (to own
// the machine files and to run the application as another user).

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "directory/devices_file.h"
#include "tests/e2e/app_process.h"
#include "tests/e2e/window_driver.h"
#include "tests/e2e/window_stack.h"
#include "tests/service/installed_service.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr auto kModeLimit = 30s;
constexpr auto kStartLimit = 20s;
constexpr auto kQuitLimit = 15s;
constexpr const char* kIdLine = "DeviceIdentity initialized (Device ID: ";
constexpr const char* kUnavailable = R"({"error":"trusted_service_unavailable"})";
constexpr const char* kNotAsRoot = "VorlYn-Remote must not be run as root. Start it as your ordinary user";
constexpr const char* kBackgroundNeedsService =
    "VorlYn-Remote --background-host runs only beside the installed machine service";
constexpr const char* kStartTheService = "sudo systemctl enable --now com.vorlyn.remote.service.service";
constexpr const char* kBackgroundWithPassword =
    R"({"acceptTermsVersion":"2026-10-08.1","identityMode":"new","background":true,"password":"a long enough secret"})";

enum class Machine { NotInstalled, Installed, UnitWritableByGroup };

struct ModeCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for a fresh folder of the test
    bool asUser;
    Machine machine;
    int code;
    const char* output;  // expected in the output; empty: nothing expected
};

class AppModesTest : public testing::TestWithParam<ModeCase> {
protected:
    void SetUp() override {
        if (const auto why = test::AppUserUnavailable()) GTEST_SKIP() << *why;
        ASSERT_TRUE(home_.GiveToAppUser());
    }

    std::vector<std::string> CommandLine(const std::vector<std::string>& args, bool asUser) const {
        std::vector<std::string> argv = {VORLYN_APP};
        for (const std::string& arg : args) argv.push_back(arg == "@" ? (folder_.path() / "out").string() : arg);
        return asUser ? test::AsAppUser(argv) : argv;
    }

    test::AppHome home_;
    test::MachineRoot machine_;
    test::TempDir folder_;
};

TEST_P(AppModesTest, EndsWithTheModesExitCode) {
    const ModeCase& mode = GetParam();
    if (mode.machine == Machine::Installed) machine_.InstallService(0644);
    if (mode.machine == Machine::UnitWritableByGroup) machine_.InstallService(0664);
    ChildProcess app(CommandLine(mode.args, mode.asUser), home_.Environment("", machine_.path()));
    ASSERT_TRUE(app.Started());
    const std::optional<int> code = app.WaitForExit(kModeLimit);
    ASSERT_TRUE(code) << "still running after " << kModeLimit.count() << " s\n" << app.Output();
    EXPECT_EQ(*code, mode.code) << app.FinalOutput();
    EXPECT_NE(app.FinalOutput().find(mode.output), std::string::npos) << app.FinalOutput();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AppModesTest,
    testing::Values(
        ModeCase{"MachineCommandLine", {"--machine", "status"}, false, Machine::NotInstalled, 75, kUnavailable},
        ModeCase{"MachineCommandLineAsUser", {"--machine", "status"}, true, Machine::Installed, 75, kUnavailable},
        ModeCase{"MachineUsage", {"--machine"}, true, Machine::NotInstalled, 64, "usage: --machine status"},
        ModeCase{"SetupAsRoot", {"--setup"}, false, Machine::NotInstalled, 77, kNotAsRoot},
        ModeCase{"SetupIfNeededWithoutService", {"--setup-if-needed"}, true, Machine::NotInstalled, 75, ""},
        ModeCase{"SetupInstallationAsRoot", {"--setup-installation"}, false, Machine::NotInstalled, 77, kNotAsRoot},
        ModeCase{"SetupWithOtherTerms", {"--setup-installation", "--accepted-terms", "7"}, true,
                 Machine::NotInstalled, 64, ""},
        ModeCase{"ManagedHostCommandLine", {"--managed-host", "status"}, true, Machine::NotInstalled, 0,
                 R"({"enrollment":{"state":"not_enrolled"},"access_blocked":false,"scope":"linux_user","uid":65534,)"},
        ModeCase{"ManagedHostCommandLineAsRoot", {"--managed-host", "status"}, false, Machine::NotInstalled, 78,
                 R"({"error":"run_as_target_logged_in_user"})"},
        ModeCase{"CallsUiSelfTest", {"--calls-ui-preview", "@"}, false, Machine::NotInstalled, 0,
                 "Native Calls fixtures and registry admission/consent/promotion checks passed.\n"},
        ModeCase{"CallsUiSelfTestWithoutFolder", {"--calls-ui-preview", "/proc/version/out"}, false,
                 Machine::NotInstalled, 2, ""},
        ModeCase{"IncomingCallPreview", {"--incoming-call-preview"}, true, Machine::NotInstalled, 0,
                 "Incoming call preview closed (result 0).\n"},
        // From here on every other form is an ordinary start, which root may not make.
        ModeCase{"RootOrdinaryStart", {}, false, Machine::NotInstalled, 77, kNotAsRoot},
        ModeCase{"RootSetupFormWithFourthArgument", {"--setup-installation", "--accepted-terms", "7", "x"}, false,
                 Machine::NotInstalled, 77, kNotAsRoot},
        ModeCase{"RootSelfTestWithoutFolder", {"--calls-ui-preview"}, false, Machine::NotInstalled, 77, kNotAsRoot},
        ModeCase{"RootPreviewWithFurtherArgument", {"--incoming-call-preview", "x"}, false, Machine::NotInstalled,
                 77, kNotAsRoot},
        ModeCase{"RootBackgroundHostWithoutService", {"--background-host"}, false, Machine::NotInstalled, 77,
                 kNotAsRoot},
        ModeCase{"UserBackgroundHostWithoutService", {"--background-host"}, true, Machine::NotInstalled, 78,
                 kBackgroundNeedsService},
        ModeCase{"UserBackgroundHostWithUnsafeUnitFile", {"--background-host"}, true, Machine::UnitWritableByGroup,
                 78, kBackgroundNeedsService},
        ModeCase{"InstalledServiceUnreachable", {}, true, Machine::Installed, 75, kStartTheService},
        ModeCase{"LoginWindowHostWithoutMachineFolders", {"--background-host"}, false, Machine::Installed, 74,
                 "VorlYn-Remote boot worker starting"}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(AppModesTest, AnUnreachableServiceIsExplainedInTheLogToo) {
    machine_.InstallService(0644);
    ChildProcess app(CommandLine({}, true), home_.Environment("", machine_.path()));
    ASSERT_TRUE(app.Started());
    ASSERT_EQ(app.WaitForExit(kModeLimit), 75) << app.FinalOutput();
    const std::string log = home_.Log();
    EXPECT_NE(log.find("[STARTUP] The VorlYn-Remote machine service"), std::string::npos) << log;
    EXPECT_NE(log.find(kStartTheService), std::string::npos) << log;
}

// On a display the unreachable service is shown in an alert as well; the process ends once it is answered.
class ServiceRefusalOnDisplayTest : public AppModesTest {
protected:
    void SetUp() override {
        AppModesTest::SetUp();
        if (IsSkipped()) return;
        std::string why;
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(1024, 768), 270, why);
        if (!screen_) GTEST_SKIP() << why;
    }

    std::unique_ptr<test::X11TestScreen> screen_;
};

TEST_F(ServiceRefusalOnDisplayTest, AnAlertExplainsItUntilTheUserQuits) {
    machine_.InstallService(0644);
    ChildProcess app(CommandLine({}, true), home_.Environment(screen_->name(), machine_.path()));
    ASSERT_TRUE(app.WaitForOutput(kStartTheService, kModeLimit)) << app.Output();
    _XDisplay* const x11 = screen_->connection();
    ASSERT_TRUE(test::Eventually([&] { return !test::TopLevelWindows(x11).empty(); }, kModeLimit)) << app.Output();
    EXPECT_EQ(app.WaitForExit(0ms), std::nullopt) << "ended with the alert still up\n" << app.Output();
    std::optional<int> code;
    ASSERT_TRUE(test::Eventually(
        [&] {
            test::PressKey(x11, test::Key::kReturn);
            code = app.WaitForExit(500ms);
            return code.has_value();
        },
        kModeLimit))
        << app.Output();
    EXPECT_EQ(*code, 75) << app.FinalOutput();
}

// The ordinary application, in a network namespace of its own so that its listeners meet no other test's.
class AppLifeTest : public AppModesTest {
protected:
    void SetUp() override {
        AppModesTest::SetUp();
        if (IsSkipped()) return;
        if (const auto why = lab_.Prepare()) GTEST_SKIP() << *why;
        if (const auto why = lab_.AddNamespace("vorlyn-life-" + std::to_string(::getpid()))) GTEST_SKIP() << *why;
        ASSERT_TRUE(lab_.Ip({"-n", "vorlyn-life-" + std::to_string(::getpid()), "link", "set", "lo", "up"}));
    }
    void TearDown() override { lab_.RemoveAll(); }

    // `argv` (a full command line) run inside the namespace.
    std::vector<std::string> Isolated(const std::vector<std::string>& argv) const {
        return lab_.Exec("vorlyn-life-" + std::to_string(::getpid()), argv.front(),
                         std::vector<std::string>(argv.begin() + 1, argv.end()));
    }

    test::NamespaceLab lab_;
};

// One copy per user shows its ID and quits on SIGTERM with the lease's exit code (0 without a lease);
// a second copy of the same user ends at once with 0.

TEST_F(AppLifeTest, OneCopyPerUserRunsAndQuitsInOrder) {
    ChildProcess first(Isolated(CommandLine({}, true)), home_.Environment("", machine_.path()));
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(first.WaitForOutput("[UI] Dashboard up (build 558).", kStartLimit)) << first.Output();
    EXPECT_NE(first.Output().find(kIdLine), std::string::npos) << first.Output();

    ChildProcess second(Isolated(CommandLine({}, true)), home_.Environment("", machine_.path()));
    const std::optional<int> secondCode = second.WaitForExit(kModeLimit);
    ASSERT_TRUE(secondCode) << second.Output();
    EXPECT_EQ(*secondCode, 0) << second.FinalOutput();
    EXPECT_EQ(second.FinalOutput().find("[UI] Dashboard up"), std::string::npos) << second.FinalOutput();

    EXPECT_EQ(first.Terminate(kQuitLimit), 0) << first.FinalOutput();
    const std::string log = home_.Log();
    EXPECT_NE(log.find("[BROADCAST] Shutting down the host pipeline."), std::string::npos) << log;
    EXPECT_NE(log.find("VorlYn-Remote Application Terminating."), std::string::npos) << log;
    // Neither the machine nor the user names a rendezvous server: the log says so once and nothing registers.
    const std::string noServer = "[VPS] No rendezvous server is set";
    const std::size_t said = log.find(noServer);
    EXPECT_NE(said, std::string::npos) << log;
    EXPECT_EQ(log.find(noServer, said + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("Signaling Client"), std::string::npos) << log;
}

// Without a device identity the installation has no ID: it neither registers with the rendezvous server
// nor answers discovery, and no made-up ID appears anywhere.
TEST_F(AppLifeTest, WithoutAnIdentityNothingIsAnnounced) {
    const auto secrets = home_.path() / "data/VorlYN/secrets";
    std::filesystem::create_directories(secrets);
    ASSERT_TRUE(home_.GiveToAppUser());
    ::chmod(secrets.c_str(), 0);  // the key store cannot be read
    ChildProcess app(Isolated(CommandLine({}, true)), home_.Environment("", machine_.path()));
    ASSERT_TRUE(app.WaitForOutput("[UI] Dashboard up (build 558).", kStartLimit)) << app.Output();
    EXPECT_NE(app.Output().find("[ID] The device identity could not be loaded or created"), std::string::npos)
        << app.Output();
    EXPECT_EQ(app.Terminate(kQuitLimit), 0) << app.FinalOutput();
    const std::string output = app.FinalOutput();
    EXPECT_EQ(output.find(kIdLine), std::string::npos) << output;
    EXPECT_EQ(output.find("[VPS]"), std::string::npos) << output;
    EXPECT_EQ(output.find("Discovery responder active"), std::string::npos) << output;
    EXPECT_EQ(output.find("123456789"), std::string::npos) << output;
}

// Start-up links "logs/vorlyn.log" of the current folder to the log, but never replaces a real file there.
TEST_F(AppLifeTest, LocalLogLinksReplaceOnlyLinks) {
    const auto logs = folder_.path() / "logs";
    std::filesystem::create_directories(logs);
    std::ofstream(logs / "vorlyn.log") << "an earlier log\n";
    std::filesystem::create_symlink("/nonexistent", logs / "vorlyn_app.log");
    ASSERT_TRUE(test::ChownTree(folder_.path(), test::kAppUser, test::kAppGroup));
    ::chmod(folder_.path().c_str(), 0755);

    std::vector<std::string> argv = {"/usr/bin/env", "-C", folder_.path().string(), VORLYN_APP};
    ChildProcess app(Isolated(test::AsAppUser(argv)), home_.Environment("", machine_.path()));
    ASSERT_TRUE(app.WaitForOutput("[UI] Dashboard up (build 558).", kStartLimit)) << app.Output();
    EXPECT_EQ(app.Terminate(kQuitLimit), 0) << app.FinalOutput();

    EXPECT_EQ(test::ReadFile(logs / "vorlyn.log"), "an earlier log\n");
    EXPECT_FALSE(std::filesystem::is_symlink(logs / "vorlyn.log"));
    EXPECT_EQ(std::filesystem::read_symlink(logs / "vorlyn_app.log"), home_.path() / "state/VorlYN/vorlyn.log");
}

// The application installed beside the running service, which grants it the host lease; the application's
// user is at the console. One service for the suite.
class InstalledAppTest : public AppLifeTest {
protected:
    static void SetUpTestSuite() {
        if (test::AppUserUnavailable()) return;  // each test skips with the reason
        installed_ = test::InstalledService::Start(
            VORLYN_SERVICE, VORLYN_APP, VORLYN_FAKE_SYSTEM_BUS,
            {"--console-uid", std::to_string(test::kAppUser), "--console-class", "user"}, whyNot_);
    }
    static void TearDownTestSuite() { installed_.reset(); }

    void SetUp() override {
        AppLifeTest::SetUp();
        if (IsSkipped()) return;
        if (!whyNot_.empty()) GTEST_SKIP() << whyNot_;
        ASSERT_TRUE(installed_->Running()) << "the service is not running";
    }

    // The installed executable with `args`, as the application's user inside the namespace.
    std::vector<std::string> Installed(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {installed_->install().Application().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return Isolated(test::AsAppUser(argv));
    }

    std::vector<std::string> Environment() const {
        std::vector<std::string> env = home_.Environment("", installed_->install().root());
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + installed_->bus().address());
        return env;
    }

    static inline std::string whyNot_;
    static inline std::unique_ptr<test::InstalledService> installed_;
};

// A background start claims the lease from the service, runs as the machine's host until it quits, and
// releases the lease as it ends.
TEST_F(InstalledAppTest, BackgroundStartOnAnInstalledMachineRuns) {
    ASSERT_NO_FATAL_FAILURE(installed_->Configure(kBackgroundWithPassword));
    ChildProcess app(Installed({"--background-host"}), Environment());
    ASSERT_TRUE(app.Started());
    ASSERT_TRUE(app.WaitForOutput("[UI] Dashboard up (build 558).", kStartLimit)) << app.Output();
    EXPECT_NE(app.Output().find("[LEASE] Host lease claimed uid=65534"), std::string::npos) << app.Output();

    const test::Outcome running = installed_->Machine({"status"});
    EXPECT_NE(running.output.find(R"("host_running":true)"), std::string::npos) << running.output;
    EXPECT_EQ(app.Terminate(kQuitLimit), 0) << app.FinalOutput();
    EXPECT_NE(installed_->StatusBody().find(R"("host_running":false)"), std::string::npos);
}

}  // namespace
}  // namespace vorlyn

namespace vorlyn {
namespace {

// The saved devices of the home are read when the dashboard's list is loaded at start-up; an unreadable file
// neither stops the application nor is touched.
class SavedDevicesAtStartTest : public AppLifeTest {
protected:
    void SetUp() override {
        AppLifeTest::SetUp();
        if (IsSkipped()) return;
        std::string why;
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(1280, 800), 260, why);
        if (!screen_) GTEST_SKIP() << why;
    }

    std::filesystem::path DevicesFile() const { return home_.path() / "data/VorlYN/devices.dat"; }

    void PlaceDevicesFile(const std::vector<std::uint8_t>& bytes) {
        std::filesystem::create_directories(DevicesFile().parent_path());
        std::filesystem::permissions(DevicesFile().parent_path(), std::filesystem::perms::owner_all);
        std::ofstream(DevicesFile(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(home_.GiveToAppUser());
    }

    std::unique_ptr<test::X11TestScreen> screen_;
};

TEST_F(SavedDevicesAtStartTest, AValidFileIsLoadedWithTheDashboard) {
    std::vector<addressbook::AddressBookEntry> entries(2);
    entries[0].deviceId = "123 456 789";
    entries[0].displayName = "Office";
    entries[1].deviceId = "10.0.0.5";
    PlaceDevicesFile(addressbook::EncodeDevicesFile(entries));
    ChildProcess app(Isolated(CommandLine({}, true)), home_.Environment(screen_->name(), machine_.path()));
    ASSERT_TRUE(app.WaitForOutput("[DEVICES] Loaded 2 saved device(s).", kStartLimit)) << app.Output();
    EXPECT_EQ(app.Terminate(kQuitLimit), 0) << app.Output();
}

TEST_F(SavedDevicesAtStartTest, ACorruptedFileIsKeptAndTheApplicationRuns) {
    std::vector<std::uint8_t> bytes = addressbook::EncodeDevicesFile({});
    bytes[9] = 3;  // three entries announced, none there
    PlaceDevicesFile(bytes);
    ChildProcess app(Isolated(CommandLine({}, true)), home_.Environment(screen_->name(), machine_.path()));
    ASSERT_TRUE(app.WaitForOutput("[UI] Dashboard up (build 558).", kStartLimit)) << app.Output();
    ASSERT_TRUE(app.WaitForOutput("(" "[Error code: 100] Corrupted address book payload) - starting with an empty list.",
                                  kStartLimit))
        << app.Output();
    EXPECT_FALSE(app.WaitForExit(1s)) << app.Output();
    const std::string kept = test::ReadFile(DevicesFile());
    EXPECT_EQ(std::vector<std::uint8_t>(kept.begin(), kept.end()), bytes);
    EXPECT_EQ(app.Terminate(kQuitLimit), 0) << app.Output();
}

}  // namespace
}  // namespace vorlyn
