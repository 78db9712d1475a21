#pragma once

// The test bed both products run on, and starting each product's host and viewer on it: two network namespaces
// joined by one veth link, the host's X screen served from the first, the viewer's window on its own X screen in
// the second.

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/session/workloads.h"
#include "tests/support/linked_namespaces.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::sessionbench {

inline constexpr const char* kHostAddress = "10.213.71.1";
inline constexpr const char* kViewerAddress = "10.213.71.2";

struct TestBed {
    test::LinkedNamespaces namespaces;
    std::unique_ptr<test::X11TestScreen> hostScreen;
    std::unique_ptr<test::X11TestScreen> viewerScreen;
    std::string hostLink;  // the host's end of the link, inside the host's namespace
};

// The bed with a host screen of 1920 x 1080 and a viewer screen of 2560 x 1440; the reason it cannot be made here.
std::expected<std::unique_ptr<TestBed>, std::string> MakeTestBed();

// One product's host and viewer, running until destroyed.
class Session {
public:
    virtual ~Session() = default;
    virtual SessionProcesses Processes() const = 0;
    // What the processes wrote, for a report of what went wrong.
    virtual std::string Outputs() = 0;
    // Which of the two has ended and how, none while both run.
    virtual std::optional<std::string> Ended() = 0;
    // The logs the host and the viewer wrote so far, named by their side, for a look at what happened.
    virtual std::vector<std::pair<std::string, std::string>> Logs() = 0;
};

// `vorlyn-lan-peer host` on the host's screen, and Vorlyn-Remote on the viewer's screen, where a user types the
// host's ID and password into the dashboard, connects, chooses 1:1 in the session menu and enlarges the window.
std::expected<std::unique_ptr<Session>, std::string> StartProductSession(TestBed& bed, const std::string& app,
                                                                        const std::string& lanPeer);

// X0tigervnc on the host's screen and xtigervncviewer dialling it, at their defaults but for what the bed needs: no
// password (-SecurityTypes None). The server itself listens on every address; the link reaches nothing but the
// viewer's namespace.
std::expected<std::unique_ptr<Session>, std::string> StartTigerVncSession(TestBed& bed);

// Why the TigerVNC baseline cannot run here, none when it can.
std::optional<std::string> TigerVncMissing();

}  // namespace vorlyn::sessionbench
