// The Settings pane's actions against scripted services: what each stores, what the status line and the pane's
// labels say, and what the dropdowns list and pick.

#include "app/dashboard/settings_actions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dashboard/permission_actions.h"
#include "app/dashboard/theme_actions.h"
#include "platform/main_queue.h"
#include "platform/preferences.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::app {
namespace {

using namespace std::chrono_literals;
using platform::ui::Menu;
using platform::ui::MenuItemState;

// Stands in for the real services by being both script and record: tests set the plain fields to
// choose what a query answers, and the commands append a line to calls so that one vector
// comparison checks what happened and in what order. Queries leave no line, and
// SetRememberPasswords leaves none either, so a test reads remember instead. Saving a choice also
// updates saved, which means a later SavedDevices() already returns the new pick.
class ScriptedServices final : public SettingsServices {
public:
    bool callFeatures = true;
    bool remember = true;
    bool unattendedPassword = false;
    bool cameraCall = false;
    std::vector<MediaDevice> cameras;
    std::vector<MediaDevice> microphones;
    SavedMediaDevices saved;
    // Opening fails silently, because the start methods return nothing. A false here leaves the
    // matching running flag false after a start, and that flag is how the actions can learn that
    // the device did not open.
    bool cameraOpens = true;
    bool micOpens = true;
    bool cameraRunning = false;
    bool micRunning = false;
    // Holds the id given to the latest start and stays set after a stop. Before the first start it
    // is empty, which differs from a start with an empty id.
    std::optional<std::string> cameraPreviewId;
    std::optional<std::string> micPreviewId;
    // StopMicPreview does not clear this callback, so a test can still deliver a level after the
    // preview has stopped.
    LevelCallback level;
    std::vector<std::string> calls;  // what was done, in order

    bool CallFeaturesEnabled() override { return callFeatures; }
    void SetCallFeaturesEnabled(bool enabled) override {
        callFeatures = enabled;
        calls.push_back(enabled ? "features on" : "features off");
    }
    void SetDisplayName(const std::string& name) override { calls.push_back("name '" + name + "'"); }
    void SetOrganization(const std::string& organization) override { calls.push_back("org '" + organization + "'"); }
    bool RememberPasswords() override { return remember; }
    void SetRememberPasswords(bool value) override { remember = value; }
    bool HasUnattendedPassword() override { return unattendedPassword; }
    bool CameraCallRunning() override { return cameraCall; }
    void ReleaseCallDevices() override { calls.push_back("release devices"); }
    void EndHostedMeeting() override { calls.push_back("end meeting"); }
    void CloseLobby() override { calls.push_back("close lobby"); }
    std::vector<MediaDevice> Cameras() override { return cameras; }
    std::vector<MediaDevice> Microphones() override { return microphones; }
    SavedMediaDevices SavedDevices() override { return saved; }
    void SaveCameraChoice(const std::string& id, const std::string& name) override {
        saved.cameraId = id;
        saved.cameraName = name;
        calls.push_back("save camera " + id);
    }
    void SaveMicChoice(const std::string& id, const std::string& name) override {
        saved.micId = id;
        saved.micName = name;
        calls.push_back("save mic " + id);
    }
    // Presence is looked up in the current device list, so a test unplugs a device by removing it
    // from cameras or microphones.
    bool CameraStillPresent(const std::string& id) override { return Has(cameras, id); }
    bool MicStillPresent(const std::string& id) override { return Has(microphones, id); }
    // The call is recorded before the outcome is set, so a start that fails to open still shows up
    // in calls.
    void StartCameraPreview(const std::string& id) override {
        calls.push_back("start camera " + id);
        cameraPreviewId = id;
        cameraRunning = cameraOpens;
    }
    void StopCameraPreview() override {
        calls.push_back("stop camera");
        cameraRunning = false;
    }
    bool CameraPreviewRunning() override { return cameraRunning; }
    void StartMicPreview(LevelCallback callback, const std::string& id) override {
        calls.push_back("start mic " + id);
        micPreviewId = id;
        level = std::move(callback);
        micRunning = micOpens;
    }
    void StopMicPreview() override {
        calls.push_back("stop mic");
        micRunning = false;
    }
    bool MicPreviewRunning() override { return micRunning; }

private:
    // Compares ids alone, so two entries with the same name stay distinct and an empty list
    // answers false.
    static bool Has(const std::vector<MediaDevice>& devices, const std::string& id) {
        for (const MediaDevice& device : devices) {
            if (device.id == id) return true;
        }
        return false;
    }
};

// Remembers the last menu the surface was asked to show. The pointer does not own the menu, so it
// must be read again after another dropdown opens or the actions are reset.
struct PopUp {
    Menu* menu = nullptr;
    platform::ui::ViewPoint at;
};

// Copies the titles in row order, which lets one comparison cover the count, the order and the
// text.
std::vector<std::string> Titles(Menu& menu) {
    std::vector<std::string> titles;
    for (std::size_t i = 0; i < menu.ItemCount(); ++i) titles.push_back(menu.ItemAt(i).Title());
    return titles;
}

// Wires real SettingsActions to recorded surface callbacks, scripted services, a preferences file
// in a temporary folder and a queue that runs when told to. The member order matters: home_ comes
// before preferences_, which is built from its path, and actions_ comes last so that it is
// destroyed before the objects it was given.
class SettingsActionsTest : public ::testing::Test {
protected:
    SettingsActionsTest() : preferences_(home_.path() / "preferences") {
        platform::ui::test::StartOffscreenUi();
        // The four numbers are left, top, right and bottom. Menus are expected at the left edge
        // and two units below the bottom one, so this button, ending at 232, opens its menu at
        // (100, 234).
        layout_.networkProfileButton = {100, 200, 300, 232};
        layout_.cameraDropdown = {10, 400, 210, 430};
        layout_.microphoneDropdown = {10, 500, 210, 530};
        layout_.themeDropdown = {40, 60, 140, 90};
    }

    // The callbacks capture the fixture, so a surface must not be used after the test object is
    // gone. layout hands out a copy of layout_ as it stands at the moment of the call.
    DashboardSurface Surface() {
        return {.setStatusLine = [this](std::string_view text) { status_.emplace_back(text); },
                .redraw = [this] { ++redraws_; },
                .relayout = [this] { ++relayouts_; },
                .showSessionNotice = [this](std::string_view text) { notices_.emplace_back(text); },
                .applyTheme = [this] { ++themed_; },
                .layout = [this] { return layout_; },
                .popUpMenu = [this](Menu& menu, platform::ui::ViewPoint at) { popUp_ = {&menu, at}; }};
    }

    // Builds the actions on first use, so a test can script the services and the profile
    // beforehand. After actions_.reset() the next call builds a new object with fresh labels,
    // while services_ and preferences_ keep their state.
    SettingsActions& Actions() {
        if (!actions_) actions_.emplace(Surface(), services_, preferences_, profile_, queue_);
        return *actions_;
    }

    test::TempDir home_;
    platform::Preferences preferences_;
    ScriptedServices services_;
    std::atomic<std::int32_t> profile_{0};
    platform::MainQueue queue_;
    ui::DashboardLayout layout_;
    std::vector<std::string> status_;
    std::vector<std::string> notices_;
    int redraws_ = 0;
    int relayouts_ = 0;
    int themed_ = 0;
    PopUp popUp_;
    std::optional<SettingsActions> actions_;
};

// Rows, tags and stored numbers line up here: with 2 stored, the third row, "Balanced", carries
// the mark, and performing row 3 stores 3.
TEST_F(SettingsActionsTest, NetworkProfileMenuListsTheProfilesUnderItsButtonAndStoresThePick) {
    profile_ = 2;
    Actions().OnProfileMenu();
    ASSERT_NE(popUp_.menu, nullptr);
    // The actions hold the same menu object they passed to the surface. That keeps it alive after
    // OnProfileMenu returns, which performing an item later depends on.
    EXPECT_EQ(popUp_.menu, Actions().OpenDropdown());
    EXPECT_EQ(popUp_.at, (platform::ui::ViewPoint{100, 234}));
    Menu& menu = *popUp_.menu;
    EXPECT_EQ(Titles(menu), (std::vector<std::string>{"Automatic", "Best quality (local network)", "Balanced",
                                                       "Slow connection"}));
    for (std::size_t i = 0; i < menu.ItemCount(); ++i) {
        EXPECT_EQ(menu.ItemAt(i).Tag(), int(i));
        EXPECT_EQ(menu.ItemAt(i).State(), i == 2 ? MenuItemState::On : MenuItemState::Off);
    }
    test::LogCapture log;
    menu.ItemAt(3).Perform();
    EXPECT_EQ(profile_.load(), 3);
    EXPECT_TRUE(log.Contains("[UI] Network profile set to 3."));
    // A lower bound, because what matters is that the pick repaints the pane, not how many
    // repaints it takes.
    EXPECT_GE(redraws_, 1);
}

TEST_F(SettingsActionsTest, DeviceDropdownsListThePresentDevicesAndPickTheOneTheUserSaw) {
    // The byte 0xff cannot occur in valid UTF-8. The camera must still get a row, with an empty
    // title, and its name must be saved with the bytes unchanged.
    services_.cameras = {{"cam-a", "Front"}, {"cam-b", "Desk \xff"}};
    Actions().OnDeviceMenu(true);
    ASSERT_NE(popUp_.menu, nullptr);
    EXPECT_EQ(popUp_.at, (platform::ui::ViewPoint{10, 432}));
    EXPECT_EQ(Titles(*popUp_.menu), (std::vector<std::string>{"Front", ""}));
    // The row carries the device id instead of a position. After the unplugging below, position 1
    // would lie past the end of the one-entry list, but "cam-b" still finds the right camera.
    EXPECT_EQ(popUp_.menu->ItemAt(1).Represented(), platform::ui::RepresentedValue(std::string("cam-b")));

    // The first camera is unplugged while the menu is open: the pick still names the camera chosen.
    services_.cameras = {{"cam-b", "Desk \xff"}};
    popUp_.menu->ItemAt(1).Perform();
    EXPECT_EQ(services_.saved.cameraId, "cam-b");
    EXPECT_EQ(services_.saved.cameraName, "Desk \xff");
    EXPECT_EQ(Actions().Labels().cameraName, "Desk \xff");

    services_.microphones.clear();
    Actions().OnDeviceMenu(false);
    EXPECT_EQ(popUp_.at, (platform::ui::ViewPoint{10, 532}));
    // An empty device list still produces a menu, with one disabled row explaining why there is
    // nothing to pick.
    ASSERT_EQ(popUp_.menu->ItemCount(), 1u);
    EXPECT_EQ(popUp_.menu->ItemAt(0).Title(), "No microphones found");
    EXPECT_FALSE(popUp_.menu->ItemAt(0).IsEnabled());
    services_.cameras.clear();
    Actions().OnDeviceMenu(true);
    EXPECT_EQ(Titles(*popUp_.menu), (std::vector<std::string>{"No cameras found"}));
}

// Nothing is saved in this test, so a microphone or camera test would normally ask for a device on
// the status line. The empty status_ therefore shows that the camera-call check comes before the
// check for a chosen device.
TEST_F(SettingsActionsTest, PicksDuringACameraCallOnlyShowTheNotice) {
    services_.cameraCall = true;
    Actions().OnCameraPicked({"cam-a", "Front"});
    Actions().OnMicPicked({"mic-a", "Headset"});
    Actions().OnTestMic();
    Actions().OnTestCamera();
    EXPECT_TRUE(services_.calls.empty());
    // Four copies of the text, one for each action called above.
    EXPECT_EQ(notices_, std::vector<std::string>(4, "End the camera call before using meeting or device-test controls"));
    EXPECT_TRUE(status_.empty());
}

// A label needs both a saved id and an attached device with that id. A missing saved name then
// falls back to "Camera" or "Microphone", while a missing device or id leaves the default labels,
// which the empty expected values stand for.
TEST_F(SettingsActionsTest, MediaLabelsNameTheSavedDevicesStillPresent) {
    struct Case {
        const char* name;
        SavedMediaDevices saved;
        bool present;
        bool password;
        SettingsPaneLabels expected;
    };
    const std::vector<Case> cases = {
        {"named and present", {"cam", "Front", "mic", "Headset"}, true, true,
         {.cameraName = "Front", .micName = "Headset", .passwordLabel = "Unattended password: SET (change or reset)"}},
        {"present without names", {"cam", "", "mic", ""}, true, false,
         {.cameraName = "Camera", .micName = "Microphone"}},
        {"saved but gone", {"cam", "Front", "mic", "Headset"}, false, false, {}},
        {"nothing saved", {}, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services_.saved = c.saved;
        services_.unattendedPassword = c.password;
        // The attached devices are called "x" and "y", unlike the saved names, so a label reading
        // "Front" proves that the text comes from the saved choice and not from the device list.
        services_.cameras = c.present ? std::vector<MediaDevice>{{"cam", "x"}} : std::vector<MediaDevice>{};
        services_.microphones = c.present ? std::vector<MediaDevice>{{"mic", "y"}} : std::vector<MediaDevice>{};
        // The same actions serve all the cases and redraws_ keeps growing, so each refresh is
        // measured as a difference of exactly one.
        const int redraws = redraws_;
        Actions().RefreshMediaLabels();
        const SettingsPaneLabels& labels = Actions().Labels();
        EXPECT_EQ(labels.cameraName, c.expected.cameraName);
        EXPECT_EQ(labels.micName, c.expected.micName);
        EXPECT_EQ(labels.passwordLabel, c.expected.passwordLabel);
        EXPECT_EQ(redraws_, redraws + 1);
    }
    // The last case saved nothing, hence the empty id. The next check saves an id that no attached
    // camera has and still gets it back: unlike the labels, the selected id is not tested for
    // presence.
    EXPECT_EQ(Actions().SelectedCameraId(), "");
    services_.saved.cameraId = "gone-camera";
    EXPECT_EQ(Actions().SelectedCameraId(), "gone-camera");
}

// OnTestMic is a toggle whose checks run in a fixed order: call features off ends it silently, a
// running test is stopped, a missing choice asks for one, and otherwise the test starts. The
// button label follows whether the microphone really runs, so a failed open leaves "Test Mic".
TEST_F(SettingsActionsTest, MicTestStartsStopsAndSaysWhy) {
    struct Case {
        const char* name;
        bool features;
        std::string savedMic;
        bool opens;
        bool running;
        std::vector<std::string> calls;
        std::vector<std::string> status;
        std::string label;
    };
    const std::vector<Case> cases = {
        {"call features off", false, "mic", true, false, {}, {}, "Test Mic"},
        {"no microphone chosen", true, "", true, false, {}, {"Choose a microphone from the list above first."}, "Test Mic"},
        {"starts", true, "mic", true, false, {"start mic mic"}, {"Speak - the bar should move."}, "Stop Mic"},
        {"does not open", true, "mic", false, false, {"start mic mic"},
         {"Could not open the microphone. Check that PulseAudio runs and the input is not muted."}, "Test Mic"},
        {"stops", true, "mic", true, true, {"stop mic"}, {"Mic test stopped."}, "Test Mic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh actions keep a "Stop Mic" label from one case from leaking into the next.
        actions_.reset();
        status_.clear();
        services_.calls.clear();
        services_.callFeatures = c.features;
        services_.saved.micId = c.savedMic;
        services_.micOpens = c.opens;
        // Set directly, without a start through the actions. The "stops" case therefore passes
        // only if the actions ask the service whether a test runs instead of remembering it
        // themselves.
        services_.micRunning = c.running;
        Actions().OnTestMic();
        EXPECT_EQ(services_.calls, c.calls);
        EXPECT_EQ(status_, c.status);
        EXPECT_EQ(Actions().Labels().testMicLabel, c.label);
    }
}

// Levels arrive on another thread, but labels may change only on the main one, so the callback
// queues its work and RunPending carries it out.
TEST_F(SettingsActionsTest, MicLevelsReachThePaneOnTheMainQueueWhileTheActionsLive) {
    services_.saved.micId = "mic";
    Actions().OnTestMic();
    ASSERT_TRUE(services_.level);
    // Joining first guarantees that the level is already queued before the checks below, so the
    // zero seen next means waiting work and not a slow thread.
    std::thread([level = services_.level] { level(64); }).join();
    EXPECT_EQ(Actions().Labels().micLevel, 0);  // not before the main queue runs it
    const int redraws = redraws_;
    queue_.RunPending();
    EXPECT_EQ(Actions().Labels().micLevel, 64);
    EXPECT_EQ(redraws_, redraws + 1);

    Actions().OnTestMic();  // stops
    EXPECT_EQ(Actions().Labels().micLevel, 0);
    // This level is queued while the actions exist but runs after they are destroyed. The queued
    // work has to notice that, or it would write to a dead object.
    services_.level(80);
    actions_.reset();
    queue_.RunPending();  // the actions are gone: nothing to set
    // One redraw came from the level of 64 and one from stopping the test. The dropped level of 80
    // adds none.
    EXPECT_EQ(redraws_, redraws + 2);
}

// The new choice is saved before the running test is stopped and started again with the new id.
// The microphone test is still running in the camera half, and the camera pick leaves it alone.
TEST_F(SettingsActionsTest, PickingAnotherDeviceRestartsItsRunningTest) {
    services_.microphones = {{"mic-a", "A"}, {"mic-b", "B"}};
    services_.saved.micId = "mic-a";
    Actions().OnTestMic();
    Actions().OnMicPicked({"mic-b", "B"});
    EXPECT_EQ(services_.calls, (std::vector<std::string>{"start mic mic-a", "save mic mic-b", "stop mic", "start mic mic-b"}));
    EXPECT_EQ(Actions().Labels().micName, "B");

    services_.calls.clear();
    services_.saved.cameraId = "cam-a";
    Actions().OnTestCamera();
    Actions().OnCameraPicked({"cam-b", "Desk"});
    EXPECT_EQ(services_.calls,
              (std::vector<std::string>{"start camera cam-a", "save camera cam-b", "stop camera", "start camera cam-b"}));

    services_.calls.clear();
    // Clears the flag without going through a stop, so the next pick finds no camera test to
    // restart.
    services_.cameraRunning = false;
    Actions().OnCameraPicked({"cam-c", "Other"});
    EXPECT_EQ(services_.calls, (std::vector<std::string>{"save camera cam-c"}));  // no test ran: none starts
}

// Both starting and stopping lay the pane out again, hence the counts of 1 and 2. The start passes
// on the saved id although the camera list is empty, so presence is not a condition for testing.
TEST_F(SettingsActionsTest, CameraTestStartsWithTheSavedCameraAndRelayouts) {
    services_.saved.cameraId = "gone";  // saved, though not attached: the camera service picks the default
    Actions().OnTestCamera();
    EXPECT_EQ(services_.cameraPreviewId, "gone");
    EXPECT_EQ(Actions().Labels().testCameraLabel, "Stop Camera");
    EXPECT_EQ(status_.back(), "You should see yourself in the preview.");
    EXPECT_EQ(relayouts_, 1);
    Actions().OnTestCamera();
    EXPECT_EQ(Actions().Labels().testCameraLabel, "Test Camera");
    EXPECT_EQ(status_.back(), "Camera test stopped.");
    EXPECT_EQ(relayouts_, 2);
    services_.cameraOpens = false;
    Actions().OnTestCamera();
    EXPECT_EQ(status_.back(), "Could not open the camera. Check it is connected and you are in the \"video\" group.");
    EXPECT_EQ(Actions().Labels().testCameraLabel, "Test Camera");
    services_.saved.cameraId.clear();
    Actions().OnTestCamera();
    EXPECT_EQ(status_.back(), "Choose a camera from the list above first.");
}

// The order is part of the contract: the setting is stored first, then the devices are released
// and the previews stopped, and the meeting and lobby close last. "stop camera" appears although
// no camera test ran, so the stops are unconditional.
TEST_F(SettingsActionsTest, TurningCallFeaturesOffReleasesDevicesAndEndsTheMeeting) {
    services_.saved.micId = "mic";
    Actions().OnTestMic();
    // Drops the line left by starting the microphone, so the comparison below sees only what the
    // toggle did.
    services_.calls.clear();
    test::LogCapture log;
    Actions().OnDeveloperToggle();
    EXPECT_FALSE(services_.callFeatures);
    EXPECT_EQ(services_.calls, (std::vector<std::string>{"features off", "release devices", "stop mic", "stop camera",
                                                         "end meeting", "close lobby"}));
    EXPECT_EQ(Actions().Labels().testMicLabel, "Test Mic");
    EXPECT_EQ(Actions().Labels().micLevel, 0);
    EXPECT_EQ(status_.back(), "Call features off - camera and microphone released.");
    EXPECT_TRUE(log.Contains("[UI] Call features (camera & mic) turned OFF."));
    EXPECT_EQ(relayouts_, 1);

    // With call features off the tests do nothing and say nothing.
    const std::size_t statusLines = status_.size();
    services_.calls.clear();
    Actions().OnTestMic();
    Actions().OnTestCamera();
    EXPECT_TRUE(services_.calls.empty());
    EXPECT_EQ(status_.size(), statusLines);

    Actions().OnDeveloperToggle();
    EXPECT_TRUE(services_.callFeatures);
    EXPECT_EQ(services_.calls, (std::vector<std::string>{"features on"}));
    EXPECT_EQ(status_.back(), "Call features on. Test your devices below.");
    EXPECT_TRUE(log.Contains("[UI] Call features (camera & mic) turned ON."));

    // During a camera call the toggle is refused before anything is stored, so the setting stays
    // on and only a notice appears.
    services_.cameraCall = true;
    Actions().OnDeveloperToggle();
    EXPECT_TRUE(services_.callFeatures);
    EXPECT_EQ(notices_.back(), "End the camera call before changing call features");
}

// The setting starts on, so the first toggle turns it off and must not fill anything in. The
// second turns it on and runs the hook once.
TEST_F(SettingsActionsTest, RememberedPasswordsFlipAndFillInWhenTurnedOn) {
    int autofills = 0;
    Actions().SetAutofillDialPassword([&autofills] { ++autofills; });
    Actions().OnRememberPasswordsToggle();
    EXPECT_FALSE(services_.remember);
    EXPECT_EQ(autofills, 0);
    Actions().OnRememberPasswordsToggle();
    EXPECT_TRUE(services_.remember);
    EXPECT_EQ(autofills, 1);
}

// With nothing stored the switch shows on, so the first toggle has to write false. Flipping a
// missing value read as false would write true and appear to do nothing.
TEST_F(SettingsActionsTest, ChatHistorySwitchStoresTheOppositeOfWhatItShows) {
    EXPECT_TRUE(ChatHistoryEnabled(preferences_));  // on while never chosen
    Actions().OnChatHistoryToggle();
    EXPECT_EQ(preferences_.GetBool("ChatHistoryEnabled"), false);
    Actions().OnChatHistoryToggle();
    EXPECT_EQ(preferences_.GetBool("ChatHistoryEnabled"), true);
    EXPECT_EQ(redraws_, 2);
}

// An empty name and surrounding whitespace, even a newline, go through unchanged, so the actions
// neither trim nor reject input.
TEST_F(SettingsActionsTest, EditedNameAndOrganisationGoToTheSettingsStoreAsTyped) {
    test::LogCapture log;
    Actions().OnDisplayNameEdited("");
    Actions().OnOrganizationEdited("  Acme \n");
    EXPECT_EQ(services_.calls, (std::vector<std::string>{"name ''", "org '  Acme \n'"}));
    EXPECT_TRUE(log.Contains("[UI] Display name updated."));
    EXPECT_TRUE(log.Contains("[UI] Organization updated."));
}

TEST_F(SettingsActionsTest, ThemeIsAppliedStoredAndOfferedInItsDropdown) {
    ThemeActions theme(Surface(), preferences_);
    // The probe scripts a dark system appearance, which gives System mode a known look whatever
    // desktop runs the test.
    ui::SetSystemAppearanceProbe([]() -> std::optional<bool> { return true; });
    ui::SetMode(ui::ThemeMode::System);
    theme.ToggleTheme();  // dark shown: Light
    EXPECT_EQ(ui::CurrentMode(), ui::ThemeMode::Light);
    EXPECT_EQ(ui::LoadPersistedMode(preferences_), ui::ThemeMode::Light);
    EXPECT_FALSE(ui::IsDark());
    EXPECT_EQ(themed_, 1);
    // The toggle alternates between Light and Dark and does not return to System, which is reached
    // through the dropdown below.
    theme.ToggleTheme();
    EXPECT_EQ(ui::LoadPersistedMode(preferences_), ui::ThemeMode::Dark);

    theme.OnThemeCombo();
    ASSERT_NE(popUp_.menu, nullptr);
    EXPECT_EQ(popUp_.at, (platform::ui::ViewPoint{40, 92}));
    Menu& menu = *popUp_.menu;
    EXPECT_EQ(Titles(menu), (std::vector<std::string>{"System", "Light", "Dark"}));
    // Tags identify modes, not rows: the first row carries 2, the second 0 and the third 1. A
    // handler that used the row position would apply the wrong theme.
    EXPECT_EQ((std::vector{menu.ItemAt(0).Tag(), menu.ItemAt(1).Tag(), menu.ItemAt(2).Tag()}), (std::vector{2, 0, 1}));
    EXPECT_EQ(menu.ItemAt(2).State(), MenuItemState::On);
    EXPECT_EQ(menu.ItemAt(0).State(), MenuItemState::Off);
    menu.ItemAt(0).Perform();
    EXPECT_EQ(ui::CurrentMode(), ui::ThemeMode::System);
    EXPECT_EQ(ui::LoadPersistedMode(preferences_), ui::ThemeMode::System);
    // The probe is shared by the whole process, so it is removed here to keep the scripted dark
    // answer out of later tests.
    ui::SetSystemAppearanceProbe(nullptr);
}

// The opener's result picks the message: false gives the manual route, true asks the user to check
// the setting and return.
TEST_F(SettingsActionsTest, PrivacyPaneThatDoesNotOpenLeavesTheManualWay) {
    std::vector<std::string> opened;
    OnPermOpen(Surface(), "x-apple.systempreferences:com.apple.preference.security?Privacy_Camera",
               [&opened](std::string_view url) {
                   opened.emplace_back(url);
                   return false;
               });
    EXPECT_EQ(status_.back(), "Open your desktop's settings from its menu; most of these need no grant here.");
    OnPermOpen(Surface(), "https://example.test/", [](std::string_view) { return true; });
    EXPECT_EQ(status_.back(), "Check the setting in your desktop's own settings, then return here.");
    // An empty address gets the manual message although this opener would report success, because
    // it is not called at all. That is why opened still holds just the first address.
    OnPermOpen(Surface(), "", [&opened](std::string_view url) {
        opened.emplace_back(url);
        return true;
    });
    EXPECT_EQ(status_.back(), "Open your desktop's settings from its menu; most of these need no grant here.");
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(redraws_, 3);
}

}  // namespace
}  // namespace vorlyn::app
