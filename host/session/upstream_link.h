#pragma once

// The upstream receiver's reads and writes on its connection: records read whole or drained in bounded pieces
// while the connection runs, and records written whole through the connection's sender.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/session/connection_sender.h"
#include "host/session/connection_state.h"
#include "host/session/stream/record_reader.h"

namespace vorlyn {

class UpstreamLink {
public:
    static constexpr std::size_t kDrainPieceBytes = 8192;

    explicit UpstreamLink(HostConnectionState& connection);

    HostConnectionState& Connection() { return connection_; }
    int Socket() const { return connection_.fd; }
    const std::string& Label() const { return connection_.label; }
    // g_appRunning and the connection's running flag.
    bool Running() const;

    stream::RecordSource& Source() { return source_; }
    bool Read(std::span<std::uint8_t> out);
    // The next `length` bytes, in a buffer that grows with what arrives; none when the read failed.
    std::optional<std::vector<std::uint8_t>> ReadPayload(std::uint64_t length);
    // Reads and drops `length` bytes in pieces of at most kDrainPieceBytes while the connection runs; true only when
    // all were read.
    bool Drain(std::uint64_t length);

    bool Send(std::span<const std::uint8_t> record) { return sender_->Send(record.data(), record.size()); }
    bool SendNotice(std::uint32_t code, std::uint32_t value);
    // For other threads; refused once the receiver has ended.
    const std::shared_ptr<ConnectionSender>& Sender() const { return sender_; }

private:
    HostConnectionState& connection_;
    stream::SocketRecordSource source_;
    std::shared_ptr<ConnectionSender> sender_;
};

}  // namespace vorlyn
