// What the room repaints when one participant's camera picture changes: that tile and nothing else.

#include <QCoreApplication>
#include <QTest>
#include <cmath>
#include <vector>

#include "platform/ui/window.h"
#include "tests/calls/meetingroom/room_render_fixture.h"

namespace vorlyn::meetingroom::test {
namespace {

using platform::ui::ViewRect;

// A real room that also notes each rect it is asked to paint. The inherited constructors let it
// take the fixture's Environment.
class RecordingRoom final : public MeetingRoomView {
public:
    using MeetingRoomView::MeetingRoomView;
    std::vector<ViewRect> painted;

    void Draw(ViewRect dirty) override {
        painted.push_back(dirty);
        MeetingRoomView::Draw(dirty);
    }
};

class RoomRepaintTest : public RoomRenderTest {
protected:
    // The room in a shown window, its first whole paint done and forgotten.
    RecordingRoom& ShownRoom() {
        room_ = std::make_unique<RecordingRoom>(Environment());
        window_ = std::make_unique<platform::ui::Window>(ViewRect{0, 0, 960, 600}, platform::ui::kWindowTitled);
        window_->SetContentView(*room_);
        window_->MakeKeyAndOrderFront();
        // These are EXPECTs because an ASSERT returns without a value, which a function returning
        // a reference cannot do.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_->native()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !room_->painted.empty(); }, 5000));
        // Showing a window may ask for more than one paint. Whatever is still pending is painted
        // before the list is cleared, so it cannot be mistaken for the repaint under test.
        Flush();
        room_->painted.clear();
        return *room_;
    }

    // Paints whatever was asked for until now.
    static void Flush() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // The window shows the room, so it is declared second and destroyed first.
    std::unique_ptr<RecordingRoom> room_;
    std::unique_ptr<platform::ui::Window> window_;
};

// The painted rect is the tile's on whole pixels, widened outwards.
bool Covers(const ViewRect& painted, const ui::Rect& tile) {
    // A tile from 10.4 to 200.6 must be painted from 10 to 201. Exact comparison works because
    // floor and ceil give whole numbers.
    return painted.x == std::floor(tile.left) && painted.y == std::floor(tile.top) &&
           painted.x + painted.width == std::ceil(tile.right) && painted.y + painted.height == std::ceil(tile.bottom);
}

TEST_F(RoomRepaintTest, ANewCameraPictureRepaintsOnlyThatParticipantsTile) {
    Parties(4);
    // The first pictures arrive before the room exists, so they belong to the first paint that
    // ShownRoom forgets.
    for (std::uint16_t id = 0; id < 4; ++id) GiveFrame(id);
    RecordingRoom& room = ShownRoom();
    const RoomLayout layout = room.Layout();
    ASSERT_EQ(layout.tiles.size(), 4u);

    GiveFrame(2, 32, 18);
    room.ParticipantPictureChanged(2);
    Flush();
    // Exactly one paint is required; the assertion also keeps front() from being called on an
    // empty list.
    ASSERT_EQ(room.painted.size(), 1u);
    const ViewRect dirty = room.painted.front();
    const ui::Rect& tile = layout.tiles[2];
    EXPECT_TRUE(Covers(dirty, tile)) << dirty.x << "," << dirty.y << " " << dirty.width << "x" << dirty.height << " for "
                                     << tile.left << "," << tile.top << " - " << tile.right << "," << tile.bottom;
}

TEST_F(RoomRepaintTest, APictureOfSomeoneWithoutATileRepaintsNothing) {
    Parties(2);
    RecordingRoom& room = ShownRoom();
    // The parties have ids 0 and 1, so 9 belongs to nobody in the layout.
    room.ParticipantPictureChanged(9);
    Flush();
    EXPECT_TRUE(room.painted.empty());
}

}  // namespace
}  // namespace vorlyn::meetingroom::test
