#pragma once

// The bed of the end-to-end tests between installations of the built executable: network namespaces that reach
// nothing but a third between them, where the rendezvous server runs and whose address the machine's rendezvous
// file names, so that every dial by ID goes through that server. RendezvousBedTest holds the namespaces and the
// server; InstallationPairTest adds two installations, each with its own home and X server.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/app_process.h"
#include "tests/support/linked_namespaces.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::test {

inline constexpr const char* kPassword = "correct horse battery";
inline constexpr const char* kIdLine = "DeviceIdentity initialized (Device ID: ";
inline constexpr const char* kDashboardUp = "[UI] Dashboard up (build 558).";
// Under a loaded machine a sanitised start of the executable alone can take several seconds.
inline constexpr std::chrono::seconds kIdLimit{30};
inline constexpr std::chrono::seconds kAcceptLimit{40};
inline constexpr std::chrono::seconds kQuitLimit{15};
// The first installation's screen, and the second's, which holds its whole dashboard window with room around it.
inline constexpr int kFirstScreenWidth = 320;
inline constexpr int kFirstScreenHeight = 240;
inline constexpr int kSecondScreenWidth = 1280;
inline constexpr int kSecondScreenHeight = 800;

// The grouped ID an installation logged, "" before it did.
std::string LoggedId(const std::string& output);

// Whether an installation wrote `text` to its output or its log within `limit`.
bool WaitForLine(ChildProcess& process, const AppHome& home, const std::string& text, std::chrono::milliseconds limit);

// The built executable as the application's user in namespace `ns`, with `home` and showing on `screen`;
// `extraEnvironment` goes after the home's.
std::unique_ptr<ChildProcess> StartApp(LinkedNamespaces& namespaces, const std::string& ns, const AppHome& home,
                                       const X11TestScreen& screen, const MachineRoot& machine,
                                       const std::vector<std::string>& extraEnvironment = {});

// Where the bed's namespaces sit: a tag of two letters and the addresses of the host's, the viewer's and the
// server's ends.
struct BedAddresses {
    const char* tag;
    const char* host;
    const char* viewer;
    const char* server;
};

class RendezvousBedTest : public testing::Test {
protected:
    // Makes the namespaces, starts the server and writes the rendezvous file; skips where the namespaces cannot be
    // made. Callers return when IsSkipped() or HasFatalFailure().
    void SetUpBed(const BedAddresses& addresses);
    void TearDown() override;

    std::unique_ptr<ChildProcess> StartApp(const std::string& ns, const AppHome& home, const X11TestScreen& screen) {
        return test::StartApp(namespaces_, ns, home, screen, machine_);
    }

    // Whether the installation registered the grouped `id` with the bed's server within `limit`.
    bool WaitForRegistration(ChildProcess& process, const AppHome& home, const std::string& id,
                             std::chrono::milliseconds limit) const;

    // The server's log, complete once it has ended.
    std::string StopServerAndReadLog();

    LinkedNamespaces namespaces_;
    MachineRoot machine_;
    TempDir serverLogs_;
    std::unique_ptr<ChildProcess> server_;

private:
    std::string serverAddress_;
};

// The first installation hosts from the namespaces' host side, the second runs on the viewer's side.
class InstallationPairTest : public RendezvousBedTest {
protected:
    // The screens on X displays `firstDisplay` and `secondDisplay`, the bed, the first's unattended password, and
    // both homes handed to the application's user; skips where a screen or the namespaces cannot be made.
    void SetUpPair(const BedAddresses& addresses, int firstDisplay, int secondDisplay);
    void TearDown() override;

    // Starts both installations and waits until each has shown its ID and registered it with the rendezvous
    // server; `firstId` and `secondId` get them.
    void StartInstallations(std::string& firstId, std::string& secondId);

    virtual std::string Outputs();

    std::unique_ptr<X11TestScreen> firstScreen_;
    std::unique_ptr<X11TestScreen> secondScreen_;
    AppHome firstHome_;
    AppHome secondHome_;
    std::unique_ptr<ChildProcess> first_;
    std::unique_ptr<ChildProcess> second_;
};

// The built executable hosts from the namespaces' host side on a screen of its own; vorlyn-lan-peer dials it from
// the viewer's side with a home of its own.
class HostAndPeerTest : public RendezvousBedTest {
protected:
    // The host's screen of the size on X display `display`, the bed, the host's unattended password and its home
    // handed to the application's user; skips where the screen or the namespaces cannot be made. What the host is
    // to find in its home is made before.
    void SetUpHostAndPeer(const BedAddresses& addresses, int width, int height, int display);
    void TearDown() override;

    std::unique_ptr<ChildProcess> StartHostProcess() {
        return test::StartApp(namespaces_, namespaces_.hostNs(), home_, *screen_, machine_, hostEnvironment_);
    }
    // Starts the host and waits until it has registered its ID with the server; the grouped ID.
    std::string StartHost();
    // vorlyn-lan-peer in the viewer's namespace with the viewer's home and the unattended password;
    // `extraEnvironment` goes after the home's.
    std::unique_ptr<ChildProcess> StartPeer(const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& extraEnvironment = {});

    std::string Outputs();

    std::unique_ptr<X11TestScreen> screen_;
    AppHome home_;
    std::vector<std::string> hostEnvironment_;  // set before StartHost: goes after the host home's
    Installation viewerHome_;
    std::unique_ptr<ChildProcess> host_;
    std::unique_ptr<ChildProcess> viewer_;
};

}  // namespace vorlyn::test
