#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "platform/ui/view.h"
#include "viewer/canvas/remote_desktop_canvas_view.h"
#include "viewer/commands/session_commands.h"
#include "viewer/commands/session_menu_texts.h"
#include "viewer/commands/viewer_command_tags.h"
#include "viewer/recorder.h"
#include "viewer/session_recording.h"

namespace vorlyn::viewer {
namespace {

using platform::ui::Menu;
using platform::ui::MenuItem;
using platform::ui::MenuItemState;

MenuItemState Checked(bool on) { return on ? MenuItemState::On : MenuItemState::Off; }

}  // namespace

std::string ConnectedTimeText(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char text[64];
    std::snprintf(text, sizeof text, "Connected %02llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
    return text;
}

int SessionMenuScreenCount(const ViewerSession* session) {
    if (session == nullptr) return 2;
    if (session->hostReportsScreens.load()) {
        const std::uint32_t count = session->screenCount.load();
        return count < 1 ? 0 : static_cast<int>(std::min<std::uint32_t>(count, 4));
    }
    return session->hostBuild.load() >= 551 ? 4 : 2;
}

std::string SoundToolTip(std::uint32_t remoteAudioState) {
    switch (remoteAudioState) {
        case 2:
            return "Computer sound paused to prevent echo; voice stays on. This PC could not start echo-safe sound "
                   "capture.";
        case 3: return "Computer sound is unavailable on the remote PC; voice controls are separate.";
        case 4:
            return "Computer sound is on. It will pause during a voice call because echo-safe capture is unavailable "
                   "on the remote PC.";
        default: return "Play the remote PC's computer sound; microphone mute is separate";
    }
}

std::unique_ptr<Menu> SessionCommands::BuildSessionMenu() {
    const std::shared_ptr<ViewerSession> session = ActiveTabSession();
    const ViewerSession* s = session.get();
    const std::uint64_t id = s != nullptr ? s->id : 0;
    const bool connected = s != nullptr && s->socket.load() != -1;

    const auto command = [this](Menu& menu, std::string_view title, int tag,
                                std::string_view key = {}) -> MenuItem& {
        MenuItem& item = menu.AddItem(title, [this](MenuItem& chosen) { OnSessionMenuItem(chosen.Tag()); }, key);
        item.SetTag(tag);
        return item;
    };
    const auto disabled = [](Menu& menu, std::string_view title) {
        menu.AddItem(title).SetEnabled(false);
    };

    auto view = std::make_unique<Menu>("View");
    command(*view, "1:1 Pixel to Pixel (Original)", kCommandPixelToPixel, "1");
    command(*view, "Fit to Window (Aspect Ratio)", kCommandFitToWindow, "2");
    command(*view, "Stretch to Fill Window", kCommandStretch, "3");
    const RemoteDesktopCanvasView* canvas = s != nullptr ? Canvas(id) : nullptr;
    const int mode = canvas != nullptr ? static_cast<int>(canvas->Mode()) : 0;
    view->ItemWithTag(kCommandPixelToPixel + mode)->SetState(MenuItemState::On);

    auto screens = std::make_unique<Menu>("Screens");
    const int screenCount = SessionMenuScreenCount(s);
    const std::int32_t selected = s != nullptr ? s->selectedScreen.load() : 0;
    if (screenCount >= 1) {
        command(*screens, "Screen 1 (Primary)", kCommandScreen1).SetState(Checked(s != nullptr && selected == 0));
    }
    constexpr int kLaterScreens[] = {kCommandScreen2, kCommandScreen3, kCommandScreen4};
    for (int screen = 2; screen <= screenCount; ++screen) {
        command(*screens, "Screen " + std::to_string(screen), kLaterScreens[screen - 2])
            .SetState(Checked(s != nullptr && selected == screen - 1));
    }
    screens->AddSeparator();
    command(*screens, "All Screens (Virtual Desktop)", kCommandAllScreens)
        .SetState(Checked(s != nullptr && selected == -1));
    if (s != nullptr && s->hostReportsScreens.load() && selected == -2) {
        disabled(*screens, "Display unavailable \xE2\x80\x94 choose a screen");
    }

    auto actions = std::make_unique<Menu>("Actions");
    if (s != nullptr && s->connectedAtMs.load() != 0) {
        const std::int64_t nowMs = platform::SteadyNanoseconds() / 1'000'000;
        disabled(*actions, ConnectedTimeText((nowMs - s->connectedAtMs.load()) / 1000));
        actions->AddSeparator();
    }
    macrecording::Status recording;
    if (s != nullptr) {
        if (const auto recorder = s->recordingSlot.load()) recording = recorder->Get();
    }
    MenuItem& record = command(*actions,
                               recording.recording    ? "Stop recording"
                               : recording.finishing ? "Finishing recording\xE2\x80\xA6"
                                                     : "Record remote screen (MP4)",
                               kCommandRecording);
    record.SetEnabled(connected && s->recordingSupported.load() && !recording.finishing);
    record.SetToolTip("Records the remote picture without audio. The remote user sees a recording notice.");
    command(*actions, "Choose recordings folder\xE2\x80\xA6", kCommandChooseRecordingsFolder);
    command(*actions, "Open recordings folder", kCommandOpenRecordingsFolder);
    command(*actions, "Ask about recording when I connect", kCommandAskRecording)
        .SetState(Checked(preferences_.GetBool(kAskRecordingKey).value_or(false)));
    actions->AddSeparator();

    MenuItem& files = command(*actions, "Files", kCommandFiles);
    files.SetEnabled(s != nullptr && services_.filesAvailable(id));
    files.SetState(Checked(s != nullptr && services_.filesOpenFor(id)));
    command(*actions, "Camera", kCommandCamera).SetEnabled(connected && s->remoteCameraAvailable.load());
    MenuItem& chat = command(*actions, "Chat", kCommandChat);
    chat.SetEnabled(s != nullptr && services_.chatAvailable(id));
    chat.SetState(Checked(s != nullptr && host_.ChatOpenFor() == id));
    actions->AddSeparator();

    command(*actions, "Refresh Stream / Resync", kCommandRefresh, "r");
    command(*actions, "Reconnect", kCommandReconnect).SetEnabled(connected);
    command(*actions, "Restart remote PC\xE2\x80\xA6", kCommandRestart)
        .SetEnabled(connected && s->restartOffered.load());
    actions->AddSeparator();

    command(*actions, "Open Task Manager (Ctrl+Shift+Esc)", kCommandTaskManager);
    command(*actions, "Quick Link Menu (Win+X)", kCommandQuickLinkMenu);
    actions->AddSeparator();
    command(*actions, "Paste Clipboard to Remote", kCommandPasteClipboard);
    command(*actions, "Direct Type Text to Remote (Unicode Stream)", kCommandTypeClipboard);
    actions->AddSeparator();
    command(*actions, "Toggle Privacy Mode (Black Screen)", kCommandPrivacyMode);
    command(*actions, "Request Elevation (Admin Rights)", kCommandElevation);
    actions->AddSeparator();

    const bool muted = services_.soundMuted();
    MenuItem& sound = command(*actions, muted ? "Unmute Remote Sound" : "Mute Remote Sound", kCommandSound);
    sound.SetState(Checked(muted));
    if (s != nullptr) {
        const std::uint32_t audio = s->remoteAudioState.load();
        sound.SetToolTip(SoundToolTip(audio));
        if (audio == 2) disabled(*actions, "Computer sound paused to prevent echo");
        if (audio == 3) disabled(*actions, "Remote computer sound unavailable");
    }
    actions->AddSeparator();

    auto menu = std::make_unique<Menu>();
    menu->AddSubmenu(std::move(view));
    menu->AddSubmenu(std::move(screens));
    menu->AddSubmenu(std::move(actions));
    return menu;
}

void SessionCommands::PopUpSessionMenu(const ui::Rect& menuButton) {
    shownMenu_ = BuildSessionMenu();
    shownMenu_->PopUp(host_.Root(), {menuButton.left, menuButton.bottom + 2.0});
}

}  // namespace vorlyn::viewer
