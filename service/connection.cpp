#include "service/connection.h"

#include <unistd.h>

#include <exception>
#include <expected>
#include <string>

#include "managed/control/envelope.h"
#include "managed/control/frame.h"
#include "managed/control/reply_codes.h"
#include "managed/control/socket_options.h"
#include "managed/control/trust.h"
#include "managed/control/wipe.h"
#include "service/dispatch.h"

namespace vorlyn::service {
namespace {

// Closes the connection and frees its slot, whichever way the handler leaves.
class Slot {
public:
    Slot(int fd, ServiceState& state) : fd_(fd), state_(state) {}
    ~Slot() {
        ::close(fd_);
        state_.inFlight.fetch_sub(1);
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

private:
    int fd_;
    ServiceState& state_;
};

// Wipes a text that may hold a secret when the handler leaves.
struct WipedText {
    std::string text;
    ~WipedText() { machine::WipeText(text); }
};

machine::Reply Answer(ServiceState& state, const Caller& caller, std::string_view payload) {
    try {
        std::expected<machine::RequestEnvelope, machine::Reply> request = machine::DecodeRequest(payload);
        if (!request) return std::move(request.error());
        return Dispatch(state, caller, *request);
    } catch (const std::exception&) {
        return machine::Reply(machine::kReplyUsage, machine::kInvalidRequestBody);
    }
}

}  // namespace

void ServeConnection(int fd, ServiceState& state, std::chrono::nanoseconds acceptedAt) {
    const Slot slot(fd, state);
    if (!machine::PrepareControlSocket(fd)) return;

    Caller caller{.connectedAt = acceptedAt};
    if (!machine::Peer(fd, caller.uid, caller.pid)) return;
    if (caller.uid != 0) {
        caller.application = machine::TrustedProcess(caller.pid, false, acceptedAt);
        if (!caller.application && !machine::TrustedProcess(caller.pid, true, acceptedAt)) return;
    }

    WipedText request;
    if (!machine::ReadFrame(fd, request.text)) return;
    const machine::Reply reply = Answer(state, caller, request.text);
    machine::WipeText(request.text);

    WipedText frame{machine::EncodeReply(reply.code, reply.body)};
    machine::WriteFrame(fd, frame.text);
}

}  // namespace vorlyn::service
