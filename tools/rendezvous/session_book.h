#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/mutex.h"

namespace vorlyn::rendezvous {

// The session ids the signaling server handed out in introductions, for the relay: a relay leg is
// admitted only for an issued id that has not expired, once for each side of the introduction, and
// only from the address that side's signaling connection came from. The pairing line names nothing
// but the session, so the address is what tells the two sides apart. An id is gone once both sides
// have presented their legs.
class SessionBook {
public:
    using Clock = std::chrono::steady_clock;

    // Ids stay valid for `lifetime`; at most `capacity` are outstanding at once.
    SessionBook(std::chrono::milliseconds lifetime, std::size_t capacity)
        : lifetime_(lifetime), capacity_(capacity) {}

    enum class Side { Viewer, Host };

    // Records an introduction of the viewer at `viewerAddress` to the host at `hostAddress`; false
    // when `capacity` ids were issued within the lifetime (or the id is already outstanding).
    bool Issue(const std::string& sessionId, std::string viewerAddress, std::string hostAddress);
    // Takes back an introduction that could not be delivered.
    void Withdraw(const std::string& sessionId);

    struct Admission {
        Side side;
        Clock::time_point expires;  // the partner's leg is refused after this
    };
    enum class Refusal {
        NotIssued,          // never issued, expired or already paired
        NoSideForAddress,   // no side of the introduction that has not presented its leg came from there
    };
    // Admits a relay leg from `address` for `sessionId`, taking the first free side from that address.
    std::expected<Admission, Refusal> Claim(const std::string& sessionId, std::string_view address);

private:
    struct Entry {
        std::string addresses[2];  // by Side
        bool claimed[2] = {false, false};
        Clock::time_point expires;
    };

    void DropExpired(Clock::time_point now) VORLYN_REQUIRES(mutex_);

    const std::chrono::milliseconds lifetime_;
    const std::size_t capacity_;
    vorlyn::Mutex mutex_;
    std::unordered_map<std::string, Entry> entries_ VORLYN_GUARDED_BY(mutex_);
    // Issued ids by expiry, oldest first (every id lives equally long); an id may already be gone.
    std::deque<std::pair<Clock::time_point, std::string>> expiries_ VORLYN_GUARDED_BY(mutex_);
};

}  // namespace vorlyn::rendezvous
