#pragma once

// What the route finder's tests stand on: a loopback port that refuses every connection, a host
// listener served by the product's RunHostViewerConnection, a viewer dial with an unattended password
// at the host, and bounded waits on the log and the viewer sessions.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <mutex>
#include <vector>

#include "calls/registry/call_registry.h"
#include "foundation/process/local_device_id.h"
#include "host/session/host_connection.h"
#include "managed/managed_access.h"
#include "net/auth/password_attempt_limiter.h"
#include "net/connect/dial_generation.h"
#include "net/connect/dial_intent.h"
#include "net/connect/rendezvous_request.h"
#include "net/mac_socket.h"
#include "net/unattended_password_store.h"
#include "platform/main_queue.h"
#include "tests/net/connect/installed_handlers.h"
#include "tests/net/loopback_sockets.h"
#include "tests/net/loopback_stream.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::test {

using namespace std::chrono_literals;

inline constexpr const char* kHostId = "123456782";    // this process as host
inline constexpr const char* kViewerId = "987654325";  // the viewer as the host's introduction names it
inline constexpr const char* kHostPassword = "correct horse";
inline constexpr auto kRouteBound = 20s;

// Polls `done` every 10 ms until it holds or `limit` passes.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

inline std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// A loopback TCP port that is bound but never listens: every connect to it is refused at once.
class RefusingPort {
public:
    RefusingPort() : socket_(BoundLoopbackSocket(SOCK_STREAM)), port_(socket_.Valid() ? PortOf(socket_.Get()) : 0) {}
    std::uint16_t port() const { return port_; }

private:
    MacSocket socket_;
    std::uint16_t port_;
};

// A relay stand-in: accepts each leg, records its pairing line (up to the first line feed, at most
// 128 bytes) and hangs up, so the leg's owner fails at once.
class PairingRecorder {
public:
    PairingRecorder() : listener_(BoundLoopbackSocket(SOCK_STREAM)) {
        EXPECT_TRUE(listener_.Valid() && ::listen(listener_.Get(), 8) == 0);
        port_ = PortOf(listener_.Get());
        thread_ = std::thread([this] { Serve(); });
    }
    ~PairingRecorder() {
        stop_ = true;
        thread_.join();
    }
    PairingRecorder(const PairingRecorder&) = delete;
    PairingRecorder& operator=(const PairingRecorder&) = delete;

    std::uint16_t port() const { return port_; }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool WaitForLegs(std::size_t count) {
        return WaitFor([&] { return Lines().size() >= count; }, kRouteBound);
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd waiting{listener_.Get(), POLLIN, 0};
            if (::poll(&waiting, 1, 20) != 1) continue;
            MacSocket leg(::accept(listener_.Get(), nullptr, nullptr));
            if (!leg.Valid()) continue;
            SetSocketTimeouts(leg.Get(), 2);
            std::string line;
            char byte = 0;
            while (line.size() < 128 && ::recv(leg.Get(), &byte, 1, 0) == 1) {
                line.push_back(byte);
                if (byte == '\n') break;
            }
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        }
    }

    MacSocket listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

// The host as its listener runs it: each accepted connection served by RunHostViewerConnection on
// a thread of its own, which closes the socket afterwards. The destructor shuts down what is still
// being served and waits for it.
class ServedHost {
public:
    ServedHost() : listener_(BoundLoopbackSocket(SOCK_STREAM)) {
        EXPECT_TRUE(listener_.Valid() && ::listen(listener_.Get(), 4) == 0);
        port_ = PortOf(listener_.Get());
        thread_ = std::thread([this] { Serve(); });
    }
    ~ServedHost() {
        stop_ = true;
        thread_.join();
        if (const int fd = served_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
        if (connection_.joinable()) connection_.join();
    }
    ServedHost(const ServedHost&) = delete;
    ServedHost& operator=(const ServedHost&) = delete;

    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    void Serve() {
        while (!stop_) {
            pollfd waiting{listener_.Get(), POLLIN, 0};
            if (::poll(&waiting, 1, 20) != 1) continue;
            const int fd = ::accept(listener_.Get(), nullptr, nullptr);
            if (fd < 0) continue;
            // One connection at a time is all these tests make.
            if (++accepted_ > 1 || connection_.joinable()) {
                ::close(fd);
                continue;
            }
            served_ = fd;
            connection_ = std::thread([this, fd] {
                RunHostViewerConnection(fd, "DirectLanHost", false, "");
                served_ = -1;
                ::close(fd);
            });
        }
    }

    MacSocket listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> served_{-1};
    std::thread connection_;
    std::thread thread_;
};

// This process plays both installations: the host with kHostId and an unattended password, and the
// viewer dialling kHostId with that password typed, the ID waiting for its rendezvous introduction.
class RouteTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new ScopedHome;
        ASSERT_TRUE(sessionauth::SetUnattendedPassword(kHostPassword));
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }

    void SetUp() override {
        g_my_device_id_str = kHostId;
        auth::PasswordAttemptLimiter::Instance().ResetForTests();
        hostcall::CallRegistry::Instance().ResetForTesting();
        managedaccess::SetRuntimeBlocked(false);
    }
    void TearDown() override {
        SetNextDialPassword("");
        SetNextDialPasswordTyped(false);
        platform::MainQueue::Instance().RunPending();
        std::lock_guard lock(g_pendingRendezvousMutex);
        g_pendingRendezvousTargets.clear();
    }

    static void DialHost() {
        BeginDial(kHostId);
        SetNextDialPassword(kHostPassword);
        SetNextDialPasswordTyped(true);
        std::lock_guard lock(g_pendingRendezvousMutex);
        g_pendingRendezvousTargets.insert(kHostId);
    }

    static bool StillPending(const std::string& id) {
        std::lock_guard lock(g_pendingRendezvousMutex);
        return g_pendingRendezvousTargets.contains(id);
    }

    // The viewer session with this label, once the host accepted it.
    static std::shared_ptr<ViewerSession> AcceptedSession(const std::string& label) {
        std::shared_ptr<ViewerSession> found;
        WaitFor(
            [&] {
                for (const auto& session : ViewerSessionsSnapshot()) {
                    if (session->label == label && session->ready.load()) found = session;
                }
                return found != nullptr;
            },
            kRouteBound);
        return found;
    }

    static bool Unregistered(const std::shared_ptr<ViewerSession>& session) {
        return WaitFor(
            [&] {
                for (const auto& other : ViewerSessionsSnapshot()) {
                    if (other == session) return false;
                }
                return true;
            },
            kRouteBound);
    }

    static inline ScopedHome* home_ = nullptr;
    InstalledHandlers handlers_;
};

}  // namespace vorlyn::test
