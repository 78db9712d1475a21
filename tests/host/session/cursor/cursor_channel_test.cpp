// The pointer-shape channel end to end on a private X server: a client's cursor reaches viewers as "CURS" records.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/byte_reader.h"
#include "host/session/cursor/cursor_publisher.h"
#include "host/session/cursor/cursor_push_loop.h"
#include "tests/net/secure_link.h"
#include "tests/support/x11_test_screen.h"

// After gtest: Xlib's macros clash with gtest's names.
#include <X11/Xlib.h>

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

// A side of 16 makes each bitmap row exactly two bytes, so the rows need no padding.
constexpr int kSide = 16;
// The two hot spot values differ so that swapped coordinates would be noticed.
constexpr int kHotX = 5;
constexpr int kHotY = 6;

// What a received record says about a cursor. A reference fills only the id and hot spot, leaving
// the size at 0 and the pixels empty.
struct Shape {
    std::uint64_t id = 0;
    int width = 0, height = 0, hotX = 0, hotY = 0;
    std::vector<std::uint8_t> pixels;
};

// A two-colour cursor: the source bit picks red or blue inside the mask, outside it is transparent.
std::vector<std::uint8_t> ExpectedPixels(int splitX, int maskRows) {
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            if (y >= maskRows) {
                pixels.insert(pixels.end(), {0, 0, 0, 0});
            } else if (x < splitX) {
                // The bytes of a pixel are blue, green, red and alpha, so this is opaque red and
                // the other branch opaque blue.
                pixels.insert(pixels.end(), {0, 0, 0xFF, 0xFF});
            } else {
                pixels.insert(pixels.end(), {0xFF, 0, 0, 0xFF});
            }
        }
    }
    return pixels;
}

// Draws the cursor that ExpectedPixels describes for the same arguments, as one bitmap for the
// colour choice and one for the mask. The caller receives a server-side cursor id.
Cursor MakeCursor(Display* display, int splitX, int maskRows) {
    std::vector<char> source(kSide * kSide / 8);
    std::vector<char> mask(kSide * kSide / 8);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            // Bitmap data stores the leftmost pixel in the lowest bit of a byte: x = 3, y = 1
            // gives bit 19, which is bit 3 of byte 2.
            const int bit = y * kSide + x;
            if (x < splitX) source[bit / 8] = static_cast<char>(source[bit / 8] | (1 << (bit % 8)));
            if (y < maskRows) mask[bit / 8] = static_cast<char>(mask[bit / 8] | (1 << (bit % 8)));
        }
    }
    const Window root = DefaultRootWindow(display);
    const Pixmap sourceMap = XCreateBitmapFromData(display, root, source.data(), kSide, kSide);
    const Pixmap maskMap = XCreateBitmapFromData(display, root, mask.data(), kSide, kSide);
    XColor red{};
    red.red = 0xFFFF;
    XColor blue{};
    blue.blue = 0xFFFF;
    // Set source bits take the first colour, red, and clear ones the second, blue; pixels with a
    // clear mask bit are not drawn.
    const Cursor cursor = XCreatePixmapCursor(display, sourceMap, maskMap, &red, &blue, kHotX, kHotY);
    // The server keeps what the cursor needs, so the pixmaps can be freed as soon as it is
    // created.
    XFreePixmap(display, sourceMap);
    XFreePixmap(display, maskMap);
    return cursor;
}

// One viewer connection running the push loop; the test reads what its viewer receives.
class CursorViewer {
public:
    CursorViewer() {
        // Started in the constructor's body, when the link, the mutex and the flags the loop
        // refers to are all built.
        loop_ = std::thread([this] {
            CursorPushLoop(link_.hostFd(), "TEST", running_, sendMutex_, wanted_, meetingOrCall_, shareCapable_);
        });
    }
    ~CursorViewer() {
        // The flag has to be cleared before the join, and the join has to finish before the
        // members the loop uses are destroyed.
        running_.store(false);
        loop_.join();
    }

    // The next full shape (skipping positions and references), or the first reference when `references`.
    std::optional<std::pair<int, Shape>> NextShape(std::chrono::seconds limit) {
        // The limit is checked between records, not inside one.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // A record opens with four tag bytes and a 32-bit length that counts only the packet
            // behind them.
            const std::vector<std::uint8_t> header = link_.ViewerReceive(8);
            if (header.size() != 8 || std::string(header.begin(), header.begin() + 4) != "CURS") return std::nullopt;
            const std::uint32_t length = ByteReader(std::span(header).subspan(4)).U32();
            // The length is checked before it sizes the next receive; 524288 is the largest
            // accepted.
            if (length == 0 || length > 524288) return std::nullopt;
            const std::vector<std::uint8_t> packet = link_.ViewerReceive(length);
            if (packet.size() != length) return std::nullopt;
            ByteReader reader(packet);
            const std::uint8_t kind = reader.U8();
            Shape shape;
            if (kind == 0x31) {
                shape.id = reader.U64();
                shape.width = reader.U16();
                shape.height = reader.U16();
                shape.hotX = reader.U16();
                shape.hotY = reader.U16();
                const std::uint32_t colour = reader.U32();
                // The fixed part is 1 + 8 + 4 * 2 + 2 * 4 = 25 bytes, and colour and mask bytes
                // must fill the rest exactly. A 16x16 cursor has 1024 colour and 32 mask bytes, so
                // its packet is 1081 bytes long.
                if (colour != packet.size() - 25 - reader.U32()) return std::nullopt;
                shape.pixels.assign(packet.begin() + 25, packet.begin() + 25 + colour);
                return std::pair{0x31, shape};
            }
            // A reference ends the wait as well, so callers tell the two apart by the first value
            // of the pair. Its hot spot comes before the id, unlike in a full shape.
            if (kind == 0x30) {
                reader.U8();
                shape.hotX = reader.U16();
                shape.hotY = reader.U16();
                shape.id = reader.U64();
                return std::pair{0x30, shape};
            }
        }
        return std::nullopt;
    }

private:
    test::SecureLink link_;
    std::mutex sendMutex_;
    std::atomic<bool> running_{true};
    std::atomic<bool> wanted_{true};
    std::atomic<bool> meetingOrCall_{false};
    std::atomic<bool> shareCapable_{false};
    std::thread loop_;
};

// Runs the cursor publisher against a private X screen covered by one window, whose cursor the
// tests set. Shapes then travel from the publisher through a viewer's push loop to NextShape.
class CursorChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(320, 240), 760, skipReason_);
        // A missing X server skips the test with its reason instead of failing it.
        if (!screen_) GTEST_SKIP() << skipReason_;
        Display* display = screen_->connection();
        XSetWindowAttributes attributes{};
        // Keeps a window manager from moving or framing the window, so it covers the screen from
        // 0,0.
        attributes.override_redirect = True;
        window_ = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 320, 240, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised(display, window_);
        Use(MakeCursor(display, 8, 12));
        // The window's cursor shows only while the pointer is inside it, so the pointer is moved
        // there before the publisher starts.
        XWarpPointer(display, 0, window_, 0, 0, 0, 0, 100, 100);
        XSync(display, False);
        hostcursor::StartMacCursorPublisher();
    }
    // GoogleTest calls this after a skipped SetUp too, when the publisher was never started.
    void TearDown() override { hostcursor::StopMacCursorPublisher(); }

    void Use(Cursor cursor) {
        XDefineCursor(screen_->connection(), window_, cursor);
        // Waits until the server has handled the change, so it is in effect when this returns.
        XSync(screen_->connection(), False);
    }

    // The first full shape with these pixels.
    static std::optional<Shape> AwaitShape(CursorViewer& viewer, const std::vector<std::uint8_t>& pixels) {
        // Other shapes and references are passed over. The 10 seconds apply to each shape awaited,
        // not to the search as a whole.
        while (auto next = viewer.NextShape(10s)) {
            if (next->first == 0x31 && next->second.pixels == pixels) return next->second;
        }
        return std::nullopt;
    }

    std::string skipReason_;
    std::unique_ptr<test::X11TestScreen> screen_;
    Window window_ = 0;
};

TEST_F(CursorChannelTest, ClientCursorArrivesWithItsSizeHotSpotAndPremultipliedPixels) {
    CursorViewer viewer;
    // The arguments match the cursor set in SetUp: red for 8 columns, blue for the other 8, and
    // the last 4 rows transparent.
    const std::optional<Shape> shape = AwaitShape(viewer, ExpectedPixels(8, 12));
    ASSERT_TRUE(shape) << "the client's cursor never arrived";
    EXPECT_EQ(shape->width, kSide);
    EXPECT_EQ(shape->height, kSide);
    EXPECT_EQ(shape->hotX, kHotX);
    EXPECT_EQ(shape->hotY, kHotY);
    EXPECT_EQ(shape->id, hostcursor::ShapeId(shape->pixels));

    // The client changes its cursor: the new image follows in full.
    Use(MakeCursor(screen_->connection(), 3, 16));
    const std::optional<Shape> changed = AwaitShape(viewer, ExpectedPixels(3, 16));
    ASSERT_TRUE(changed) << "the changed cursor never arrived";
    // The id is computed from the pixels, so a different image has to bring a different id.
    EXPECT_NE(changed->id, shape->id);
}

TEST_F(CursorChannelTest, LateSubscriberReceivesTheWholeCurrentImage) {
    const std::vector<std::uint8_t> pixels = ExpectedPixels(8, 12);
    CursorViewer first;
    // Waiting here makes sure the image has already been sent once before the late viewer joins.
    const std::optional<Shape> seen = AwaitShape(first, pixels);
    ASSERT_TRUE(seen);

    CursorViewer late;
    // Takes the first shape or reference to arrive, without filtering, because its kind is what
    // the test is about.
    const auto next = late.NextShape(10s);
    ASSERT_TRUE(next) << "the late viewer got no shape";
    EXPECT_EQ(next->first, 0x31) << "a reference to an image the late viewer never saw";
    EXPECT_EQ(next->second.id, seen->id);
    EXPECT_EQ(next->second.pixels, pixels);
}

}  // namespace
}  // namespace vorlyn
