#pragma once

// Reading the viewer's X screen as a camera pointed at it would: where the host's picture lies on it (found by the
// stage's mark), and small regions of it read often and cheaply through shared memory. Used by one thread at a
// time; each ShmRegion belongs to the screen that made it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/session/stage.h"

namespace vorlyn::sessionbench {

struct Offset {
    int x = 0;
    int y = 0;
};

// Where the host's top left pixel is on a screen whose pixels are `bgra` (`width` wide): the mark's box of
// magenta, 1:1; none when there is no such box of the mark's size (give or take a pixel of blur).
std::optional<Offset> FindMark(const std::vector<std::uint8_t>& bgra, int width);

class ViewerScreen {
public:
    static std::unique_ptr<ViewerScreen> Open(const std::string& display, std::string& why);
    ~ViewerScreen();
    ViewerScreen(const ViewerScreen&) = delete;
    ViewerScreen& operator=(const ViewerScreen&) = delete;

    int width() const;
    int height() const;
    // The rectangle's pixels as BGRA rows of width * 4 bytes; empty when the server gives none.
    std::vector<std::uint8_t> Read(const Rect& rect);

    // A region of a fixed size, read into the same shared buffer each time.
    class ShmRegion {
    public:
        ~ShmRegion();
        ShmRegion(const ShmRegion&) = delete;
        ShmRegion& operator=(const ShmRegion&) = delete;
        // Reads the region whose top left is (x, y); false when it is off the screen or the read failed.
        bool Read(int x, int y);
        const std::uint8_t* pixels() const;
        std::size_t stride() const;

    private:
        friend class ViewerScreen;
        struct Impl;
        explicit ShmRegion(std::unique_ptr<Impl> impl);
        std::unique_ptr<Impl> impl_;
    };
    // Null when the server shares no memory.
    std::unique_ptr<ShmRegion> Region(int width, int height);

private:
    struct Impl;
    explicit ViewerScreen(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlyn::sessionbench
