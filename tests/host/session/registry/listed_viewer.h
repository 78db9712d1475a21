#pragma once

// One viewer connection as the host's lists see it: the host's end of a secure link, listed as a
// host connection with the notice channel its connection registers. The test plays the viewer.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "calls/registry/call_registry.h"
#include "foundation/byte_reader.h"
#include "foundation/logger.h"
#include "host/session/registry/host_connections.h"
#include "host/session/registry/meeting_connections.h"
#include "host/session/registry/notice_channels.h"
#include "host/session/registry/send_all_bytes.h"
#include "host/session/stream/notice_record.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"
#include "tests/net/secure_link.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::test {

class ListedViewer {
public:
    ListedViewer() {
        AddHostConnection(hostFd());
        RegisterNoticeChannel(notices_);
    }
    ~ListedViewer() {
        UnregisterNoticeChannel(notices_);
        ForgetMeetingConnection(hostFd());
        RemoveHostConnection(hostFd());
    }
    ListedViewer(const ListedViewer&) = delete;
    ListedViewer& operator=(const ListedViewer&) = delete;

    int hostFd() const { return link_.hostFd(); }
    const std::shared_ptr<NoticeChannel>& notices() const { return notices_; }

    // The connection's own send path: one whole record under its send mutex.
    bool HostSend(const std::uint8_t* bytes, std::size_t length) {
        std::lock_guard lock(sendMutex_);
        return SendAllBytes(hostFd(), bytes, length);
    }
    hostcall::MemberSend MemberSend() {
        return [this](const std::uint8_t* bytes, std::size_t length) { return HostSend(bytes, length); };
    }

    // The next record the viewer reads, as a notice, past the call rosters a member is sent; none
    // when it is something else or nothing came.
    std::optional<stream::NoticeRecord> ReadNotice() {
        for (;;) {
            const std::vector<std::uint8_t> head = link_.ViewerReceive(12);
            if (head.size() != 12 || LoadLittleEndian<std::uint32_t>(head.data()) != stream::kTagCallRoster) {
                return stream::ParseNoticeRecord(head);
            }
            const std::size_t entries = LoadLittleEndian<std::uint16_t>(head.data() + 4);
            if (link_.ViewerReceive(entries * stream::kCallRosterEntryBytes).size() !=
                entries * stream::kCallRosterEntryBytes) {
                return std::nullopt;
            }
        }
    }
    // Blocks until the host's end is shut down (true) or the socket's read time-out passes.
    bool ReadsEndOfStream() {
        std::uint8_t byte = 0;
        return ::recv(link_.viewerFd(), &byte, 1, 0) == 0;
    }
    // Nothing at all has arrived for the viewer so far.
    bool NothingArrived() {
        std::uint8_t byte = 0;
        return ::recv(link_.viewerFd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == -1 && errno == EAGAIN;
    }
    // The host can still write to the viewer, and the viewer reads it.
    bool StillConnected() {
        static constexpr std::array<std::uint8_t, 4> kKeep{'K', 'E', 'E', 'P'};
        return HostSend(kKeep.data(), kKeep.size()) && link_.ViewerReceive(kKeep.size()).size() == kKeep.size();
    }

private:
    SecureLink link_;
    std::mutex sendMutex_;
    std::shared_ptr<NoticeChannel> notices_ = std::make_shared<NoticeChannel>(
        link_.hostFd(), [this](const std::uint8_t* bytes, std::size_t length) { return HostSend(bytes, length); });
};

// Routes the core logger into a file of its own and reads it without restarting the logger, so a
// line that a detached thread writes at any moment is never lost.
class LogWatch {
public:
    LogWatch() {
        common::Logger::Shutdown();
        common::Logger::Initialize(dir_.path().string(), "watch");
    }
    ~LogWatch() { common::Logger::Shutdown(); }
    LogWatch(const LogWatch&) = delete;
    LogWatch& operator=(const LogWatch&) = delete;

    bool WaitFor(const std::string& line, std::chrono::seconds bound = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (Contents().find(line) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            common::Logger::GetCoreLogger()->flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Everything logged before this call: a warning flushes at once, after the lines queued before it.
    std::string Settled() {
        const std::string sentinel = "TEST: settled " + std::to_string(++sentinels_);
        common::Logger::GetCoreLogger()->warn("{}", sentinel);
        EXPECT_TRUE(WaitFor(sentinel));
        return Contents();
    }

private:
    std::string Contents() const {
        std::ifstream file(dir_.path() / "watch.log");
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    TempDir dir_;
    int sentinels_ = 0;
};

}  // namespace vorlyn::test
