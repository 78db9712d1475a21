#pragma once

// One admitted connection's upstream receiver over a secure socket pair: the test plays the viewer, the receiver
// runs on a thread of its own (so a viewer may send more than the socket buffers hold) with a broadcast engine that
// never starts its pipeline.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <thread>
#include <vector>

#include "host/session/broadcast/host_broadcast_engine.h"
#include "host/session/connection_state.h"
#include "host/session/interaction/remote_interaction_queue.h"
#include "host/session/stream/input_packet.h"
#include "host/session/stream/stream_tags.h"
#include "host/session/upstream_receiver.h"
#include "tests/net/secure_link.h"
#include "tests/net/stream_record.h"

namespace vorlyn::test {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

inline Bytes Record(std::uint32_t tag, std::size_t headerSize, std::vector<RecordField> fields,
                    std::size_t payload = 0) {
    return StreamRecord(tag, headerSize, std::move(fields), payload, 0x5A);
}

inline Bytes Packet(const stream::InputPacket& packet, std::size_t trailing = 0) {
    const stream::InputPacketBytes bytes = stream::EncodeInputPacket(packet);
    Bytes out(bytes.begin(), bytes.end());
    out.resize(out.size() + trailing, 0x5A);
    return out;
}

inline Bytes Input(std::uint32_t message, std::uint64_t wParam = 0, std::uint64_t lParam = 0) {
    return Packet({.message = message, .wParam = wParam, .lParam = lParam});
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline const Bytes kSessionEnd = Input(1244, 1);
inline constexpr const char* kEndLine = "TEST: [SESSION-END] viewer closed the session deliberately (reason 1).";

inline bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(2ms)) {
        if (condition()) return true;
    }
    return condition();
}

// Every command queued so far, in order; empties the process-wide queue.
inline std::vector<RemoteCommand> DrainQueue() {
    std::vector<RemoteCommand> commands;
    RemoteCommand command;
    while (RemoteInteractionQueue::Instance().Pop(command, 0ms)) commands.push_back(std::move(command));
    return commands;
}

class ReceiverRun {
public:
    ReceiverRun() { RemoteInteractionQueue::Instance().Reset(); }
    ~ReceiverRun() { Finish(); }

    HostConnectionState& State() { return state_; }
    ReceiverSetup& Setup() { return setup_; }
    SecureLink& Link() { return link_; }
    hostbroadcast::HostBroadcastEngine& Engine() { return engine_; }

    void Start() {
        thread_ = std::thread([this] { InputRecvLoop(state_, setup_, engine_); });
    }
    bool Send(const Bytes& bytes) { return link_.ViewerSend(bytes); }
    // The viewer stops writing and the receiver is waited for; false when it did not end in time.
    bool Finish(std::chrono::milliseconds limit = 10s) {
        if (!thread_.joinable()) return true;
        ::shutdown(link_.viewerFd(), SHUT_WR);
        const bool ended = PollUntil([this] { return !state_.running.load(); }, limit);
        if (!ended) ::shutdown(link_.hostFd(), SHUT_RDWR);
        thread_.join();
        return ended;
    }
    // Sends the stream (a receiver that ends early may refuse the rest), then stops writing and waits for the
    // receiver.
    bool Run(const Bytes& stream) {
        Start();
        Send(stream);
        return Finish();
    }

private:
    SecureLink link_;
    HostConnectionState state_{link_.hostFd(), "TEST"};
    ReceiverSetup setup_{.peerName = "Ann - Acme"};
    hostbroadcast::HostBroadcastEngine engine_;
    std::thread thread_;
};

}  // namespace vorlyn::test
