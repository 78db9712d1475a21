#pragma once

// A viewer session joined to a host end over a socket pair with established secure channels: the
// session owns one end (adopted, its channel installed, accepted), the test reads what the session
// wrote as session-stream records through the host end's channel.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "host/session/stream/input_messages.h"
#include "host/session/stream/input_packet.h"
#include "host/session/stream/record_kinds.h"
#include "host/session/stream/record_reader.h"
#include "net/secure_channel.h"
#include "tests/net/loopback_stream.h"
#include "viewer/viewer_session.h"

namespace vorlyn::test {

// One record as the host reads it: its fixed header and the bytes behind it.
struct UpstreamRecord {
    std::uint32_t tag = 0;
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> payload;

    stream::InputPacket Packet() const {
        return stream::DecodeInputPacket(std::span<const std::uint8_t, stream::kInputPacketBytes>(header));
    }
};

class SessionLink {
public:
    explicit SessionLink(bool accepted = true) {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_.data()), 0);
        for (const int fd : fds_) EXPECT_TRUE(SetSocketTimeouts(fd, kSocketTimeoutSeconds));
        auto viewerChannel = std::make_unique<SecureChannel>();
        bool hostReady = false;
        std::thread responder([&] { hostReady = host_.Handshake(fds_[0], false, "TEST-HOST"); });
        const bool viewerReady = viewerChannel->Handshake(fds_[1], true, "TEST-VIEWER");
        responder.join();
        EXPECT_TRUE(hostReady && viewerReady) << "secure handshake";
        session_->AdoptSocket(fds_[1]);
        session_->InstallChannel(std::move(viewerChannel));
        session_->ready.store(accepted);
    }
    ~SessionLink() {
        session_->Close();
        session_->ReleaseSocket();
        ::close(fds_[0]);
    }
    SessionLink(const SessionLink&) = delete;
    SessionLink& operator=(const SessionLink&) = delete;

    ViewerSession& session() { return *session_; }
    const std::shared_ptr<ViewerSession>& shared() const { return session_; }
    int viewerFd() const { return fds_[1]; }

    // Bytes from the host to the session's socket.
    bool HostSend(const std::vector<std::uint8_t>& bytes) { return host_.SendAll(bytes.data(), bytes.size()); }

    // The next record, or nothing at the end of the stream (or on a record the host could not read).
    std::optional<UpstreamRecord> Next() {
        HostSource source(host_);
        const std::optional<std::uint32_t> tag = stream::ReadTag(source);
        if (!tag) return std::nullopt;
        auto head = stream::ReadRecordHead(stream::ViewerToHostKinds(), *tag, source);
        if (!head) return std::nullopt;
        UpstreamRecord record{*tag, {head->Header().begin(), head->Header().end()}, {}};
        std::uint64_t payload = head->payloadLength * head->kind->unitBytes;
        if (*tag == stream::kTagInput && record.Packet().message == stream::kMessageClipboardChunk) {
            payload = record.Packet().lParam;
        }
        record.payload.resize(payload);
        if (!source.Read(record.payload)) return std::nullopt;
        return record;
    }

    // One raw byte of the stream, for records with a trailing byte the record table does not size.
    std::optional<std::uint8_t> NextByte() {
        std::uint8_t byte = 0;
        if (!host_.RecvAll(&byte, 1)) return std::nullopt;
        return byte;
    }

    // Ends the session and returns every record it wrote that the host has not read yet.
    std::vector<UpstreamRecord> CloseAndDrain() {
        session_->Close();
        std::vector<UpstreamRecord> records;
        while (std::optional<UpstreamRecord> record = Next()) records.push_back(std::move(*record));
        return records;
    }

private:
    class HostSource final : public stream::RecordSource {
    public:
        explicit HostSource(SecureChannel& channel) : channel_(channel) {}
        bool Read(std::span<std::uint8_t> out) override { return out.empty() || channel_.RecvAll(out.data(), out.size()); }
        bool Skip(std::uint64_t) override { return false; }

    private:
        SecureChannel& channel_;
    };

    std::array<int, 2> fds_{-1, -1};
    SecureChannel host_;
    std::shared_ptr<ViewerSession> session_ = std::make_shared<ViewerSession>();
};

}  // namespace vorlyn::test
