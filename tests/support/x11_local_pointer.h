#pragma once

// A person's pointer on a test's X server: a second master pointer whose XTEST device posts the clicks of one
// connection of the test's own. Pointer events from the core pointer's XTEST device look injected to the host;
// these come from another device and look like a person's hand on a mouse. Xlib stays out of this header.

#include <memory>
#include <string>

struct _XDisplay;

namespace vorlyn::test {

class X11LocalPointer {
public:
    // Null, with `error` set, when the server cannot be reached, offers no XInput 2 or XTest, or refuses the master.
    static std::unique_ptr<X11LocalPointer> Create(const std::string& displayName, std::string& error);
    // Removes the master again (its devices go back to the core pointer).
    ~X11LocalPointer();
    X11LocalPointer(const X11LocalPointer&) = delete;
    X11LocalPointer& operator=(const X11LocalPointer&) = delete;

    // Moves this pointer to (x, y) on the root and, a moment later, presses and releases `button` there; returns
    // once the server has taken the events.
    void Click(int x, int y, unsigned button = 1);
    // Moves this pointer to (x, y) and returns once the server has taken the motion and a moment has passed.
    void Move(int x, int y);

private:
    X11LocalPointer(_XDisplay* connection, int master);

    _XDisplay* connection_;
    int master_;
};

// Posts a click through the core pointer's XTEST device, as an injector does (with the same pause after the motion);
// returns once the server took it.
void InjectedClick(_XDisplay* connection, int x, int y, unsigned button = 1);

}  // namespace vorlyn::test
