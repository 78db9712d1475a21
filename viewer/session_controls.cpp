// The one-packet senders: actions, the end-of-session announcement and the session log pair.

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "foundation/byte_reader.h"
#include "foundation/logger.h"
#include "foundation/process/local_device_id.h"
#include "foundation/process/log_dir.h"
#include "host/session/stream/control_packets.h"
#include "net/opening_records.h"
#include "platform/crypto/random.h"
#include "setup/log_upload.h"
#include "viewer/viewer_senders.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn {

namespace {

const std::shared_ptr<spdlog::logger>& ControlsLog() { return common::Logger::GetCoreLogger(); }

// A socket of -1 means closed. The answer is a snapshot: the socket can still close between this
// check and the send.
bool Open(const ViewerSession* session) { return session != nullptr && session->socket.load() != -1; }

// This machine's device ID as a number; 0 while it is not plain digits.
std::uint64_t LocalDeviceIdNumber() {
    const std::string& text = g_my_device_id_str;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "123 456 789" parses as 123 but stops at the blank, so the
    // result is 0. Empty text and overflow give 0 as well.
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// The peer's device ID when the label holds exactly nine digits (grouped or not), else empty.
std::string PeerDeviceId(const std::string& label) {
    std::string digits;
    for (const char c : label) {
        if (std::isdigit(static_cast<unsigned char>(c)) != 0) digits.push_back(c);
    }
    // Digits are counted wherever they stand in the label: "Desk 123 456 789" yields an ID, while
    // "Desk 2 123 456 789" has ten digits and yields none.
    return digits.size() == 9 ? digits : std::string();
}

}  // namespace

void SendViewerAction(ViewerSession* session, std::uint64_t action) {
    if (Open(session)) session->SendPacket(stream::ActionCommand(action));
}

void AnnounceViewerSessionEnding(ViewerSession* session, std::uint32_t reason) {
    if (Open(session)) session->SendPacket(stream::SessionEnd(reason));
}

void AnnounceAllViewerSessionsEnding(std::uint32_t reason) {
    for (const auto& session : ViewerSessionsSnapshot()) AnnounceViewerSessionEnding(session.get(), reason);
}

// Draws a random 64-bit tag, stores its hex form in the session and sends the number to the host.
// UploadViewerSessionLog later uses the stored text both as the tag and as the sign that there is
// something to upload.
void SendLogPairTag(ViewerSession* session) {
    if (session == nullptr) return;
    std::array<std::uint8_t, 8> bytes{};
    if (!platform::RandomBytes(bytes)) return;
    const std::uint64_t tag = LoadLittleEndian<std::uint64_t>(bytes.data());
    // Zero is given up just like a failed random draw: logPairTag stays as it was, and while it is
    // empty no upload follows.
    if (tag == 0) return;
    char text[17];
    // Padded to 16 digits, so tag 0x1f becomes "000000000000001f"; the 17th byte is the
    // terminator.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(tag));
    session->logPairTag = text;
    session->SendPacket(stream::SessionLogTag(tag, LocalDeviceIdNumber()));
    ControlsLog()->info("[LOG-PAIR] Session log tag {} (viewer {} -> host {}).", session->logPairTag,
                        g_my_device_id_str, session->label);
}

void UploadViewerSessionLog(const std::shared_ptr<ViewerSession>& session) {
    if (!session || session->logPairTag.empty()) return;
    std::string peerId = PeerDeviceId(session->label);
    ControlsLog()->info("[LOG-PAIR] Session {} ended - uploading the viewer log.", session->logPairTag);
    try {
        // The detached thread takes its own copies of the tag and the peer ID and never touches
        // the session, which may be destroyed while the upload runs.
        std::thread([tag = session->logPairTag, peerId = std::move(peerId)] {
            UploadSessionLog(g_logDir, g_my_device_id_str, kHostBuild, common::Logger::FileName(), tag, "viewer",
                             peerId);
        }).detach();
    } catch (const std::system_error&) {
        // The upload is dropped rather than run here, so the caller is not held up by it.
        ControlsLog()->warn("[LOG-PAIR] No thread for the upload of session {}; skipped.", session->logPairTag);
    }
}

}  // namespace vorlyn
