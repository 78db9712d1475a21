#include "tests/support/x11_animator.h"

#include <X11/Xlib.h>

namespace vorlyn::test {

std::unique_ptr<X11Animator> X11Animator::Start(const std::string& display, std::chrono::milliseconds step) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return nullptr;
    return std::unique_ptr<X11Animator>(new X11Animator(connection, step));
}

X11Animator::X11Animator(void* connection, std::chrono::milliseconds step)
    : connection_(connection), step_(step), thread_([this] { Run(); }) {}

X11Animator::~X11Animator() {
    stop_.store(true);
    thread_.join();
    XCloseDisplay(static_cast<Display*>(connection_));
}

void X11Animator::Run() {
    auto* display = static_cast<Display*>(connection_);
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    constexpr int kBands = 8;
    GC gc = XCreateGC(display, root, 0, nullptr);
    for (std::uint64_t step = 0; !stop_.load(); ++step) {
        // A band in a new colour each step, so every step changes the picture somewhere.
        const int band = static_cast<int>(step % kBands);
        const auto colour = static_cast<unsigned long>((step * 0x3B5D17u + 0x204080u) & 0xFFFFFFu);
        XSetForeground(display, gc, colour);
        XFillRectangle(display, root, gc, 0, band * height / kBands, static_cast<unsigned>(width),
                       static_cast<unsigned>(height / kBands + 1));
        XSync(display, False);
        steps_.store(step + 1);
        std::this_thread::sleep_for(step_);
    }
    XFreeGC(display, gc);
}

}  // namespace vorlyn::test
