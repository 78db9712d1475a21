/*
 * Draws the benchmark's test pictures into one full-screen window on the host's display. Open
 * connects, checks what the display offers, and prepares the window, the font and a shared-memory
 * picture for the motion workload. Each workload then starts from a page (mark, blank, square or
 * text) and changes it in numbered steps, while motion frames repaint everything and need no page.
 * Positions and contents follow from the index or frame number, so the watching side can work out
 * what to expect where. The running text line number is the one drawing state kept between calls.
 */
#include "bench/session/stage.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "bench/session/frame_code.h"

namespace vorlyn::sessionbench {

namespace {

constexpr unsigned long kWhite = 0xFFFFFF;
constexpr unsigned long kBlack = 0x000000;
constexpr unsigned long kDarkGrey = 0x404040;
constexpr unsigned long kPageGrey = 0xC8C8C8;
// Typed glyphs: every second cell of a line, so a codec's blur around one glyph never reaches the next cell.
constexpr int kGlyphLeft = 40;
constexpr int kGlyphTop = 60;
// Twice the 6-pixel cell width of GlyphCell, which leaves one empty cell between glyphs.
constexpr int kGlyphPitch = 12;
constexpr int kGlyphLineHeight = 24;
constexpr int kGlyphsPerLine = 150;
// The last cell ends at x = 40 + 149 * 12 + 6 = 1834 and y = 60 + 39 * 24 + 13 = 1009, inside a
// 1920 x 1080 screen. Check this sum when changing the grid.
constexpr int kGlyphLines = 40;
// Scrolling text: lines this far apart below the band that holds the frame code.
constexpr int kTextTop = 32;
// kScrollStep has to stay a multiple of this, now two lines, or scrolling would cut lines in half.
constexpr int kLineHeight = 20;
// Motion: the picture is this much wider than the screen and pans back and forth over it.
constexpr int kPanRange = 1280;
// One sweep takes 1280 / 4 = 320 frames, and there and back 640.
constexpr int kPanStep = 4;

// A picture like a photograph or a film frame: smooth shading with soft waves, and discs with hard edges. A
// camera's per-pixel noise is left out: no codec compresses it, so it would measure the noise, not the session.
std::vector<std::uint8_t> PhotoLikePicture(int width, int height) {
    struct Disc {
        double x, y, radius;
        std::uint8_t b, g, r;
    };
    // Centres are fractions of the width and height, but radii are fractions of the height alone,
    // which keeps the discs round: 0.09 is about 97 pixels at a height of 1080. Where discs
    // overlap, the later one wins.
    const Disc discs[] = {{0.12, 0.30, 0.09, 40, 60, 220},  {0.31, 0.72, 0.13, 200, 180, 30},
                          {0.50, 0.25, 0.07, 30, 200, 90},  {0.68, 0.60, 0.16, 180, 70, 160},
                          {0.86, 0.35, 0.10, 240, 230, 220}, {0.95, 0.80, 0.06, 20, 20, 40}};
    // Starts as zeros, and the fourth byte of each pixel stays zero because only blue, green and
    // red are written.
    std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            double b = 110 + 70 * std::sin(x / 83.0) * std::cos(y / 61.0) + 40 * v;
            double g = 100 + 60 * std::sin((x + y) / 127.0) + 50 * u;
            double r = 120 + 80 * std::cos(x / 211.0 - y / 97.0);
            for (const Disc& disc : discs) {
                const double dx = (u - disc.x) * width, dy = (v - disc.y) * height;
                if (dx * dx + dy * dy < disc.radius * disc.radius * height * height) {
                    // Only red varies inside a disc, in horizontal bands, so its area is not one
                    // flat colour.
                    b = disc.b, g = disc.g, r = disc.r + 25 * std::sin(dy / 17.0);
                }
            }
            std::uint8_t* pixel = &bgra[(std::size_t(y) * width + x) * 4];
            // With the present numbers every value already fits a byte (the highest red is 220 +
            // 25 = 245). The clamp guards later changes to the shading, as converting a double
            // outside the byte's range is undefined.
            pixel[0] = std::uint8_t(std::clamp(b, 0.0, 255.0));
            pixel[1] = std::uint8_t(std::clamp(g, 0.0, 255.0));
            pixel[2] = std::uint8_t(std::clamp(r, 0.0, 255.0));
        }
    }
    return bgra;
}

constexpr const char* kWords[] = {"session", "picture", "latency", "viewer", "host", "frame", "tile", "scroll",
                                  "encoder", "decoder", "network", "window", "keyboard", "pointer", "screen", "text"};

}  // namespace

// A non-null `picture` means its segment is attached on both sides. Open keeps to this by clearing
// the pointer when attaching fails, and the destructor relies on it.
struct Stage::Impl {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XFontStruct* font = nullptr;
    XShmSegmentInfo shm{};
    XImage* picture = nullptr;  // the motion picture, kPanRange wider than the screen
    int width = 0;
    int height = 0;

    // Also cleans up after an Open that stopped half way, so each resource is tested. The display
    // must be closed last since the other calls use it; closing it also destroys the window.
    ~Impl() {
        if (picture != nullptr) {
            XShmDetach(display, &shm);
            picture->data = nullptr;  // shared memory, not Xlib's to free
            XDestroyImage(picture);
            ::shmdt(shm.shmaddr);
        }
        if (font != nullptr) XFreeFont(display, font);
        if (gc != nullptr) XFreeGC(display, gc);
        if (display != nullptr) XCloseDisplay(display);
    }
};

std::unique_ptr<Stage> Stage::Open(const std::string& name, std::string& why) {
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(name.c_str());
    if (impl->display == nullptr) {
        why = "cannot open the host's display " + name;
        return nullptr;
    }
    Display* display = impl->display;
    const int screen = DefaultScreen(display);
    XVisualInfo visual{};
    if (XMatchVisualInfo(display, screen, 24, TrueColor, &visual) == 0 || !XShmQueryExtension(display)) {
        why = "the host's display has no 24-bit TrueColor visual or no MIT-SHM";
        return nullptr;
    }
    impl->width = DisplayWidth(display, screen);
    impl->height = DisplayHeight(display, screen);
    XSetWindowAttributes attributes{};
    // Keeps a window manager from framing, moving or resizing the window, so window and screen
    // coordinates are the same.
    attributes.override_redirect = True;
    attributes.background_pixel = kDarkGrey;
    impl->window = XCreateWindow(display, RootWindow(display, screen), 0, 0, unsigned(impl->width),
                                 unsigned(impl->height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &attributes);
    XStoreName(display, impl->window, "vorlyn-session-bench stage");
    XMapRaised(display, impl->window);
    impl->gc = XCreateGC(display, impl->window, 0, nullptr);
    // Otherwise every XCopyArea while scrolling would queue an event that nothing here reads.
    XSetGraphicsExposures(display, impl->gc, False);
    impl->font = XLoadQueryFont(display, "fixed");
    if (impl->font == nullptr) {
        why = "the host's display has no \"fixed\" font";
        return nullptr;
    }
    XSetFont(display, impl->gc, impl->font->fid);
    // The pointer waits in a corner, away from everything the viewers are watched for.
    XWarpPointer(display, None, RootWindow(display, screen), 0, 0, 0, 0, impl->width - 1, impl->height - 1);

    const int pictureWidth = impl->width + kPanRange;
    impl->picture = XShmCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, nullptr, &impl->shm,
                                    unsigned(pictureWidth), unsigned(impl->height));
    if (impl->picture == nullptr) {
        why = "no shared-memory image on the host's display";
        return nullptr;
    }
    // A failed shmget gives the id -1, with which shmat fails too, so the one test of the address
    // below covers both. The segment is marked for removal as soon as it is attached; Linux still
    // lets the X server attach to it, and it disappears with the last detach, even after a crash.
    impl->shm.shmid = ::shmget(IPC_PRIVATE, std::size_t(impl->picture->bytes_per_line) * impl->height, IPC_CREAT | 0600);
    impl->shm.shmaddr = impl->picture->data = static_cast<char*>(::shmat(impl->shm.shmid, nullptr, 0));
    ::shmctl(impl->shm.shmid, IPC_RMID, nullptr);
    impl->shm.readOnly = False;
    if (impl->shm.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(display, &impl->shm)) {
        // XDestroyImage frees `data`, which here is not heap memory.
        impl->picture->data = nullptr;
        XDestroyImage(impl->picture);
        impl->picture = nullptr;
        why = "cannot share memory with the host's display";
        return nullptr;
    }
    const std::vector<std::uint8_t> bgra = PhotoLikePicture(pictureWidth, impl->height);
    for (int y = 0; y < impl->height; ++y) {
        // Copied row by row because bytes_per_line may include padding that the tightly packed
        // source does not have.
        std::memcpy(impl->picture->data + std::size_t(y) * impl->picture->bytes_per_line,
                    bgra.data() + std::size_t(y) * pictureWidth * 4, std::size_t(pictureWidth) * 4);
    }
    // The constructor is private, so make_unique cannot reach it.
    auto stage = std::unique_ptr<Stage>(new Stage(std::move(impl)));
    stage->Sync();
    return stage;
}

Stage::Stage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Stage::~Stage() = default;

int Stage::width() const { return impl_->width; }
int Stage::height() const { return impl_->height; }

// False leaves received events in the queue instead of discarding them.
void Stage::Sync() { XSync(impl_->display, False); }

// The grey fill first removes what an earlier workload drew. The mark's centre, 832 + 128 = 960
// and 476 + 64 = 540, is the middle of a 1920 x 1080 screen.
void Stage::ShowMark() {
    XSetForeground(impl_->display, impl_->gc, kDarkGrey);
    XFillRectangle(impl_->display, impl_->window, impl_->gc, 0, 0, unsigned(impl_->width), unsigned(impl_->height));
    XSetForeground(impl_->display, impl_->gc, kMarkColour);
    XFillRectangle(impl_->display, impl_->window, impl_->gc, kMark.x, kMark.y, kMark.width, kMark.height);
    Sync();
}

void Stage::ShowBlankPage() {
    XSetForeground(impl_->display, impl_->gc, kWhite);
    XFillRectangle(impl_->display, impl_->window, impl_->gc, 0, 0, unsigned(impl_->width), unsigned(impl_->height));
    Sync();
}

int Stage::MaxGlyphs() { return kGlyphsPerLine * kGlyphLines; }

Rect Stage::GlyphCell(int index) {
    const int line = index / kGlyphsPerLine % kGlyphLines;
    return {kGlyphLeft + index % kGlyphsPerLine * kGlyphPitch, kGlyphTop + line * kGlyphLineHeight, 6, 13};
}

void Stage::TypeGlyph(int index) {
    // Letters with strokes down their whole height, so every one darkens its cell.
    static constexpr char kGlyphs[] = "HMWNBEKRX#";
    const Rect cell = GlyphCell(index);
    XSetForeground(impl_->display, impl_->gc, kBlack);
    // X places text by its baseline, so the font's ascent is added to reach it from the cell's
    // top.
    XDrawString(impl_->display, impl_->window, impl_->gc, cell.x, cell.y + impl_->font->ascent,
                &kGlyphs[index % (sizeof(kGlyphs) - 1)], 1);
    Sync();
}

void Stage::ShowSquarePage() {
    XSetForeground(impl_->display, impl_->gc, kPageGrey);
    XFillRectangle(impl_->display, impl_->window, impl_->gc, 0, 0, unsigned(impl_->width), unsigned(impl_->height));
    XSetForeground(impl_->display, impl_->gc, kSquareColours[0]);
    XFillRectangle(impl_->display, impl_->window, impl_->gc, kSquare.x, kSquare.y, kSquare.width, kSquare.height);
    Sync();
}

// Even numbers paint the colour ShowSquarePage left, so counting has to start at 1 for the first
// change to be visible. `change` must not be negative, as it selects the array element.
void Stage::PaintSquare(int change) {
    XSetForeground(impl_->display, impl_->gc, kSquareColours[change % 2]);
    XFillRectangle(impl_->display, impl_->window, impl_->gc, kSquare.x, kSquare.y, kSquare.width, kSquare.height);
    Sync();
}

void Stage::DrawTextLine(int y, int line) {
    char text[320];
    int length = std::snprintf(text, sizeof text, "%06d ", line);
    for (int word = 0; length < 300; ++word) {
        length += std::snprintf(text + length, sizeof text - std::size_t(length), "%s ",
                                kWords[std::size_t(line * 7 + word * 3) % std::size(kWords)]);
    }
    XSetForeground(impl_->display, impl_->gc, kBlack);
    XDrawString(impl_->display, impl_->window, impl_->gc, 8, y + impl_->font->ascent + 3, text, length);
}

void Stage::DrawCode(std::uint16_t frame) {
    for (int index = 0; index < 2 * kCodeBits; ++index) {
        XSetForeground(impl_->display, impl_->gc, CodeBlockWhite(frame, index) ? kWhite : kBlack);
        XFillRectangle(impl_->display, impl_->window, impl_->gc, kCodeX + index * kCodeBlock, kCodeY, kCodeBlock,
                       kCodeBlock);
    }
}

void Stage::ShowTextPage() {
    XSetForeground(impl_->display, impl_->gc, kWhite);
    XFillRectangle(impl_->display, impl_->window, impl_->gc, 0, 0, unsigned(impl_->width), unsigned(impl_->height));
    // A height of 1080 holds (1080 - 32) / 20 = 52 lines. Numbering continues from earlier pages
    // rather than restarting.
    for (int y = kTextTop; y + kLineHeight <= impl_->height; y += kLineHeight) DrawTextLine(y, nextLine_++);
    DrawCode(0);
    Sync();
}

// Needs ShowTextPage before it. At a height of 1080 the text ends at 1072: rows 72 to 1071 move up
// to 32, the strip from 1032 is cleared, and two new lines go in at 1032 and 1052. XCopyArea copes
// with the overlap of source and target.
void Stage::ScrollFrame(std::uint16_t frame) {
    const int bottom = kTextTop + (impl_->height - kTextTop) / kLineHeight * kLineHeight;
    XCopyArea(impl_->display, impl_->window, impl_->window, impl_->gc, 0, kTextTop + kScrollStep,
              unsigned(impl_->width), unsigned(bottom - kTextTop - kScrollStep), 0, kTextTop);
    XSetForeground(impl_->display, impl_->gc, kWhite);
    XFillRectangle(impl_->display, impl_->window, impl_->gc, 0, bottom - kScrollStep, unsigned(impl_->width),
                   kScrollStep);
    for (int y = bottom - kScrollStep; y < bottom; y += kLineHeight) DrawTextLine(y, nextLine_++);
    // Drawn after the picture and before the Sync, so a frame counts as shown only once its number
    // is there too.
    DrawCode(frame);
    Sync();
}

void Stage::MotionFrame(std::uint16_t frame) {
    // A triangle wave: the picture pans right across its range, then back.
    const int travel = frame * kPanStep % (2 * kPanRange);
    // Frame 320 reaches the far end at 1280, and frame 400 (travel 1600) is back at 960. The
    // offset never exceeds kPanRange, so the part shown stays inside the picture.
    const int offset = travel < kPanRange ? travel : 2 * kPanRange - travel;
    XShmPutImage(impl_->display, impl_->window, impl_->gc, impl_->picture, offset, 0, 0, 0, unsigned(impl_->width),
                 unsigned(impl_->height), False);
    DrawCode(frame);
    Sync();
}

}  // namespace vorlyn::sessionbench
