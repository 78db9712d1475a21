/*
 * Changes a window's input shape over one shared connection, which is replaced once it is found
 * lost. The mutex is held for the whole call, so no other call's requests fall between the two
 * readings of the error count. No connection, no shape extension or a server error all give false.
 */
#include "platform/x11/x11_input_shape.h"

#include <memory>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include "platform/mutex.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_extension_lock.h"

namespace vorlyn::platform {

namespace {

// One connection for the process, opened on first use and again after its server was lost.
struct ShapeConnection {
    Mutex mutex;
    std::unique_ptr<X11Connection> connection VORLYN_GUARDED_BY(mutex);
};

ShapeConnection& TheConnection() {
    // Left undestroyed, so threads still running at process exit find the mutex valid.
    static auto* shared = new ShapeConnection();
    return *shared;
}

}  // namespace

bool SetWindowInputPassThrough(std::uint64_t window, bool passThrough) {
    if (window == 0) return false;
    ShapeConnection& shared = TheConnection();
    const MutexLock lock(shared.mutex);
    if (shared.connection && shared.connection->Lost()) shared.connection.reset();
    if (!shared.connection) shared.connection = X11Connection::OpenFromEnvironment();
    if (!shared.connection) return false;
    Display* display = shared.connection->display();
    const unsigned long errorsBefore = shared.connection->ErrorCount();
    {
        const X11ExtensionUse extensionUse;
        int eventBase = 0;
        int errorBase = 0;
        if (!XShapeQueryExtension(display, &eventBase, &errorBase)) return false;
        const Window target = static_cast<Window>(window);
        if (passThrough) {
            // Setting zero rectangles makes the region empty, while the mask None below removes
            // the shape, so the whole window takes input again.
            XShapeCombineRectangles(display, target, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        } else {
            XShapeCombineMask(display, target, ShapeInput, 0, 0, None, ShapeSet);
        }
        // Errors arrive asynchronously; this round trip brings one for an unknown window in before
        // the counts are compared.
        XSync(display, False);
    }
    return shared.connection->ErrorCount() == errorsBefore && !shared.connection->Lost();
}

}  // namespace vorlyn::platform
