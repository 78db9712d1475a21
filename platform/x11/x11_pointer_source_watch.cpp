/*
 * Reads XInput 2 raw motion and button presses from the root window on a thread and connection of
 * its own, and calls the listener with whether the core pointer's XTEST device sent them. Start
 * opens the connection, selects the events and makes an eventfd; the watch's constructor then
 * starts the thread. Run alternates between emptying Xlib's queue and sleeping in poll() on the
 * connection and the eventfd. The destructor writes to the eventfd to end that sleep, and a lost
 * connection ends the loop too.
 */
#include "platform/x11/x11_pointer_source_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_extension_lock.h"

namespace vorlyn::platform {

namespace {

// The server names the XTEST device it makes for the core pointer so.
constexpr const char* kCoreXTest = "Virtual core XTEST pointer";

class Watch final : public X11PointerSourceWatch {
public:
    Watch(std::unique_ptr<X11Connection> connection, int opcode, int stopFd, Listener listener)
        : connection_(std::move(connection)), opcode_(opcode), stopFd_(stopFd), listener_(std::move(listener)) {
        // Started in the body, once the members that Run reads are initialised. Should the thread
        // fail to start, the constructor throws and the destructor does not run, so Start closes
        // stopFd itself.
        thread_ = std::thread([this] { Run(); });
    }

    ~Watch() override {
        const std::uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
        // Joined before the descriptor is closed and the connection released, since Run uses both
        // to its end. The watch must not be destroyed from inside the listener, which runs on this
        // very thread: a thread cannot join itself.
        thread_.join();
        ::close(stopFd_);
    }

private:
    Display* display() const { return connection_->display(); }

    void Run() {
        pollfd fds[2] = {{ConnectionNumber(display()), POLLIN, 0}, {stopFd_, POLLIN, 0}};
        while (!connection_->Lost()) {
            // Emptied before sleeping: Xlib may already have read events into its own queue while
            // it waited for a reply, and poll() sees just the socket.
            DrainEvents();
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
        }
    }

    void DrainEvents() {
        while (!connection_->Lost()) {
            bool injected = false;
            bool pointer = false;
            {
                // Held for one event at a time and let go before the listener runs, so a slow
                // listener does not keep the extension lock.
                const X11ExtensionUse extensionUse;
                if (XPending(display()) == 0) return;
                XEvent event;
                XNextEvent(display(), &event);
                XGenericEventCookie& cookie = event.xcookie;
                if (cookie.type != GenericEvent || cookie.extension != opcode_ || !XGetEventData(display(), &cookie)) {
                    continue;
                }
                if (cookie.evtype == XI_HierarchyChanged) {
                    // Devices came or went, and an id may now belong to another device, so the
                    // answers are asked for anew.
                    injectedSources_.clear();
                } else if (cookie.evtype == XI_RawMotion || cookie.evtype == XI_RawButtonPress) {
                    pointer = true;
                    injected = IsInjected(static_cast<const XIRawEvent*>(cookie.data)->sourceid);
                }
                XFreeEventData(display(), &cookie);
            }
            if (pointer) listener_(injected);
        }
    }

    // Whether the source is the XTEST device of the core pointer, through which injectors post (any other device,
    // another master pointer's XTEST device too, is a person's). With the extension lock held.
    bool IsInjected(int source) {
        const auto known = injectedSources_.find(source);
        if (known != injectedSources_.end()) return known->second;
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display(), source, &count);
        const bool injected = devices != nullptr && count == 1 && devices[0].name != nullptr &&
                              devices[0].use == XISlavePointer && std::strcmp(devices[0].name, kCoreXTest) == 0;
        if (devices != nullptr) XIFreeDeviceInfo(devices);
        // Kept until the next hierarchy change, so a run of motion events from one device costs a
        // single round trip to the server.
        injectedSources_[source] = injected;
        return injected;
    }

    std::unique_ptr<X11Connection> connection_;
    const int opcode_;
    const int stopFd_;
    const Listener listener_;
    std::map<int, bool> injectedSources_;  // the watch thread's
    std::thread thread_;
};

// The XInput opcode when the server offers version 2.0 or later; the raw events are selected on the root window.
bool SelectRawPointerEvents(Display* display, int& opcode) {
    const X11ExtensionUse extensionUse;
    int event = 0;
    int error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2) return false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_HierarchyChanged);
    XIEventMask mask{XIAllDevices, sizeof bits, bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    // Waits until the server has handled the selection, so that a refusal is already in the error
    // count that Start compares next.
    XSync(display, False);
    return true;
}

}  // namespace

std::unique_ptr<X11PointerSourceWatch> X11PointerSourceWatch::Start(const std::string& displayName,
                                                                    Listener listener) {
    std::unique_ptr<X11Connection> connection = X11Connection::Open(displayName);
    if (!connection) return nullptr;
    int opcode = 0;
    const unsigned long errorsBefore = connection->ErrorCount();
    if (!SelectRawPointerEvents(connection->display(), opcode) || connection->ErrorCount() != errorsBefore) {
        return nullptr;
    }
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) return nullptr;
    try {
        return std::make_unique<Watch>(std::move(connection), opcode, stopFd, std::move(listener));
    } catch (const std::system_error&) {
        ::close(stopFd);
        return nullptr;
    }
}

std::unique_ptr<X11PointerSourceWatch> X11PointerSourceWatch::Start(Listener listener) {
    const std::optional<std::string> name = DisplayNameFromEnvironment();
    if (!name) return nullptr;
    return Start(*name, std::move(listener));
}

}  // namespace vorlyn::platform
