// What the card shows for each state of the call: which parts, where, and with which texts.
#include "calls/cameracard/card_layout.h"

#include <gtest/gtest.h>

#include "calls/cameracard/card_state.h"

namespace vorlyn::remotecamera {
namespace {

using platform::ui::ViewRect;

// Calling starts from this snapshot and Active from Calling, so a change here reaches all three.
CallSnapshot Ringing() {
    CallSnapshot call;
    call.session = 7;
    call.peerName = L"Ada Ø";
    call.state = ConsentState::Ringing;
    return call;
}

CallSnapshot Calling() {
    CallSnapshot call = Ringing();
    call.state = ConsentState::Calling;
    call.cameraOn = true;
    return call;
}

// peerCameraOn says that the peer's camera is on, not that a frame has come; whether there is a
// picture is a separate argument of DescribeCard.
CallSnapshot Active() {
    CallSnapshot call = Calling();
    call.state = ConsentState::Accepted;
    call.active = true;
    call.peerCameraOn = true;
    return call;
}

// DescribeCard turns the snapshot into texts and flags, and LayoutCard turns those and a size into
// frames. The arguments after the snapshot are: there is a picture, the controls are visible, the
// card is docked, and the size in percent.
TEST(CardLayoutTest, RingingCardOffersAcceptAndDeclineSideBySide) {
    const CardState state = DescribeCard(Ringing(), false, true, false, 100);
    const CardLayout layout = LayoutCard({380, 200}, state);
    EXPECT_TRUE(layout.accept.shown);
    // Accept, a gap of 8 and Decline take 130 + 8 + 84 = 222, centred in 380: (380 - 222) / 2 = 79
    // for Accept, and 79 + 130 + 8 = 217 for Decline.
    EXPECT_EQ(layout.accept.frame, (ViewRect{79, 152, 130, 40}));
    EXPECT_TRUE(layout.end.shown);
    EXPECT_EQ(layout.end.frame, (ViewRect{217, 152, 84, 40}));
    EXPECT_EQ(state.endTitle, "Decline");
    EXPECT_TRUE(layout.peerName.shown);
    // The snapshot holds a wide string and the state a narrow one; the Ø shows that the conversion
    // keeps characters outside ASCII.
    EXPECT_EQ(state.peerName, "Ada Ø");
    EXPECT_TRUE(layout.status.shown);
    EXPECT_EQ(layout.status.frame, (ViewRect{20, 42, 340, 100}));
    EXPECT_EQ(state.status, "Share your camera? Your microphone stays off.");
    for (const PlacedPart& hidden : {layout.mic, layout.voice, layout.volume, layout.sizes[0]}) {
        EXPECT_FALSE(hidden.shown);
    }
}

// The hidden Accept must take up no space: the single button is centred at (380 - 84) / 2 = 148
// instead of standing at 217.
TEST(CardLayoutTest, CallingCardCentresEndCallAlone) {
    const CardState state = DescribeCard(Calling(), false, true, false, 100);
    const CardLayout layout = LayoutCard({380, 200}, state);
    EXPECT_FALSE(layout.accept.shown);
    EXPECT_TRUE(layout.end.shown);
    EXPECT_EQ(layout.end.frame, (ViewRect{148, 152, 84, 40}));
    EXPECT_EQ(state.endTitle, "End call");
    EXPECT_EQ(state.status, "Waiting for the other person…");
}

// 354 x 210 is the active card at 150 %, 1.5 times 236 x 140. The control frames are the same in
// the three rows, also while the parts are hidden; what changes is the shown flags, and docking
// takes away just the size buttons.
TEST(CardLayoutTest, ActiveCardShowsItsControlsOnlyWhileTheyAreVisibleAndSizesOnlyWhenFree) {
    const struct {
        const char* name;
        bool controlsVisible;
        bool docked;
        bool controls;
        bool sizes;
    } cases[] = {
        {"controls visible, free", true, false, true, true},
        {"controls visible, docked", true, true, true, false},
        {"controls hidden", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CardState state = DescribeCard(Active(), true, c.controlsVisible, c.docked, 150);
        const CardLayout layout = LayoutCard({354, 210}, state);
        // The video is inset by 8 on each side: 354 - 16 = 338 by 210 - 16 = 194. The control bar
        // covers its lowest 44 points, from 8 + 194 - 44 = 158.
        EXPECT_EQ(layout.video.frame, (ViewRect{8, 8, 338, 194}));
        EXPECT_FALSE(layout.peerName.shown);
        EXPECT_FALSE(layout.accept.shown);
        EXPECT_FALSE(layout.end.shown);
        EXPECT_EQ(layout.controlBar.shown, c.controls);
        EXPECT_EQ(layout.controlBar.frame, (ViewRect{8, 158, 338, 44}));
        EXPECT_EQ(layout.mic.shown, c.controls);
        EXPECT_EQ(layout.mic.frame, (ViewRect{12, 162, 40, 40}));
        EXPECT_EQ(layout.voice.frame, (ViewRect{56, 162, 40, 40}));
        EXPECT_EQ(layout.volume.shown, c.controls);
        // The voice button ends at 56 + 40 = 96, and the slider starts 8 further on. It runs to
        // 104 + 234 = 338, 16 short of the card's edge.
        EXPECT_EQ(layout.volume.frame, (ViewRect{104, 174, 234, 24}));
        for (std::size_t i = 0; i < layout.sizes.size(); ++i) {
            EXPECT_EQ(layout.sizes[i].shown, c.sizes);
            // The buttons are 46 wide at a step of 48, so neighbours are 2 apart: 81, 129, 177 and
            // so on.
            EXPECT_EQ(layout.sizes[i].frame, (ViewRect{81 + 48.0 * double(i), 12, 46, 26}));
        }
    }
}

// A failed camera comes before a failed microphone, and both come before what the call itself
// would say. A known cameraProblem replaces the retry text. With a picture and no failure the line
// is not shown, but its text is still set, because the tool tip is built from it.
TEST(CardStateTest, StatusLineFollowsTheCallThePictureAndTheFailures) {
    const auto with = [](CallSnapshot call, auto change) {
        change(call);
        return call;
    };
    const struct {
        const char* name;
        CallSnapshot call;
        bool picture;
        const char* status;
        bool shown;
    } cases[] = {
        {"ringing", Ringing(), false, "Share your camera? Your microphone stays off.", true},
        {"calling", Calling(), false, "Waiting for the other person…", true},
        {"active, camera on, no frame yet", Active(), false, "Connecting video…", true},
        {"active, their camera off", with(Active(), [](CallSnapshot& c) { c.peerCameraOn = false; }), false,
         "Their camera is off", true},
        {"active with a picture", Active(), true, "Camera call · Remote control remains connected", false},
        {"my camera failed", with(Active(), [](CallSnapshot& c) { c.cameraFailed = true; }), true,
         "Your camera is unavailable · Retry camera", true},
        {"my microphone failed", with(Active(), [](CallSnapshot& c) { c.micFailed = true; }), true,
         "Your microphone is unavailable · Retry mic", true},
        {"both failed: the camera wins", with(Active(), [](CallSnapshot& c) { c.cameraFailed = c.micFailed = true; }),
         false, "Your camera is unavailable · Retry camera", true},
        {"calling with a failed camera", with(Calling(), [](CallSnapshot& c) { c.cameraFailed = true; }), false,
         "Your camera is unavailable · Retry camera", true},
        {"my camera failed for a known reason",
         with(Active(), [](CallSnapshot& c) { c.cameraFailed = true, c.cameraProblem = "no camera is connected"; }),
         true, "Camera not available: no camera is connected", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CardState state = DescribeCard(c.call, c.picture, true, false, 100);
        EXPECT_EQ(state.status, c.status);
        EXPECT_EQ(state.statusShown, c.shown);
        EXPECT_EQ(state.toolTip, std::string(c.status) + " · Right-click for camera controls");
    }
}

// The title tells the present state and the tool tip what a press will do, so "Microphone off"
// goes with "Turn my microphone on". A failed microphone replaces both with an offer to retry and
// sets micWarning.
TEST(CardStateTest, MicrophoneAndVoiceButtonsSayWhatTheyDo) {
    const struct {
        const char* name;
        bool micOn, micFailed, voiceMuted;
        const char *micTitle, *micToolTip, *voiceTitle, *voiceToolTip;
    } cases[] = {
        {"mic off, voice on", false, false, false, "Microphone off", "Turn my microphone on", "Voice on",
         "Mute their voice"},
        {"mic on, voice muted", true, false, true, "Microphone on", "Turn my microphone off", "Voice muted",
         "Unmute their voice"},
        {"mic failed", false, true, false, "Retry microphone", "Microphone unavailable · Retry microphone", "Voice on",
         "Mute their voice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallSnapshot call = Active();
        call.micOn = c.micOn;
        call.micFailed = c.micFailed;
        call.voiceMuted = c.voiceMuted;
        const CardState state = DescribeCard(call, true, true, false, 100);
        EXPECT_EQ(state.micTitle, c.micTitle);
        EXPECT_EQ(state.micToolTip, c.micToolTip);
        EXPECT_EQ(state.micOn, c.micOn);
        EXPECT_EQ(state.micWarning, c.micFailed);
        EXPECT_EQ(state.voiceTitle, c.voiceTitle);
        EXPECT_EQ(state.voiceToolTip, c.voiceToolTip);
        // The state turns the snapshot's flag round: voiceMuted false gives voiceOn true.
        EXPECT_EQ(state.voiceOn, !c.voiceMuted);
    }
}

// An empty name falls back to a fixed text, so the name line is not left blank.
TEST(CardStateTest, NamelessPeerIsTheRemoteCamera) {
    CallSnapshot call = Ringing();
    call.peerName.clear();
    EXPECT_EQ(DescribeCard(call, false, true, false, 100).peerName, "Remote camera");
}

}  // namespace
}  // namespace vorlyn::remotecamera
