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
#include "service/console.h"
#include "service/dispatch.h"

namespace vorlyn::service {
namespace {

// Closes the connection and gives up its place and slot, whichever way the handler leaves.
class Admitted {
public:
    Admitted(int fd, uid_t uid, ServiceState& state) : fd_(fd), uid_(uid), state_(state) {}
    ~Admitted() {
        ::close(fd_);
        state_.connections.Leave(uid_, room_);
    }
    Admitted(const Admitted&) = delete;
    Admitted& operator=(const Admitted&) = delete;

    // A serving slot for a caller whose checks have passed; false when none is free.
    bool Serve(const Caller& caller) {
        room_ = state_.connections.Serve(caller.uid, [&caller] { return MayHoldTheLease(caller); });
        return room_ != Room::kNone;
    }

private:
    // The console user's application, or root while nobody is at the console (the login-screen host).
    static bool MayHoldTheLease(const Caller& caller) {
        return (caller.uid == 0 || caller.application) && caller.uid == ConsoleUserUid();
    }

    int fd_;
    uid_t uid_;
    ServiceState& state_;
    Room room_ = Room::kNone;
};

// The moment on the steady clock `kRequestDeadline` after `connectedAt` (a ConnectionMoment).
std::chrono::steady_clock::time_point RequestDeadline(std::chrono::nanoseconds connectedAt) {
    const auto left = connectedAt + kRequestDeadline - machine::ConnectionMoment();
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(left);
}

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

void ServeConnection(int fd, Caller caller, ServiceState& state) {
    Admitted admitted(fd, caller.uid, state);
    const auto deadline = RequestDeadline(caller.connectedAt);
    if (!machine::PrepareControlSocket(fd)) return;

    if (caller.uid != 0) {
        caller.application = machine::TrustedProcess(caller.pid, false, caller.connectedAt);
        if (!caller.application && !machine::TrustedProcess(caller.pid, true, caller.connectedAt)) return;
    }
    if (!admitted.Serve(caller)) return;

    WipedText request;
    if (!machine::ReadFrame(fd, request.text, deadline)) return;
    const machine::Reply reply = Answer(state, caller, request.text);
    machine::WipeText(request.text);

    WipedText frame{machine::EncodeReply(reply.code, reply.body)};
    machine::WriteFrame(fd, frame.text);
}

}  // namespace vorlyn::service
