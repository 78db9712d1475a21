#pragma once

// A desktop of a test's own on an X server: a patterned root background published the way desktops publish it
// (_XROOTPMAP_ID) and patterned top-level windows, with a model of what should be seen beneath and between them.
// Xlib stays out of this header; the connection is Xlib's Display.

#include <cstdint>
#include <set>
#include <vector>

struct _XDisplay;

namespace vorlyn::test {

// The pattern numbered `seed` at (x, y), as 0x00RRGGBB; neighbouring pixels and channels differ.
std::uint32_t DesktopPattern(int x, int y, int seed);

class X11Desktop {
public:
    explicit X11Desktop(_XDisplay* connection) : connection_(connection) {}

    // The root's background becomes pattern 0 over width x height.
    void SetRootBackground(int width, int height);
    // Removes _XROOTPMAP_ID: the root still shows its background, but whoever composes sees black there.
    void UnpublishRootBackground();
    // A mapped top-level window on top of the others showing pattern `seed` from its own top left corner.
    unsigned long AddWindow(int x, int y, int width, int height, int seed);
    void Move(unsigned long window, int x, int y);
    // Unmaps the window and maps it again on top: it shows its pattern again, without what was painted.
    void Remap(unsigned long window);
    // Paints a rectangle of the window (its own coordinates) in one colour.
    void Fill(unsigned long window, int x, int y, int width, int height, std::uint32_t rgb);

    // What the root should show at (x, y) when the windows of `hidden` are left out, as 0x00RRGGBB.
    std::uint32_t Expected(int x, int y, const std::set<unsigned long>& hidden = {}) const;

private:
    struct Painted {
        int x, y, width, height;
        std::uint32_t rgb;
    };
    struct Window {
        unsigned long id;
        int x, y, width, height, seed;
        std::vector<Painted> painted;
    };

    _XDisplay* connection_;
    bool published_ = false;
    std::vector<Window> windows_;  // back to front
};

}  // namespace vorlyn::test
