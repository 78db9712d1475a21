/*
 * Turns the dial card's fields and buttons into connection attempts and keeps the card's phase in
 * step with them. OnDialFieldEnter chooses the password and leaves it in pending_; Dial takes it
 * from there, puts the card at phase 1, hands the password over and starts the dial.
 * ApplyConnectPhase then moves the same card as reports arrive. AutofillPinForDialTarget records a
 * filled-in password together with its target, and the Return and eye-button handlers compare the
 * fields with that pair to tell a filled-in password from a typed one.
 */
#include "viewer/commands/dial_card.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "calls/registry/call_registry.h"
#include "foundation/logger.h"
#include "foundation/saved_passwords.h"
#include "host/session/stream/control_packets.h"
#include "net/connect/dial_generation.h"
#include "net/connect/dial_intent.h"
#include "net/connect/dial_target.h"
#include "net/connect/ui_hooks.h"
#include "viewer/session_start.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::viewer {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Fills only the slots the caller left empty. statusLine and relayout get no default, which is why
// Status and Relayout test them before calling.
DialServices WithDefaults(DialServices services) {
    if (!services.startDial) {
        services.startDial = [](const std::string& target) {
            try {
                // The thread takes its own copy of the target because it outlives this call. If no
                // thread can be started, the failure is posted as a connect phase; otherwise
                // nothing would move the card on from the phase 1 that Dial has set.
                std::thread([target] { DialTarget(target); }).detach();
            } catch (const std::system_error& error) {
                common::Logger::GetCoreLogger()->error("[UI] Cannot start dialling {}: {}", target, error.what());
                PostConnectPhase(ConnectPhase::kFailed, "The connection could not be started.");
            }
        };
    }
    if (!services.rememberPasswords) services.rememberPasswords = savedpw::RememberEnabled;
    if (!services.savedPassword) services.savedPassword = savedpw::Get;
    if (!services.forgetPassword) services.forgetPassword = savedpw::Remove;
    return services;
}

// Closes a session on a thread of its own, so that the main thread never waits for it to stop.
void CloseDetached(const std::shared_ptr<ViewerSession>& session) {
    // Set before the thread starts, so the session already counts as closing while Close is still
    // waiting to run. The lambda's shared pointer keeps the session alive until Close returns.
    session->closing.store(true);
    try {
        std::thread([session] { session->Close(); }).detach();
    } catch (const std::system_error&) {
        // With no thread to be had, the close runs on the calling thread, which then does wait for
        // it.
        session->Close();
    }
}

}  // namespace

bool ApplyConnectPhase(ConnectCardState& card, int phase, const std::string& detail) {
    // Has to come before the phase is overwritten: a failure during phase 3 leaves failedStep 3
    // and phase 6.
    if (phase == static_cast<int>(ConnectPhase::kFailed)) card.failedStep = card.phase;
    card.phase = phase;
    card.detail = detail;
    if (phase != static_cast<int>(ConnectPhase::kConnected)) return false;
    card.phase = 0;
    return true;
}

std::optional<std::string> DeviceIdOfListedTarget(const std::string& target) {
    std::string digits;
    // Two shapes pass: nine characters, or eleven with spaces at positions 3 and 7. "123 456 789"
    // is joined from the pieces at 0, 4 and 8 into "123456789". The digit check runs on the joined
    // text, so "12a456789" has the right length and is still refused.
    if (target.size() == 9) {
        digits = target;
    } else if (target.size() == 11 && target[3] == ' ' && target[7] == ' ') {
        digits = target.substr(0, 3) + target.substr(4, 3) + target.substr(8, 3);
    } else {
        return std::nullopt;
    }
    if (!std::ranges::all_of(digits, IsDigit)) return std::nullopt;
    return digits;
}

DialController::DialController(DialFields& fields, ConnectCardState& card, DialServices services)
    : fields_(fields), card_(card), services_(WithDefaults(std::move(services))) {}

void DialController::Status(const std::string& text) {
    if (services_.statusLine) services_.statusLine(text);
}

void DialController::Relayout() {
    if (services_.relayout) services_.relayout();
}

void DialController::ClearAutofill() {
    autofilledPin_.Clear();
    autofilledTarget_.clear();
}

bool DialController::Dial(const std::string& requested, DialSource source) {
    // Taken and cleared ahead of the early returns, so a refused dial cannot leave its password
    // behind for a later target.
    const SecretText password = pending_;
    pending_.Clear();
    if (requested.empty()) return false;
    std::string target = requested;
    if (source != DialSource::kTyped) {
        const std::optional<std::string> id = DeviceIdOfListedTarget(requested);
        if (!id) {
            common::Logger::GetCoreLogger()->warn("[UI] Refused to dial a listed entry that is no device ID.");
            Status(kNotADeviceIdStatus);
            return false;
        }
        target = *id;
    }
    common::Logger::GetCoreLogger()->info("[UI] User initiated connect to: {}", target);
    card_.target = target;
    card_.detail.clear();
    card_.phase = 1;
    Relayout();
    // Both values are set before startDial, since the dial runs on another thread and may need
    // them at once. An empty password is handed over too, with the typed flag false.
    SetNextDialPassword(password.Text());
    SetNextDialPasswordTyped(!password.Empty());
    services_.startDial(target);
    return true;
}

void DialController::OnDialFieldEnter() {
    const std::string dialText = fields_.DialText();
    const SecretText typed(fields_.PinText());
    // The target must match as well as the password: the same text left in the field for another
    // target counts as typed.
    const bool filledInUnchanged =
        !autofilledPin_.Empty() && typed.Text() == autofilledPin_.Text() && dialText == autofilledTarget_;
    if (typed.Empty() && services_.rememberPasswords() && !autofilledPin_.Empty() && dialText == autofilledTarget_) {
        // The user cleared the password this Mac filled in: forget it.
        services_.forgetPassword(dialText);
        ClearAutofill();
    }
    // A filled-in password the user did not change is left out here, so Dial reports it as not
    // typed.
    if (filledInUnchanged || typed.Empty()) {
        pending_.Clear();
    } else {
        pending_ = typed;
    }
    Dial(dialText, DialSource::kTyped);
}

void DialController::AutofillPinForDialTarget() {
    const std::string dialText = fields_.DialText();
    // The dial text has moved away from the target the password was filled in for. The field is
    // emptied only if it still holds exactly that password; text the user edited stays, but the
    // record is dropped either way.
    if (!autofilledPin_.Empty() && dialText != autofilledTarget_) {
        if (fields_.PinText() == autofilledPin_.Text()) fields_.SetPinValue(std::string());
        ClearAutofill();
    }
    // Targets under six characters are not looked up, and a password field that already holds
    // something is left alone.
    if (!services_.rememberPasswords() || dialText.size() < 6 || !fields_.PinText().empty()) return;
    SecretText saved(services_.savedPassword(dialText));
    if (saved.Empty()) return;
    // A saved password is never shown in plain text.
    if (fields_.PinVisible()) fields_.SetPinVisible(false);
    fields_.SetPinValue(saved.Text());
    autofilledPin_ = saved;
    autofilledTarget_ = dialText;
}

bool DialController::FieldHoldsFilledInPassword() const {
    if (autofilledPin_.Empty()) return false;
    const SecretText text(fields_.PinText());
    if (text.Empty()) return false;
    // Containment is tested both ways: with "abcd" filled in, both "abcd1" and "bc" still count as
    // the filled-in password. An empty field has to be ruled out first, because an empty string is
    // found in any string.
    return text.Text().find(autofilledPin_.Text()) != std::string::npos ||
           autofilledPin_.Text().find(text.Text()) != std::string::npos;
}

void DialController::OnTogglePinVisible() {
    const bool show = !fields_.PinVisible();
    if (show && FieldHoldsFilledInPassword()) return;
    // Text and focus are read before the secure and plain fields are swapped, and put back
    // afterwards; the focus comes last, once the layout is done.
    const SecretText text(fields_.PinText());
    const bool focused = fields_.PinFocused();
    fields_.SetPinVisible(show);
    fields_.SetPinValue(text.Text());
    Relayout();
    if (focused) fields_.FocusPin();
}

void DialController::OnDisconnect() {
    const std::shared_ptr<ViewerSession> session = ActiveViewerSession();
    if (!session) {
        Status(kNothingConnectedStatus);
        return;
    }
    // The end packet must go out before Close, while there is still a socket to carry it.
    if (session->socket.load() != -1) session->SendPacket(stream::SessionEnd(stream::kSessionEndUserClosed));
    session->Close();
    Status(kSessionClosedStatus);
    common::Logger::GetCoreLogger()->info("[UI] User closed the active session.");
}

void DialController::OnDismissConnectCard() {
    const std::uint32_t callKind = g_nextDialCall.load();
    std::vector<std::shared_ptr<ViewerSession>> pendingCalls = PendingCallSessions();
    // Accepted calls drop out of the list, so dismissing the card closes only those still waiting
    // for an answer.
    std::erase_if(pendingCalls, [](const auto& session) { return session->accepted.load(); });
    if (callKind != 0 || !pendingCalls.empty()) {
        g_callDialCancelled.store(true);
        for (const std::shared_ptr<ViewerSession>& session : pendingCalls) CloseDetached(session);
        // Dropping the pending calls does not free the line when another session carries a
        // conversation: busy stays true while g_mediaConversationViewer is non-zero.
        hostcall::CallRegistry::Instance().SetOutgoingCallBusy(g_mediaConversationViewer.load() != 0);
    } else if (card_.phase != static_cast<int>(ConnectPhase::kFailed) && card_.phase != 0) {
        // Abandons the dial in progress: a route it finds from now on no longer opens a session. Sessions that
        // are already open are not the card's and stay.
        BeginDial(std::string());
    }
    card_.phase = 0;
    card_.detail.clear();
    Relayout();
}

}  // namespace vorlyn::viewer
