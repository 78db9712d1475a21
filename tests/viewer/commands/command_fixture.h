/*
 * Tests call the real SessionCommands held by ActiveSession and then read what reached its
 * surroundings. Calls on the tab go to NoticeTabHost, and calls on the other parts of the viewer
 * go through the callbacks that Neighbours builds. A test sets the answers it wants on those two
 * objects, runs a command, and checks the notices and lists they collected. ActiveSession joins
 * the pieces: its members are built in declaration order, and its constructor body then registers
 * the session, the canvas and the active tab.
 */
#pragma once

// A session of the active tab for the viewer commands: a scripted session listed in the registry and shown in a tab
// of a window stand-in that keeps the notices, with the commands' neighbours replaced by recorders of what they
// were asked.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/preferences.h"
#include "platform/ui/view.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/support/temp_dir.h"
#include "tests/viewer/session_link.h"
#include "viewer/canvas/remote_desktop_canvas_view.h"
#include "viewer/canvas/session_tab_host.h"
#include "viewer/commands/session_commands.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::viewer::cmdtest {

// Installs itself as the session tab host when built and passes null when destroyed, whatever was
// installed in between, so keep one alive at a time.
class NoticeTabHost final : public SessionTabHost {
public:
    NoticeTabHost() { SetSessionTabHost(this); }
    ~NoticeTabHost() override { SetSessionTabHost(nullptr); }

    platform::ui::View& Root() override { return root_; }
    // The maps hold plain pointers and own nothing, so whoever adds a view must erase it before
    // the view is destroyed.
    std::map<std::uint64_t, platform::ui::View*>& Canvases() override { return canvases_; }
    std::map<std::uint64_t, platform::ui::View*>& SplashOverlays() override { return splashes_; }
    std::map<std::uint64_t, platform::ui::View*>& RecoveryOverlays() override { return recoveries_; }
    std::uint64_t ActiveTabId() const override { return active_; }
    bool ActiveTabIsMeeting() const override { return false; }
    // Changes the id that ActiveTabId reports and nothing else; the view tree is left as it was.
    void ShowTab(std::uint64_t sessionId) override { active_ = sessionId; }
    void Relayout() override { ++relayouts; }
    void BringWindowToFront() override {}
    std::uint64_t ChatOpenFor() const override { return chat_; }
    void SetChatOpenFor(std::uint64_t sessionId) override { chat_ = sessionId; }
    void ShowSessionNotice(std::string_view text) override { notices.emplace_back(text); }

    std::vector<std::string> notices;
    int relayouts = 0;

private:
    platform::ui::View root_;
    std::map<std::uint64_t, platform::ui::View*> canvases_;
    std::map<std::uint64_t, platform::ui::View*> splashes_;
    std::map<std::uint64_t, platform::ui::View*> recoveries_;
    std::uint64_t active_ = 0;
    std::uint64_t chat_ = 0;
};

// The callbacks capture this object's address, so it must outlive the commands that use them and
// must not be moved. They read the flags at call time, which lets a test change an answer after
// the commands are built.
struct Neighbours {
    std::vector<std::string> log;
    std::size_t clipboardBytes = 0;
    bool muted = false;
    bool conversation = false;
    bool filesAvailable = false;
    bool chatAvailable = false;
    std::vector<std::uint64_t> restarts;
    std::vector<std::uint64_t> cameraInvites;
    std::vector<std::uint64_t> fileToggles;
    std::vector<std::string> openedFolders;

    SessionCommandServices Services() {
        SessionCommandServices services;
        services.log = [this](std::string_view line) { log.emplace_back(line); };
        services.filesAvailable = [this](std::uint64_t) { return filesAvailable; };
        services.filesOpenFor = [](std::uint64_t) { return false; };
        services.toggleFiles = [this](std::uint64_t id) { fileToggles.push_back(id); };
        services.chatAvailable = [this](std::uint64_t) { return chatAvailable; };
        services.sendClipboardText = [this](ViewerSession&) { return clipboardBytes; };
        services.requestRestart = [this](std::uint64_t id) { restarts.push_back(id); };
        services.conversationRuns = [this] { return conversation; };
        services.inviteCamera = [this](ViewerSession& session) { cameraInvites.push_back(session.id); };
        services.soundMuted = [this] { return muted; };
        services.setSoundMuted = [this](bool value) { muted = value; };
        // Reports success without opening anything.
        services.openFolder = [this](const std::string& folder) {
            openedFolders.push_back(folder);
            return true;
        };
        return services;
    }
};

// One listed session in the active tab, with its canvas.
class ActiveSession {
public:
    ActiveSession() {
        // The id comes first because the canvas map and the active tab below are both keyed by it.
        session().id = g_nextViewerSessionId.fetch_add(1);
        session().running.store(true);
        session().accepted.store(true);
        AddViewerSession(link_.shared());
        host_.Canvases()[session().id] = &canvas_;
        host_.ShowTab(session().id);
    }
    // Runs before the members are destroyed, so the canvas pointer leaves the map and the session
    // leaves the registry while both objects still exist.
    ~ActiveSession() {
        host_.Canvases().erase(session().id);
        RemoveViewerSession(&session());
    }
    ActiveSession(const ActiveSession&) = delete;
    ActiveSession& operator=(const ActiveSession&) = delete;

    ViewerSession& session() { return link_.session(); }
    const std::shared_ptr<ViewerSession>& shared() { return link_.shared(); }
    test::SessionLink& link() { return link_; }
    NoticeTabHost& host() { return host_; }
    RemoteDesktopCanvasView& canvas() { return canvas_; }
    platform::Preferences& preferences() { return preferences_; }
    Neighbours& neighbours() { return neighbours_; }
    SessionCommands& commands() { return commands_; }
    const std::filesystem::path& folder() const { return temp_.path(); }

private:
    // Declared first so that the offscreen UI is running before the host's root view and the
    // canvas are constructed; the comma expression only gives the member a value.
    const bool uiStarted_ = (platform::ui::test::StartOffscreenUi(), true);
    test::TempDir temp_;
    platform::Preferences preferences_{temp_.path() / "preferences"};
    test::SessionLink link_;
    NoticeTabHost host_;
    RemoteDesktopCanvasView canvas_;
    Neighbours neighbours_;
    // Declared last because it is built from the host, preferences and neighbours above, and so it
    // is also destroyed before them.
    SessionCommands commands_{host_, preferences_, neighbours_.Services()};
};

}  // namespace vorlyn::viewer::cmdtest
