/*
 * Keeps the root window of an X server changing so that a test has a moving picture to watch.
 * Start opens a connection, and the constructor launches a thread that draws a step of the chosen
 * pattern, waits for the server, publishes the step count and sleeps. Two atomics carry the stop
 * request in and the count out, and the connection is left to the thread until it has been joined.
 */
#include "tests/support/x11_animator.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <random>

namespace vorlyn::test {

std::unique_ptr<X11Animator> X11Animator::Start(const std::string& display, std::chrono::milliseconds step,
                                                Pattern pattern) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return nullptr;
    return std::unique_ptr<X11Animator>(new X11Animator(connection, step, pattern));
}

// thread_ is declared last in the class, so Run starts only once the fields it reads are
// initialised.
X11Animator::X11Animator(void* connection, std::chrono::milliseconds step, Pattern pattern)
    : connection_(connection), step_(step), pattern_(pattern), thread_([this] { Run(); }) {}

X11Animator::~X11Animator() {
    // Run checks the flag once per step, so the join can last a whole sleep; closing the
    // connection must wait for it, because Run frees its GC and image at the end.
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
    // The noise image owns its pixels until XDestroyImage frees them with free().
    XImage* noise = nullptr;
    if (pattern_ == Pattern::kNoise) {
        auto* pixels = static_cast<char*>(std::malloc(static_cast<std::size_t>(width) * height * 4));
        const auto depth = static_cast<unsigned>(DefaultDepth(display, screen));
        noise = XCreateImage(display, DefaultVisual(display, screen), depth, ZPixmap, 0, pixels,
                             static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
        // Without an image the loop falls through to the bands.
        if (noise == nullptr) std::free(pixels);
    }
    std::minstd_rand random(7);
    for (std::uint64_t step = 0; !stop_.load(); ++step) {
        if (noise != nullptr) {
            auto* words = reinterpret_cast<std::uint32_t*>(noise->data);
            for (int i = 0; i < width * height; ++i) words[i] = static_cast<std::uint32_t>(random());
            XPutImage(display, root, gc, noise, 0, 0, 0, 0, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
        } else if (pattern_ == Pattern::kSquare) {
            constexpr int kSide = 32;
            constexpr int kStride = 24;
            // At least 1, so a narrow screen causes no division by zero. At width 1280 the span is
            // 1248, and the square is back at the left after 52 steps of 24 pixels.
            const int span = std::max(width - kSide, 1);
            XSetForeground(display, gc, 0x000000);
            XFillRectangle(display, root, gc, 0, 0, static_cast<unsigned>(width), kSquareStripRows);
            XSetForeground(display, gc, 0xF0F0F0);
            XFillRectangle(display, root, gc, static_cast<int>(step * kStride % span), (kSquareStripRows - kSide) / 2,
                           kSide, kSide);
        } else {
            // A band in a new colour each step, so every step changes the picture somewhere.
            const int band = static_cast<int>(step % kBands);
            const auto colour = static_cast<unsigned long>((step * 0x3B5D17u + 0x204080u) & 0xFFFFFFu);
            XSetForeground(display, gc, colour);
            // The extra row closes rounding gaps: at height 100 bands start at 0, 12 and 25, and
            // 12 rows from 12 would miss row 24.
            XFillRectangle(display, root, gc, 0, band * height / kBands, static_cast<unsigned>(width),
                           static_cast<unsigned>(height / kBands + 1));
        }
        // Waits until the server has handled the drawing, so Steps never counts requests still in
        // the buffer.
        XSync(display, False);
        steps_.store(step + 1);
        std::this_thread::sleep_for(step_);
    }
    if (noise != nullptr) XDestroyImage(noise);
    XFreeGC(display, gc);
}

}  // namespace vorlyn::test
