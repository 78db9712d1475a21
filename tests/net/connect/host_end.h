#pragma once

// The host's end of one route over a socket pair, scripted: it answers the secure handshake, holds
// its "AUTH" hello until the test releases it (so the test can change the dial meanwhile), answers
// the host check with its own ID, reads the session's identity and password records and declines
// the session, which ends the viewer's receive loop.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "net/opening_records.h"
#include "net/secure_channel.h"
#include "tests/net/loopback_stream.h"

namespace vorlyn::test {

class HostEnd {
public:
    struct Seen {
        bool silentClose = false;  // the viewer hung up without sending a byte
        bool handshake = false;
        bool hostCheck = false;
        bool identity = false;                // the viewer announced itself: a session was opened
        std::optional<std::string> password;  // what its password record carried
    };

    explicit HostEnd(std::uint32_t hostId) : hostId_(hostId) {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) return;
        SetSocketTimeouts(fds_[0], kSocketTimeoutSeconds);
        thread_ = std::thread([this] { Serve(); });
    }
    ~HostEnd() {
        Release();
        ::shutdown(fds_[0], SHUT_RDWR);  // ends a host end still waiting for the viewer
        if (thread_.joinable()) thread_.join();
        for (const int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    HostEnd(const HostEnd&) = delete;
    HostEnd& operator=(const HostEnd&) = delete;

    // The viewer's end; whoever it is handed to owns it.
    int TakeViewerFd() { return std::exchange(fds_[1], -1); }

    bool WaitForHandshake(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return seen_.handshake; });
    }
    // The password the session sent, once its record arrived within `limit`.
    std::optional<std::string> WaitForPassword(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return seen_.password.has_value(); });
        return seen_.password;
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    // What the host saw, once the viewer ended the connection within `limit`; `ended` is false
    // when it was still open then.
    Seen Finish(std::chrono::milliseconds limit, bool& ended) {
        std::unique_lock lock(mutex_);
        ended = changed_.wait_for(lock, limit, [&] { return done_; });
        return seen_;
    }

private:
    void Serve() {
        const int fd = fds_[0];
        pollfd waiting{fd, POLLIN, 0};
        char first = 0;
        if (::poll(&waiting, 1, kSocketTimeoutSeconds * 1000) == 1 && ::recv(fd, &first, 1, MSG_PEEK) == 0) {
            Update([](Seen& seen) { seen.silentClose = true; });
        } else if (channel_.Handshake(fd, false, "TEST-HOST")) {
            Update([](Seen& seen) { seen.handshake = true; });
            Open();
        }
        std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }

    void Open() {
        {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, std::chrono::seconds(kSocketTimeoutSeconds), [&] { return released_; })) return;
        }
        const AuthHello::Bytes hello = AuthHello{1, kCapabilitiesAll, kPlatformMac, 1, kHostBuild}.Encode();
        if (!channel_.SendAll(hello.data(), hello.size())) return;
        HostCheckRecord::Bytes request{};
        if (!channel_.RecvAll(request.data(), request.size()) || !HostCheckRecord::Decode(request)) return;
        Update([](Seen& seen) { seen.hostCheck = true; });
        const HostCheckRecord::Bytes answer = HostCheckRecord{hostId_}.Encode();
        if (!channel_.SendAll(answer.data(), answer.size())) return;

        IdentityHeader::Bytes identityBytes{};
        if (!channel_.RecvAll(identityBytes.data(), identityBytes.size())) return;
        const std::optional<IdentityHeader> identity = IdentityHeader::Decode(identityBytes);
        if (!identity) return;
        Update([](Seen& seen) { seen.identity = true; });
        std::string texts(std::size_t{identity->nameLength} + identity->organisationLength, '\0');
        AuthPasswordHeader::Bytes passwordBytes{};
        if (!channel_.RecvAll(texts.data(), texts.size()) ||
            !channel_.RecvAll(passwordBytes.data(), passwordBytes.size())) {
            return;
        }
        const std::optional<AuthPasswordHeader> password = AuthPasswordHeader::Decode(passwordBytes);
        if (!password || password->length > kMaxPasswordBytes) return;
        std::string text(password->length, '\0');
        if (!channel_.RecvAll(text.data(), text.size())) return;
        Update([&text](Seen& seen) { seen.password = text; });

        const AuthVerdict::Bytes declined = AuthVerdict{0, kReasonDeclined, 0, 0}.Encode();
        channel_.SendAll(declined.data(), declined.size());
        std::uint8_t byte = 0;
        while (channel_.RecvAll(&byte, 1)) {
        }
    }

    template <typename Change>
    void Update(Change change) {
        std::lock_guard lock(mutex_);
        change(seen_);
        changed_.notify_all();
    }

    std::uint32_t hostId_;
    int fds_[2] = {-1, -1};
    SecureChannel channel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Seen seen_;
    bool released_ = false;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace vorlyn::test
