// One side of the clipboard end-to-end test, as a process of its own on its own X server (DISPLAY): the Qt
// application with the Qt clipboard installed as the system clipboard, and the product's clipboard path of one end
// of a session over a secure channel on loopback TCP.
//   vorlyn-clipboard-side host            listens, prints "SIDE port <n>", serves one viewer
//   vorlyn-clipboard-side viewer <port>   dials the host
// The host pushes its clipboard with the push loop and applies what the viewer uploads; the viewer watches its
// clipboard with the session's watch thread and applies what the host pushes. Prints "SIDE ready" once the channel
// is up; runs until it is killed or the link ends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/tiles/tile_plane_encoder_state.h"
#include "host/session/clipboard/clipboard_push_loop.h"
#include "host/session/clipboard/clipboard_sync.h"
#include "host/session/clipboard_assembly.h"
#include "host/session/stream/control_packets.h"
#include "host/session/stream/input_messages.h"
#include "host/session/stream/input_packet.h"
#include "host/session/stream/record_kinds.h"
#include "host/session/stream/record_reader.h"
#include "host/session/stream/stream_tags.h"
#include "net/secure_channel.h"
#include "platform/ui/application.h"
#include "platform/ui/desktop/qt_clipboard.h"
#include "viewer/clipboard_reassembly.h"
#include "viewer/session_watch.h"
#include "viewer/viewer_session.h"

namespace {

using namespace vorlyn;

void Say(const std::string& line) {
    std::printf("SIDE %s\n", line.c_str());
    std::fflush(stdout);
}

[[noreturn]] void Fail(const std::string& why) {
    Say("failed: " + why);
    std::_Exit(1);
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int AcceptOneViewer() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Fail("no listening socket");
    }
    Say("port " + std::to_string(ntohs(address.sin_port)));
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (fd < 0) Fail("no viewer");
    return fd;
}

int DialHost(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        Fail("cannot reach the host");
    }
    return fd;
}

// The host's end: the push loop sends the local clipboard; the viewer's clipboard chunks are joined and applied.
void RunHost(int fd, SecureChannel& channel) {
    static std::atomic<bool> running{true};
    static std::mutex sendMutex;
    g_keyframesPublished.fetch_add(1);  // the push loop starts once a picture went out
    std::thread([fd] { ClipboardPushLoop(fd, "DirectLanHost", running, sendMutex, false, false); }).detach();
    std::thread([fd] {
        stream::SocketRecordSource source(fd, ChannelRecvAll, ChannelDiscard);
        ClipboardAssembly assembly;
        while (const std::optional<std::uint32_t> tag = stream::ReadTag(source)) {
            auto head = stream::ReadRecordHead(stream::ViewerToHostKinds(), *tag, source);
            if (!head) break;
            std::uint64_t length = head->payloadLength;
            std::optional<stream::InputPacket> packet;
            if (*tag == stream::kTagInput) {
                packet = stream::DecodeInputPacket(
                    std::span<const std::uint8_t, stream::kInputPacketBytes>(head->Header().first<stream::kInputPacketBytes>()));
                if (packet->message == stream::kMessageClipboardChunk) length = packet->lParam;
            }
            if (!packet || packet->message != stream::kMessageClipboardChunk) {
                if (!source.Skip(length)) break;
                continue;
            }
            const stream::ClipboardChunk chunk = stream::ClipboardChunkOf(*packet);
            if (assembly.Place(chunk.contentHash, static_cast<std::uint8_t>(chunk.type), chunk.index) ==
                    ClipboardAssembly::Placement::kOutOfOrder ||
                assembly.WouldExceed(length) || !assembly.Append(source, length)) {
                break;
            }
            if (ClipboardAssembly::Completes(chunk.flags)) {
                const std::uint8_t type = assembly.Type();
                const std::uint64_t hash = assembly.Hash();
                ClipboardSync::Instance().ApplyRemoteClipboard(type, assembly.Take(), hash);
            }
        }
        Say("link ended");
        std::_Exit(0);
    }).detach();
    (void)channel;
}

// The viewer's end: the session watch uploads the local clipboard; the host's records are joined and applied.
void RunViewer(int fd, std::unique_ptr<SecureChannel> channel) {
    static const auto session = std::make_shared<ViewerSession>();
    session->AdoptSocket(fd);
    session->InstallChannel(std::move(channel));
    session->running.store(true);
    session->ready.store(true);
    std::thread([] { RunSessionWatch(session, {.clipboard = WatchOf(ClipboardSync::Instance())}); }).detach();
    std::thread([fd] {
        stream::SocketRecordSource source(fd, ChannelRecvAll, ChannelDiscard);
        ClipboardReassembly reassembly;
        while (const std::optional<std::uint32_t> tag = stream::ReadTag(source)) {
            auto head = stream::ReadRecordHead(stream::HostToViewerKinds(), *tag, source);
            if (!head) break;
            const std::uint64_t length = head->payloadLength;
            if (*tag != stream::kTagClipboard) {
                if (!source.Skip(length)) break;
                continue;
            }
            const ClipboardChunkHead chunk = ParseClipboardChunkHead(head->Header());
            if (reassembly.Place(chunk) != ClipboardReassembly::Placement::Append) {
                if (!source.Skip(length)) break;
                continue;
            }
            std::vector<std::uint8_t> payload(length);
            if (!source.Read(payload)) break;
            if (auto content = reassembly.Append(chunk, payload)) {
                ClipboardSync::Instance().ApplyRemoteClipboard(content->type, std::move(content->bytes), content->hash);
            }
        }
        Say("link ended");
        std::_Exit(0);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string role = argc >= 2 ? argv[1] : "";
    if (!(role == "host" && argc == 2) && !(role == "viewer" && argc == 3)) {
        std::fprintf(stderr, "usage: %s host | viewer <port>\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    platform::ui::Application& application = platform::ui::Application::Start("vorlyn-clipboard-side");
    if (!platform::ui::InstallQtSystemClipboard()) Fail("no Qt clipboard");

    if (role == "host") {
        const int fd = AcceptOneViewer();
        static SecureChannel channel;
        if (!channel.Handshake(fd, false, "SIDE-HOST")) Fail("handshake");
        RegisterSecureChannel(fd, &channel);
        RunHost(fd, channel);
    } else {
        const long port = std::strtol(argv[2], nullptr, 10);
        if (port <= 0 || port > 65535) Fail("bad port");
        const int fd = DialHost(static_cast<std::uint16_t>(port));
        auto channel = std::make_unique<SecureChannel>();
        if (!channel->Handshake(fd, true, "SIDE-VIEWER")) Fail("handshake");
        RunViewer(fd, std::move(channel));
    }
    Say("ready");
    return application.Run();
}
