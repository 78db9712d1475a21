#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/mutex.h"
#include "tools/rendezvous/string_hash.h"

namespace vorlyn::rendezvous {

// The session ids the signaling server handed out in introductions, for the relay: a relay leg is
// admitted only for an issued id that has not expired, once for each side of the introduction, and
// only from the address that side's signaling connection came from. The pairing line names nothing
// but the session, so the address is what tells the two sides apart. An id is gone once both sides
// have presented their legs.
//
// When the book is full, the address that asked for the most outstanding introductions gives up its
// oldest one, so that one address asking in a loop cannot keep everyone else out.
class SessionBook {
public:
    using Clock = std::chrono::steady_clock;

    // Ids stay valid for `lifetime`; at most `capacity` are outstanding at once.
    SessionBook(std::chrono::milliseconds lifetime, std::size_t capacity)
        : lifetime_(lifetime), capacity_(capacity) {}

    enum class Side { Viewer, Host };

    // Records an introduction of the viewer at `viewerAddress` to the host at `hostAddress`. When
    // `capacity` ids are outstanding, the oldest id of the viewer address holding the most is dropped
    // if that address holds at least two more than `viewerAddress`; false when none can be (or the id
    // is already outstanding).
    bool Issue(const std::string& sessionId, std::string viewerAddress, std::string hostAddress);
    // Takes back an introduction that could not be delivered.
    void Withdraw(const std::string& sessionId);

    struct Admission {
        Side side;
        Clock::time_point expires;  // the partner's leg is refused after this
    };
    enum class Refusal {
        NotIssued,          // never issued, expired, dropped for room or already paired
        NoSideForAddress,   // no side of the introduction that has not presented its leg came from there
    };
    // Admits a relay leg from `address` for `sessionId`, taking the first free side from that address.
    std::expected<Admission, Refusal> Claim(const std::string& sessionId, std::string_view address);

private:
    using Ids = std::list<std::string>;  // oldest first; every id lives equally long

    struct Entry {
        std::string addresses[2];  // by Side
        bool claimed[2] = {false, false};
        Clock::time_point expires;
        Ids::iterator inBook;    // in ids_
        Ids::iterator inViewer;  // in its viewer's list of byViewer_
    };
    using Entries = std::unordered_map<std::string, Entry>;

    void DropExpired(Clock::time_point now) VORLYN_REQUIRES(mutex_);
    // Drops the oldest id of the viewer holding the most, when it holds two more than `viewerAddress`.
    bool MakeRoomFor(const std::string& viewerAddress) VORLYN_REQUIRES(mutex_);
    void Erase(Entries::iterator entry) VORLYN_REQUIRES(mutex_);
    // Moves `viewer` (a key of byViewer_) in holders_ from `from` ids to `to`; 0 means absent.
    void Recount(std::string_view viewer, std::size_t from, std::size_t to) VORLYN_REQUIRES(mutex_);

    const std::chrono::milliseconds lifetime_;
    const std::size_t capacity_;
    vorlyn::Mutex mutex_;
    Entries entries_ VORLYN_GUARDED_BY(mutex_);
    Ids ids_ VORLYN_GUARDED_BY(mutex_);
    std::unordered_map<std::string, Ids, StringHash, std::equal_to<>> byViewer_ VORLYN_GUARDED_BY(mutex_);
    // (ids held, viewer address) for every key of byViewer_, which the views point into.
    std::set<std::pair<std::size_t, std::string_view>> holders_ VORLYN_GUARDED_BY(mutex_);
};

}  // namespace vorlyn::rendezvous
