#include "tests/support/window_manager.h"

#include <chrono>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "tests/support/eventually.h"
#include "tests/support/xvfb.h"

namespace vorlyn::test {

namespace {

// Generous: on a loaded machine the manager may still be reading its theme and fonts for many seconds.
constexpr std::chrono::seconds kWait{60};

bool HasProperty(Display* display, Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 0, False,
                                          AnyPropertyType, &type, &format, &items, &remaining, &data);
    if (data != nullptr) XFree(data);
    return status == Success && type != None;
}

// The direct child of the root that holds `window` (the window itself when it is one); 0 when it is gone.
Window TopLevelOf(Display* display, Window window) {
    const Window root = DefaultRootWindow(display);
    for (int depth = 0; depth < 16 && window != 0; ++depth) {
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) return 0;
        if (children != nullptr) XFree(children);
        if (parent == root) return window;
        window = parent;
    }
    return 0;
}

}  // namespace

std::unique_ptr<WindowManager> WindowManager::Start(Display* connection, const std::string& displayName,
                                                    std::string& skipReason) {
    const std::optional<std::string> binary = FindOnPath("openbox");
    if (!binary) {
        skipReason = "openbox is not installed (scripts/install-deps.sh installs it)";
        return nullptr;
    }
    auto home = std::make_unique<TempDir>();
    const std::string folder = home->path().string();
    auto process = std::make_unique<ChildProcess>(
        std::vector<std::string>{*binary, "--sm-disable"},
        std::vector<std::string>{"DISPLAY=" + displayName, "HOME=" + folder, "XDG_CONFIG_HOME=" + folder + "/config",
                                 "XDG_CACHE_HOME=" + folder + "/cache", "XDG_DATA_HOME=" + folder + "/data",
                                 "PATH=/usr/bin:/bin"});
    if (!process->Started()) {
        skipReason = "openbox could not be started";
        return nullptr;
    }
    // A running manager announces itself on the root.
    const bool ready = Eventually(
        [&] {
            XSync(connection, False);
            return HasProperty(connection, DefaultRootWindow(connection), "_NET_SUPPORTING_WM_CHECK");
        },
        kWait);
    if (!ready) {
        skipReason = "openbox did not take over the display: " + process->Output();
        return nullptr;
    }
    auto manager = std::unique_ptr<WindowManager>(new WindowManager(connection, std::move(home), std::move(process)));
    // The announcement comes before the manager serves map requests, and a request made while it starts can be
    // dropped: ready once it has framed a first window, asked again each second until it does.
    const Window probe = XCreateSimpleWindow(connection, DefaultRootWindow(connection), 0, 0, 8, 8, 0, 0, 0);
    const bool framed = Eventually(
        [&] {
            XUnmapWindow(connection, probe);
            XMapWindow(connection, probe);
            return Eventually([&] { return manager->FrameOf(probe) != 0; }, std::chrono::seconds(1));
        },
        kWait);
    XDestroyWindow(connection, probe);
    XSync(connection, False);
    if (!framed) {
        skipReason = "openbox did not frame a window: " + manager->process_->Output();
        return nullptr;
    }
    return manager;
}

WindowManager::WindowManager(Display* connection, std::unique_ptr<TempDir> home,
                             std::unique_ptr<ChildProcess> process)
    : connection_(connection), home_(std::move(home)), process_(std::move(process)) {}

WindowManager::~WindowManager() { process_->Terminate(); }

bool WindowManager::Running() { return !process_->WaitForExit(std::chrono::milliseconds(0)); }

unsigned long WindowManager::FrameOf(unsigned long client) {
    XSync(connection_, False);
    const Window top = TopLevelOf(connection_, client);
    XWindowAttributes attributes{};
    if (top == 0 || top == client || !HasProperty(connection_, client, "WM_STATE") ||
        !XGetWindowAttributes(connection_, top, &attributes) || attributes.map_state != IsViewable) {
        return 0;
    }
    return top;
}

unsigned long WindowManager::WaitUntilFramed(unsigned long client) {
    Window frame = 0;
    Eventually([&] { return (frame = FrameOf(client)) != 0; }, kWait);
    return frame;
}

}  // namespace vorlyn::test
