#include "managed/machine_client.h"

#include <string_view>

#include "foundation/json.h"
#include "foundation/wipe.h"
#include "managed/control/reply_codes.h"
#include "managed/machine/password_rule.h"
#include "managed/lease_reply.h"
#include "managed/lease_state.h"
#include "managed/machine/record.h"

namespace vorlyn::machineclient {

namespace {

using detail::LeaseState;
using detail::State;

int PasswordFailure(const machine::Reply& reply) {
    const std::string error = ReplyError(reply.body);
    if (error == "administrator_authorization_cancelled") return kPasswordApprovalCancelled;
    if (error == "disable_background_first") return kPasswordBackgroundFirst;
    switch (reply.code) {
        case machine::kReplyUsage: return kPasswordRefused;
        case machine::kReplyIoError: return kPasswordStorageFailed;
        case machine::kReplyTemporaryFailure: return kPasswordNoLease;
        case machine::kReplyNoPermission: return kPasswordNotPermitted;
        case machine::kReplyConfiguration: return kPasswordNotConfigured;
        default: return kPasswordOtherFailure;
    }
}

// Sends a peer request; the reply when it was answered 0.
std::optional<machine::Reply> AskAboutPeer(std::string_view action, const std::string& recoveryKey) {
    std::string input = detail::LeaseInput("peer", recoveryKey);
    machine::Reply reply = detail::Send(action, input, false);
    common::WipeText(input);
    if (reply.code != machine::kReplyOk) return std::nullopt;
    return reply;
}

}  // namespace

bool Active() { return State().active.load(); }

bool LoginWindow() { return Active() && detail::RunsAsRoot(); }

bool Verifier(std::string& salt, std::string& verifier) {
    LeaseState& state = State();
    if (!state.active.load()) return false;
    vorlyn::MutexLock lock(state.mutex);
    salt = machine::Bytes(state.salt);
    verifier = machine::Bytes(state.verifier);
    return true;
}

int ChangePassword(const std::string& password) {
    if (!Active()) return kPasswordNoLease;
    if (!password.empty() && !machine::ValidPassword(password)) return kPasswordRefused;
    const machine::Reply reply = password.empty() ? detail::Send("remove-password", "", true)
                                                  : detail::Send("set-password", password, true);
    if (reply.code != machine::kReplyOk) return PasswordFailure(reply);
    return detail::RefreshCredentials(true).code == machine::kReplyOk ? kPasswordChanged
                                                                       : kPasswordChangedPulseFailed;
}

bool SetPassword(const std::string& password) { return ChangePassword(password) == kPasswordChanged; }

bool RememberLoginPeer(const std::string& recoveryKey) {
    if (!LoginWindow()) return false;
    return AskAboutPeer("login-peer", recoveryKey).has_value();
}

bool RequiresRecoveryPassword(const std::string& recoveryKey) {
    if (!Active() || detail::RunsAsRoot()) return false;
    const auto reply = AskAboutPeer("recovery-peer", recoveryKey);
    if (!reply) return false;
    try {
        json::Reader reader{.data = reply->body.data(), .size = reply->body.size()};
        const json::Json body = reader.Read();
        return std::get<bool>(body.At("password_required"));
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vorlyn::machineclient
