/*
 * Builds the two X screens and the linked network namespaces of the benchmark, then starts one
 * remote-desktop pair on them: a host on the first screen and a viewer on the second. MakeTestBed
 * comes first, and the sessions borrow its screens, namespaces and link name, so the bed must
 * outlive them. Both start functions bring up the host side, wait for a line in its output and
 * then launch the viewer. The product's viewer is also driven by simulated clicks and keys until
 * its picture is at 1:1 in an enlarged window. Failures come back as text that carries what the
 * processes wrote so far.
 */
#include "bench/session/sessions.h"

#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "app/ui/tab_strip_layout.h"
#include "tests/e2e/app_process.h"
#include "tests/e2e/dashboard_window.h"
#include "tests/e2e/window_driver.h"
#include "tests/e2e/window_stack.h"
#include "tests/support/netns.h"
#include "tests/support/temp_dir.h"
// After the others: Xlib defines macros with common names.
#include <X11/Xlib.h>

namespace vorlyn::sessionbench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ChildProcess;

constexpr int kHostWidth = 1920;
constexpr int kHostHeight = 1080;
// Each wait for a line of output gets this whole limit for itself, so a slow start can take
// several times as long.
constexpr int kViewerWidth = 2560;
constexpr int kViewerHeight = 1440;
// The viewer's window grows to this, which leaves its tab strip and the host's whole picture at 1:1 room.
constexpr int kWindowWidth = 2400;
// Beside the host's 1920 x 1080 this leaves 480 columns and 300 rows. It also stays short of the
// viewer screen's last pixel (2559, 1439), so a pointer parked there is outside the window.
constexpr int kWindowHeight = 1380;
constexpr const char* kPassword = "correct horse battery";
// The server itself: the x0vncserver command detaches it into the background and ends at once.
constexpr const char* kVncServer = "/usr/bin/X0tigervnc";
constexpr const char* kVncViewer = "/usr/bin/xtigervncviewer";
// A string, since it is passed on both command lines and looked for in the server's output.
constexpr const char* kVncPort = "5901";
constexpr auto kStartLimit = 40s;

// Polls every 100 ms. The last call after the deadline catches a condition that came true during
// the final sleep, and means `done` runs at least once even with a limit of zero. The time `done`
// itself takes is not cut short, so the wait can overrun `limit`.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (const auto deadline = Clock::now() + limit; Clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
        if (done()) return true;
    }
    return done();
}

// The mapped top-level window named `title` on `connection`; 0 when there is none.
::Window TopLevelNamed(Display* connection, const std::string& title) {
    ::Window root = 0, parent = 0, found = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &children, &count) == 0) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes{};
        // Windows that are not viewable are passed over, as a toolkit may keep unmapped windows
        // under the same title.
        if (XGetWindowAttributes(connection, children[i], &attributes) == 0 || attributes.map_state != IsViewable) {
            continue;
        }
        char* name = nullptr;
        if (XFetchName(connection, children[i], &name) != 0 && name != nullptr) {
            // Setting `found` ends the loop through its condition, after the name has been freed
            // below.
            if (title == name) found = children[i];
            XFree(name);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

// A wait of 0 ms only asks whether the process has ended. The list's order decides which is named
// when both have: the host's side comes first. Every pointer must be set, so this is for sessions
// that started completely.
std::optional<std::string> EndedOf(const std::vector<std::pair<std::string, ChildProcess*>>& processes) {
    for (const auto& [name, process] : processes) {
        if (const auto code = process->WaitForExit(0ms)) return name + " ended with exit code " + std::to_string(*code);
    }
    return std::nullopt;
}

// Members are destroyed in reverse order, so the viewer goes first, then the host, and only then
// the homes and the machine directory they were started with. Keep the two processes declared
// last.
class ProductSession final : public Session {
public:
    SessionProcesses Processes() const override { return {host->Pid(), app->Pid(), hostLink}; }
    // Also called while the start is failing, when the viewer may not exist yet, hence the null
    // checks. Processes() and Ended() have none and need both processes.
    std::string Outputs() override {
        return "host:\n" + (host ? host->Output() : "") + "\nviewer:\n" + (app ? app->Output() : "") +
               "\nviewer's log:\n" + appHome.Log();
    }
    std::optional<std::string> Ended() override { return EndedOf({{"the host", host.get()}, {"the viewer", app.get()}}); }
    std::vector<std::pair<std::string, std::string>> Logs() override {
        return {{"host", hostHome.Log()}, {"viewer", appHome.Log()}};
    }

    test::Installation hostHome;
    test::AppHome appHome;
    test::MachineRoot machine;
    std::string hostLink;
    std::unique_ptr<ChildProcess> host;
    std::unique_ptr<ChildProcess> app;
};

class TigerVncSession final : public Session {
public:
    SessionProcesses Processes() const override { return {server->Pid(), viewer->Pid(), hostLink}; }
    std::string Outputs() override {
        return "X0tigervnc:\n" + (server ? server->Output() : "") + "\nxtigervncviewer:\n" +
               (viewer ? viewer->Output() : "");
    }
    std::optional<std::string> Ended() override {
        return EndedOf({{"X0tigervnc", server.get()}, {"xtigervncviewer", viewer.get()}});
    }
    std::vector<std::pair<std::string, std::string>> Logs() override {
        return {{"host", server->Output()}, {"viewer", viewer ? viewer->Output() : ""}};
    }

    // Declared before the processes, so both home directories outlast the programs that use them.
    test::TempDir serverHome;
    test::TempDir viewerHome;
    std::string hostLink;
    std::unique_ptr<ChildProcess> server;
    std::unique_ptr<ChildProcess> viewer;
};

}  // namespace

std::expected<std::unique_ptr<TestBed>, std::string> MakeTestBed() {
    auto bed = std::make_unique<TestBed>();
    std::string why;
    bed->hostScreen =
        test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(kHostWidth, kHostHeight), 640, why);
    if (!bed->hostScreen) return std::unexpected(why);
    bed->viewerScreen =
        test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(kViewerWidth, kViewerHeight), 680, why);
    if (!bed->viewerScreen) return std::unexpected(why);
    // Make returns a reason only on failure, so a value here means the link could not be set up.
    if (const auto reason = bed->namespaces.Make("sb", kHostAddress, kViewerAddress)) return std::unexpected(*reason);
    // Process id 4321 gives "sbh4321", well inside the 15 characters Linux allows for an interface
    // name.
    bed->hostLink = "sbh" + std::to_string(::getpid());
    return bed;
}

// Every step waits for evidence of the one before: output lines for the host, the dashboard and
// the accepted connection, the viewer's log for the 1:1 choice, and the measured size for the
// window. An early return destroys the half-built session and with it the processes already
// started.
std::expected<std::unique_ptr<Session>, std::string> StartProductSession(TestBed& bed, const std::string& app,
                                                                        const std::string& lanPeer) {
    if (const auto why = test::AppUserUnavailable()) return std::unexpected(*why);
    auto session = std::make_unique<ProductSession>();
    session->hostLink = bed.hostLink;
    std::vector<std::string> hostEnvironment = session->hostHome.Environment(kPassword);
    hostEnvironment.push_back("DISPLAY=" + bed.hostScreen->name());
    session->host = bed.namespaces.RunInHost(lanPeer, {"host", "--seconds", "3600"}, hostEnvironment);
    if (!session->host->WaitForOutput("PEER ready", kStartLimit)) {
        return std::unexpected("the host did not start\n" + session->Outputs());
    }
    // The host's ID is read from its own output, which is why the ready line has to be waited for
    // first.
    const std::string hostId = test::IdDigits(test::ReportedValue(session->host->Output(), "PEER id "));

    // The viewer runs as another user, so its home must change hands before it starts.
    if (!session->appHome.GiveToAppUser()) return std::unexpected("cannot hand the viewer's home to its user");
    const std::vector<std::string> line = test::AsAppUser({app});
    // The first element of `line` is the program to execute and the rest are its arguments.
    session->app = std::make_unique<ChildProcess>(
        bed.namespaces.lab().Exec(bed.namespaces.viewerNs(), line.front(),
                                  std::vector<std::string>(line.begin() + 1, line.end())),
        session->appHome.Environment(bed.viewerScreen->name(), session->machine.path()));
    if (!session->app->WaitForOutput("[UI] Dashboard up (build ", kStartLimit)) {
        return std::unexpected("the viewer's dashboard did not come up\n" + session->Outputs());
    }

    // The user dials the host by its ID (found on the link by LAN discovery) with its password.
    Display* const x11 = bed.viewerScreen->connection();
    const auto dashboard = test::WaitForDashboard(*bed.viewerScreen);
    if (!dashboard) return std::unexpected(dashboard.error() + "\n" + session->Outputs());
    const ui::DashboardLayout& layout = dashboard->layout;
    // The click puts the keyboard focus in the field, so it has to precede the typing.
    dashboard->Click(x11, layout.dialFieldFrame);
    test::TypeText(x11, hostId);
    dashboard->Click(x11, layout.pinFieldFrame);
    test::TypeText(x11, kPassword);
    dashboard->Click(x11, layout.connectButton);
    if (!session->app->WaitForOutput(" accepted (", kStartLimit)) {
        return std::unexpected("the viewer's session was not accepted\n" + session->Outputs());
    }

    // The session menu's first submenu is "View", whose first item is "1:1 Pixel to Pixel".
    const ui::Rect menuButton = ui::SessionButtonsForLoginButton(dashboard->window.width, layout.loginButton).menu;
    // The viewer's log, not the screen, tells whether the choice took effect.
    const auto pixelForPixel = [&] { return session->appHome.Log().find("View: 1:1 pixel for pixel.") != std::string::npos; };
    // Each round opens the menu afresh. If no popup shows within 2 s the keys are not sent, as
    // they would go to whatever has the focus, and the next round clicks again.
    for (const auto deadline = Clock::now() + 30s; !pixelForPixel() && Clock::now() < deadline;) {
        test::MovePointer(x11, kViewerWidth - 1, kViewerHeight - 1);
        dashboard->Click(x11, menuButton);
        if (!WaitFor([&] { return test::PopupShown(x11); }, 2s)) continue;
        // With the pointer in the far corner, no menu item lies under it while the keys walk the
        // menu.
        test::MovePointer(x11, kViewerWidth - 1, kViewerHeight - 1);
        test::PressKey(x11, test::Key::kDown);
        test::PressKey(x11, test::Key::kRight);
        test::PressKey(x11, test::Key::kReturn);
        // The result can be ignored, because the loop's condition asks again.
        WaitFor(pixelForPixel, 2s);
    }
    if (!pixelForPixel()) return std::unexpected("1:1 could not be chosen in the session menu\n" + session->Outputs());

    // As a user would drag it larger; there is no window manager, so the window is moved and sized directly.
    const ::Window window = TopLevelNamed(x11, "VorlYn-Remote");
    if (window == 0) return std::unexpected("the viewer's window is gone\n" + session->Outputs());
    // Each try repeats the request, gives the viewer half a second to react and then measures, so
    // a window that fell back to its old size is asked again. With the pause in WaitFor a try
    // takes at least 600 ms, about seventeen in the 10 s.
    const auto grown = [&] {
        XMoveResizeWindow(x11, window, 0, 0, kWindowWidth, kWindowHeight);
        XSync(x11, False);
        std::this_thread::sleep_for(500ms);
        const auto place = test::FindTopLevelWindow(x11, "VorlYn-Remote");
        return place && place->width == kWindowWidth && place->height == kWindowHeight;
    };
    if (!WaitFor(grown, 10s)) return std::unexpected("the viewer's window could not be enlarged\n" + session->Outputs());
    test::MovePointer(x11, kViewerWidth - 1, kViewerHeight - 1);
    return session;
}

std::optional<std::string> TigerVncMissing() {
    for (const char* tool : {kVncServer, kVncViewer}) {
        if (::access(tool, X_OK) != 0) {
            return std::string(tool) + " is not installed (scripts/install-deps.sh --bench installs it)";
        }
    }
    return std::nullopt;
}

std::expected<std::unique_ptr<Session>, std::string> StartTigerVncSession(TestBed& bed) {
    if (const auto why = TigerVncMissing()) return std::unexpected(*why);
    auto session = std::make_unique<TigerVncSession>();
    session->hostLink = bed.hostLink;
    std::vector<std::string> serverEnvironment = test::HomeEnvironment(session->serverHome.path());
    serverEnvironment.push_back("DISPLAY=" + bed.hostScreen->name());
    session->server = bed.namespaces.RunInHost(
        kVncServer, {"-display", bed.hostScreen->name(), "-rfbport", kVncPort, "-SecurityTypes", "None"},
        serverEnvironment);
    // Dialling before the server listens would be refused, so its line with the port is awaited
    // first.
    if (!session->server->WaitForOutput(std::string("port ") + kVncPort, kStartLimit)) {
        return std::unexpected("X0tigervnc did not start\n" + session->Outputs());
    }
    std::vector<std::string> viewerEnvironment = test::HomeEnvironment(session->viewerHome.path());
    viewerEnvironment.push_back("DISPLAY=" + bed.viewerScreen->name());
    // Two colons mark the number as a TCP port, where a single one introduces a display number.
    // The viewer is only launched: unlike the product's, its picture may not be up when this
    // function returns.
    session->viewer =
        bed.namespaces.RunInViewer(kVncViewer, {std::string(kHostAddress) + "::" + kVncPort}, viewerEnvironment);
    test::MovePointer(bed.viewerScreen->connection(), kViewerWidth - 1, kViewerHeight - 1);
    return session;
}

}  // namespace vorlyn::sessionbench
