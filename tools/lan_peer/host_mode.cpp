/*
 * Runs the hosting side of a test peer from loading its identity to shutdown, and reports its
 * progress as text lines. Identity, password and LAN addresses are set up first, then two sockets
 * are opened and each is served on its own thread, while the calling thread stays in the main
 * loop. That loop's callback offers restarts and polls the meeting. At the end the viewers are
 * told, g_appRunning is cleared and both threads are joined.
 */
#include "tools/lan_peer/modes.h"

#include <memory>
#include <thread>

#include "app/engine/engine_start.h"
#include "foundation/process/app_running.h"
#include "foundation/process/local_device_id.h"
#include "host/session/host_connection.h"
#include "host/overlays/session_banner.h"
#include "host/session/registry/host_wide_commands.h"
#include "net/discovery_responder.h"
#include "net/host_listener.h"
#include "net/lan_addresses.h"
#include "net/unattended_password_store.h"
#include "platform/clock.h"
#include "tools/lan_peer/host_identity.h"
#include "tools/lan_peer/peer_process.h"
#include "tools/lan_peer/rendezvous_link.h"
#include "tools/lan_peer/restart_offer.h"

namespace vorlyn::lanpeer {

namespace {

// Stands in for the session banner's window: reports each change of whether a viewer records, with the monotonic
// time it was seen, as "banner recording <0|1> <nanoseconds>".
class RecordingReport final : public sessionbanner::BannerDisplay {
public:
    void Refresh(bool) override {
        bool recording = false;
        for (const auto& viewer : sessionbanner::ConnectedViewers()) recording = recording || viewer.recording;
        // One flag covers all viewers: if two record and one stops, it stays true and no line is
        // written.
        if (recording == shown_) return;
        shown_ = recording;
        Report(std::string("banner recording ") + (recording ? "1 " : "0 ") +
               std::to_string(platform::SteadyNanoseconds()));
    }
    void Redraw() override {}

private:
    bool shown_ = false;
};

}  // namespace

int RunHost(std::chrono::milliseconds limit, const std::string& rendezvous, bool offerRestart,
            const std::optional<MeetingHostOptions>& meeting) {
    if (!engine::LoadDeviceIdentity()) {
        Report("error device identity unavailable");
        return kExitStartFailed;
    }
    // Sits between the load and the opening of the sockets, so no connection or discovery request
    // is served before the claim is applied.
    ApplyClaimedDeviceId();
    if (const auto password = TakePassword()) {
        if (!sessionauth::SetUnattendedPassword(*password)) {
            Report("error unattended password not stored");
            return kExitStartFailed;
        }
    }
    RefreshLocalLanIps();

    // Both sockets are open before "ready", so a dial that follows it finds the host.
    const int listenFd = OpenHostStreamingSocket({});
    const int discoveryFd = OpenDiscoveryResponderSocket({});
    // Has to be checked before the threads exist: leaving the function with a joinable std::thread
    // would end the process through std::terminate.
    if (listenFd < 0 || discoveryFd < 0) {
        Report("error listener or discovery port unavailable");
        return kExitStartFailed;
    }
    std::thread listener(ServeHostStreamingConnections, listenFd, HostConnectionRunner(RunHostViewerConnection));
    std::thread responder(ServeDiscoveryRequests, discoveryFd);

    sessionbanner::SetBannerDisplay(std::make_shared<RecordingReport>());
    std::optional<MeetingHostFollow> meetingFollow;
    if (meeting) {
        StartHostedMeeting(*meeting);
        meetingFollow.emplace(*meeting);
    }
    Report("id " + g_my_device_id_str);
    Report("display-id " + g_my_display_id_str);
    Report("ready");
    if (!rendezvous.empty()) StartRendezvousLink(rendezvous);
    RestartOffer restartOffer;
    RunMainLoop(limit, [&] {
        if (offerRestart) restartOffer.OfferToNewViewers();
        if (meetingFollow) meetingFollow->Poll();
        // False on every pass, so this callback never asks the loop to end, unlike the meeting
        // member's, which returns true once its session is over.
        return false;
    });

    Report("stopping");
    // As the application does when it quits: the viewers hear why before the connections go.
    AnnounceSessionEnding(kSessionEndHostQuitting, false);
    // Goes before the joins, which block until both serving functions have returned.
    g_appRunning.store(false);
    listener.join();
    responder.join();
    return kExitOk;
}

}  // namespace vorlyn::lanpeer
