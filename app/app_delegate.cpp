#include "app/app_delegate.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/dashboard/application_menus.h"
#include "app/dashboard/permission_actions.h"
#include "app/dashboard/theme_actions.h"
#include "app/dashboard/update_actions.h"
#include "app/dashboard_controllers.h"
#include "app/host_key_question.h"
#include "app/meeting_bridge.h"
#include "app/meeting_control.h"
#include "app/password_reset.h"
#include "app/prompt/consent_prompt.h"
#include "app/prompts/screen_capture_notice.h"
#include "app/prompts/install_prompt_ui.h"
#include "app/restart_dialog.h"
#include "app/rootview/recovery_overlays.h"
#include "calls/cameracall/camera_call.h"
#include "calls/cameracard/install_camera_card.h"
#include "calls/hostmedia/host_call_inbound.h"
#include "calls/hostsend/host_call_broadcast.h"
#include "calls/hostsend/host_call_media.h"
#include "calls/media/media_devices.h"
#include "calls/supportchat/history_store_install.h"
#include "host/session/media/mic_broadcaster.h"
#include "viewer/call_roster_apply.h"
#include "foundation/activity_log.h"
#include "filexfer/panel/panel_model.h"
#include "filexfer/panel/vy_file_panel_view.h"
#include "foundation/build_info.h"
#include "host/privacy/host_privacy.h"
#include "platform/ui/desktop/qt_clipboard.h"
#include "platform/ui/desktop/qt_shield_windows.h"
#include "viewer/canvas/session_canvas.h"
#include "app/engine/engine_start.h"
#include "app/rootview/vorlyn_root_view.h"
#include "directory/pane/company_pane.h"
#include "app/startup_guard.h"
#include "app/stop_request.h"
#include "app/ui/theme.h"
#include "app/ui/window_chrome.h"
#include "calls/hostchat/host_chat_window.h"
#include "calls/registry/call_registry.h"
#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "foundation/process/local_device_id.h"
#include "foundation/system_power_manager.h"
#include "host/session/broadcast/host_broadcast_engine.h"
#include "host/session/interaction/input_injection.h"
#include "host/session/registry/host_connections.h"
#include "host/session/registry/host_wide_commands.h"
#include "host/session/session_history.h"
#include "host/session/stream/control_packets.h"
#include "managed/lease_client.h"
#include "managed/machine_client.h"
#include "managed/managed_access.h"
#include "managed/managed_host.h"
#include "net/connect/rendezvous_request.h"
#include "net/connect/signaling_hooks.h"
#include "net/connect/ui_hooks.h"
#include "net/lan_addresses.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "platform/ui/timer.h"
#include "platform/ui/url_opener.h"
#include "platform/x11/x11_displays.h"
#include "foundation/process/log_dir.h"
#include "host/capture/host_capture_session.h"
#include "host/capture/source/capture_filter.h"
#include "platform/main_queue.h"
#include "platform/preferences.h"
#include "setup/app_updater.h"
#include "setup/lifecycle.h"
#include "setup/log_upload.h"
#include "setup/window/setup_entry.h"
#include "viewer/canvas/session_tab_host.h"
#include "viewer/recorder.h"
#include "viewer/session_recording.h"
#include "viewer/viewer_senders.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::app {

AppDelegate* g_appDelegate = nullptr;

namespace {

using platform::ui::Application;

const std::shared_ptr<spdlog::logger>& Log() { return common::Logger::GetCoreLogger(); }

// Links in "logs" of the current folder that point at the log file. Only links are replaced: a real
// file of that name (a log written there before) is left alone.
void LinkLocalLogs(const std::string& logDir) {
    std::error_code error;
    if (!std::filesystem::is_directory("logs", error)) return;
    const std::filesystem::path target = std::filesystem::path(logDir) / "vorlyn.log";
    for (const char* name : {"logs/vorlyn.log", "logs/vorlyn_app.log"}) {
        struct stat info {};
        if (::lstat(name, &info) == 0) {
            if (!S_ISLNK(info.st_mode)) continue;
            ::unlink(name);
        }
        std::filesystem::create_symlink(target, name, error);
    }
}

// The main menu, the status item's menu and the screen-capture notice, once the main window, its root view and the
// dashboard's controllers exist. The menus and their actions live as long as the process.
void InstallMenusAndNotices(AppDelegate& delegate, DashboardControllers& dashboard) {
    platform::ui::Window& window = *delegate.MainWindow();
    VorlYNRootView& root = *delegate.Root();
    ThemeActions& theme = dashboard.Theme();
    auto* menus = new ApplicationMenus(
        {
            .window = &window,
            .theme = &theme,
            .quit = [&delegate] { delegate.Terminate(); },
            .selectPane = [&delegate](ui::Pane pane) { delegate.DashboardSelectPane(pane); },
            .companyAndAccount = [&dashboard] { dashboard.ShowCompanyPane(); },
            // Disabled until its owner exists.
            .resetAccountPassword =
                [&dashboard] {
                    ResetAccountPassword(ApplicationPasswordResetHooks([&dashboard](std::string_view text) {
                                             dashboard.Surface().SetStatusLine(text);
                                         }),
                                         {});
                },
            .checkForUpdates = [&dashboard] { dashboard.Updates().OnCheckForUpdates(); },
            .managedSetup = macsetup::Show,
            .uploadLogs = [] { UploadDiagnosticLogs(g_logDir, g_my_device_id_str, kBuildNumber); },
            .storeCaptureDetail = SetNativeCaptureDetailEnabled,
            .openWebAddress = {},  // the desktop's openers
            .openFolder = {},
            .logFolder = g_logDir,
        },
        {.themeMode = ui::CurrentMode(), .nativeCaptureDetail = NativeCaptureDetailEnabled()});
    theme.SetMenuBar(&menus->Bar());
    menus->Bar().Install(window);

    const DashboardSurface& surface = dashboard.Surface();
    macpermissions::InstallScreenCaptureNotice(
        {
            .canShow = [] { return g_appDelegate != nullptr; },
            .showPermissionsPane =
                [&delegate, &root] {
                    root.ShowTab(0);
                    delegate.DashboardSelectPane(ui::Pane::Permissions);
                },
            .setStatusLine = [&root](std::string_view text) { root.SetStatusLine(text); },
            .window = &window,
            .openPrivacyPane = [surface](std::string_view url) {
                OnPermOpen(surface, url, platform::ui::OpenWebAddress);
            },
        },
        platform::ScreenCaptureAvailable);
}

}  // namespace

AppDelegate::AppDelegate(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

AppDelegate::~AppDelegate() = default;

bool AppDelegate::HasArgument(const std::string& argument) const {
    return std::find(arguments_.begin(), arguments_.end(), argument) != arguments_.end();
}

void AppDelegate::DidFinishLaunching() {
    using namespace std::chrono_literals;
    RunGuardedStartup([this] {
        // 1-2. Log folder (the user's private state folder) and the links of a development checkout.
        if (const auto logDir = engine::StartUserLogging()) LinkLocalLogs(*logDir);
        Log()->info("VorlYn-Remote {} (build {}, revision {}, configured {}) starting.", kVersionUtf8, kBuildNumber,
                    kSourceRevision, kBuildTime);

        // 3. Power and addresses.
        system::SystemPowerManager::Instance().EnableHighPerformanceMode();
        RefreshLocalLanIps();

        // 4. Input permissions, asked early so that the desktop can prompt while the user is present.
        if (!HasArgument("--background-host")) PrimeRemoteInputPermissions();

        // 5. Support chat: the encrypted history of the viewer's conversations and the host's chat window.
        macchat::InstallHistoryStore();
        macchat::InstallHostWindow();

        // 6-7. The call hooks, this machine's camera for calls, and the host's camera and microphone senders (on
        // the microphone chosen in Settings).
        app::InstallMeetingBridge();
        remotecamera::InstallCameraCard();
        hostcall::InstallHostCallMedia(g_localParticipantId);
        hostaudio::MicBroadcaster::Instance().SetEndpoint(media::LoadSavedDevices().micId);
        hostcall::StartHostCallBroadcast();
        // Desktop services that sessions rely on are installed here: the user interface runs, and no session
        // can start before step 18.
        if (!platform::ui::InstallQtSystemClipboard()) {
            Log()->warn("[CLIPBOARD] The desktop clipboard could not be installed; clipboard sharing stays off.");
        }
        hostprivacy::SetShieldWindowFactory(platform::ui::MakeQtShieldWindowFactory());
        macprompt::InstallPromptUi();
        InstallRestartDialog();

        // 8. Device identity. Without one the ID stays empty: nothing made up is shown or announced.
        const auto identity = engine::LoadDeviceIdentity();
        if (!identity) Log()->error("[ID] The device identity could not be loaded or created; this installation has no ID.");

        // 9. The per-user managed host, unless the service's lease is held.
        if (!machineclient::Active()) {
            managedhost::Start(identity ? identity->deviceId : std::string(),
                               identity ? identity->fingerprint : std::string());
        }

        // 10-13. Theme, main window and root view; the icon (11) was set with the user interface's start.
        ui::SetMode(ui::LoadPersistedMode());
        BuildMainWindow();
        dashboard_ = std::make_unique<DashboardControllers>(*window_, *root_);
        InstallMenusAndNotices(*this, *dashboard_);

        // 14. Hooks through which worker threads reach the window.
        InstallCallbacks();

        // 15. A start asked to show the permissions.
        if (HasArgument("--permissions")) DashboardSelectPane(ui::Pane::Permissions);

        // 17-18. The engine: connection handlers, peer connection manager and the three service threads.
        engine::InstallConnectionHandlers();
        engine::StartPeerConnectionManager();
        engine::StartServiceThreads(identity.has_value());

        // 19. The tick, and the watch for a stop asked by signal.
        tickTimer_ = std::make_unique<platform::ui::Timer>(1000ms, true, [this] { OnTick(); });
        tickTimer_->Start();
        stopWatch_ = std::make_unique<platform::ui::Timer>(100ms, true, [this] {
            if (StopRequested()) Terminate();
        });
        stopWatch_->Start();
        // The update checks: 4 s after launch, then every 4 hours. An installed update quits as the user's quit does.
        AppUpdater::Instance().SetTerminationHandler([this] { Terminate(); });
        dashboard_->Updates().StartUpdateChecks();

        // 20. The desktop's appearance, followed while the theme follows the system.
        Application::Current()->SetAppearanceHandler([this](platform::ui::Appearance) {
            if (ui::CurrentMode() != ui::ThemeMode::System) return;
            ui::SetMode(ui::ThemeMode::System);
            ui::ApplyWindowChrome(window_.get());
            root_->ApplyTheme();
            company::ApplyPaneTheme();
            macchat::ApplyHostWindowTheme();
        });

        // 21-24. Lay out, centre and show, unless a background start is not to show the dashboard.
        root_->Relayout();
        window_->Center();
        const bool hidden = machineclient::Active() && HasArgument("--background-host") &&
                            !machineclient::ShowDashboardAtLogin();
        if (!hidden) {
            window_->MakeKeyAndOrderFront();
            Application::Current()->Activate();
        }
        Log()->info("[UI] Dashboard up (build {}).", kBuildNumber);

        // 26. A start asked to request screen capture opens its privacy pane once the start-up is done.
        if (HasArgument("--request-screen-permission")) {
            platform::MainQueue::Instance().Post([this] {
                DashboardSelectPane(ui::Pane::Permissions);
                dashboard_->Activate(ui::PermissionScreenRecording);
            });
        }

        // 27. Lease monitoring.
        machineclient::StartMonitoring();
    });
}

void AppDelegate::BuildMainWindow() {
    using platform::ui::Window;
    window_ = std::make_unique<Window>(platform::ui::ViewRect{120, 120, 1080, 720},
                                       platform::ui::kWindowTitled | platform::ui::kWindowClosable |
                                           platform::ui::kWindowMiniaturizable | platform::ui::kWindowResizable);
    window_->SetTitle("VorlYn-Remote");
    window_->SetMinSize({720, 520});
    window_->SetDelegate(this);
    AttachRootView({0, 0, 1080, 720});
    viewer::SetSessionTabHost(root_.get());
    viewer::InstallSessionCanvasHooks();
    recoveryOverlays_ = std::make_unique<RecoveryOverlays>(*root_);
    SetRecoveryUi(recoveryOverlays_.get());
}

void AppDelegate::AttachRootView(platform::ui::ViewRect bounds) {
    ui::ApplyWindowChrome(window_.get());
    root_ = std::make_unique<VorlYNRootView>(window_.get());
    root_->SetFrame(bounds);
    root_->SetOwner(this);
    root_->SetDeviceId(g_my_device_id_str);
    window_->SetContentView(*root_);
    company::SetPaneWindow(window_.get());
    root_->SetCompanyPaneView(&company::PaneView());
    company::ApplyPaneTheme();
}

void AppDelegate::BuildOffscreenWindow(platform::ui::ViewRect frame) {
    window_ = std::make_unique<platform::ui::Window>(frame, platform::ui::kWindowTitled);
    AttachRootView({0, 0, frame.width, frame.height});
    dashboard_ = std::make_unique<DashboardControllers>(*window_, *root_);
}

void AppDelegate::InstallCallbacks() {
    SetLogCallback([this](const std::string& line) { root_->ActivityLog().AppendLine(line); });
    SetStatusCallback([this](const std::string& text, bool) { root_->SetStatusLine(text); });
    SetVpsStatusCallback([this](bool online) { root_->SetOnline(online); });
    SetSessionsChangedCallback([this] { root_->Relayout(); });
    // The file panel: the model relays the window out, the root view docks the panel's one view.
    files::SetRelayout([this] { root_->Relayout(); });
    root_->SetFilePanelHooks({.isOpenFor = files::IsOpenFor,
                              .toggle = files::Toggle,
                              .dockWidth = files::DockWidth,
                              .view = [] { return static_cast<platform::ui::View*>(&files::PanelView()); },
                              .showFor = files::ShowFor});
    // A member asks to show its camera on a host connection's thread; the host is asked on the main thread.
    hostcall::SetCameraPermissionHandler([this](std::uint16_t member) {
        platform::MainQueue::Instance().Post([this, member] { dashboard_->Meeting().AskCameraPermissionFor(member); });
    });
    SetConnectPhaseCallback(
        [this](ConnectPhase phase, const std::string& detail) { dashboard_->OnConnectPhase(phase, detail); });
    SetHostKeyQuestionCallback([this](std::uint32_t id, const std::string& key) {
        const std::shared_ptr<KnownHostKeys> keys = InstalledKnownHostKeys();
        if (!keys) return;
        app::AskToTrustHostKey(id, key, *keys, [this](const std::string& text) { root_->SetStatusLine(text); });
    });
}

void AppDelegate::DashboardActivate(ui::VyHit code) { dashboard_->Activate(code); }

void AppDelegate::DashboardSelectPane(ui::Pane pane) { dashboard_->SelectPane(pane); }

void AppDelegate::DashboardConnectToRow(std::int32_t row, RowListKind list) {
    dashboard_->ConnectToRow(row, list == RowListKind::kDevices);
}

void AppDelegate::DashboardSelectTarget(const std::string& target) { dashboard_->SelectTarget(target); }

void AppDelegate::DashboardEditAliasForTarget(const std::string& target) {
    dashboard_->EditAliasForTarget(target);
}

void AppDelegate::DashboardTab(std::uint64_t tabId, bool close) { dashboard_->Tab(tabId, close); }

void AppDelegate::OnTick() {
    dashboard_->Tick();
    // The root view repaints when what it shows changes, not every tick: a repaint is damage on this
    // screen, which a host capturing it sends again. The active tab's connected time changes every second.
    root_->RefreshTabStrip();
    constexpr const char* kBlocked =
        "Managed remote access is blocked or its protected policy is unavailable. Contact your administrator.";
    if (!managedaccess::Blocked()) return;
    if (root_->State().statusLine != kBlocked) root_->SetStatusLine(kBlocked);
    macprompt::DismissAll();
}

bool AppDelegate::Busy() const {
    if (hostcall::CallRegistry::Instance().HostMeetingActive() || ActiveHostConnectionCount() > 0) return true;
    const auto sessions = ViewerSessionsSnapshot();
    return std::any_of(sessions.begin(), sessions.end(), [](const auto& session) { return session->running.load(); });
}

void AppDelegate::Reopen() {
    if (lifecycle::Terminating() || !window_) return;
    Log()->info("[LIFECYCLE] Another start asked this copy to come forward.");
    window_->MakeKeyAndOrderFront();
    Application::Current()->Activate();
}

void AppDelegate::OpenUrls(const std::vector<std::string>& urls) {
    if (lifecycle::Terminating() || !window_) return;
    if (std::find(urls.begin(), urls.end(), "vorlyn-remote-app://open") == urls.end()) {
        Log()->info("[LIFECYCLE] Ignored a URL to open.");
        return;
    }
    Log()->info("[LIFECYCLE] Opening the dashboard for vorlyn-remote-app://open.");
    Application::Current()->SetActivationPolicy(platform::ui::ActivationPolicy::Regular);
    window_->MakeKeyAndOrderFront();
    Application::Current()->Activate();
}

bool AppDelegate::ShouldClose(platform::ui::Window& window) {
    if (&window != window_.get()) return true;
    if (machineclient::BackgroundEnabled()) {
        window.OrderOut();
        root_->SetStatusLine("Background hosting is enabled. Use Access & Background Hosting to disable it.");
        return false;
    }
    if (lifecycle::Terminating()) return false;
    if (Busy()) {
        const int answer = platform::ui::RunAlert({
            .message = "Disconnect everyone and quit?",
            .informativeText = "All calls and remote connections will end, and VorlYn-Remote will close.",
            .buttons = {"Disconnect and Quit", "Cancel"},
        });
        if (answer == platform::ui::kAlertFirstButtonReturn) Terminate();
        return false;
    }
    Terminate();
    return false;
}

void AppDelegate::WillClose(platform::ui::Window&) {
    Log()->info("[UI] Dashboard window closed - terminating application.");
}

void AppDelegate::Terminate() {
    if (lifecycle::Terminating() || waitingForRecordings_ || !ShouldTerminate()) return;
    // Recordings are stopped first; while a movie is still being finished the quit waits for it (at most
    // 10 s) on a thread of its own and then goes on on the main queue.
    for (const auto& session : ViewerSessionsSnapshot()) {
        if (auto recorder = session->recordingSlot.load()) recorder->Stop();
    }
    if (macrecording::Recorder::UnfinishedMovies() == 0) {
        WillTerminate();
        return;
    }
    waitingForRecordings_ = true;
    std::thread([this] {
        FinishRecordingsBeforeQuit();
        platform::MainQueue::Instance().Post([this] { WillTerminate(); });
    }).detach();
}

bool AppDelegate::ShouldTerminate() { return true; }

void AppDelegate::WillTerminate() {
    lifecycle::BeginTermination([] { return machineclient::ExitStatus(); });
    managedhost::Stop();
    machineclient::Stop();
    const auto sessions = ViewerSessionsSnapshot();
    for (const auto& session : sessions) session->closing.store(true, std::memory_order_release);
    // The served sessions' teardowns never run once the process ends: their history rows are written now.
    RecordServedSessionsEnded();
    window_->OrderOut();
    const bool transition = machineclient::SessionTransition();
    if (!transition) {
        AnnounceAllViewerSessionsEnding(static_cast<std::uint32_t>(stream::kSessionEndApplicationQuits));
        // Before the run flag clears: the served connections end as soon as they see it, and the notice
        // would find them gone.
        AnnounceSessionEnding(kSessionEndHostQuitting, false);
    }
    g_appRunning.store(false, std::memory_order_release);
    macprompt::DismissAll();
    // Stopped, not destroyed: the stop watch may be the caller.
    if (tickTimer_) tickTimer_->Stop();
    if (stopWatch_) stopWatch_->Stop();
    if (dashboard_) dashboard_->Updates().StopUpdateChecks();
    {
        std::lock_guard lock(g_signalingMutex);
        if (g_signalingSock != -1) ::shutdown(g_signalingSock, SHUT_RDWR);
    }
    remotecamera::Shutdown();
    hostcall::StopHostCallBroadcast();
    ShutdownHostBroadcast();
    // The service threads end by themselves now that the run flag is clear and the signaling socket
    // is shut down; the watchdog bounds the wait.
    for (std::thread* slot : {&g_signalingThread, &g_hostListenerThread, &g_discoveryThread}) {
        if (slot->joinable()) slot->join();
    }
    system::SystemPowerManager::Instance().RestoreDefaultPolicy();
    SetRecoveryUi(nullptr);
    viewer::SetSessionTabHost(nullptr);
    const int code = machineclient::ExitStatus();
    Log()->info("VorlYn-Remote Application Terminating.");
    common::Logger::Shutdown();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace vorlyn::app
