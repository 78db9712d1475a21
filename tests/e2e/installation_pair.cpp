/*
 * Puts a rendezvous server between network namespaces and runs the built executable around it,
 * either as two installations or as one host that a peer tool dials. Setup makes the screens, then
 * the bed, then hands over the homes, and processes start after that because they need all three.
 * A started process is followed through its text: its ID is cut from its output, then the
 * registration line carrying that ID is awaited. Teardown ends the processes first, then the
 * server, then removes the namespaces they ran in.
 */
#include "tests/e2e/installation_pair.h"

#include <thread>
#include <vector>

#include "tests/e2e/dashboard_window.h"

namespace vorlyn::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Takes the 11 characters behind the first kIdLine. Output that breaks off within the ID gives a
// shorter string, so callers check for a size of 11 before they use it.
std::string LoggedId(const std::string& output) {
    const std::size_t at = output.find(kIdLine);
    if (at == std::string::npos) return {};
    return output.substr(at + std::string(kIdLine).size(), 11);
}

bool WaitForLine(ChildProcess& process, const AppHome& home, const std::string& text,
                 std::chrono::milliseconds limit) {
    // Looks every 100 ms, and text written before the call counts too. A limit of zero or less
    // returns false without a single look.
    for (const auto deadline = Clock::now() + limit; Clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
        if (process.Output().find(text) != std::string::npos || home.Log().find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<ChildProcess> StartApp(LinkedNamespaces& namespaces, const std::string& ns, const AppHome& home,
                                       const X11TestScreen& screen, const MachineRoot& machine,
                                       const std::vector<std::string>& extraEnvironment) {
    const std::vector<std::string> line = AsAppUser({VORLYN_APP});
    std::vector<std::string> environment = home.Environment(screen.name(), machine.path());
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    // AsAppUser yields one command line, while Exec wants the program and its arguments apart, so
    // the first element is split off.
    return std::make_unique<ChildProcess>(
        namespaces.lab().Exec(ns, line.front(), std::vector<std::string>(line.begin() + 1, line.end())),
        environment);
}

void RendezvousBedTest::SetUpBed(const BedAddresses& addresses) {
    // GTEST_SKIP and a failed ASSERT return from this method alone, so a caller would run on
    // without a bed unless it checks for both.
    if (const auto reason = namespaces_.MakeAroundServer(addresses.tag, addresses.host, addresses.viewer,
                                                         addresses.server)) {
        GTEST_SKIP() << *reason;
    }
    serverAddress_ = addresses.server;
    std::vector<std::string> serverEnvironment = {kSystemPath};
    AppendSanitizerOptions(serverEnvironment);
    server_ = namespaces_.RunInServer(VORLYN_RENDEZVOUS, {"--log-dir", serverLogs_.path().string()},
                                      serverEnvironment);
    ASSERT_TRUE(server_->Started());
    machine_.WriteRendezvousFile(serverAddress_);
}

void RendezvousBedTest::TearDown() {
    server_.reset();
    namespaces_.Remove();
}

bool RendezvousBedTest::WaitForRegistration(ChildProcess& process, const AppHome& home, const std::string& id,
                                            std::chrono::milliseconds limit) const {
    // The awaited line holds the ID as IdDigits gives it, not in the grouped form LoggedId
    // returns, and the address that SetUpBed kept.
    return WaitForLine(process, home,
                       "[VPS] Connected to Cloud Rendezvous Server at " + serverAddress_ +
                           " - Registered ID: " + IdDigits(id),
                       limit);
}

std::string RendezvousBedTest::StopServerAndReadLog() {
    // The server has to end before the log is read. A bad exit code is a non-fatal failure, so the
    // log still reaches the caller.
    EXPECT_EQ(server_->Terminate(kQuitLimit), 0) << server_->Output();
    return ReadFile(serverLogs_.path() / "vorlyn-rendezvous.log");
}

void InstallationPairTest::SetUpPair(const BedAddresses& addresses, int firstDisplay, int secondDisplay) {
    if (const auto why = AppUserUnavailable()) GTEST_SKIP() << *why;
    std::string why;
    firstScreen_ = X11TestScreen::Start(X11TestScreen::ScreenArguments(kFirstScreenWidth, kFirstScreenHeight),
                                        firstDisplay, why);
    if (!firstScreen_) GTEST_SKIP() << why;
    secondScreen_ = X11TestScreen::Start(X11TestScreen::ScreenArguments(kSecondScreenWidth, kSecondScreenHeight),
                                         secondDisplay, why);
    if (!secondScreen_) GTEST_SKIP() << why;
    SetUpBed(addresses);
    if (IsSkipped() || HasFatalFailure()) return;
    // The password goes in before GiveToAppUser, so that what it writes is handed over with the
    // rest of the home. The second home gets none, as it does not host.
    ASSERT_TRUE(firstHome_.SetUnattendedPassword(kPassword));
    ASSERT_TRUE(firstHome_.GiveToAppUser());
    ASSERT_TRUE(secondHome_.GiveToAppUser());
}

void InstallationPairTest::TearDown() {
    // The fixture's members outlive TearDown, so without these resets the installations would
    // still be running when the base class removes their namespaces.
    second_.reset();
    first_.reset();
    RendezvousBedTest::TearDown();
}

void InstallationPairTest::StartInstallations(std::string& firstId, std::string& secondId) {
    const auto start = Clock::now();
    first_ = StartApp(namespaces_.hostNs(), firstHome_, *firstScreen_);
    second_ = StartApp(namespaces_.viewerNs(), secondHome_, *secondScreen_);
    ASSERT_TRUE(first_->Started() && second_->Started());
    ASSERT_TRUE(first_->WaitForOutput(kIdLine, kIdLimit)) << Outputs();
    // Both starts share one kIdLimit counted from before the first: if the first ID took 12 of the
    // 30 seconds, the second has 18 left. The registrations below get a full limit each.
    ASSERT_TRUE(second_->WaitForOutput(
        kIdLine, std::chrono::duration_cast<std::chrono::milliseconds>(kIdLimit - (Clock::now() - start))))
        << Outputs();
    firstId = LoggedId(first_->Output());
    secondId = LoggedId(second_->Output());
    ASSERT_EQ(firstId.size(), 11u) << Outputs();
    ASSERT_EQ(secondId.size(), 11u) << Outputs();
    EXPECT_NE(firstId, secondId);
    ASSERT_TRUE(WaitForRegistration(*first_, firstHome_, firstId, kIdLimit)) << Outputs();
    ASSERT_TRUE(WaitForRegistration(*second_, secondHome_, secondId, kIdLimit)) << Outputs();
}

std::string InstallationPairTest::Outputs() {
    std::string all;
    // Each process is checked for null, since a failure can be reported before all of them were
    // started.
    if (first_) all += "first:\n" + first_->Output() + "\n";
    if (second_) all += "second:\n" + second_->Output() + "\n";
    if (server_) all += "server:\n" + server_->Output() + "\n";
    return all;
}

void HostAndPeerTest::SetUpHostAndPeer(const BedAddresses& addresses, int width, int height, int display) {
    if (const auto why = AppUserUnavailable()) GTEST_SKIP() << *why;
    std::string why;
    screen_ = X11TestScreen::Start(X11TestScreen::ScreenArguments(width, height), display, why);
    if (!screen_) GTEST_SKIP() << why;
    SetUpBed(addresses);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(home_.SetUnattendedPassword(kPassword));
    ASSERT_TRUE(home_.GiveToAppUser());
}

void HostAndPeerTest::TearDown() {
    viewer_.reset();
    host_.reset();
    RendezvousBedTest::TearDown();
}

// Fatal assertions need a void function, so failures here are recorded and the method goes on.
// After one, the returned ID may be empty or cut short.
std::string HostAndPeerTest::StartHost() {
    host_ = StartHostProcess();
    EXPECT_TRUE(host_->WaitForOutput(kIdLine, kIdLimit)) << Outputs();
    const std::string id = LoggedId(host_->Output());
    EXPECT_EQ(id.size(), 11u) << Outputs();
    if (!WaitForRegistration(*host_, home_, id, kIdLimit)) ADD_FAILURE() << "the host did not register\n" << Outputs();
    return id;
}

std::unique_ptr<ChildProcess> HostAndPeerTest::StartPeer(const std::vector<std::string>& arguments,
                                                         const std::vector<std::string>& extraEnvironment) {
    // The peer is given the same kPassword that SetUpHostAndPeer stored in the host's home; the
    // two must agree.
    std::vector<std::string> environment = viewerHome_.Environment(kPassword);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    return namespaces_.RunInViewer(VORLYN_LAN_PEER, arguments, environment);
}

std::string HostAndPeerTest::Outputs() {
    std::string all;
    if (viewer_) all += "viewer:\n" + viewer_->Output() + "\n";
    if (host_) all += "host:\n" + host_->Output() + "\n";
    return all;
}

}  // namespace vorlyn::test
