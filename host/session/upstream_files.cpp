#include <thread>

#include "filexfer/fx_header.h"
#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/session/upstream_handlers.h"
#include "managed/machine_client.h"

namespace vorlyn {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kRecentInputMs = 1500;
constexpr std::int64_t kBulkHoldMs = 2500;

// Between the chunks of a transfer: a viewer giving input right now gets the link first, and the capture pacing
// counts the wire as busy for a while.
void PaceFileTransfer() {
    const std::int64_t lastInput = g_lastInputFromViewerMs.load();
    if (lastInput != 0 && SteadyMillisecondsNow() - lastInput < kRecentInputMs) {
        std::this_thread::sleep_for(20ms);
    } else {
        std::this_thread::yield();
    }
    g_bulkTransferHoldUntilMs.store(SteadyMillisecondsNow() + kBulkHoldMs);
}

fx::FileXferHost& FileServer(UpstreamSession& session) {
    if (!session.files) {
        session.files = std::make_unique<fx::FileXferHost>(
            [sender = session.link.Sender()](const std::vector<std::uint8_t>& record) {
                return sender->Send(record.data(), record.size());
            },
            PaceFileTransfer, session.connection.label, session.setup.fileDisks);
        common::Logger::GetCoreLogger()->info("{}: [FILES] file browser opened by the viewer.", session.Label());
    }
    return *session.files;
}

}  // namespace

bool HandleFileRequest(UpstreamSession& session, const stream::RecordHead& head) {
    const auto payload = session.link.ReadPayload(head.payloadLength);  // at most 256 KiB: checked by the reader
    if (!payload || !session.link.Running()) return false;
    const std::optional<fx::FxHeader> header = fx::ParseFxHeader(head.Header());
    if (!header) return false;
    fx::FileXferHost& files = FileServer(session);
    // The login-window host runs as root and offers no file browser.
    if (machineclient::LoginWindow() || session.connection.gate || session.refusal.Refuses("file browser")) {
        files.Refuse(*header, "File access is not allowed in this session.");
    } else {
        files.Submit(*header, *payload);
    }
    return true;
}

}  // namespace vorlyn
