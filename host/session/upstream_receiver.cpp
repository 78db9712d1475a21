#include "host/session/upstream_receiver.h"

#include <sys/socket.h>

#include <span>

#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "host/session/broadcast/host_broadcast_engine.h"
#include "host/session/stream/input_messages.h"
#include "host/session/stream/input_packet.h"
#include "host/session/stream/record_reader.h"
#include "host/session/stream/stream_tags.h"
#include "net/opening_records.h"
#include "net/secure_channel.h"

namespace vorlyn {

namespace {

const std::shared_ptr<spdlog::logger>& Log() { return common::Logger::GetCoreLogger(); }

std::wstring Wide(const std::string& utf8) { return Utf8ToWideBounded(utf8.c_str(), utf8.size()); }

// The bytes an input packet carries behind it, or the viewer's deliberate end. False ends the loop.
bool HandleInputPacket(int fd, const char* label, const std::string& viewerName,
                       std::span<const std::uint8_t, stream::kInputPacketBytes> bytes) {
    const stream::InputPacket packet = stream::DecodeInputPacket(bytes);
    const std::uint64_t wParam = packet.wParam;
    const std::uint64_t lParam = packet.lParam;
    switch (packet.message) {
        case stream::kMessageSessionEnd: {
            Log()->info("{}: [SESSION-END] viewer closed the session deliberately (reason {}).", label, wParam);
            const std::wstring name = viewerName.empty() ? L"The remote user" : Wide(viewerName);
            AppendLog(L"[-] " + name + L" closed the session.");
            return false;
        }
        case stream::kMessageClipboardChunk:
            if (lParam == 0 || lParam > stream::kMaxClipboardBytes) {
                Log()->warn("[CLIPBOARD] {} declared a {}-byte clipboard - draining and ignoring.", label, lParam);
            }
            return ChannelDiscard(fd, lParam);
        case stream::kMessagePrivacyMode:
            return ChannelDiscard(fd, 1);
        default:
            return true;
    }
}

// Whichever way the receiver ends, the connection ends with it.
class HostPeerLifetime {
public:
    HostPeerLifetime(HostConnectionState& state, hostbroadcast::HostBroadcastEngine& engine)
        : state_(state), engine_(engine) {}
    ~HostPeerLifetime() {
        state_.running.store(false);
        ::shutdown(state_.fd, SHUT_RDWR);
        engine_.WakeFrameWaiters();
    }
    HostPeerLifetime(const HostPeerLifetime&) = delete;
    HostPeerLifetime& operator=(const HostPeerLifetime&) = delete;

private:
    HostConnectionState& state_;
    hostbroadcast::HostBroadcastEngine& engine_;
};

}  // namespace

void InputRecvLoop(HostConnectionState& state, const ReceiverSetup& setup, hostbroadcast::HostBroadcastEngine& engine) {
    const HostPeerLifetime lifetime(state, engine);
    const int fd = state.fd;
    const char* label = state.label.c_str();
    bool drainLatePassword = setup.drainLatePassword;
    stream::SocketRecordSource source(fd, ChannelRecvAll, ChannelDiscard);
    while (g_appRunning.load() && state.running.load()) {
        std::uint32_t magic = 0;
        if (!sessionauth::ReadSessionMagic(fd, drainLatePassword, magic)) return;
        state.lastUpstreamMs.store(SteadyMillisecondsNow());

        const auto head = stream::ReadRecordHead(stream::ViewerToHostKinds(), magic, source);
        if (!head) {
            const stream::RecordError& error = head.error();
            if (error.fault == stream::RecordFault::UnknownTag) {
                Log()->warn("{}: unknown upstream magic {:#010x} - closing.", label, magic);
            } else if (error.fault == stream::RecordFault::LengthOutOfBounds && error.kind->limitLog != nullptr) {
                Log()->log(error.kind->limitLevel, fmt::runtime(error.kind->limitLog), label, error.length,
                           error.kind->maxLength);
            }
            return;
        }
        if (magic == stream::kTagInput) {
            if (!HandleInputPacket(fd, label, setup.peerName, head->Header().first<stream::kInputPacketBytes>())) {
                return;
            }
            continue;
        }
        if (!source.Skip(head->payloadLength)) return;
    }
}

}  // namespace vorlyn
