#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/lan_peer/camera_call_follow.h"
#include "tools/lan_peer/meeting_host.h"
#include "tools/lan_peer/meeting_member.h"
#include "tools/lan_peer/transfer_request.h"

namespace vorlyn::lanpeer {

// Serves viewers (listener, discovery responder, unattended password from the environment) until
// SIGTERM or `limit`. Reports "id", "display-id" and "ready" once it can be dialled. With a
// `rendezvous` server address it also registers there (reporting "registered") and takes the
// routes the server's introductions lead to. With `offerRestart` (tests only) every viewer is told that this host
// can restart and reconnect. With `meeting` it hosts a meeting from the start (meeting_host.h).
int RunHost(std::chrono::milliseconds limit, const std::string& rendezvous, bool offerRestart,
            const std::optional<MeetingHostOptions>& meeting);

// Dials `target` with the password from the environment and waits up to `limit` for the outcome:
// the host accepted the session, refused it, or the connect road gave up. Reports the connect
// phases, status lines and activity lines it sees and one "outcome" line; the exit code says which.
// With a `rendezvous` server address the dial starts once registered there (or after a bounded
// wait), so an ID missing on the LAN is asked of that server. With a `picturePath` (tests only) an accepted session
// stays up until `limit` or SIGTERM while its picture is presented and kept in that file (picture_report.h).
// With a `transfer` the accepted session copies its item (transfer_follow.h), recovering a lost session as the
// application does, and the exit code says whether the copy finished. With `chatLines` (tests only) an accepted
// session stays up until `limit` or SIGTERM while it chats with the host (chat_follow.h). With `meeting` the dial
// joins the meeting the target hosts and the accepted session takes part in it (meeting_member.h). With `camera`
// (tests only) an accepted session stays up until `limit` or SIGTERM while it holds camera calls with the host or
// clicks on its screen (camera_call_follow.h).
int RunDial(const std::string& target, std::chrono::milliseconds limit, const std::string& rendezvous,
            const std::string& picturePath, const std::optional<TransferRequest>& transfer,
            const std::vector<std::string>& chatLines, const std::optional<MeetingMemberOptions>& meeting,
            const std::optional<CameraCallOptions>& camera);

}  // namespace vorlyn::lanpeer
