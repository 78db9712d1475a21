#include "platform/x11/x11_connection.h"

#include "platform/x11/x11_extension_lock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace vorlyn::platform {

namespace {

// Longer DISPLAY values are not display names.
constexpr std::size_t kMaxDisplayName = 256;

// Xlib's error handlers are process-wide. Ours are installed once and pass every connection that is not
// registered here on to the handlers they replaced.
struct Registry {
    std::mutex mutex;
    std::vector<X11Connection::State*> connections;
    XErrorHandler previousErrorHandler = nullptr;
    XIOErrorHandler previousIoErrorHandler = nullptr;

    X11Connection::State* Find(Display* display) {
        const auto found = std::ranges::find(connections, display, &X11Connection::State::display);
        return found == connections.end() ? nullptr : *found;
    }
};

// Never destroyed: a capture thread that was left to finish on its own may still close its
// connection while the process exits.
Registry& TheRegistry() {
    static auto* registry = new Registry();
    return *registry;
}

int OnProtocolError(Display* display, XErrorEvent* event) {
    Registry& registry = TheRegistry();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(registry.mutex);
        if (X11Connection::State* state = registry.Find(display)) {
            state->errors.fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
        previous = registry.previousErrorHandler;
    }
    return previous != nullptr ? previous(display, event) : 0;
}

// For a registered connection this returns, so Xlib goes on to the connection's exit handler.
int OnIoError(Display* display) {
    Registry& registry = TheRegistry();
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard lock(registry.mutex);
        if (registry.Find(display) != nullptr) return 0;
        previous = registry.previousIoErrorHandler;
    }
    return previous != nullptr ? previous(display) : 0;
}

void OnConnectionLost(Display*, void* userData) {
    static_cast<X11Connection::State*>(userData)->lost.store(true, std::memory_order_relaxed);
}

void InstallHandlersOnce() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        XInitThreads();
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        registry.previousErrorHandler = XSetErrorHandler(&OnProtocolError);
        registry.previousIoErrorHandler = XSetIOErrorHandler(&OnIoError);
    });
}

}  // namespace

std::optional<std::string> DisplayNameFromEnvironment() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr) return std::nullopt;
    const std::size_t length = ::strnlen(name, kMaxDisplayName);
    if (length == 0 || length == kMaxDisplayName) return std::nullopt;
    return std::string(name, length);
}

Display* OpenUncountedX11Display(const std::string& displayName) {
    InstallHandlersOnce();
    return XOpenDisplay(displayName.c_str());
}

std::unique_ptr<X11Connection> X11Connection::Open(const std::string& displayName) {
    Display* display = OpenUncountedX11Display(displayName);
    if (display == nullptr) return nullptr;
    auto state = std::make_unique<State>();
    state->display = display;
    XSetIOErrorExitHandler(display, &OnConnectionLost, state.get());
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        registry.connections.push_back(state.get());
    }
    return std::unique_ptr<X11Connection>(new X11Connection(display, std::move(state)));
}

std::unique_ptr<X11Connection> X11Connection::OpenFromEnvironment() {
    const std::optional<std::string> name = DisplayNameFromEnvironment();
    return name ? Open(*name) : nullptr;
}

// The registration outlives XCloseDisplay: closing flushes, and a flush can meet a dead server.
X11Connection::~X11Connection() {
    CloseX11Display(display_);
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    std::erase(registry.connections, state_.get());
}

}  // namespace vorlyn::platform
