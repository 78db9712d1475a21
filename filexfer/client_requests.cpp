/*
 * Matches replies to the requests that wait for them and makes up an error reply when none can
 * come. Request, in the header, builds a record and passes it to Enter, which stores the handler
 * and sends; Dispatch, Expire and FailAll later take the entry out and run its handler. Handlers
 * may come back into the table, so entries leave it before their handlers run, and iterators are
 * not kept across such a call.
 */
#include "filexfer/client_requests.h"

#include <algorithm>
#include <utility>

#include "filexfer/fx_error_payload.h"

namespace vorlyn::fx {

Response ErrorResponse(std::uint32_t id, const FxError& error) {
    Response response;
    // The payload is packed first because the header's length is taken from it. The layout is that
    // of a host error, so handlers read both with UnpackError.
    PackError(response.payload, error.code, error.text);
    response.header = {.op = static_cast<std::uint16_t>(FxOp::kError),
                       .id = id,
                       .length = static_cast<std::uint32_t>(response.payload.size())};
    return response;
}

std::uint32_t RequestTable::Enter(std::uint32_t id, Handler handler, std::int64_t now) {
    // Ids only grow, so appending keeps the table in ascending order; an id that wrapped round replaces its entry.
    Cancel(id);
    const auto at = std::ranges::lower_bound(waiting_, id, {}, &Entry::id);
    waiting_.insert(at, Entry{.id = id, .deadline = now + kDeadlineNanoseconds, .handler = std::move(handler), .pages = {}});
    // The entry goes in before the send, so a failed send is answered through the same path as a
    // reply, before Enter returns.
    if (!send_(record_)) {
        Answer(Find(id), ErrorResponse(id, {kErrorConnectionAborted, L"Connection lost."}));
    }
    return id;
}

std::vector<RequestTable::Entry>::iterator RequestTable::Find(std::uint32_t id) {
    const auto at = std::ranges::lower_bound(waiting_, id, {}, &Entry::id);
    return at != waiting_.end() && at->id == id ? at : waiting_.end();
}

bool RequestTable::Waits(std::uint32_t id) const {
    const auto at = std::ranges::lower_bound(waiting_, id, {}, &Entry::id);
    return at != waiting_.end() && at->id == id;
}

void RequestTable::Answer(std::vector<Entry>::iterator at, Response reply) {
    // The handler is moved out first, because erasing the entry destroys it and makes `at`
    // invalid.
    Handler handler = std::move(at->handler);
    waiting_.erase(at);
    // The handler may send further requests, so it runs once the table is consistent again.
    handler(std::move(reply));
}

void RequestTable::Dispatch(Response reply, std::int64_t now) {
    const auto at = Find(reply.header.id);
    if (at == waiting_.end()) return;
    if (reply.header.op == static_cast<std::uint16_t>(FxOp::kEntries)) {
        // The size is checked before the page is joined: 63 MiB held plus a page of 2 MiB fails
        // the listing. Its entry is then gone, so further pages for that id are dropped.
        if (at->pages.size() + reply.payload.size() > kMaxListingBytes) {
            Answer(at, ErrorResponse(reply.header.id, {kErrorInvalidData,
                                                       L"The remote folder holds too many entries to list "
                                                       L"(over 64 MiB)."}));
            return;
        }
        if ((reply.header.flags & kFlagMorePages) != 0) {
            at->pages.insert(at->pages.end(), reply.payload.begin(), reply.payload.end());
            at->deadline = now + kDeadlineNanoseconds;
            return;
        }
        // A listing that fits in one page skips this and is handed on without a copy.
        if (!at->pages.empty()) {
            at->pages.insert(at->pages.end(), reply.payload.begin(), reply.payload.end());
            reply.payload = std::move(at->pages);
            reply.header.length = static_cast<std::uint32_t>(std::min<std::size_t>(reply.payload.size(), UINT32_MAX));
        }
    }
    Answer(at, std::move(reply));
}

void RequestTable::Cancel(std::uint32_t id) {
    const auto at = Find(id);
    if (at != waiting_.end()) waiting_.erase(at);
}

void RequestTable::FailAll(std::wstring_view text) {
    // The table is emptied first, so requests sent by these handlers enter a fresh one and are not
    // failed by this loop.
    std::vector<Entry> taken = std::exchange(waiting_, {});
    for (Entry& request : taken) {
        request.handler(ErrorResponse(request.id, {kErrorConnectionAborted, std::wstring(text)}));
    }
}

void RequestTable::Expire(std::int64_t now) {
    // Handlers may add requests; those carry later deadlines, so one pass over the ids due now is enough.
    std::vector<std::uint32_t> due;
    for (const Entry& request : waiting_) {
        if (request.deadline <= now) due.push_back(request.id);
    }
    for (const std::uint32_t id : due) {
        const auto at = Find(id);
        // An earlier handler may have cancelled this id. When several chunks of one file are due
        // together, the first failure ends the step and cancels the others.
        if (at == waiting_.end()) continue;
        Answer(at, ErrorResponse(id, {kErrorTimeout, L"The remote PC did not answer in time."}));
    }
}

std::optional<std::int64_t> RequestTable::NextDeadline() const {
    if (waiting_.empty()) return std::nullopt;
    // All entries are compared because id order is not deadline order: a listing sent first may
    // have had its deadline moved by a later page.
    return std::ranges::min(waiting_, {}, &Entry::deadline).deadline;
}

}  // namespace vorlyn::fx
