#pragma once

// A private Xlib connection that cannot take the process down: its protocol errors are counted instead of
// reaching Xlib's default handler (which exits), and a lost server marks it lost instead of exiting. Connections
// opened elsewhere in the process keep whatever handlers were installed before.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <X11/Xlib.h>

namespace vorlyn::platform {

class X11Connection {
public:
    // Null when the display cannot be opened.
    static std::unique_ptr<X11Connection> Open(const std::string& displayName);
    // The display named by DISPLAY; null when unset, overlong or unopenable.
    static std::unique_ptr<X11Connection> OpenFromEnvironment();

    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return display_; }
    // Protocol errors received so far; compare before and after a request (after XSync) to see whether it failed.
    unsigned long ErrorCount() const { return state_->errors.load(std::memory_order_relaxed); }
    // The server went away; only closing the connection is left.
    bool Lost() const { return state_->lost.load(std::memory_order_relaxed); }

    struct State {
        Display* display = nullptr;
        std::atomic<unsigned long> errors{0};
        std::atomic<bool> lost{false};
    };

private:
    X11Connection(Display* display, std::unique_ptr<State> state) : display_(display), state_(std::move(state)) {}

    Display* display_;
    std::unique_ptr<State> state_;
};

// The value of DISPLAY when it can be a display name.
std::optional<std::string> DisplayNameFromEnvironment();

// A connection that is not counted here (its errors reach the handlers that were installed before ours); null
// when the display cannot be opened. Close it with CloseX11Display. Xlib's XOpenDisplay puts its default
// handlers in when it finds none, so every display this process opens comes through here or through
// X11Connection::Open, which install ours first: one opened on another thread meanwhile would replace them.
Display* OpenUncountedX11Display(const std::string& displayName);

}  // namespace vorlyn::platform
