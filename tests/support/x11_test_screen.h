#pragma once

// A private X server for one test: Xvfb on a free display number, DISPLAY pointing at it while the screen lives,
// and a connection of the test's own to lay out monitors and draw. Xlib stays out of this header (its macros
// clash with test names); the connection is Xlib's Display.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

struct _XDisplay;

namespace vorlyn::test {

class X11TestScreen {
public:
    // Xvfb arguments for one screen of that size with RandR.
    static std::vector<std::string> ScreenArguments(int width, int height);

    // Null, with `skipReason` set, when Xvfb is missing, does not start or cannot be reached.
    static std::unique_ptr<X11TestScreen> Start(const std::vector<std::string>& arguments, int firstNumber,
                                                std::string& skipReason);
    ~X11TestScreen();
    X11TestScreen(const X11TestScreen&) = delete;
    X11TestScreen& operator=(const X11TestScreen&) = delete;

    _XDisplay* connection() const { return connection_; }
    unsigned long root() const;
    const std::string& name() const { return server_.name(); }

    // Adds a RandR monitor without outputs and returns its id (the name's atom); the server has it on return.
    std::uint32_t AddMonitor(const char* monitorName, int x, int y, int width, int height, bool primary = false);
    // Changes the screen's size as display settings do: its one output shows a new width x height mode (at most the
    // size the server started with), which its monitor then has. False when the server refuses.
    bool SetScreenSize(int width, int height);
    // Puts BGRA pixels (rows of width * 4 bytes; alpha ignored) on the root window at (left, top).
    void PutBgra(int left, int top, int width, int height, const std::uint8_t* bgra);
    void FillRect(int x, int y, int width, int height, std::uint32_t rgb);
    // The root window's pixels in that rectangle as BGRA rows of width * 4 bytes (the fourth byte is padding);
    // empty when the server gives no image.
    std::vector<std::uint8_t> ReadBgra(int left, int top, int width, int height);
    // Whether the root shows black all over that rectangle (false when the server gives no image).
    bool IsBlack(int left, int top, int width, int height);
    // The top-level window that takes the pointer once it is moved to (x, y); 0 for the root itself.
    unsigned long WindowUnderPointerAt(int x, int y);

private:
    X11TestScreen(Xvfb server, _XDisplay* connection);

    Xvfb server_;
    ScopedEnv display_;
    _XDisplay* connection_;
};

}  // namespace vorlyn::test
