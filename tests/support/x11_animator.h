#pragma once

// An X client of a test's own that keeps changing the picture on an X server: on its own connection and thread it
// fills bands of the root window with a colour that changes with every step, covers the whole root window with new
// noise each step (a picture no encoder can make small), or moves a small square along a black strip over the top
// kSquareStripRows rows, leaving the rest of the screen still, until it is destroyed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace vorlyn::test {

class X11Animator {
public:
    enum class Pattern { kBands, kNoise, kSquare };
    static constexpr int kSquareStripRows = 48;

    // Null when the display cannot be opened.
    static std::unique_ptr<X11Animator> Start(const std::string& display, std::chrono::milliseconds step,
                                              Pattern pattern = Pattern::kBands);
    ~X11Animator();
    X11Animator(const X11Animator&) = delete;
    X11Animator& operator=(const X11Animator&) = delete;

    std::uint64_t Steps() const { return steps_.load(); }

private:
    X11Animator(void* connection, std::chrono::milliseconds step, Pattern pattern);
    void Run();

    void* connection_;  // Xlib's Display, used only by the thread
    const std::chrono::milliseconds step_;
    const Pattern pattern_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> steps_{0};
    std::thread thread_;
};

}  // namespace vorlyn::test
