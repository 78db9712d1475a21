#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/mutex.h"
#include "tools/rendezvous/server_options.h"
#include "tools/rendezvous/session_book.h"
#include "tools/rendezvous/tcp_service.h"

namespace vorlyn::rendezvous {

// The relay listener. Each leg first sends the session id and a line feed; a leg is closed unless the
// session book admits it (an id of an introduction, one leg for each side). The two legs of a session
// are joined and every later byte is copied unchanged from one to the other until either side closes
// (or the pair stays silent for the idle time). The relay never sends anything of its own. A leg whose
// partner does not come before the session id expires is closed.
class RelayServer {
public:
    RelayServer(const ServerOptions& options, SessionBook& sessions);
    ~RelayServer();

    bool Start();
    std::uint16_t Port() const { return service_.Port(); }
    void Stop();

private:
    // A leg waiting for its partner. The partner's thread copies for both legs; the waiting thread keeps
    // its descriptor open until `finished`.
    struct WaitingLeg {
        int fd;
        bool paired = false;
        bool finished = false;
    };

    void Serve(int fd, const sockaddr_storage& peer);
    void Pump(const std::string& sessionId, int first, int second) const;

    const ServerOptions options_;
    SessionBook& sessions_;
    vorlyn::Mutex mutex_;  // guards waiting_, the legs' flags and stopping_
    std::condition_variable changed_;
    std::unordered_map<std::string, std::shared_ptr<WaitingLeg>> waiting_ VORLYN_GUARDED_BY(mutex_);
    bool stopping_ VORLYN_GUARDED_BY(mutex_) = false;
    TcpService service_;  // last: its threads use the members above
};

}  // namespace vorlyn::rendezvous
