// The kernel cameras: what the listing leaves out, how opening refuses ids and nodes, and, where this machine has
// a camera, streaming from it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/camera/v4l2_camera.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::platform::camera {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A by-id folder whose links lead to a character device that is no camera, to nothing and to an unreadable file.
class FakeByIdFolder : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_symlink("/dev/null", dir_.path() / "usb-not-a-camera-video-index0");
        // The target is never created; making a symlink does not need it to exist.
        fs::create_symlink(dir_.path() / "gone", dir_.path() / "usb-unplugged-video-index0");
        // The temporary stream closes the file at the end of this statement, before the next one
        // takes all permissions away.
        std::ofstream(dir_.path() / "locked") << "x";
        fs::permissions(dir_.path() / "locked", fs::perms::none);
        fs::create_symlink(dir_.path() / "locked", dir_.path() / "usb-locked-video-index0");
    }
    // The test framework builds a new fixture for each test, so each one gets its own folder and
    // links.
    test::TempDir dir_;
};

TEST_F(FakeByIdFolder, ListsOnlyCaptureDevices) {
    // None of the three links may end up in the list, and only the locked one may count as denied
    // access; the dangling link and the null device are passed over without raising that flag.
    const V4l2Listing listing = ListV4l2Cameras(dir_.path());
    EXPECT_TRUE(listing.cameras.empty());
    // Root opens anything, so only another user sees the locked node as refused.
    EXPECT_EQ(listing.accessDenied, ::geteuid() != 0);
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(ListV4l2Cameras(dir_.path() / "missing").cameras.empty());
}

TEST_F(FakeByIdFolder, OpeningRefusesIdsAndNodesThatAreNoCamera) {
    struct Case {
        std::string id;
        CameraError::Kind kind;
    };
    // The third id climbs out of the folder and back in, reaching the same link as the last case.
    // That one gives Unsupported while this one must give NotFound, which shows that an id with a
    // path in it is turned down before its node is judged. The 300-character id is longer than the
    // 255 bytes Linux allows for a file name.
    const std::vector<Case> cases{
        {"", CameraError::Kind::NotFound},
        {"..", CameraError::Kind::NotFound},
        {"../" + dir_.path().filename().string() + "/usb-not-a-camera-video-index0", CameraError::Kind::NotFound},
        {std::string(300, 'a'), CameraError::Kind::NotFound},
        {"usb-unplugged-video-index0", CameraError::Kind::NotFound},
        {"usb-not-a-camera-video-index0", CameraError::Kind::Unsupported},
    };
    for (const Case& c : cases) {
        const auto opened = OpenV4l2Camera(c.id, dir_.path());
        // Has to stop the test on failure, since error() is read next and exists only when opening
        // failed.
        ASSERT_FALSE(opened) << c.id;
        EXPECT_EQ(opened.error().kind, c.kind) << c.id << ": " << opened.error().text;
    }
}

TEST_F(FakeByIdFolder, ANodeThisUserMayNotOpenGivesTheGroupHint) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may open any node; the refusal for other users is not seen here";
    const auto locked = OpenV4l2Camera("usb-locked-video-index0", dir_.path());
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().kind, CameraError::Kind::AccessDenied);
    // Matches just this fragment, so the rest of the message can be reworded freely.
    EXPECT_NE(locked.error().text.find("'video' group"), std::string::npos);
}

TEST(V4l2Camera, StreamsFromTheFirstCameraOfThisMachine) {
    const V4l2Listing listing = ListV4l2Cameras();
    if (listing.cameras.empty()) GTEST_SKIP() << "no camera (/dev/video*) on this machine";
    auto camera = OpenV4l2Camera(listing.cameras.front().id);
    ASSERT_TRUE(camera) << camera.error().text;
    std::atomic<int> frames{0};
    // Starts true and stays false after the first frame whose size is not width * height * 4, so
    // padding left at the end of rows would be caught in any frame.
    std::atomic<bool> packed{true};
    ASSERT_TRUE((*camera)->Start({.frame = [&](const CameraFrame& frame) {
        // Casting the width first makes the whole product a size_t, the type it is compared with.
        packed = packed && frame.bgra.size() == static_cast<std::size_t>(frame.width) * frame.height * 4;
        ++frames;
    }}));
    // A real device may take a while to deliver its first picture, so the wait is long but ends as
    // soon as three have arrived.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (frames.load() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    (*camera)->Stop();
    EXPECT_GE(frames.load(), 3);
    EXPECT_TRUE(packed.load());
}

}  // namespace
}  // namespace vorlyn::platform::camera
