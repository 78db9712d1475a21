#pragma once

// The client's table of requests waiting for the host: ids, the replies matched to them, listing pages joined,
// deadlines and cancellation. It lives on the client's worker only and holds no lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "filexfer/fx_errors.h"
#include "filexfer/fx_header.h"
#include "filexfer/fx_protocol.h"

namespace vorlyn::fx {

// A request that got no answer in time; the same number as the peers' "timeout".
inline constexpr std::uint32_t kErrorTimeout = 1460;

// A reply of the host, or one the client made up for a request that failed on this side.
struct Response {
    FxHeader header;
    std::vector<std::uint8_t> payload;
};

// An Error reply to request `id` carrying `error`.
Response ErrorResponse(std::uint32_t id, const FxError& error);

class RequestTable {
public:
    // Writes one whole record to the host; false when it could not.
    using Send = std::function<bool(const Record& record)>;
    using Handler = std::function<void(Response)>;

    // The pages of one listing, joined, may hold this many bytes; beyond it the listing fails.
    static constexpr std::size_t kMaxListingBytes = std::size_t{64} << 20;
    // A request unanswered this long fails; each page of a listing gives it this long again.
    static constexpr std::int64_t kDeadlineNanoseconds = 60'000'000'000;

    explicit RequestTable(Send send) : send_(std::move(send)) {}

    // Builds the request with the next id into the table's record and sends it. A request that cannot be built
    // (a path too long for the wire) or sent is answered at once through `handler` with an Error reply: the
    // builder's error, or code 1236 "Connection lost.".
    template <typename Build>
    std::uint32_t Request(Build&& build, Handler handler, std::int64_t now) {
        const std::uint32_t id = nextId_++;
        const Built built = build(record_, id);
        if (!built) {
            handler(ErrorResponse(id, built.error()));
            return id;
        }
        return Enter(id, std::move(handler), now);
    }

    // Hands a reply to its request: dropped when no request waits for its id; a page with MorePages only joins
    // the listing so far.
    void Dispatch(Response reply, std::int64_t now);
    // Forgets the request: its handler is never called and a late reply is dropped.
    void Cancel(std::uint32_t id);
    // Fails every waiting request, in ascending id order, with code 1236 and `text`.
    void FailAll(std::wstring_view text);
    // Fails every request whose deadline is at or before `now`.
    void Expire(std::int64_t now);
    std::optional<std::int64_t> NextDeadline() const;
    std::size_t Waiting() const { return waiting_.size(); }
    bool Waits(std::uint32_t id) const;

private:
    struct Entry {
        std::uint32_t id = 0;
        std::int64_t deadline = 0;
        Handler handler;
        std::vector<std::uint8_t> pages;  // listing pages so far
    };

    std::uint32_t Enter(std::uint32_t id, Handler handler, std::int64_t now);
    std::vector<Entry>::iterator Find(std::uint32_t id);
    // Takes the request out of the table and answers it.
    void Answer(std::vector<Entry>::iterator at, Response reply);

    Send send_;
    Record record_;  // reused for every request
    std::uint32_t nextId_ = 1;
    std::vector<Entry> waiting_;  // ascending ids
};

}  // namespace vorlyn::fx
