/*
 * Builds the dashboard's action objects, connects them to the root view, the window and the
 * process-wide services, and routes user input to them. A control's hit code goes through Activate
 * to targets_, whose entries forward to the object in charge. Results come back through surface_,
 * whose redraw and relayout first copy the settings labels, the copied marks and the connect card
 * into the root view's state. The connect card card_ is shared by dialling, direct calls and the
 * update checks. Construction order matters, because several objects receive references to earlier
 * ones and targets_ binds to nearly all of them at the end.
 */
#include "app/dashboard_controllers.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "app/dashboard/application_settings_services.h"
#include "app/dashboard/id_code_actions.h"
#include "app/dashboard/permission_actions.h"
#include "app/dashboard/saved_device_actions.h"
#include "app/dashboard/settings_actions.h"
#include "app/dashboard/start_at_login_actions.h"
#include "app/dashboard/theme_actions.h"
#include "app/dashboard/unattended_password_actions.h"
#include "app/dashboard/update_actions.h"
#include "app/call_control.h"
#include "app/call_services.h"
#include "app/meeting_bridge.h"
#include "app/meeting_control.h"
#include "app/meeting_services.h"
#include "app/rootview/vorlyn_root_view.h"
#include "app/ui/tab_strip_layout.h"
#include "app/ui/text.h"
#include "app/ui/window_chrome.h"
#include "app/update_port.h"
#include "calls/hostchat/host_chat_window.h"
#include "calls/registry/call_registry.h"
#include "calls/registry/media_gate.h"
#include "directory/address_book.h"
#include "directory/connection_history.h"
#include "directory/pane/company_pane.h"
#include "foundation/activity_log.h"
#include "foundation/process/calls_preview.h"
#include "foundation/process/host_globals.h"
#include "foundation/process/local_device_id.h"
#include "foundation/settings.h"
#include "host/session/registry/host_connections.h"
#include "managed/machine_client.h"
#include "managed/machine_service.h"
#include "net/unattended_password_store.h"
#include "platform/clipboard.h"
#include "platform/main_queue.h"
#include "platform/preferences.h"
#include "platform/ui/url_opener.h"
#include "platform/ui/window.h"
#include "platform/x11/x11_displays.h"
#include "platform/x11/xtest_input_injector.h"
#include "setup/install_location.h"
#include "setup/window/setup_entry.h"
#include "setup/startup_choice.h"
#include "viewer/commands/session_commands.h"
#include "viewer/commands/viewer_command_tags.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::app {

// The session command numbers are declared both for the dashboard and for the viewer, and
// runViewerCommand passes them on as a plain int. If the two sets drift apart, the build stops
// here instead of a button running another command.
static_assert(kSessionCameraCommand == viewer::kCommandCamera);
static_assert(kSessionReconnectCommand == viewer::kCommandReconnect);

// The dial card's fields as the root view holds them.
class DashboardControllers::RootDialFields final : public viewer::DialFields {
public:
    // Keeps only a reference, so the root view has to outlive this adapter and the dial controller
    // that works through it. Nothing is cached: each read asks the view for its present value.
    explicit RootDialFields(VorlYNRootView& root) : root_(root) {}

    std::string DialText() const override { return root_.DialField().Text(); }
    std::string PinText() const override { return root_.PinValue(); }
    void SetPinValue(const std::string& text) override { root_.SetPinValue(text); }
    bool PinVisible() const override { return root_.PinVisible(); }
    void SetPinVisible(bool visible) override { root_.SetPinVisible(visible); }
    bool PinFocused() const override { return root_.IsFieldFocused(root_.PinField()); }
    void FocusPin() override { root_.PinField().MakeFirstResponder(); }

private:
    VorlYNRootView& root_;
};

namespace {

// This machine hosts a meeting, or a call or meeting connection of the viewer runs.
bool ConversationActive() {
    // A hosted meeting settles the answer at once, without looking at the viewer sessions.
    if (hostcall::CallRegistry::Instance().HostMeetingActive()) return true;
    const auto sessions = ViewerSessionsSnapshot();
    return std::any_of(sessions.begin(), sessions.end(), [](const auto& session) {
        // Both parts must hold: a running session with neither flag set is no conversation, and a
        // call whose `running` has gone false no longer counts even while it is still in the
        // snapshot.
        return (session->isCall || session->joinsConversation) && session->running.load();
    });
}

std::uint64_t NowUnixSeconds() { return static_cast<std::uint64_t>(std::time(nullptr)); }

}  // namespace

// The order below is binding. surface_ is filled before the objects that take it,
// settingsServices_ comes before settings_, dialFields_ before dial_, the meeting control before
// the call control, and MakeTargets runs after all of them because it dereferences them.
DashboardControllers::DashboardControllers(platform::ui::Window& window, VorlYNRootView& root)
    : window_(window), root_(root) {
    // The callbacks capture `this`, so this object must stay at one address and outlive whoever
    // holds a copy of the surface.
    surface_ = {
        .setStatusLine = [this](std::string_view text) { root_.SetStatusLine(text); },
        .redraw =
            [this] {
                // The state is copied before the repaint is requested, so the view paints the
                // present labels and card. Calling root_.SetNeedsDisplay() directly would skip
                // that copy and could show old values.
                SyncRootState();
                root_.SetNeedsDisplay();
            },
        .relayout =
            [this] {
                // Same rule as for redraw: the copy comes first, so that the layout is computed
                // from the present connect phase and not from the one before.
                SyncRootState();
                root_.Relayout();
            },
        .showSessionNotice = [this](std::string_view text) { root_.ShowSessionNotice(text); },
        .applyTheme =
            [this] {
                // The window chrome, the root view, the company pane and the host chat window are
                // told separately; a part added later that keeps its own colours needs its own
                // call here.
                ui::ApplyWindowChrome(&window_);
                root_.ApplyTheme();
                company::ApplyPaneTheme();
                macchat::ApplyHostWindowTheme();
            },
        .layout = [this] { return root_.ComputedLayout(); },
        .popUpMenu = [this](platform::ui::Menu& menu, platform::ui::ViewPoint at) { menu.PopUp(root_, at); },
    };
    platform::Preferences& preferences = platform::Preferences::Standard();
    theme_ = std::make_unique<ThemeActions>(surface_, preferences);
    // The device id is passed as a function that reads the global at the time of use, so an id
    // that is set or changed after construction is still picked up.
    idAndCode_ = std::make_unique<IdAndCodeActions>(
        surface_, platform::SystemClipboard(), platform::MainQueue::Instance(), [] { return g_my_device_id_str; },
        ApplicationAccessCode());
    // The hooks tie the address book and the history to the lists that show them. Selection is a
    // row number, and deviceTarget turns it into a target, so a row number has meaning only until
    // the list is reloaded.
    savedDevices_ = std::make_unique<SavedDeviceActions>(
        surface_,
        SavedDeviceHooks{
            .aliasFor = [](const std::string& target) { return AddressBook::Instance().AliasFor(target); },
            .save = [](const std::string& target,
                       const std::string& name) { return AddressBook::Instance().Save(target, name, ""); },
            .remove = [](const std::string& target) { return AddressBook::Instance().Remove(target); },
            .clearHistory = [] { return ConnectionHistory::Instance().Clear(); },
            .selectedDevice = [this] { return root_.DevicesList().SelectedRow(); },
            .deviceTarget = [this](int row) { return root_.DevicesList().TargetAtRow(row); },
            .clearDeviceSelection = [this] { root_.DevicesList().ClearSelection(); },
            .reloadDevices = [this] { root_.DevicesList().Reload(); },
            .reloadHistory =
                [this] {
                    // The history list and the recent list are reloaded together, so that clearing
                    // the history does not leave removed entries in one of them.
                    root_.HistoryList().Reload();
                    root_.RecentList().Reload();
                },
        },
        window_, platform::MainQueue::Instance());
    settingsServices_ = std::make_unique<ApplicationSettingsServices>(preferences);
    // Set before settings_ is built on these services. The sink is fetched from the root view on
    // each call and not stored here.
    settingsServices_->cameraPreviewSink = [this] { return root_.CameraPreview().Sink(); };
    settings_ = std::make_unique<SettingsActions>(surface_, *settingsServices_, preferences, g_networkProfile,
                                                  platform::MainQueue::Instance());
    // The password label belongs to settings_, which is why its refresh goes there:
    // RefreshMediaLabels updates the labels, and SyncRootState later copies passwordLabel into the
    // root view's state.
    password_ = std::make_unique<UnattendedPasswordActions>(
        surface_,
        UnattendedPasswordHooks{
            .hasPassword = [this] { return settingsServices_->HasUnattendedPassword(); },
            .installed = machine::Installed,
            .changeMachinePassword = machineclient::ChangePassword,
            .setUserPassword = sessionauth::SetUnattendedPassword,
            .refreshPasswordLabel = [this] { settings_->RefreshMediaLabels(); },
            .appendActivity = [](std::wstring_view line) { AppendLog(line); },
        },
        window_, platform::MainQueue::Instance());
    startAtLogin_ = std::make_unique<StartAtLoginActions>(surface_,
                                                          StartAtLoginHooks{
                                                              .installed = machine::Installed,
                                                              .showSetup = macsetup::Show,
                                                              .managed = macstartup::StartupManaged,
                                                              .recordChoice = macstartup::RecordStartupChoice,
                                                              .install = installer::RunInstall,
                                                              .uninstall = installer::RunUninstall,
                                                          },
                                                          window_);
    // Must come before MakeTargets, which dereferences updates_.
    MakeUpdateActions();
    // Filled first and then moved into sessions_, so it must not be used after that.
    viewer::SessionCommandServices sessionServices;
    sessionServices.toggleChat = [this](std::uint64_t id) { root_.ToggleChatForSession(id); };
    sessions_ = std::make_unique<viewer::SessionCommands>(
        root_, preferences, std::move(sessionServices),
        viewer::DashboardHooks{
            .selectRemotePane = [this] { SelectPane(ui::Pane::Remote); },
            .focusDialField = [this] { root_.DialField().MakeFirstResponder(); },
            .syncMeetingRoomTimer =
                [this] {
                    // sessions_ is built before MakeMeetingControl runs, so this hook can be
                    // called while meeting_ is still null. The other hooks have no such check
                    // because what they use already exists.
                    if (meeting_) meeting_->SyncMeetingRoomTimer();
                },
            .redraw = [this] { surface_.Redraw(); },
            .window = [this] { return &window_; },
        });
    // dial_ is handed a reference to this adapter, so the adapter is created first and must not be
    // replaced while dial_ is in use.
    dialFields_ = std::make_unique<RootDialFields>(root_);
    // dial_ works on card_ itself. Its relayout hook goes through surface_ and not straight to the
    // root view, so changes made to the card reach the view's state before the layout is computed.
    dial_ = std::make_unique<viewer::DialController>(
        *dialFields_, card_,
        viewer::DialServices{
            .startDial = {},
            .rememberPasswords = {},
            .savedPassword = {},
            .forgetPassword = {},
            .statusLine = [this](const std::string& text) { root_.SetStatusLine(text); },
            .relayout = [this] { surface_.Relayout(); },
        });
    // settings_ exists before dial_, so this link cannot be given to its constructor and is added
    // once both are there.
    settings_->SetAutofillDialPassword([this] { dial_->AutofillPinForDialTarget(); });
    // Has to precede MakeCallControl, which reads meeting_->State() while it builds the call
    // models.
    MakeMeetingControl();
    MakeCallControl();
    InstallCallsPane();
    // Last of the objects, since the targets keep references to what the unique pointers hold now;
    // replacing one of those objects later would leave its targets dangling.
    targets_ = MakeTargets();

    // The dial card's fields: Return dials, a changed target fills in its saved password.
    root_.DialField().SetReturnAction([this] { dial_->OnDialFieldEnter(); });
    root_.DialField().SetChangeHandler([this] {
        dial_->AutofillPinForDialTarget();
        surface_.Redraw();
    });
    // The PIN has a plain and a hidden field. Both get the action, so Return dials whichever of
    // them is showing.
    for (platform::ui::TextField* pin : {&root_.PinPlainField(), &root_.PinSecureField()}) {
        pin->SetReturnAction([this] { dial_->OnDialFieldEnter(); });
    }
    // The name and organisation this machine announces.
    root_.NameField().SetText(ui::ValidUtf8OrEmpty(settings::DisplayName()));
    root_.OrgField().SetText(ui::ValidUtf8OrEmpty(settings::Organization()));
    // The end-editing handlers are set after the fields are filled, so putting in the stored
    // values cannot be taken for an edit by the user.
    root_.NameField().SetEndEditingHandler([this] { settings_->OnDisplayNameEdited(root_.NameField().Text()); });
    root_.OrgField().SetEndEditingHandler([this] { settings_->OnOrganizationEdited(root_.OrgField().Text()); });
    settings_->RefreshMediaLabels();
}

// The body runs before any member is destroyed. It takes back the pointers and callbacks to calls_
// and meeting_ that the bridge, the root view and the settings services hold, since the root view
// is only referenced here and can live on.
DashboardControllers::~DashboardControllers() {
    SetMeetingBridgeTarget(nullptr);
    root_.CallsView().startCall = {};
    root_.CallsView().resumeCall = {};
    root_.MeetingRoom().SetActions(nullptr);
    // Members are destroyed one after another, so without this the settings services could still
    // call into a meeting control that is already gone.
    settingsServices_->endHostedMeeting = {};
    settingsServices_->closeLobby = {};
}

// Each local reference requires its unique pointer to be set. Entries that need one object capture
// just that reference; those that involve panes, the surface or several objects capture `this`.
DashboardTargets DashboardControllers::MakeTargets() {
    IdAndCodeActions& id = *idAndCode_;
    SettingsActions& settings = *settings_;
    viewer::SessionCommands& sessions = *sessions_;
    viewer::DialController& dial = *dial_;
    ThemeActions& theme = *theme_;
    SavedDeviceActions& devices = *savedDevices_;
    UnattendedPasswordActions& password = *password_;
    StartAtLoginActions& startAtLogin = *startAtLogin_;
    UpdateActions& updates = *updates_;
    MeetingControl& meeting = *meeting_;
    return {
        .toggleTheme = [&theme] { theme.ToggleTheme(); },
        .onLoginClick =
            [this] {
                // The pane is brought up first, so that the account view opens in a company pane
                // that is already selected.
                ShowCompanyPane();
                company::ShowAccount();
            },
        .onCopyId = [&id] { id.OnCopyId(); },
        .onCopyAccessCode = [&id] { id.OnCopyAccessCode(); },
        .onRefreshAccessCode = [&id] { id.OnRefreshAccessCode(); },
        .onDialFieldEnter = [&dial] { dial.OnDialFieldEnter(); },
        .onTogglePinVisible = [&dial] { dial.OnTogglePinVisible(); },
        .onRememberPasswords = [&settings] { settings.OnRememberPasswordsToggle(); },
        .onDisconnect = [&dial] { dial.OnDisconnect(); },
        .onClearHistory = [&devices] { devices.OnClearHistory(); },
        .onAddDevice = [&devices] { devices.OnAddDevice(); },
        .onRemoveDevice = [&devices] { devices.OnRemoveDevice(); },
        .onProfileMenu = [&settings] { settings.OnProfileMenu(); },
        .onPassword = [&password] { password.OnPassword(); },
        .onInstall = [&startAtLogin](bool install) { startAtLogin.OnInstall(install); },
        .onCheckForUpdates = [&updates] { updates.OnCheckForUpdates(); },
        .onDeveloperToggle = [&settings] { settings.OnDeveloperToggle(); },
        .onThemeCombo = [&theme] { theme.OnThemeCombo(); },
        .onChatHistory = [&settings] { settings.OnChatHistoryToggle(); },
        .onDeviceMenu = [&settings](bool camera) { settings.OnDeviceMenu(camera); },
        .onLobbyToggleCamera = [&meeting] { meeting.OnLobbyToggleCamera(); },
        .onTestCamera = [&settings] { settings.OnTestCamera(); },
        .onLobbyToggleMic = [&meeting] { meeting.OnLobbyToggleMic(); },
        .onTestMic = [&settings] { settings.OnTestMic(); },
        .onNewMeeting = [&meeting] { meeting.OnNewMeeting(); },
        .onJoinMeeting = [&meeting] { meeting.OnJoinMeeting(); },
        .onCopyMeetingCode = [&meeting] { meeting.OnCopyMeetingCode(); },
        .confirmAndEndMeeting = [&meeting] { meeting.ConfirmAndEndMeeting(); },
        .onDismissConnectCard = [&dial] { dial.OnDismissConnectCard(); },
        .onSessionMenu = [this] { PopUpSessionMenu(); },
        .onSessionRefresh = [&sessions] { sessions.OnSessionRefresh(); },
        .onSessionChat = [&sessions] { sessions.OnSessionChat(); },
        .onSessionFiles = [&sessions] { sessions.OnSessionFiles(); },
        .runViewerCommand = [&sessions](int command) { sessions.Run(command); },
        .onSessionRecording = [&sessions] { sessions.OnSessionRecording(); },
        .onLobbyCommit = [&meeting] { meeting.OnLobbyCommit(); },
        .onLobbyCancel = [&meeting] { meeting.OnLobbyCancel(); },
        .selectPane = [this](ui::Pane pane) { SelectPane(pane); },
        .onPermRefresh = [this] { RefreshPermissions(); },
        .onPermOpen = [this](std::string_view url) { OnPermOpen(surface_, url, platform::ui::OpenWebAddress); },
        .redraw = [this] { surface_.Redraw(); },
    };
}

void DashboardControllers::MakeUpdateActions() {
    // Wider than ConversationActive: a running session of any kind counts here, because a restart
    // would end a remote session just as it would end a call.
    const auto running = [] {
        const auto sessions = ViewerSessionsSnapshot();
        return std::any_of(sessions.begin(), sessions.end(), [](const auto& session) { return session->running.load(); });
    };
    // Phases 0, 5 and 6 of the connect card count as not dialling and any other as dialling: phase
    // 3 holds an installation back, phase 5 does not. A direct call token of 0 means that no call
    // runs. These functions are evaluated when asked, so the answer is current right before the
    // swap.
    updates_ = std::make_unique<UpdateActions>(
        surface_, ApplicationUpdaterPort(),
        ActiveSessionChecks{
            .connecting = [this] { return card_.phase != 0 && card_.phase != 5 && card_.phase != 6; },
            .hostsMeeting = [] { return hostcall::CallRegistry::Instance().HostMeetingActive(); },
            .servesViewers = [] { return ActiveHostConnectionCount() > 0; },
            .callActive = [] { return hostcall::CallRegistry::Instance().CurrentDirectCallToken() != 0; },
            .cameraCallBusy = [] { return media::MediaGate::Instance().cameraCallActive.load(); },
            .viewerSessions = running,
        },
        [this](const std::optional<std::string>& version) { root_.State().updateBadgeVersion = version; },
        window_);
    // The root view gets the function and not a value, so it can ask for the updater's status
    // whenever it needs it.
    root_.SetUpdaterStatusSource(ApplicationUpdaterStatus);
    UpdateActions& updates = *updates_;
    root_.CheckUpdatesButton().SetAction([&updates] { updates.OnCheckForUpdates(); });
    // The checkbox's new value is ignored, because OnToggleAutomaticUpdates takes no argument and
    // works out the change itself.
    root_.AutomaticUpdatesButton().SetAction([&updates](bool) { updates.OnToggleAutomaticUpdates(); });
    root_.UpdateActionButton().SetAction([&updates] { updates.OnUpdateAction(); });
}

// Relies on targets_, which is filled only near the end of the constructor.
void DashboardControllers::Activate(ui::VyHit code) { ActivateDashboardControl(targets_, code); }

void DashboardControllers::ShowCompanyPane() {
    // Tab 0 comes forward before the pane is chosen, so the switch does not happen behind a
    // session's tab.
    root_.ShowTab(0);
    SelectPane(ui::Pane::Company);
}

// Supplies the hooks for a pane switch; SelectDashboardPane decides which of them run for the
// given pane. The hooks dereference calls_, meeting_ and dial_, so this may only be called once
// the constructor has made them.
void DashboardControllers::SelectPane(ui::Pane pane) {
    SettingsActions& settings = *settings_;
    SelectDashboardPane(
        {
            .surface = surface_,
            .conversationActive = ConversationActive,
            .refreshCalls =
                [this](bool active) {
                    // The flag is set before the refresh, so that the refreshed pane already
                    // reflects whether a conversation runs.
                    root_.CallsView().SetConversationActive(active);
                    root_.CallsView().Refresh();
                },
            .resumeConversation = [this] { calls_->ResumeConversation(); },
            .showPane =
                [this](ui::Pane shown) {
                    // Both records of the current pane are updated together, as in the call
                    // control's showPane hook; otherwise code asking one would see a different
                    // pane from code asking the other.
                    ui::SetPane(shown);
                    root_.State().pane = shown;
                },
            .resetSettingsScroll = [this] { root_.State().settingsScrollY = 0; },
            .refreshMediaLabels = [&settings] { settings.RefreshMediaLabels(); },
            .callsPreview = [] { return g_callsPreview.load(); },
            .activateCompany =
                [this] {
                    // The callbacks are kept for later clicks in the company pane, so they capture
                    // `this` and none of this method's locals.
                    company::ActivatePane(
                        g_my_device_id_str,
                        [this](const std::string& remoteId) {
                            // Emptied before dialling, so that a password still waiting from
                            // another dial is not used for this device.
                            dial_->SetPendingDialPassword({});
                            dial_->Dial(remoteId, viewer::DialSource::kTyped);
                        },
                        [this] { surface_.Relayout(); });
                },
            .refreshRoster = [this] { meeting_->RefreshRoster(); },
        },
        pane);
}

// The three lists number their rows separately, so row 2 of the saved devices and row 2 of the
// history can be different targets. The row is therefore resolved to a target first, and only the
// target is dialled. The connection time is recorded in Unix seconds.
void DashboardControllers::ConnectToRow(std::int32_t row, bool savedDevices) {
    ConnectToListedRow(
        {
            .deviceTarget = [this](int r) { return root_.DevicesList().TargetAtRow(r); },
            .historyTarget = [this](int r) { return root_.HistoryList().TargetAtRow(r); },
            .recentTarget = [this](int r) { return root_.RecentList().TargetAtRow(r); },
            .touchConnected =
                [](const std::string& target) { AddressBook::Instance().TouchConnected(target, NowUnixSeconds()); },
            .dial = [this](const std::string& target) { dial_->Dial(target, viewer::DialSource::kRow); },
        },
        row, savedDevices);
}

// Only fills the field: unlike ConnectToRow it passes no dial hook, so the user still has to start
// the connection.
void DashboardControllers::SelectTarget(const std::string& target) {
    PutTargetInDialField(
        target, [this](std::string_view text) { root_.DialField().SetText(text); }, surface_);
}

void DashboardControllers::EditAliasForTarget(const std::string& target) { savedDevices_->EditAliasForTarget(target); }

void DashboardControllers::Tab(std::uint64_t tabId, bool close) { sessions_->DashboardTab(tabId, close); }

void DashboardControllers::OnConnectPhase(ConnectPhase phase, const std::string& detail) {
    // This updates card_, and a true result means that the lists have to be reloaded. The card
    // comes first so that the call control and the relayout below work with the new phase.
    if (viewer::ApplyConnectPhase(card_, static_cast<int>(phase), detail)) {
        root_.RecentList().Reload();
        root_.HistoryList().Reload();
        root_.DevicesList().Reload();
    }
    // The direct calls hear of each phase, whether or not the lists were reloaded. The relayout
    // comes after them, so SyncRootState copies the card as they left it.
    calls_->OnConnectPhase(static_cast<int>(phase));
    surface_.Relayout();
}

void DashboardControllers::SyncConversation() { calls_->SyncConversation(); }

// Both syncs run on each tick even when nothing has changed, so they have to stay cheap and
// harmless to repeat. The conversation is synced before the meeting room's timer.
void DashboardControllers::Tick() {
    sessions_->TickRecordings();
    calls_->SyncConversation();
    meeting_->SyncMeetingRoomTimer();
}

void DashboardControllers::PopUpSessionMenu() {
    const double width = root_.Bounds().width;
    // The menu's position is worked out from the present width and login button at each click, so
    // it stays at its button after the window is resized.
    sessions_->PopUpSessionMenu(ui::SessionButtonsForLoginButton(width, root_.ComputedLayout().loginButton).menu);
}

void DashboardControllers::RefreshPermissions() {
    // Remote input needs synthetic input (XTest) on this desktop; there is no per-application grant to ask for.
    const bool inputInjection = platform::OpenXTestInputInjector()->Trusted();
    // Both abilities are queried again on each call, so a refresh shows the present state and not
    // the one at start.
    OnPermRefresh(surface_, platform::ScreenCaptureAvailable(), inputInjection);
}

// Copies one way, from the action objects and the card into the root view's state. A value written
// straight into one of these fields is lost at the next redraw or relayout; change its source
// instead. Other fields, such as pane and updateBadgeVersion, are left alone.
void DashboardControllers::SyncRootState() {
    RootViewState& state = root_.State();
    // surface_ is handed out before settings_ and idAndCode_ both exist, so a redraw during
    // construction can arrive while one of them is null. Its fields then keep their earlier
    // values.
    if (settings_) {
        const SettingsPaneLabels& labels = settings_->Labels();
        state.cameraName = labels.cameraName;
        state.micName = labels.micName;
        state.testCameraLabel = labels.testCameraLabel;
        state.testMicLabel = labels.testMicLabel;
        state.micLevel = labels.micLevel;
        state.passwordLabel = labels.passwordLabel;
    }
    if (idAndCode_) {
        state.copiedIdRecently = idAndCode_->IdCopiedRecently();
        state.copiedAccessCodeRecently = idAndCode_->AccessCodeCopiedRecently();
    }
    // card_ is a plain member and needs no check; its four fields are copied together so that the
    // phase, target and detail shown belong to the same attempt.
    state.connectPhase = card_.phase;
    state.connectTarget = card_.target;
    state.connectDetail = card_.detail;
    state.failedStep = card_.failedStep;
}

}  // namespace vorlyn::app
