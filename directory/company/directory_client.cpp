/*
 * Fetches the workspace on detached threads and passes the outcome to pollers through a
 * mutex-guarded State. Refresh copies the account and its generation out under the lock; RunFetch
 * then fetches and decodes unlocked, and Publish stores the outcome only if the generation is
 * still the same. Get and CopyIfChanged read the result and its revision in one locked step, so
 * the two belong together. Each thread holds its own share of State and no pointer to the Client,
 * which may therefore be destroyed during a fetch.
 */
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "directory/company/directory_client.h"
#include "platform/mutex.h"

namespace vorlyn::company {

// Shared by the client and every fetch thread it started, so that it lives until the last of them ends.
struct Client::State {
    vorlyn::Mutex mutex;
    std::string email VORLYN_GUARDED_BY(mutex);
    std::string token VORLYN_GUARDED_BY(mutex);
    // Raised at every change of account; a fetch publishes only under the generation it started in.
    std::uint64_t generation VORLYN_GUARDED_BY(mutex) = 0;
    // Counts threads of earlier accounts too, unlike refreshing, which concerns the current
    // account: a change of account during a fetch can leave 2 outstanding.
    std::uint64_t outstanding VORLYN_GUARDED_BY(mutex) = 0;
    Result result VORLYN_GUARDED_BY(mutex);
    // Raised at every change of result or refreshing.
    std::uint64_t revision VORLYN_GUARDED_BY(mutex) = 0;
    bool refreshing VORLYN_GUARDED_BY(mutex) = false;
    const FetchFunction fetch;  // set once, read without the lock

    explicit State(FetchFunction fetchFunction) : fetch(std::move(fetchFunction)) {}
};

namespace {

void Publish(Client::State& state, std::uint64_t generation, Result outcome) VORLYN_REQUIRES(state.mutex) {
    if (state.generation != generation) return;  // the account changed and has reset refreshing already
    state.result = std::move(outcome);
    state.refreshing = false;
    ++state.revision;
}

void RunFetch(const std::shared_ptr<Client::State>& shared, const std::string& email, const std::string& token,
              std::uint64_t generation) {
    Client::State& state = *shared;
    // Stays the outcome when no fetch function was given.
    Result outcome{kFetchFailed, {}};
    try {
        if (state.fetch) outcome = DecodeResponse(state.fetch(token), email);
    } catch (...) {
        // An exception that left the thread's function would end the whole process.
        outcome = Result{kFetchFailed, {}};
    }
    const vorlyn::MutexLock lock(state.mutex);
    // Counted down before the generation is compared, because a fetch whose outcome is dropped has
    // ended as well.
    --state.outstanding;
    Publish(state, generation, std::move(outcome));
}

}  // namespace

Client::Client(FetchFunction fetch) : state_(std::make_shared<State>(std::move(fetch))) {}

Client::~Client() { SetAccount({}, {}); }

void Client::SetAccount(std::string email, std::string token) {
    State& state = *state_;
    {
        const vorlyn::MutexLock lock(state.mutex);
        // Setting the same account again must not drop the workspace or start another fetch.
        if (email == state.email && token == state.token) return;
        state.email = email;
        state.token = token;
        ++state.generation;
        state.result = Result{};
        // The old fetch can no longer clear this, as Publish returns early for its generation;
        // left true, it would make Refresh turn the new account away.
        state.refreshing = false;
        ++state.revision;
    }
    // Refresh locks the same mutex, so the block above has to end first.
    if (!email.empty() && !token.empty()) Refresh();
}

void Client::Refresh() {
    State& state = *state_;
    std::string email;
    std::string token;
    std::uint64_t generation = 0;
    {
        const vorlyn::MutexLock lock(state.mutex);
        if (state.email.empty() || state.token.empty() || state.refreshing) return;
        email = state.email;
        token = state.token;
        generation = state.generation;
        // Set under the same lock as the test above, so two callers at once cannot both start a
        // fetch.
        state.refreshing = true;
        ++state.outstanding;
        if (state.result.status != kDecoded) state.result = Result{kFirstFetch, {}};
        ++state.revision;
    }
    try {
        std::thread(
            [shared = state_, email = std::move(email), token = std::move(token), generation] {
                RunFetch(shared, email, token, generation);
            })
            .detach();
    } catch (const std::system_error&) {
        // No thread: leave the loading state so that the pane shows a failure.
        const vorlyn::MutexLock lock(state.mutex);
        // The thread never ran, so its count is taken back here.
        --state.outstanding;
        Publish(state, generation, Result{kFetchFailed, {}});
    }
}

Snapshot Client::Get() const {
    State& state = *state_;
    const vorlyn::MutexLock lock(state.mutex);
    return Snapshot{state.result, state.revision, state.refreshing};
}

bool Client::CopyIfChanged(Snapshot& snapshot) const {
    State& state = *state_;
    const vorlyn::MutexLock lock(state.mutex);
    // A default Snapshot and a new client both have revision 0, so polling before the first change
    // answers false.
    if (snapshot.revision == state.revision) return false;
    snapshot.result = state.result;
    snapshot.revision = state.revision;
    snapshot.refreshing = state.refreshing;
    return true;
}

bool Client::Matches(std::string_view email, std::string_view token) const {
    State& state = *state_;
    const vorlyn::MutexLock lock(state.mutex);
    return !token.empty() && email == state.email && token == state.token;
}

std::uint64_t Client::OutstandingRequests() const {
    State& state = *state_;
    const vorlyn::MutexLock lock(state.mutex);
    return state.outstanding;
}

}  // namespace vorlyn::company
