// The directory client with an injected fetch function: when it fetches, what it publishes while and after
// fetching, and how an account change drops the outcome of a fetch still running.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "directory/company/directory_client.h"

namespace vorlyn::company {
namespace {

// The parentheses matter: with braces, the two values would be taken as a list of two characters
// instead of a count and a fill character.
const std::string kTokenA(64, 'a');
const std::string kTokenB(64, 'B');

// A decoded answer must name the signed-in account as its viewer, so each account needs an answer
// with its own address. The viewer is a technician without permissions, which is why the
// technicians list stays empty.
std::string WorkspaceFor(const std::string& email) {
    return R"({"schemaVersion":1,"company":{"id":"acme","name":"Acme"},)"
           R"("viewer":{"id":"u-1","email":")" +
           email +
           R"(","role":"technician"},"permissions":{"viewTechnicians":false,"manageCompany":false},)"
           R"("customers":[{"id":"c-1","name":"Bakery"}],"technicians":[],)"
           R"("devices":[{"id":"d-1","customerId":"c-1","name":"Till","remoteId":"123456789","platform":"linux",)"
           R"("version":"","status":"online","lastSeenAt":"","canConnect":true}]})";
}

// A fetch function whose answers are scripted per token and whose calls for a held token wait until the
// test releases them. Its state is shared with the function, which may outlive the client's owner.
class FakeFetch {
public:
    // The returned function holds its own reference to the shared state, so a fetch thread can
    // still use it after the FakeFetch is destroyed.
    FetchFunction Function() const {
        return [shared = shared_](const std::string& token) { return shared->Fetch(token); };
    }
    // Replaces an earlier answer for the same token. Fetch looks the answer up only after its
    // wait, so even a call that is already held gets the newest one.
    void Answer(const std::string& token, HttpResponse response) {
        const std::lock_guard lock(shared_->mutex);
        shared_->answers[token] = std::move(response);
    }
    // Call this before the client starts the fetch. A call that has already gone past its wait is
    // not stopped.
    void Hold(const std::string& token) {
        const std::lock_guard lock(shared_->mutex);
        shared_->held.insert(token);
    }
    // The token is removed under the lock and the waiters are woken afterwards, so a held Fetch
    // finds its condition met when it checks again.
    void Release(const std::string& token) {
        const std::lock_guard lock(shared_->mutex);
        shared_->held.erase(token);
        shared_->changed.notify_all();
    }
    // Waits until `count` calls have begun (a held call has begun once it waits).
    void WaitForCalls(std::size_t count) const {
        std::unique_lock lock(shared_->mutex);
        // Calls are only ever added, so the condition stays true once reached. There is no
        // timeout: a call that never begins makes the test hang instead of fail.
        shared_->changed.wait(lock, [&] { return shared_->calls.size() >= count; });
    }
    std::vector<std::string> Calls() const {
        const std::lock_guard lock(shared_->mutex);
        return shared_->calls;
    }

private:
    // The mutex guards the three containers. One condition variable serves both sides, tests
    // waiting for calls and calls waiting for release, so it has to be notify_all: notify_one
    // could wake a waiter whose condition has not changed.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::string, HttpResponse> answers;
        std::set<std::string> held;
        std::vector<std::string> calls;

        HttpResponse Fetch(const std::string& token) {
            std::unique_lock lock(mutex);
            calls.push_back(token);
            // Signals the recorded call before waiting, or WaitForCalls would sleep through a held
            // call.
            changed.notify_all();
            // The wait gives up the mutex, so calls for other tokens can run and the test can
            // still use Answer and Release.
            changed.wait(lock, [&] { return !held.contains(token); });
            const auto answer = answers.find(token);
            // A token without a scripted answer gets a 500 with an empty body.
            return answer == answers.end() ? HttpResponse{500, {}} : answer->second;
        }
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Until the fetch threads have published (or dropped) their outcomes; the fetches always end.
void WaitForOutstanding(const Client& client, std::uint64_t count) {
    while (client.OutstandingRequests() != count) std::this_thread::yield();
}

class DirectoryClientTest : public ::testing::Test {
protected:
    // Both accounts answer well by default; a test that needs a failure overrides the answer.
    void SetUp() override {
        fake_.Answer(kTokenA, HttpResponse{200, WorkspaceFor("a@example.com")});
        fake_.Answer(kTokenB, HttpResponse{200, WorkspaceFor("b@example.com")});
    }

    FakeFetch fake_;
};

TEST_F(DirectoryClientTest, NewAccountFetchesOnceAndTheSameAccountChangesNothing) {
    Client client(fake_.Function());
    EXPECT_EQ(client.Get().result.status, kNothingFetched);
    EXPECT_EQ(client.Get().revision, 0u);

    // Without the hold, the fetch could finish before the next Get and the first-fetch state might
    // never be seen.
    fake_.Hold(kTokenA);
    client.SetAccount("a@example.com", kTokenA);
    const Snapshot loading = client.Get();
    EXPECT_EQ(loading.result.status, kFirstFetch);
    EXPECT_TRUE(loading.refreshing);
    EXPECT_EQ(client.OutstandingRequests(), 1u);

    fake_.Release(kTokenA);
    // The count falls only after an outcome has been published or dropped, so the snapshot taken
    // next is final.
    WaitForOutstanding(client, 0);
    const Snapshot decoded = client.Get();
    EXPECT_EQ(decoded.result.status, kDecoded);
    EXPECT_EQ(decoded.result.directory.viewerEmail, "a@example.com");
    EXPECT_FALSE(decoded.refreshing);
    EXPECT_GT(decoded.revision, loading.revision);

    // The same address and token again must neither fetch nor publish; an unchanged revision shows
    // that no new snapshot was made.
    client.SetAccount("a@example.com", kTokenA);
    EXPECT_EQ(client.Get().revision, decoded.revision);
    EXPECT_EQ(client.OutstandingRequests(), 0u);
    EXPECT_EQ(fake_.Calls(), std::vector<std::string>{kTokenA});
}

TEST_F(DirectoryClientTest, AnIncompleteAccountStartsNoFetch) {
    // Each account lacks one half. Neither SetAccount nor the Refresh after it may start a fetch
    // for it.
    const std::pair<std::string, std::string> accounts[] = {{"a@example.com", ""}, {"", kTokenA}};
    for (const auto& [email, token] : accounts) {
        SCOPED_TRACE(email + "/" + token);
        Client client(fake_.Function());
        client.SetAccount(email, token);
        client.Refresh();
        EXPECT_EQ(client.OutstandingRequests(), 0u);
        EXPECT_EQ(client.Get().result.status, kNothingFetched);
        EXPECT_FALSE(client.Get().refreshing);
    }
    EXPECT_TRUE(fake_.Calls().empty());
}

TEST_F(DirectoryClientTest, RefreshWhileFetchingStartsNoSecondFetch) {
    Client client(fake_.Function());
    fake_.Hold(kTokenA);
    client.SetAccount("a@example.com", kTokenA);
    const std::uint64_t revision = client.Get().revision;
    client.Refresh();
    client.Refresh();
    EXPECT_EQ(client.OutstandingRequests(), 1u);
    // The ignored calls must not publish either, or a caller watching the revision would copy an
    // unchanged snapshot.
    EXPECT_EQ(client.Get().revision, revision);

    fake_.Release(kTokenA);
    WaitForOutstanding(client, 0);
    EXPECT_EQ(fake_.Calls().size(), 1u);
}

TEST_F(DirectoryClientTest, DecodedDirectoryStaysVisibleWhileRefreshingAndAFailedRefreshEmptiesIt) {
    Client client(fake_.Function());
    client.SetAccount("a@example.com", kTokenA);
    WaitForOutstanding(client, 0);
    ASSERT_EQ(client.Get().result.status, kDecoded);

    fake_.Hold(kTokenA);
    // Set while the token is held and before the refresh starts, so the refresh is certain to get
    // the 503.
    fake_.Answer(kTokenA, HttpResponse{503, {}});
    client.Refresh();
    const Snapshot refreshing = client.Get();
    // The earlier result stays in the snapshot and only the refreshing flag tells that a fetch is
    // running.
    EXPECT_EQ(refreshing.result.status, kDecoded);
    EXPECT_EQ(refreshing.result.directory.devices.size(), 1u);
    EXPECT_TRUE(refreshing.refreshing);

    fake_.Release(kTokenA);
    WaitForOutstanding(client, 0);
    const Snapshot failed = client.Get();
    // A 503 maps to this status. The devices decoded earlier go with it, so a stale list is not
    // shown beside a failure.
    EXPECT_EQ(failed.result.status, kDirectoryUnavailable);
    EXPECT_TRUE(failed.result.directory.devices.empty());
    EXPECT_TRUE(failed.result.directory.viewerEmail.empty());
    EXPECT_FALSE(failed.refreshing);
}

TEST_F(DirectoryClientTest, AccountChangeDropsTheOutcomeOfTheFetchStillRunning) {
    Client client(fake_.Function());
    fake_.Hold(kTokenA);
    fake_.Hold(kTokenB);
    client.SetAccount("a@example.com", kTokenA);
    // Makes sure the first fetch is really under way with the old token before the account
    // changes.
    fake_.WaitForCalls(1);
    client.SetAccount("b@example.com", kTokenB);
    // A superseded fetch is not cancelled: it still counts until it ends, so two are outstanding
    // although only one can publish.
    EXPECT_EQ(client.OutstandingRequests(), 2u);
    const Snapshot switched = client.Get();
    EXPECT_EQ(switched.result.status, kFirstFetch);

    // The first account's fetch ends and publishes nothing.
    fake_.Release(kTokenA);
    WaitForOutstanding(client, 1);
    const Snapshot afterOld = client.Get();
    // The old answer was a valid workspace, so a client that published it would have moved the
    // revision on.
    EXPECT_EQ(afterOld.revision, switched.revision);
    EXPECT_EQ(afterOld.result.status, kFirstFetch);
    EXPECT_TRUE(afterOld.refreshing);

    fake_.Release(kTokenB);
    WaitForOutstanding(client, 0);
    const Snapshot current = client.Get();
    EXPECT_EQ(current.result.status, kDecoded);
    EXPECT_EQ(current.result.directory.viewerEmail, "b@example.com");
}

TEST_F(DirectoryClientTest, SigningOutDuringAFetchLeavesNothingFetched) {
    Client client(fake_.Function());
    fake_.Hold(kTokenA);
    client.SetAccount("a@example.com", kTokenA);
    // Signing out publishes at once, although the fetch is still held. When that fetch ends, the
    // revision must stay where signing out left it.
    client.SetAccount("", "");
    const Snapshot signedOut = client.Get();
    EXPECT_EQ(signedOut.result.status, kNothingFetched);
    EXPECT_FALSE(signedOut.refreshing);

    fake_.Release(kTokenA);
    WaitForOutstanding(client, 0);
    EXPECT_EQ(client.Get().revision, signedOut.revision);
    EXPECT_EQ(client.Get().result.status, kNothingFetched);
}

TEST_F(DirectoryClientTest, StateOutlivesTheClientUntilItsFetchEnds) {
    // The fetch function lives in the shared state; its captured token shows when the state is gone.
    auto alive = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = alive;
    auto client = std::make_unique<Client>(
        [fetch = fake_.Function(), alive](const std::string& token) { return fetch(token); });
    // Drops the test's own reference, so from here on only copies of the fetch function keep the
    // integer alive.
    alive.reset();

    fake_.Hold(kTokenA);
    client->SetAccount("a@example.com", kTokenA);
    fake_.WaitForCalls(1);
    // The client must go without waiting for its fetch: the token is released only further down,
    // so a destructor that joined the thread would hang here.
    client.reset();
    EXPECT_FALSE(watch.expired());

    fake_.Release(kTokenA);
    while (!watch.expired()) std::this_thread::yield();
}

TEST_F(DirectoryClientTest, FetchesThatCannotAnswerLeaveTheFailureStatus) {
    const struct {
        const char* what;
        FetchFunction fetch;
    } cases[] = {
        {"no fetch function", FetchFunction{}},
        {"fetch throws", [](const std::string&) -> HttpResponse { throw std::runtime_error("unreachable"); }},
    };
    // An empty function and one that throws both end as an ordinary failed fetch. The outstanding
    // count has to come back to 0 in both cases, or the wait below would never end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Client client(c.fetch);
        client.SetAccount("a@example.com", kTokenA);
        WaitForOutstanding(client, 0);
        EXPECT_EQ(client.Get().result.status, kFetchFailed);
        EXPECT_FALSE(client.Get().refreshing);
    }
}

TEST_F(DirectoryClientTest, MalformedTokenIsRefusedBeforeAnyRequest) {
    // FetchDirectory without an account server would fail in transport (status 7) had it tried to send.
    Client client([](const std::string& token) { return FetchDirectory(token); });
    client.SetAccount("a@example.com", "not-a-token");
    WaitForOutstanding(client, 0);
    // The same status as a 401 from the server, so a caller needs no separate case for a malformed
    // token.
    EXPECT_EQ(client.Get().result.status, kSignInRejected);
}

TEST_F(DirectoryClientTest, CopyIfChangedCopiesOnlyANewRevision) {
    Client client(fake_.Function());
    Snapshot snapshot;
    // A new Snapshot and a new Client start at the same revision, so there is nothing to copy yet.
    EXPECT_FALSE(client.CopyIfChanged(snapshot));

    client.SetAccount("a@example.com", kTokenA);
    WaitForOutstanding(client, 0);
    ASSERT_TRUE(client.CopyIfChanged(snapshot));
    EXPECT_EQ(snapshot.result.status, kDecoded);
    EXPECT_EQ(snapshot.result.directory.devices.size(), 1u);
    EXPECT_EQ(snapshot.revision, client.Get().revision);

    // The edit serves as a marker: a copy made in spite of the equal revisions would overwrite it
    // with kDecoded.
    snapshot.result.status = kNothingFetched;  // a copy that is not refreshed stays as the caller left it
    EXPECT_FALSE(client.CopyIfChanged(snapshot));
    EXPECT_EQ(snapshot.result.status, kNothingFetched);
}

TEST_F(DirectoryClientTest, MatchesOnlyTheCurrentAccountWithAToken) {
    Client client(fake_.Function());
    // Without an account not even the empty pair matches, so a caller that is signed out is not
    // taken for the current account.
    EXPECT_FALSE(client.Matches("", ""));
    client.SetAccount("a@example.com", kTokenA);
    const struct {
        const char* email;
        std::string token;
        bool matches;
    } cases[] = {
        {"a@example.com", kTokenA, true},
        {"A@example.com", kTokenA, false},
        {"a@example.com", kTokenB, false},
        {"a@example.com", "", false},
    };
    for (const auto& c : cases) {
        // The inner parentheses make a std::string first; c.email and " " are both character
        // pointers and cannot be added to each other.
        SCOPED_TRACE(c.email + (" " + c.token));
        EXPECT_EQ(client.Matches(c.email, c.token), c.matches);
    }
    // Matches does not depend on the fetch being finished; the wait only lets it end before the
    // test does.
    WaitForOutstanding(client, 0);
}

}  // namespace
}  // namespace vorlyn::company
