// The host lease between the installed application and the running service, end to end: the application runs
// in the background as an unprivileged user on an X server of its own, each copy with its own home; the service
// runs on the fake system bus with that user at the console. One host holds the lease and the service reports
// it; a second copy is refused; quitting releases; an administrator's block ends the host at once and keeps a new
// one from starting, and it cuts a viewer's live session; a killed service ends the host only once its pulses have
// failed for the tolerance; a password set through the Settings pane's sheet lets a viewer in. Needs root, Xvfb,
// network namespaces and dbus-daemon; skipped with the reason where one is missing.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/dashboard_layout.h"
#include "app/ui/menu_rows.h"
#include "tests/e2e/app_process.h"
#include "tests/e2e/dashboard_window.h"
#include "tests/e2e/window_driver.h"
#include "tests/e2e/window_stack.h"
#include "tests/service/installed_service.h"
#include "tests/support/child_process.h"
#include "tests/support/netns.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr const char* kHostAddress = "10.213.110.1";
constexpr const char* kViewerAddress = "10.213.110.2";
constexpr const char* kPassword = "a long enough secret";
constexpr const char* kNewPassword = "Another-Secret-2026";
constexpr auto kStartLimit = 30s;
constexpr auto kQuitLimit = 15s;
// Past the 40 s for which a host forgives failing pulses.
constexpr auto kToleranceLimit = 60s;
constexpr const char* kSettings =
    R"({"acceptTermsVersion":"2026-10-08.1","identityMode":"new","background":true,"password":"a long enough secret"})";
constexpr const char* kClaimed = "[LEASE] Host lease claimed uid=65534";
constexpr const char* kReporting = "[LEASE] Host engine readiness reporting active uid=65534";

class HostLeaseTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (const auto why = test::AppUserUnavailable()) {
            whyNot_ = *why;
            return;
        }
        installed_ = test::InstalledService::Start(
            VORLYN_SERVICE, VORLYN_APP, VORLYN_FAKE_SYSTEM_BUS,
            {"--console-uid", std::to_string(test::kAppUser), "--console-class", "user"}, whyNot_);
        if (installed_) installed_->Configure(kSettings);
    }
    static void TearDownTestSuite() { installed_.reset(); }

    void SetUp() override {
        if (!whyNot_.empty()) GTEST_SKIP() << whyNot_;
        ASSERT_TRUE(installed_->Running()) << "the service is not running";
        std::string why;
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(320, 240), 1000, why);
        if (!screen_) GTEST_SKIP() << why;
        if (const auto reason = lab_.Prepare()) GTEST_SKIP() << *reason;
        if (const auto reason = lab_.AddLinkedPair(HostNamespace(), kHostAddress, ViewerNamespace(), kViewerAddress,
                                                   "ls")) {
            GTEST_SKIP() << *reason;
        }
    }
    void TearDown() override { lab_.RemoveAll(); }

    static std::string HostNamespace() { return "vorlyn-lsh-" + std::to_string(::getpid()); }
    static std::string ViewerNamespace() { return "vorlyn-lsv-" + std::to_string(::getpid()); }

    // The installed application with `args`, as the application's user in the host's namespace, with `home`
    // handed to that user.
    std::unique_ptr<ChildProcess> StartApp(const test::AppHome& home, const std::vector<std::string>& args) {
        EXPECT_TRUE(home.GiveToAppUser());
        std::vector<std::string> argv = {installed_->install().Application().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::vector<std::string> line = test::AsAppUser(argv);
        std::vector<std::string> env = home.Environment(screen_->name(), installed_->install().root());
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + installed_->bus().address());
        return std::make_unique<ChildProcess>(
            lab_.Exec(HostNamespace(), line.front(), std::vector<std::string>(line.begin() + 1, line.end())), env);
    }

    // A background host that holds the lease and reports what its engine can do.
    std::unique_ptr<ChildProcess> StartHost(const test::AppHome& home) {
        auto host = StartApp(home, {"--background-host"});
        EXPECT_TRUE(host->WaitForOutput(kClaimed, kStartLimit)) << host->Output();
        EXPECT_TRUE(host->WaitForOutput(kReporting, kStartLimit)) << host->Output();
        return host;
    }

    // The status body as root's command line prints it, once it contains `text`; the last one after the bound.
    static std::string StatusWith(const std::string& text) {
        std::string body;
        const auto deadline = std::chrono::steady_clock::now() + test::kServiceBound;
        do {
            body = installed_->Machine({"status"}).output;
            if (body.find(text) != std::string::npos) break;
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return body;
    }

    // vorlyn-lan-peer dialling the host with an unattended password from the viewer's namespace.
    std::unique_ptr<ChildProcess> Dial(const std::vector<std::string>& args, const char* password = kPassword) {
        std::vector<std::string> arguments = {"dial", kHostAddress};
        arguments.insert(arguments.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(lab_.Exec(ViewerNamespace(), VORLYN_LAN_PEER, arguments),
                                              viewerHome_.Environment(password));
    }

    // Waits for a dialog beside the main window to hold the keyboard focus, so that no typed key goes elsewhere.
    static bool WaitForDialog(_XDisplay* x11, const test::WindowPlace& main) {
        for (const auto deadline = std::chrono::steady_clock::now() + kQuitLimit;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
            const auto dialog = test::DialogBeside(x11, main);
            const auto focused = test::FocusedTopLevel(x11);
            if (dialog && focused && focused->x == dialog->x && focused->y == dialog->y) {
                std::this_thread::sleep_for(300ms);  // the focus reaches the dialog's first field
                return true;
            }
        }
        return false;
    }

    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    static inline std::string whyNot_;
    static inline std::unique_ptr<test::InstalledService> installed_;
    std::unique_ptr<test::X11TestScreen> screen_;
    test::NamespaceLab lab_;
    test::Installation viewerHome_;
};

TEST_F(HostLeaseTest, OneHostHoldsTheLeaseUntilItQuits) {
    test::AppHome firstHome;
    auto first = StartHost(firstHome);
    ASSERT_FALSE(HasFailure());

    // The engine's real capabilities arrive with the pulses after it reported readiness.
    const std::string running = StatusWith(R"("screen_recording":true,"accessibility":true)");
    EXPECT_TRUE(Has(running, R"("host_running":true,"host_uid":65534,)")) << running;
    EXPECT_TRUE(Has(running, R"("screen_recording":true,"accessibility":true)")) << running;

    // A second copy with a home of its own is not the host the service knows: it ends without hosting.
    test::AppHome secondHome;
    auto second = StartApp(secondHome, {});
    const std::optional<int> secondCode = second->WaitForExit(kStartLimit);
    ASSERT_TRUE(secondCode) << second->Output();
    EXPECT_EQ(*secondCode, 75) << second->FinalOutput();
    EXPECT_TRUE(Has(second->FinalOutput(), "[LEASE] Host claim pending uid=65534 code=75")) << second->FinalOutput();
    EXPECT_FALSE(Has(second->FinalOutput(), "[UI] Dashboard up")) << second->FinalOutput();
    EXPECT_FALSE(first->WaitForExit(0ms)) << first->Output();
    EXPECT_TRUE(Has(installed_->StatusBody(), R"("host_running":true,"host_uid":65534,)"));

    // Quitting releases the lease on the way out.
    EXPECT_EQ(first->Terminate(kQuitLimit), 0) << first->FinalOutput();
    const std::string after = installed_->StatusBody();
    EXPECT_TRUE(Has(after, R"("host_running":false,"host_uid":0,)")) << after;
    EXPECT_TRUE(Has(after, R"("screen_recording":null,"accessibility":null)")) << after;
}

TEST_F(HostLeaseTest, AnAdministratorsBlockEndsTheHostAtOnce) {
    test::AppHome home;
    auto host = StartHost(home);
    ASSERT_FALSE(HasFailure());

    // The administrator's block as root leaves it in the machine folder; the service reads it at the next pulse.
    const std::filesystem::path marker = installed_->install().ManagedFolder() / "access-blocked";
    ASSERT_TRUE(std::ofstream(marker).good());
    struct Unblock {
        std::filesystem::path marker;
        ~Unblock() { std::filesystem::remove(marker); }
    } unblock{marker};

    const std::optional<int> code = host->WaitForExit(kQuitLimit);
    ASSERT_TRUE(code) << "the host still runs\n" << host->Output();
    EXPECT_EQ(*code, 0) << host->FinalOutput();
    EXPECT_TRUE(Has(host->FinalOutput(), "[LEASE] Host lease ended uid=65534 code=77 session_transition=0"))
        << host->FinalOutput();
    EXPECT_TRUE(Has(installed_->StatusBody(), R"("host_running":false,)"));

    // While the block lasts a new background host is turned away at its first claim.
    test::AppHome later;
    auto refused = StartApp(later, {"--background-host"});
    const std::optional<int> refusedCode = refused->WaitForExit(kStartLimit);
    ASSERT_TRUE(refusedCode) << refused->Output();
    EXPECT_EQ(*refusedCode, 0) << refused->FinalOutput();
    EXPECT_TRUE(Has(refused->FinalOutput(), "[LEASE] Host claim pending uid=65534 code=78")) << refused->FinalOutput();
    EXPECT_FALSE(Has(refused->FinalOutput(), kClaimed)) << refused->FinalOutput();
}



// A block through the service cuts a viewer's live session at once, and the next dial finds no host to take it.
TEST_F(HostLeaseTest, ABlockCutsALiveSessionAndTheNextDialFails) {
    test::AppHome home;
    auto host = StartHost(home);
    ASSERT_FALSE(HasFailure());
    const std::filesystem::path picture = home.path() / "picture";
    auto viewer = Dial({"--seconds", "60", "--report-picture", picture.string()});
    ASSERT_TRUE(viewer->WaitForOutput("PEER picture written", kStartLimit))
        << viewer->Output() << "\nhost:\n" << host->Output();

    const std::filesystem::path marker = installed_->install().ManagedFolder() / "access-blocked";
    ASSERT_TRUE(std::ofstream(marker).good());
    struct Unblock {
        std::filesystem::path marker;
        ~Unblock() { std::filesystem::remove(marker); }
    } unblock{marker};

    ASSERT_TRUE(host->WaitForExit(kQuitLimit)) << "the host still runs\n" << host->Output();
    EXPECT_TRUE(viewer->WaitForOutput("PEER log [*] Remote Desktop session closed.", kQuitLimit)) << viewer->Output();

    auto next = Dial({"--seconds", "20"});
    const std::optional<int> nextCode = next->WaitForExit(kStartLimit);
    ASSERT_TRUE(nextCode) << next->Output();
    EXPECT_EQ(*nextCode, 3) << next->FinalOutput();
    EXPECT_FALSE(Has(next->FinalOutput(), "PEER outcome accepted")) << next->FinalOutput();
}

// With the service gone the host keeps hosting while its pulses fail for the tolerance, then ends as a temporary
// failure and keeps managed access blocked on its way out.
TEST_F(HostLeaseTest, AHostOutlivesAKilledServiceOnlyForThePulseTolerance) {
    test::AppHome home;
    auto host = StartHost(home);
    ASSERT_FALSE(HasFailure());
    struct Revive {
        test::InstalledService& installed;
        ~Revive() { installed.Restart(); }
    } revive{*installed_};
    ASSERT_EQ(::kill(installed_->process().Pid(), SIGKILL), 0);
    ASSERT_EQ(installed_->process().WaitForExit(test::kServiceBound), 128 + SIGKILL);

    ASSERT_TRUE(host->WaitForOutput("[LEASE] Pulse failed with code 75", kStartLimit)) << host->Output();
    const std::filesystem::path picture = home.path() / "picture";
    auto viewer = Dial({"--seconds", "60", "--report-picture", picture.string()});
    EXPECT_TRUE(viewer->WaitForOutput("PEER picture written", kStartLimit))
        << viewer->Output() << "\nhost:\n" << host->Output();
    EXPECT_FALSE(host->WaitForExit(0ms)) << host->Output();

    const std::optional<int> code = host->WaitForExit(kToleranceLimit);
    ASSERT_TRUE(code) << "the host still runs\n" << host->Output();
    EXPECT_EQ(*code, 75) << host->FinalOutput();
    EXPECT_TRUE(Has(host->FinalOutput(), "[LEASE] Host lease ended uid=65534 code=75 session_transition=0"))
        << host->FinalOutput();
    EXPECT_TRUE(viewer->WaitForOutput("PEER log [*] Remote Desktop session closed.", kQuitLimit)) << viewer->Output();
}

// A user sets the unattended password through the Settings pane's sheet; polkit lets the sheet ask for the
// administrator once and the service checks that the answer is kept; a viewer then connects with the new password.
TEST_F(HostLeaseTest, ThePasswordSetThroughTheSettingsSheetLetsAViewerIn) {
    screen_.reset();
    std::string why;
    screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(1280, 800), 1000, why);
    if (!screen_) GTEST_SKIP() << why;
    installed_->bus().SetPolkitAnswer("approve-interactive");
    struct Restore {
        const test::InstalledService& installed;
        ~Restore() {
            installed.bus().SetPolkitAnswer("approve");
            installed.Configure(kSettings);
        }
    } restore{*installed_};
    const std::size_t checksBefore = installed_->bus().LogLines().size();

    test::AppHome home;
    auto app = StartApp(home, {});
    ASSERT_TRUE(app->WaitForOutput(kClaimed, kStartLimit)) << app->Output();
    ASSERT_TRUE(app->WaitForOutput("[UI] Dashboard up (build ", kStartLimit)) << app->Output();
    auto found = test::WaitForDashboard(*screen_);
    ASSERT_TRUE(found.has_value()) << found.error() << "\n" << app->Output();
    test::DashboardWindow dashboard = std::move(*found);
    _XDisplay* const x11 = screen_->connection();

    const std::vector<ui::MenuRow> rows = ui::ComputeMenuRows(dashboard.layout);
    const auto settingsRow =
        std::ranges::find_if(rows, [](const ui::MenuRow& row) { return row.pane == ui::Pane::Settings; });
    ASSERT_NE(settingsRow, rows.end());
    dashboard.Click(x11, settingsRow->rect);
    std::this_thread::sleep_for(500ms);  // the pane's first paint
    // "Access", the second of the four category segments, packs the password button at the page's top.
    ui::SelectSettingsCategory(dashboard.layout, 1);
    const ui::Rect& tab = dashboard.layout.settingsTab;
    const double segment = tab.Width() / 4;
    dashboard.Click(x11, {tab.left + segment, tab.top, tab.left + 2 * segment, tab.bottom});
    std::this_thread::sleep_for(500ms);
    dashboard.Click(x11, dashboard.layout.passwordButton);
    ASSERT_TRUE(WaitForDialog(x11, dashboard.window)) << app->Output();

    ASSERT_TRUE(test::TypeText(x11, kNewPassword));
    ASSERT_TRUE(test::PressKey(x11, test::Key::kTab));
    ASSERT_TRUE(test::TypeText(x11, kNewPassword));
    ASSERT_TRUE(test::PressKey(x11, test::Key::kReturn));

    // The client's check may show the administrator's dialog; the service's own check then finds the answer kept.
    ASSERT_TRUE(installed_->bus().WaitForLogLine(" flags=0 answer=approve-interactive", test::kServiceBound))
        << app->Output();
    const auto checked = [&](const std::string& flags) {
        const std::vector<std::string> lines = installed_->bus().LogLines();
        return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(checksBefore, lines.size())),
                           lines.end(), [&](const std::string& line) {
                               return line.starts_with("check ") && Has(line, " uid=65534 ") &&
                                      Has(line, " flags=" + flags + " answer=approve-interactive");
                           });
    };
    EXPECT_TRUE(checked("1"));
    EXPECT_TRUE(checked("0"));
    const std::string status = installed_->StatusBody();
    EXPECT_TRUE(Has(status, R"("unattended_configured":true)")) << status;

    auto viewer = Dial({"--seconds", "20"}, kNewPassword);
    EXPECT_TRUE(viewer->WaitForOutput("PEER outcome accepted", kStartLimit)) << viewer->Output() << "\nhost:\n"
                                                                             << app->Output();
}

}  // namespace
}  // namespace vorlyn
