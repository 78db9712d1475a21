#pragma once

// The signed-in technician's workspace, fetched on a background thread whenever asked and published as a
// versioned snapshot that the company pane polls; the main thread never waits on the network.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "directory/company/directory_records.h"

namespace vorlyn::company {

struct Snapshot {
    Result result;
    std::uint64_t revision = 0;
    bool refreshing = false;
};

using FetchFunction = std::function<HttpResponse(const std::string& token)>;

// Every call may come from any thread.
class Client {
public:
    explicit Client(FetchFunction fetch);
    // Signs out first, which drops the outcome of every fetch still running.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // A new account forgets the workspace (status 0) and, with both texts set, refreshes at once; the
    // current account changes nothing.
    void SetAccount(std::string email, std::string token);
    // Starts a fetch unless there is no account or one already runs. A decoded workspace stays visible
    // while it is refreshed.
    void Refresh();
    Snapshot Get() const;
    // Overwrites `snapshot` and answers true when the client's revision differs from it.
    bool CopyIfChanged(Snapshot& snapshot) const;
    // The token is not empty and both equal the current account byte for byte.
    bool Matches(std::string_view email, std::string_view token) const;
    // Fetch threads started and not yet finished.
    std::uint64_t OutstandingRequests() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The workspace request with the technician's token; a token of the wrong form answers 401 unsent.
HttpResponse FetchDirectory(const std::string& token);

}  // namespace vorlyn::company
