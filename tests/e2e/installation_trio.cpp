#include "tests/e2e/installation_trio.h"

#include <sys/stat.h>

#include <filesystem>
#include <span>
#include <vector>

#include "tests/e2e/dashboard_window.h"

namespace vorlyn::test {

using namespace std::chrono_literals;

bool TrioInstallation::Says(const std::string& text, std::chrono::milliseconds limit) const {
    return process && WaitForLine(*process, home, text, limit);
}

void InstallationTrioTest::SetUpTrio(const BedAddresses& addresses, const std::string& memberAddress,
                                     int firstDisplay) {
    if (const auto why = AppUserUnavailable()) GTEST_SKIP() << *why;
    std::string why;
    for (TrioInstallation& installation : installations_) {
        installation.screen = X11TestScreen::Start(X11TestScreen::ScreenArguments(kTrioScreenWidth, kTrioScreenHeight),
                                                   firstDisplay, why);
        if (!installation.screen) GTEST_SKIP() << why;
    }
    std::string script;
    for (const TrioInstallation& installation : installations_) {
        script += "load-module module-null-sink sink_name=" + installation.Sink() + "\n";
        script += "load-module module-sine-source source_name=" + installation.name +
                  "_tone rate=48000 frequency=" + std::to_string(static_cast<int>(installation.toneHz)) + "\n";
    }
    sound_ = PulseServer::StartWithScript(script, why);
    if (!sound_) GTEST_SKIP() << why;
    // The application runs as another user: it must reach the server's socket.
    const std::filesystem::path socket = sound_->address().substr(std::string("unix:").size());
    ASSERT_EQ(::chmod(socket.parent_path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);

    SetUpBed(addresses);
    if (IsSkipped() || HasFatalFailure()) return;
    if (const auto reason = namespaces_.AddMemberAroundServer(memberAddress)) GTEST_SKIP() << *reason;
    installations_[0].ns = namespaces_.hostNs();
    installations_[1].ns = namespaces_.viewerNs();
    installations_[2].ns = namespaces_.memberNs();
    for (const TrioInstallation& installation : installations_) ASSERT_TRUE(installation.home.GiveToAppUser());
}

void InstallationTrioTest::TearDown() {
    for (TrioInstallation& installation : installations_) installation.process.reset();
    RendezvousBedTest::TearDown();
    sound_.reset();
}

void InstallationTrioTest::StartInstallations(std::size_t count) {
    const std::span<TrioInstallation> started(installations_.data(), count);
    for (TrioInstallation& installation : started) {
        installation.process =
            test::StartApp(namespaces_, installation.ns, installation.home, *installation.screen, machine_,
                           {"PULSE_SERVER=" + sound_->address(), "PULSE_SINK=" + installation.Sink(),
                            "PULSE_SOURCE=" + installation.name + "_tone", "VORLYN_TEST_CAMERA=1"});
        ASSERT_TRUE(installation.process->Started());
    }
    for (TrioInstallation& installation : started) {
        ASSERT_TRUE(installation.process->WaitForOutput(kIdLine, kIdLimit)) << Outputs();
        installation.id = LoggedId(installation.process->Output());
        ASSERT_EQ(installation.id.size(), 11u) << Outputs();
    }
    for (TrioInstallation& installation : started) {
        ASSERT_TRUE(WaitForRegistration(*installation.process, installation.home, installation.id, kIdLimit))
            << Outputs();
        ASSERT_TRUE(installation.Says(kDashboardUp, kIdLimit)) << Outputs();
    }
}

std::string InstallationTrioTest::Outputs() const {
    std::string all;
    for (const TrioInstallation& installation : installations_) {
        all += installation.name + ":\n" + installation.Lines() + "\n";
    }
    if (server_) all += "server:\n" + server_->Output() + "\n";
    return all;
}

}  // namespace vorlyn::test
