/*
 * Makes one request to the privileged service and turns channel problems into ordinary replies.
 * Request encodes first, then TrustedChannel connects and checks the listener, and only after that
 * check are the request's bytes written. When an administrator's approval is needed, the first
 * connection is just a probe, closed before the dialog, and a second one, checked anew, carries
 * the request. Each return after a successful encoding wipes the encoded text first.
 */
#include "managed/control/request.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "managed/control/frame.h"
#include "managed/control/reply_codes.h"
#include "managed/control/socket_options.h"
#include "managed/control/trust.h"
#include "managed/control/wipe.h"
#include "platform/systemd/polkit.h"
#include "platform/unique_fd.h"

namespace vorlyn::machine {
namespace {

// The statuses the callers know for an approval that did not come about.
constexpr int kApprovalDenied = -60005;
constexpr int kApprovalCancelled = -60006;
constexpr int kApprovalUnavailable = -60008;

// A connection to the socket's listener, or -1 unless that listener is the installed service running
// as root.
platform::UniqueFd TrustedChannel() {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The time-outs are set before connecting because on Linux the send time-out also bounds a
    // connect that waits on a full backlog.
    if (fd.get() < 0 || !PrepareControlSocket(fd.get())) return platform::UniqueFd(-1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = SocketPath();
    // The path and its terminating zero must both fit: with Linux's 108-byte sun_path, 107
    // characters pass and 108 are refused.
    if (path.size() >= sizeof address.sun_path) return platform::UniqueFd(-1);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int connected;
    do {
        connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) return platform::UniqueFd(-1);
    // Taken after connect has succeeded, when the listener must already have been running. A
    // process that received the pid later shows a later start time and is refused.
    const auto moment = ConnectionMoment();
    uid_t uid = 0;
    pid_t pid = 0;
    if (!Peer(fd.get(), uid, pid) || uid != 0 || !TrustedProcess(pid, true, moment)) return platform::UniqueFd(-1);
    return fd;
}

Reply Unreachable() { return Reply{kReplyTemporaryFailure, kTrustedServiceUnavailableBody}; }

// Code 77 in all cases. A refusal gives administrator_authorization_failed with status -60005;
// results other than Cancelled and Refused share that error text but carry -60008.
Reply ApprovalMissing(platform::ApprovalResult result) {
    const bool cancelled = result == platform::ApprovalResult::Cancelled;
    const int status = cancelled ? kApprovalCancelled
                       : result == platform::ApprovalResult::Refused ? kApprovalDenied
                                                                     : kApprovalUnavailable;
    const std::string body = std::string(R"({"error":")") +
                             (cancelled ? "administrator_authorization_cancelled" : "administrator_authorization_failed") +
                             R"(","authorization_status":)" + std::to_string(status) + "}";
    return Reply{kReplyNoPermission, body};
}

}  // namespace

Reply Request(std::string_view action, std::string_view input, bool admin) {
    auto request = EncodeRequest(action, input, {});
    if (!request) return std::move(request.error());
    // Connecting before the dialog means that an unreachable service is reported without first
    // asking the user for an approval.
    platform::UniqueFd channel = TrustedChannel();
    if (channel.get() < 0) {
        WipeText(*request);
        return Unreachable();
    }
    if (admin && ::geteuid() != 0) {
        // No connection waits while the user answers the dialog; the service checks the approval again.
        channel = platform::UniqueFd(-1);
        const platform::ApprovalResult approval = platform::RequestAdministratorApproval();
        if (approval != platform::ApprovalResult::Approved) {
            WipeText(*request);
            return ApprovalMissing(approval);
        }
        // The service may have been restarted while the dialog was open, so the new connection
        // goes through all the checks again.
        channel = TrustedChannel();
        if (channel.get() < 0) {
            WipeText(*request);
            return Unreachable();
        }
    }
    std::string reply;
    // Nothing is read when the write fails. A lost or malformed frame gives service_timeout as
    // well, so that reply does not tell whether the service carried out the action.
    const bool exchanged = WriteFrame(channel.get(), *request) && ReadFrame(channel.get(), reply);
    channel = platform::UniqueFd(-1);
    WipeText(*request);
    if (!exchanged) return Reply{kReplyTemporaryFailure, kServiceTimeoutBody};
    Reply decoded = DecodeReply(reply);
    WipeText(reply);
    return decoded;
}

}  // namespace vorlyn::machine
