#pragma once

// A real reparenting window manager (openbox) on a test's X server: it frames every window that is not
// override-redirect and marks the framed client with WM_STATE. It reads no user's settings (a private home) and
// ends, with everything it started, when the object goes. Xlib stays out of this header; the connection is
// Xlib's Display.

#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

struct _XDisplay;

namespace vorlyn::test {

class WindowManager {
public:
    // Null, with `skipReason` set, when openbox is not installed or does not take over the display in time.
    static std::unique_ptr<WindowManager> Start(_XDisplay* connection, const std::string& displayName,
                                                std::string& skipReason);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // The frame holding `client` once the manager has framed it, marked it and shown the frame; 0 before.
    unsigned long FrameOf(unsigned long client);
    // FrameOf once it is there; 0 when that has not happened in time.
    unsigned long WaitUntilFramed(unsigned long client);
    // Whether the manager's process is still running.
    bool Running();

private:
    WindowManager(_XDisplay* connection, std::unique_ptr<TempDir> home, std::unique_ptr<ChildProcess> process);

    _XDisplay* connection_;
    std::unique_ptr<TempDir> home_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace vorlyn::test
