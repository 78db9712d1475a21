/*
 * Posts mouse clicks on an X server either from a second master pointer or from the pointer a
 * given connection already has. Create checks the extensions, adds the master, finds its id by
 * name and makes it the client pointer of its own connection, which is what steers later XTest
 * requests to it. Both kinds of click then share PostClick and differ just in the connection they
 * pass. The destructor takes the master away before closing that connection.
 */
#include "tests/support/x11_local_pointer.h"

#include <chrono>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace vorlyn::test {

namespace {

constexpr const char* kMasterName = "Local";

// The id of the master pointer named "<name> pointer"; 0 when there is none.
int MasterPointerNamed(Display* connection, const char* name) {
    // The server derives the names of the pointer and keyboard it creates from the base name, so
    // "Local" is looked up as "Local pointer".
    const std::string wanted = std::string(name) + " pointer";
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(connection, XIAllMasterDevices, &count);
    int id = 0;
    for (int i = 0; i < count && devices != nullptr; ++i) {
        if (devices[i].use == XIMasterPointer && devices[i].name != nullptr && wanted == devices[i].name) {
            // The search goes on after a match, so the last one listed wins.
            id = devices[i].deviceid;
        }
    }
    if (devices != nullptr) XIFreeDeviceInfo(devices);
    return id;
}

// A hand moves the mouse to its target a moment before it presses; the pause lets whoever follows the pointer's
// source see the motion first.
constexpr auto kMotionLead = std::chrono::milliseconds(200);

void PostClick(Display* connection, int x, int y, unsigned button) {
    XTestFakeMotionEvent(connection, -1, x, y, CurrentTime);
    // Sends the motion out before the pause; left in Xlib's buffer, it would reach the server
    // together with the press.
    XSync(connection, False);
    std::this_thread::sleep_for(kMotionLead);
    XTestFakeButtonEvent(connection, button, True, CurrentTime);
    XTestFakeButtonEvent(connection, button, False, CurrentTime);
    XSync(connection, False);
}

}  // namespace

std::unique_ptr<X11LocalPointer> X11LocalPointer::Create(const std::string& displayName, std::string& error) {
    Display* connection = XOpenDisplay(displayName.c_str());
    if (connection == nullptr) {
        error = "cannot reach X display " + displayName;
        return nullptr;
    }
    // The 2.2 here is the version asked for; XIQueryVersion overwrites it with what the server
    // supports.
    int opcode = 0, event = 0, xerror = 0, major = 2, minor = 2;
    int testEvent = 0, testError = 0, testMajor = 0, testMinor = 0;
    if (!XQueryExtension(connection, "XInputExtension", &opcode, &event, &xerror) ||
        XIQueryVersion(connection, &major, &minor) != Success || major < 2 ||
        !XTestQueryExtension(connection, &testEvent, &testError, &testMajor, &testMinor)) {
        XCloseDisplay(connection);
        error = "the X server offers no XInput 2 or XTest";
        return nullptr;
    }
    XIAddMasterInfo add{};
    add.type = XIAddMaster;
    add.name = const_cast<char*>(kMasterName);
    add.send_core = True;
    add.enable = True;
    XIChangeHierarchy(connection, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    XSync(connection, False);
    // XIChangeHierarchy does not report the new device's id, so it has to be found by name, after
    // the sync has made the server handle the request.
    const int master = MasterPointerNamed(connection, kMasterName);
    if (master == 0) {
        XCloseDisplay(connection);
        error = "the X server made no second master pointer";
        return nullptr;
    }
    // None stands for this connection itself. Without this call its XTest events would still come
    // from the core pointer.
    XISetClientPointer(connection, None, master);
    XSync(connection, False);
    return std::unique_ptr<X11LocalPointer>(new X11LocalPointer(connection, master));
}

X11LocalPointer::X11LocalPointer(_XDisplay* connection, int master) : connection_(connection), master_(master) {}

X11LocalPointer::~X11LocalPointer() {
    XIRemoveMasterInfo remove{};
    remove.type = XIRemoveMaster;
    remove.deviceid = master_;
    remove.return_mode = XIFloating;
    // A master is state of the server, not of the client that added it, so closing the connection
    // alone would leave it behind.
    XIChangeHierarchy(connection_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
    XSync(connection_, False);
    XCloseDisplay(connection_);
}

void X11LocalPointer::Click(int x, int y, unsigned button) { PostClick(connection_, x, y, button); }

void X11LocalPointer::Move(int x, int y) {
    XTestFakeMotionEvent(connection_, -1, x, y, CurrentTime);
    XSync(connection_, False);
    // The same pause as in a click, so that a caller acting next does so after followers had time
    // to see the motion.
    std::this_thread::sleep_for(kMotionLead);
}

void InjectedClick(_XDisplay* connection, int x, int y, unsigned button) { PostClick(connection, x, y, button); }

}  // namespace vorlyn::test
