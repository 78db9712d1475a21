/*
 * Implements the meeting services in memory, so the meeting logic can run without devices, a
 * network or dialogs. Queries answer from public fields that a test sets beforehand, and commands
 * append their name and arguments to one journal, whose order a test can compare. Switching call
 * features and starting or stopping the preview also change the fields that later queries read.
 * Alerts are answered at once from a preset value, while sheets, menus and timer ticks are kept as
 * callbacks that run only when the test calls them. Nothing is locked, so the object belongs on
 * one thread.
 */
#pragma once

// Scripted meeting services for the tests of the meeting control and the direct calls.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/meeting_control.h"
#include "viewer/viewer_session.h"

namespace vorlyn::app {

// Every call that changes something outside the control, in order, as one line each.
class FakeMeetingServices final : public MeetingServices {
public:
    std::vector<std::string> journal;
    std::vector<std::string> logs;
    std::vector<std::wstring> activity;
    bool callFeatures = true;
    bool cameraCall = false;
    bool registryCallActive = false;
    // Decides whether the next StartCameraPreview succeeds; set it to false to play a camera that
    // does not open.
    bool cameraOpens = true;
    bool previewRunning = false;
    std::uint16_t presenter = 65535;
    std::string deviceId = "620481950";
    std::map<std::uint16_t, std::string> names;
    std::vector<std::shared_ptr<ViewerSession>> sessions;
    std::vector<MicrophoneDevice> microphones;
    std::vector<platform::ui::AlertSpec> alerts;
    // By default an alert is answered with the code one above that of its first button. A test
    // that wants the first button has to set this before the alert runs.
    int alertAnswer = platform::ui::kAlertFirstButtonReturn + 1;
    // Holds the answer callback of the latest sheet. It is empty until a sheet begins, and calling
    // an empty std::function throws.
    std::function<void(int)> pendingSheet;
    std::vector<MicrophoneMenuItem> menuItems;
    std::function<void(const MicrophoneMenuItem&)> menuChosen;
    int timersStarted = 0;
    int timersStopped = 0;
    std::chrono::duration<double> timerInterval{};
    std::function<void()> timerTick;

    bool CallFeaturesEnabled() override { return callFeatures; }
    void SetCallFeaturesEnabled(bool enabled) override {
        callFeatures = enabled;
        // std::to_string turns a bool into a number, so the journal reads
        // "SetCallFeaturesEnabled(1)" or "(0)", never "true" or "false". The other bool arguments
        // written this way follow the same form.
        journal.push_back("SetCallFeaturesEnabled(" + std::to_string(enabled) + ")");
    }
    std::string DisplayName() override { return "Ada"; }
    std::string DeviceId() override { return deviceId; }
    std::string SelectedCameraId() override { return "cam-2"; }
    bool CameraCallActive() override { return cameraCall; }

    std::vector<std::shared_ptr<ViewerSession>> Sessions() override { return sessions; }
    // Returns the first session with a matching id, or null when there is none, so a test can play
    // a session that has gone by removing it from the list.
    std::shared_ptr<ViewerSession> SessionById(std::uint64_t id) override {
        for (const auto& session : sessions) {
            if (session->id == id) return session;
        }
        return nullptr;
    }
    void BroadcastCallState() override { journal.push_back("BroadcastCallState"); }
    void SendMeetingChat(ViewerSession& session, const std::wstring& text) override {
        journal.push_back("SendMeetingChat(" + std::to_string(session.id) + "," + Narrow(text) + ")");
    }
    void SendHostMeetingChat(const std::wstring& text) override {
        journal.push_back("SendHostMeetingChat(" + Narrow(text) + ")");
    }
    void SendSessionEnd(ViewerSession& session) override {
        journal.push_back("SendSessionEnd(" + std::to_string(session.id) + ")");
    }
    void CloseSession(ViewerSession& session) override {
        journal.push_back("CloseSession(" + std::to_string(session.id) + ")");
    }

    bool RegistryCallActive() override { return registryCallActive; }
    void SetHostMeetingActive(bool active) override {
        journal.push_back("SetHostMeetingActive(" + std::to_string(active) + ")");
    }
    void SetHostName(std::string name) override { journal.push_back("SetHostName(" + name + ")"); }
    void SetHostDeviceState(bool mic, bool camera) override {
        journal.push_back("SetHostDeviceState(" + std::to_string(mic) + "," + std::to_string(camera) + ")");
    }
    void BroadcastRoster() override { journal.push_back("BroadcastRoster"); }
    std::uint16_t PresenterId() override { return presenter; }
    void SetHostPresenting(bool on) override { journal.push_back("SetHostPresenting(" + std::to_string(on) + ")"); }
    std::string NameOf(std::uint16_t participant) override {
        const auto found = names.find(participant);
        // A participant without an entry gets an empty name, and the lookup with find adds nothing
        // to the map.
        return found == names.end() ? std::string() : found->second;
    }
    void SetCameraAllowed(std::uint16_t participant, bool allow) override {
        journal.push_back("SetCameraAllowed(" + std::to_string(participant) + "," + std::to_string(allow) + ")");
    }

    void EndMeetingConnections(std::uint32_t reason) override {
        journal.push_back("EndMeetingConnections(" + std::to_string(reason) + ")");
    }
    void ModerateMeetingParticipant(MeetingModeration action, std::uint16_t participant) override {
        // The action is journalled as its enum value, so reordering the enumerators changes the
        // lines that tests expect.
        journal.push_back("Moderate(" + std::to_string(static_cast<int>(action)) + "," + std::to_string(participant) +
                          ")");
    }

    void StartCameraPreview(bool intoLobby, const std::string& cameraId) override {
        journal.push_back(std::string("StartCameraPreview(") + (intoLobby ? "lobby" : "settings") + "," + cameraId +
                          ")");
        // The request is journalled even when the camera does not open; the failure shows only
        // through CameraPreviewRunning returning false.
        previewRunning = cameraOpens;
    }
    void StopCameraPreview() override {
        previewRunning = false;
        journal.push_back("StopCameraPreview");
    }
    bool CameraPreviewRunning() override { return previewRunning; }
    void StopScreenShare() override { journal.push_back("StopScreenShare"); }
    void ForgetHostedVoices() override { journal.push_back("ForgetHostedVoices"); }
    std::vector<MicrophoneDevice> Microphones() override { return microphones; }
    void SetMicEndpoint(const std::string& deviceId) override { journal.push_back("SetMicEndpoint(" + deviceId + ")"); }
    void SaveMicChoice(const std::string& id, const std::string& name) override {
        journal.push_back("SaveMicChoice(" + id + "," + name + ")");
    }

    void LogInfo(const std::string& line) override { logs.push_back(line); }
    // The view is copied into a string of its own, so the entry outlives the caller's buffer.
    void AppendActivity(std::wstring_view line) override { activity.emplace_back(line); }

    void CopyText(const std::string& text) override { journal.push_back("CopyText(" + text + ")"); }
    int RunAlert(const platform::ui::AlertSpec& spec) override {
        alerts.push_back(spec);
        return alertAnswer;
    }
    void BeginSheet(const platform::ui::AlertSpec& spec, std::function<void(int)> answered) override {
        alerts.push_back(spec);
        // Returns with the question still open, as the caller of a real sheet would see it. A
        // second sheet replaces the callback of the first, though both specs stay in the alerts.
        pendingSheet = std::move(answered);
    }
    void PopUpMicrophoneMenu(const std::vector<MicrophoneMenuItem>& items,
                             std::function<void(const MicrophoneMenuItem&)> chosen) override {
        menuItems = items;
        menuChosen = std::move(chosen);
    }

    // Counts its own destruction as the stop, so dropping the returned pointer is what ends a
    // timer. It refers to the counter inside the services object and therefore must be destroyed
    // before that object.
    class FakeTimer final : public RoomTimer {
    public:
        explicit FakeTimer(int& stopped) : stopped_(stopped) {}
        ~FakeTimer() override { ++stopped_; }

    private:
        int& stopped_;
    };
    std::unique_ptr<RoomTimer> StartRoomTimer(std::chrono::duration<double> interval,
                                              std::function<void()> tick) override {
        ++timersStarted;
        timerInterval = interval;
        // Time never fires this; a test calls it once for each tick it wants. It stays callable
        // after the timer is destroyed, so check timersStopped to see whether the timer has ended.
        timerTick = std::move(tick);
        return std::make_unique<FakeTimer>(timersStopped);
    }

    // Cuts each wide character down to one char, which keeps ASCII text intact but garbles
    // anything beyond it. Use plain ASCII in chat texts that are compared through the journal.
    static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
};

}  // namespace vorlyn::app
