#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlyn::test {

// A window of the test's own above every other window of an X server, covering the whole screen with a
// picture, until destroyed. Null when the display cannot be opened.
class PictureWindow {
public:
    // `bgra`: rows of the screen's width * 4 bytes (the fourth byte is ignored).
    static std::unique_ptr<PictureWindow> Show(const std::string& display, const std::vector<std::uint8_t>& bgra);
    ~PictureWindow();
    PictureWindow(const PictureWindow&) = delete;
    PictureWindow& operator=(const PictureWindow&) = delete;

private:
    explicit PictureWindow(void* connection) : connection_(connection) {}
    void* connection_;  // Xlib's Display; closing it takes the window away
};

}  // namespace vorlyn::test
