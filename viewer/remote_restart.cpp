#include "viewer/remote_restart.h"

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "foundation/activity_log.h"
#include "foundation/byte_reader.h"
#include "foundation/logger.h"
#include "host/session/stream/input_messages.h"
#include "host/session/stream/input_packet.h"
#include "platform/crypto/random.h"
#include "platform/crypto/secure_memory.h"
#include "viewer/carried_password_host.h"
#include "viewer/recovery_ui.h"
#include "viewer/restart_credentials.h"
#include "viewer/viewer_recovery.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn {

namespace {

const std::shared_ptr<spdlog::logger>& RestartLog() { return common::Logger::GetCoreLogger(); }

// Main thread only.
RestartDialog& Dialog() {
    static auto* dialog = new RestartDialog();
    return *dialog;
}

void Notice(std::string_view text) {
    if (RecoveryUi* ui = InstalledRecoveryUi()) ui->ShowSessionNotice(text);
}

std::string TargetOf(const ViewerSession& session) {
    return session.dialTarget.empty() ? session.label : session.dialTarget;
}

RestartQuestion Question(bool safeMode) {
    RestartQuestion question;
    question.message = "Restart the remote PC?";
    question.informative =
        "Programs on that PC will close, and unsaved work there will be lost.\n\nVorlYn-Remote reconnects by itself "
        "when the PC is back. You will see the Windows sign-in screen, so you need that PC's Windows password or "
        "PIN.\n\n";
    question.informative +=
        safeMode ? "Safe Mode starts Windows with basic drivers for one restart only. In Safe Mode, Windows asks for "
                   "the account password, not a PIN."
                 : "Safe Mode is not available: that PC is on Wi-Fi, and Windows turns Wi-Fi off in Safe Mode. "
                   "Connect it with a network cable to use Safe Mode.";
    question.buttons = {"Cancel", "Restart"};
    if (safeMode) question.buttons.emplace_back("Restart in Safe Mode");
    return question;
}

}  // namespace

void SetRestartDialog(RestartDialog dialog) { Dialog() = std::move(dialog); }

void RequestRemoteRestart(std::uint64_t id) {
    const std::shared_ptr<ViewerSession> offered = ViewerSessionById(id);
    if (!offered || !offered->restartOffered.load() || !Dialog()) return;
    const bool safeModeAvailable = offered->safeModeAvailable.load();
    const RestartChoice choice = Dialog()(Question(safeModeAvailable));
    if (choice == RestartChoice::kCancel || (choice == RestartChoice::kRestartSafeMode && !safeModeAvailable)) return;
    const bool safeMode = choice == RestartChoice::kRestartSafeMode;

    const std::shared_ptr<ViewerSession> session = ViewerSessionById(id);
    if (!session || session->socket.load() < 0) {
        Notice("The session ended - the remote PC was not restarted");
        return;
    }
    std::array<std::uint8_t, 16> token{};
    if (!platform::RandomBytes(token)) {
        Notice("Could not prepare the restart request");
        return;
    }
    ByteReader reader(token);
    const std::uint64_t first = reader.U64();
    const std::uint64_t second = reader.U64();
    platform::SecureWipe(token);
    SecretText credential(restart::TokenToPassword(first, second));
    const std::string target = TargetOf(*session);
    RestartCredentials().Asked(id, target, credential.Text());
    ExpectHostForCarriedPassword(target, session->peerFingerprint);

    stream::InputPacket packet{.message = stream::kMessageRemoteRestart, .wParam = first, .lParam = second,
                               .extra2 = safeMode ? 1u : 0u};
    stream::InputPacketBytes bytes = stream::EncodeInputPacket(packet);
    const bool sent = session->SendBytes(bytes.data(), bytes.size());
    platform::SecureWipe(bytes);
    platform::SecureWipe(&packet, sizeof packet);
    if (sent) {
        AppendLog(safeMode ? L"[*] Asked the remote PC to restart in Safe Mode..." : L"[*] Asked the remote PC to restart...");
        Notice("Asking the remote PC to restart\u2026");
    } else {
        RestartCredentials().WithdrawAsked();
        Notice("Could not send the restart request");
    }
}

void OnRestartScheduled(std::uint64_t id) {
    std::optional<SecretText> credential = RestartCredentials().TakeAsked(id);
    if (!credential || InstalledRecoveryUi() == nullptr || ViewerRecoveryActive(id)) return;
    const std::shared_ptr<ViewerSession> session = ViewerSessionById(id);
    if (!session) return;
    AppendLog(L"[*] The remote PC is restarting. VorlYn-Remote will reconnect when it is back.");
    RestartLog()->info("[RESTART] The remote PC confirmed the restart; waiting for it to come back.");
    Notice("Restarting the remote PC\u2026");
    BeginRestartWait(id, TargetOf(*session), *credential);
}

void OnRestartFailed(std::uint64_t id, std::uint32_t error) {
    RestartCredentials().Failed(id);
    RestartLog()->warn("[RESTART] The remote PC could not restart (error {}).", error);
    if (error == kRestartErrorSafeModeNeedsCable) {
        AppendLog(L"[!] Safe Mode needs a network cable on the remote PC - Windows turns Wi-Fi off in Safe Mode.");
        Notice("Safe Mode needs a network cable on the remote PC");
    } else {
        AppendLog(L"[!] The remote PC could not restart (error " + std::to_wstring(error) + L").");
        Notice("The remote PC could not restart");
    }
}

void ForgetRestartPassword() { RestartCredentials().Forget(); }

}  // namespace vorlyn
