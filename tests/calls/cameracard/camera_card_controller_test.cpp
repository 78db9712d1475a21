// The card window's life with a call: shown only once the capture leaves it out, hidden while an active call has no
// picture, resized between ringing and active, its controls shown and hidden, its commands and its menu.
#include "calls/cameracard/camera_card_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/cameracard/card_tags.h"
#include "tests/calls/cameracard/card_fixture.h"

namespace vorlyn::remotecamera::test {
namespace {

using platform::ui::ViewRect;

using CameraCardControllerTest = CardFixture;

// A card that is wanted but not yet left out of the capture has a state of its own,
// AwaitingExclusion: its tick runs, its window is published and one reveal waits in
// env_->pendingReveals, yet the panel stays invisible. Mapping the window before the answer would
// let it appear in the captured picture.
TEST_F(CameraCardControllerTest, MapsTheWindowOnlyOnceTheCaptureLeavesItOut) {
    source_->call = RingingCall();
    card_->Show();
    EXPECT_TRUE(card_->Ticking());
    EXPECT_EQ(card_->Visibility(), PanelVisibility::AwaitingExclusion);
    EXPECT_FALSE(card_->Panel().IsVisible());
    EXPECT_EQ(env_->published.size(), 1u);  // published before it is ever mapped
    ASSERT_EQ(env_->pendingReveals.size(), 1u);

    // Plays the capture's answer: the waiting reveal runs and takes the card to Shown, with no
    // tick in between.
    env_->ExcludeNow();
    EXPECT_EQ(card_->Visibility(), PanelVisibility::Shown);
    EXPECT_TRUE(card_->Panel().IsVisible());
    EXPECT_EQ(card_->Panel().ContentSize(), (platform::ui::ViewSize{380, 200}));
}

// A peer camera that turns off hides the card again even though a picture has already been
// decoded. Coming back from hidden starts a new wait, and a reveal counts just for the wait that
// asked for it.
TEST_F(CameraCardControllerTest, ActiveCallWithoutAPictureHidesTheCardAndAStaleRevealKeepsItHidden) {
    ShowCall(RingingCall());
    source_->call = ActiveCall();
    card_->Tick();
    EXPECT_EQ(card_->Visibility(), PanelVisibility::Hidden);
    EXPECT_FALSE(card_->Panel().IsVisible());

    // The first decoded picture: the card waits for the capture again; a reveal asked for before it was hidden
    // cannot show it, its own can.
    GivePicture();
    card_->Tick();
    ASSERT_EQ(card_->Visibility(), PanelVisibility::AwaitingExclusion);
    ASSERT_EQ(env_->pendingReveals.size(), 1u);
    // Takes the first wait's reveal out of the list so that it can be played late by hand, and so
    // that ExcludeNow at the end answers just the second wait.
    auto fresh = std::move(env_->pendingReveals.back());
    env_->pendingReveals.clear();
    source_->call->peerCameraOn = false;  // gone again before the capture answers
    // This tick has to run while the camera is off, as it hides the card and ends the first wait.
    // Flipping the flag twice without it would go unseen by the card.
    card_->Tick();
    source_->call->peerCameraOn = true;
    card_->Tick();
    fresh();
    EXPECT_FALSE(card_->Panel().IsVisible());
    env_->ExcludeNow();
    EXPECT_TRUE(card_->Panel().IsVisible());
    EXPECT_TRUE(card_->Card().HasPicture());
}

// A reveal is tied to the session it was asked for: session 7 asks, session 8 is the current call
// when the answer comes, and the panel stays hidden.
TEST_F(CameraCardControllerTest, RevealForAnEndedCallDoesNothing) {
    source_->call = RingingCall(7);
    card_->Show();
    source_->call = RingingCall(8);  // another call, without the card hiding in between
    env_->ExcludeNow();
    EXPECT_FALSE(card_->Panel().IsVisible());
}

// The request is repeated after 1000 on the fake clock: at 999 a tick adds nothing, at 999 + 1 it
// queues a second one. The first stays in the list, so ExcludeNow finds two reveals and the card
// has to cope with both.
TEST_F(CameraCardControllerTest, AsksTheCaptureAgainWhenItsAnswerDoesNotCome) {
    source_->call = RingingCall();
    card_->Show();
    ASSERT_EQ(env_->pendingReveals.size(), 1u);
    env_->now += 999;
    card_->Tick();
    EXPECT_EQ(env_->pendingReveals.size(), 1u);
    env_->now += 1;
    card_->Tick();
    EXPECT_EQ(env_->pendingReveals.size(), 2u);
    env_->ExcludeNow();
    EXPECT_TRUE(card_->Panel().IsVisible());
}

TEST_F(CameraCardControllerTest, FinishHidesDropsThePictureAndStopsTheTick) {
    GivePicture();
    source_->call = ActiveCall();
    // No ExcludeNow follows, so a reveal is still waiting when the call ends.
    card_->Show();
    source_->call.reset();
    card_->Finish();
    EXPECT_FALSE(card_->Ticking());
    EXPECT_FALSE(card_->Card().HasPicture());
    // The capture's answer for the ended call comes late: the card stays hidden.
    source_->call = ActiveCall(8);
    // An active call is in place again, so the late reveal has something it could show. It still
    // does nothing, because Finish ended the wait of session 7.
    env_->ExcludeNow();
    EXPECT_FALSE(card_->Panel().IsVisible());
    EXPECT_EQ(card_->Visibility(), PanelVisibility::Hidden);
}

// Closing the window does not end the call: it unmaps the panel and publishes 0. As the call still
// wants its card, the next tick starts a new wait for the capture, and the window is mapped when
// that is answered.
TEST_F(CameraCardControllerTest, ClosingOnlyHidesTheCardUntilTheNextTick) {
    ShowCall(RingingCall());
    card_->Panel().PerformClose();
    EXPECT_FALSE(card_->Panel().IsVisible());
    EXPECT_EQ(env_->published.back(), 0u);
    card_->Tick();
    EXPECT_EQ(card_->Visibility(), PanelVisibility::AwaitingExclusion);
    EXPECT_NE(env_->published.size(), 0u);
    env_->ExcludeNow();
    EXPECT_TRUE(card_->Panel().IsVisible());
}

// With source_->call empty, Show does not start the tick and commands are dropped:
// kTagFreeFloating leaves AboveChat true and 200 leaves the size at 100. The tag of a size command
// is the percentage itself.
TEST_F(CameraCardControllerTest, WithoutACallNothingHappens) {
    card_->Show();
    card_->Tick();
    for (const int tag : {kTagAccept, kTagEnd, kTagVolume, 200, kTagFreeFloating}) card_->Command(tag);
    EXPECT_FALSE(card_->Ticking());
    EXPECT_FALSE(card_->Panel().IsVisible());
    EXPECT_TRUE(source_->actions.empty());
    EXPECT_TRUE(env_->published.empty());
    EXPECT_TRUE(card_->AboveChat());
    EXPECT_EQ(card_->SizePercent(), 100);
}

// Accepting keeps the corner, a size command keeps the centre. The chosen percentage outlives
// Finish and applies to the next active call, while the ringing card keeps its fixed size.
TEST_F(CameraCardControllerTest, AcceptingResizesKeepingTheTopLeftAndTheChosenSizeLasts) {
    ShowCall(RingingCall());
    const ViewRect ringing = card_->Panel().Frame();
    card_->Command(kTagAccept);
    EXPECT_EQ(source_->actions, std::vector<std::string>{"accept"});
    // The command itself applies the active size; no tick is needed.
    EXPECT_EQ(card_->Panel().Frame(), (ViewRect{ringing.x, ringing.y, 236, 140}));

    // The picture arrives; 200 % grows the card around its centre.
    GivePicture();
    card_->Tick();
    env_->ExcludeNow();
    card_->Command(200);
    EXPECT_EQ(card_->SizePercent(), 200);
    // The centre of the 236 x 140 frame is 118 right of and 70 below its corner. At 472 x 280 the
    // corner lies 236 left of and 140 above that centre, so it moves by -118 and -70.
    EXPECT_EQ(card_->Panel().Frame(), (ViewRect{ringing.x + 118 - 236, ringing.y + 70 - 140, 472, 280}));
    EXPECT_TRUE(card_->Card().SizeButton(3).IsOn());
    EXPECT_FALSE(card_->Card().SizeButton(0).IsOn());

    // The next call rings at 380 x 200 and becomes active at 200 %.
    source_->call.reset();
    card_->Finish();
    ShowCall(RingingCall(8));
    EXPECT_EQ(card_->Panel().ContentSize(), (platform::ui::ViewSize{380, 200}));
    card_->Command(kTagAccept);
    EXPECT_EQ(card_->Panel().ContentSize(), (platform::ui::ViewSize{472, 280}));
}

// The quiet time is 1500 on the fake clock: at 1499 the controls are still there, at 1500 a tick
// hides them.
TEST_F(CameraCardControllerTest, ControlsHideAfterAQuietMomentUnlessTheLocalPointerIsOnTheCard) {
    ShowActiveWithPicture();
    EXPECT_TRUE(card_->Card().ControlsVisible());
    EXPECT_FALSE(card_->Card().MicButton().IsHidden());

    env_->now += 1499;
    card_->Tick();
    EXPECT_TRUE(card_->Card().ControlsVisible());
    env_->now += 1;
    card_->Tick();
    EXPECT_FALSE(card_->Card().ControlsVisible());
    EXPECT_TRUE(card_->Card().MicButton().IsHidden());
    EXPECT_TRUE(card_->Card().Volume().IsHidden());

    const ViewRect frame = card_->Panel().Frame();
    env_->pointer = platform::ui::ViewPoint{frame.x + 10, frame.y + 10};
    card_->Tick();
    EXPECT_TRUE(card_->Card().ControlsVisible());
    // A viewer's injected pointer on the card is not the local user's.
    env_->ignoresMouse = true;
    // The controls go at once although the clock stands still: a pointer on the card holds them up
    // while it is there, but does not begin a new quiet time.
    card_->Tick();
    EXPECT_FALSE(card_->Card().ControlsVisible());

    // Any command shows them again.
    card_->Command(kTagVoice);
    EXPECT_TRUE(card_->Card().ControlsVisible());
    EXPECT_EQ(source_->actions.back(), "voice");
}

// 60000 is forty times the quiet time of the active card. A ringing card has to keep its answers
// in reach however long it rings.
TEST_F(CameraCardControllerTest, RingingCardKeepsItsControlsWhateverThePointer) {
    ShowCall(RingingCall());
    env_->now += 60000;
    card_->Tick();
    EXPECT_TRUE(card_->Card().ControlsVisible());
    EXPECT_FALSE(card_->Card().AcceptButton().IsHidden());
}

TEST_F(CameraCardControllerTest, ButtonsAndSliderReachTheCallAndEndingTicksNoMore) {
    ShowActiveWithPicture();
    // Setting the value sends nothing by itself, as the single "volume" action below shows; the
    // kTagVolume command reads the slider and passes its value on.
    card_->Card().Volume().SetValue(1.5);
    card_->Command(kTagVolume);
    EXPECT_FLOAT_EQ(source_->volume, 1.5f);
    for (const int tag : {kTagMicrophone, kTagVoice, kTagCamera}) card_->Command(tag);
    EXPECT_EQ(source_->actions, (std::vector<std::string>{"volume", "microphone", "voice", "camera"}));

    // Counted just before kTagEnd, so ticks from the earlier commands do not matter. Ending must
    // not tick the call again.
    const int ticks = source_->callTicks;
    card_->Command(kTagEnd);
    EXPECT_EQ(source_->actions.back(), "end");
    EXPECT_EQ(source_->callTicks, ticks);

    card_->ResetVolume();
    EXPECT_DOUBLE_EQ(card_->Card().Volume().Value(), 1.0);
}

// One menu item as plain values, so that a whole menu can be compared with a row of a table.
struct MenuLine {
    std::string title;  // empty: a separator
    int tag = 0;
    bool checked = false;
};

std::vector<MenuLine> Lines(platform::ui::Menu& menu) {
    std::vector<MenuLine> lines;
    for (std::size_t i = 0; i < menu.ItemCount(); ++i) {
        platform::ui::MenuItem& item = menu.ItemAt(i);
        if (item.IsSeparator()) {
            // A separator becomes a default MenuLine with tag 0 and no check mark, which is what
            // {} means in the expected lines.
            lines.push_back({});
        } else {
            lines.push_back({item.Title(), item.Tag(), item.State() == platform::ui::MenuItemState::On});
        }
    }
    return lines;
}

void ExpectLines(const std::vector<MenuLine>& seen, const std::vector<MenuLine>& want) {
    // Stops here when the lengths differ, since the loop indexes seen by the size of want.
    // ASSERT_EQ returns from this function alone, so the caller goes on with its next case.
    ASSERT_EQ(seen.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].title, want[i].title);
        EXPECT_EQ(seen[i].tag, want[i].tag);
        EXPECT_EQ(seen[i].checked, want[i].checked);
    }
}

// The docking pair is offered without a call too; a separator and the call's commands follow when
// there is one. Ringing has no camera command, and a failed microphone gets its retry item in the
// active call but not while calling.
TEST_F(CameraCardControllerTest, MenuOffersTheDockingChoiceAndTheCallsCommands) {
    const MenuLine above{"Above chat (when open)", kTagAboveChat, true};
    const MenuLine free{"Free floating", kTagFreeFloating, false};
    const MenuLine end{"End camera call", kTagEnd, false};
    // Takes the snapshot by value, so a row changes its own copy.
    const auto with = [](CallSnapshot call, auto change) {
        change(call);
        return call;
    };
    const struct {
        const char* name;
        std::optional<CallSnapshot> call;
        std::vector<MenuLine> lines;
    } cases[] = {
        {"no call", std::nullopt, {above, free}},
        {"ringing", RingingCall(), {above, free, {}, end}},
        {"calling", CallingCall(), {above, free, {}, {"Turn my camera off", kTagCamera}, end}},
        {"active, camera off", with(ActiveCall(), [](CallSnapshot& c) { c.cameraOn = false; }),
         {above, free, {}, {"Turn my camera on", kTagCamera}, end}},
        {"active, both failed", with(ActiveCall(), [](CallSnapshot& c) { c.cameraFailed = c.micFailed = true; }),
         {above,
          free,
          {},
          {"Camera unavailable · Retry camera", kTagCamera},
          {"Microphone unavailable · Retry microphone", kTagMicrophone},
          end}},
        {"calling, microphone failed", with(CallingCall(), [](CallSnapshot& c) { c.micFailed = true; }),
         {above, free, {}, {"Turn my camera off", kTagCamera}, end}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No Show or Tick follows: PositionMenu has to describe the call that the source holds at
        // this moment.
        source_->call = c.call;
        ExpectLines(Lines(card_->PositionMenu()), c.lines);
    }
}

TEST_F(CameraCardControllerTest, MenuItemsRunTheirCommands) {
    ShowActiveWithPicture();
    card_->PositionMenu().ItemWithTag(kTagFreeFloating)->Perform();
    EXPECT_FALSE(card_->AboveChat());
    // Asked for again after the choice, so that the check marks reflect it; the mark moves from
    // one docking item to the other.
    platform::ui::Menu& menu = card_->PositionMenu();
    EXPECT_EQ(menu.ItemWithTag(kTagFreeFloating)->State(), platform::ui::MenuItemState::On);
    EXPECT_EQ(menu.ItemWithTag(kTagAboveChat)->State(), platform::ui::MenuItemState::Off);
    menu.ItemWithTag(kTagAboveChat)->Perform();
    EXPECT_TRUE(card_->AboveChat());

    card_->PositionMenu().ItemWithTag(kTagCamera)->Perform();
    card_->PositionMenu().ItemWithTag(kTagEnd)->Perform();
    EXPECT_EQ(source_->actions, (std::vector<std::string>{"camera", "end"}));
}

}  // namespace
}  // namespace vorlyn::remotecamera::test
