#pragma once

// The benchmark's own X client on the host's screen: one window over the whole screen in which each workload
// draws, as a user's applications would. Every drawing call waits for the server (XSync) before it returns, so
// the time taken after it is when the host's screen holds the change. Used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>

namespace vorlyn::sessionbench {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The mark the viewer's screen is searched for, on an otherwise dark grey screen.
inline constexpr Rect kMark = {832, 476, 256, 128};
inline constexpr unsigned long kMarkColour = 0xFF00FF;
// Where the frame number goes (frame_code.h) in the scrolling and moving pictures.
inline constexpr int kCodeX = 0;
inline constexpr int kCodeY = 0;
// The typed text's cells and the changing square.
inline constexpr Rect kSquare = {928, 508, 64, 64};
inline constexpr unsigned long kSquareColours[2] = {0xD03030, 0x3040D0};
// Scrolling: the text moves up this many pixels each frame.
inline constexpr int kScrollStep = 40;

class Stage {
public:
    // Null when the display cannot be opened or lacks what the workloads need (a 24-bit TrueColor screen, MIT-SHM).
    static std::unique_ptr<Stage> Open(const std::string& display, std::string& why);
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    int width() const;
    int height() const;

    void ShowMark();
    // A white page for typing; glyph `index` goes into GlyphCell(index).
    void ShowBlankPage();
    void TypeGlyph(int index);
    static Rect GlyphCell(int index);
    static int MaxGlyphs();
    // A grey page with the square in its first colour; each change paints it in the other.
    void ShowSquarePage();
    void PaintSquare(int change);
    // A page of text lines, then frames that scroll it up and write new lines at the bottom.
    void ShowTextPage();
    void ScrollFrame(std::uint16_t frame);
    // A detailed picture wider than the screen, shown panned by a few pixels more each frame.
    void MotionFrame(std::uint16_t frame);

private:
    struct Impl;
    explicit Stage(std::unique_ptr<Impl> impl);
    void DrawTextLine(int y, int line);
    void DrawCode(std::uint16_t frame);
    void Sync();

    std::unique_ptr<Impl> impl_;
    int nextLine_ = 0;
};

}  // namespace vorlyn::sessionbench
