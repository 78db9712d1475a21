/*
 * Drives the lease client through claim, pulse, password change and stop against a scripted
 * service in the same process. A test queues JSON answers under an action name, the request
 * function installed in SetUp routes the client's requests to Service::Answer, and the test then
 * checks the result codes, the client's state and the recorded inputs. Pulses go out while the
 * test's thread is waiting, so the service's data is kept behind a mutex. The lease, the hooks and
 * the runtime block are shared by the whole process, so they have to be put back between cases and
 * between tests.
 */
#include "managed/lease_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "managed/control/quote.h"
#include "managed/lease_exit.h"
#include "managed/lease_hooks.h"
#include "managed/lease_testing.h"
#include "managed/machine/record.h"
#include "managed/machine_client.h"
#include "managed/managed_access.h"
#include "platform/main_queue.h"

namespace vorlyn::machineclient {
namespace {

using namespace std::chrono_literals;

// 64 lower-case hexadecimal characters, the form a claim accepts; the refused leases of 63 and 65
// characters and the upper-case one are derived from it.
const std::string kLease = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kSaltHex = std::string(64, '5');
const std::string kVerifierHex = std::string(64, '7');
constexpr auto kEventBound = 20s;  // only a bound on waiting for an event, never a measured time

struct Sent {
    std::string action;
    std::string input;
    bool admin = false;
};

// A scripted service: answers each action from its queue (the last answer repeats), records what was sent.
class Service {
public:
    // Replaces whatever answers were left for the action but keeps the record of sent requests, so
    // counts run on across a new script.
    void Script(const std::string& action, std::vector<std::pair<int, std::string>> answers) {
        std::lock_guard lock(mutex_);
        answers_[action].assign(answers.begin(), answers.end());
    }

    machine::Reply Answer(std::string_view action, std::string_view input, bool admin) {
        std::lock_guard lock(mutex_);
        // The views are copied into strings because they need not outlive the call. Recording
        // comes before the answer is chosen, so unscripted actions are counted too.
        sent_.push_back({std::string(action), std::string(input), admin});
        changed_.notify_all();
        // Indexing creates an empty queue for an action that was never scripted; such an action is
        // answered with code 0 and an empty object.
        auto& queue = answers_[std::string(action)];
        if (queue.empty()) return machine::Reply(0, "{}");
        // Copied, not referenced, because pop_front would destroy the element before it is used
        // below.
        const auto answer = queue.front();
        if (queue.size() > 1) queue.pop_front();
        return machine::Reply(answer.first, answer.second);
    }

    std::vector<Sent> SentOf(const std::string& action) {
        std::lock_guard lock(mutex_);
        // Returns copies, so the caller can read them without the lock while further pulses are
        // being recorded.
        std::vector<Sent> matching;
        for (const auto& sent : sent_) {
            if (sent.action == action) matching.push_back(sent);
        }
        return matching;
    }

    std::size_t Count() {
        std::lock_guard lock(mutex_);
        return sent_.size();
    }

    // Waits until `count` requests of `action` went out.
    bool WaitFor(const std::string& action, std::size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate counts from the start of the record, so requests sent before the call
        // count as well and no notification can be missed. The result is false when the bound runs
        // out first.
        return changed_.wait_for(lock, kEventBound, [&] {
            std::size_t seen = 0;
            for (const auto& sent : sent_) seen += sent.action == action;
            return seen >= count;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::deque<std::pair<int, std::string>>> answers_;
    std::vector<Sent> sent_;
};

// A record that both a background and an interactive claim accept. Tests change one member of it
// to get a record that is refused or only partly usable.
machine::Record GoodRecord() {
    machine::Record record;
    record.key = kKeyHex;
    record.salt = kSaltHex;
    record.verifier = kVerifierHex;
    record.terms = std::string(machine::kTerms);
    record.background = true;
    record.uiMode = "background";
    return record;
}

// The credentials travel as a JSON string that itself holds the encoded record, not as a nested
// object; a claim whose credentials are an object is refused with 65.
std::string ClaimBody(const std::string& lease, const std::string& credentials) {
    return "{\"lease\":" + machine::Quote(lease) + ",\"credentials\":" + machine::Quote(credentials) + "}";
}

std::string PulseBody(const std::string& salt, const std::string& verifier, bool background) {
    return "{\"salt\":" + machine::Quote(salt) + ",\"verifier\":" + machine::Quote(verifier) +
           ",\"background\":" + (background ? "true" : "false") + "}";
}

class LeaseClientTest : public testing::Test {
protected:
    void SetUp() override {
        // The function captures the fixture, so it must not be called once the fixture is gone.
        // TearDown runs before the members are destroyed and resets the lease first.
        SetRequestForTesting([this](std::string_view action, std::string_view input, bool admin) {
            return service_.Answer(action, input, admin);
        });
        SetClaimRetryDelayForTesting(0ms);
        SetRunsAsRootForTesting(false);
        Hooks hooks;
        hooks.installIdentityProvider = [this](KeyProvider provider) {
            std::lock_guard lock(providerMutex_);
            provider_ = std::move(provider);
        };
        // These values are what a later pulse must carry: screen, input and online true, and
        // active 3.
        hooks.capabilities = [] { return Capabilities{true, true, true, 3}; };
        InstallHooks(std::move(hooks));
        // The heartbeat's pulses succeed unless a test scripts otherwise.
        service_.Script("pulse", {{0, PulseBody(kSaltHex, kVerifierHex, true)}});
    }

    void TearDown() override {
        // The lease is reset while the service and the hooks still exist. The block is lifted
        // because a failed pulse leaves it set for the whole process, and the queue is run last so
        // that no callback of this test waits for the next one.
        ResetLeaseForTesting();
        InstallHooks({});
        managedaccess::SetRuntimeBlocked(false);
        platform::MainQueue::Instance().RunPending();
    }

    int ClaimWith(const std::string& body, bool background, std::function<void()> onLost = nullptr) {
        // The single answer repeats, so a claim that tried again would get the same body.
        service_.Script("claim", {{0, body}});
        return Claim(background, std::move(onLost));
    }

    // Pumps the main queue until `done` holds.
    static bool PumpUntil(const std::atomic<bool>& done) {
        // Runs the queue on the calling thread, because a callback posted there would otherwise
        // never run while the test waits. A condition that is still false after the bound gives
        // false, not a hang.
        const auto end = std::chrono::steady_clock::now() + kEventBound;
        while (!done.load() && std::chrono::steady_clock::now() < end) {
            platform::MainQueue::Instance().RunPending();
            std::this_thread::sleep_for(5ms);
        }
        return done.load();
    }

    KeyProvider Provider() {
        // Hands out a copy, which a test can keep and call after the lease has ended.
        std::lock_guard lock(providerMutex_);
        return provider_;
    }

    Service service_;
    std::mutex providerMutex_;
    KeyProvider provider_;
};

// A claim that is answered with code 0 still fails with 65 when its lease or its credentials do
// not hold, and then leaves no active lease. A record without background is refused only for a
// background claim; the interactive one accepts it.
TEST_F(LeaseClientTest, AClaimAnswerIsUsedOnlyWhenEveryPartHolds) {
    struct Case {
        const char* name;
        std::string body;
        bool background;
        int expected;
    };
    machine::Record blocked = GoodRecord();
    blocked.blocked = true;
    machine::Record foreground = GoodRecord();
    foreground.background = false;
    std::string upper = kLease;
    // Changes an 'a' into 'A' and keeps the length at 64, so the case of one letter is the only
    // fault.
    upper[10] = 'A';
    const std::string good = machine::Encode(GoodRecord());
    const std::vector<Case> cases = {
        {"a usable grant", ClaimBody(kLease, good), true, 0},
        {"lease of 65 characters", ClaimBody(kLease + "a", good), false, 65},
        {"lease of 63 characters", ClaimBody(kLease.substr(1), good), false, 65},
        {"lease with an upper-case letter", ClaimBody(upper, good), false, 65},
        {"record blocked", ClaimBody(kLease, machine::Encode(blocked)), false, 65},
        {"background claim, record without background", ClaimBody(kLease, machine::Encode(foreground)), true, 65},
        {"interactive claim, record without background", ClaimBody(kLease, machine::Encode(foreground)), false, 0},
        {"credentials not a record", ClaimBody(kLease, R"({"key":"00"})"), false, 65},
        {"credentials not a string", R"({"lease":")" + kLease + R"(","credentials":{}})", false, 65},
        {"not JSON", "{\"lease\":", false, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClaimWith(c.body, c.background), c.expected);
        EXPECT_EQ(Active(), c.expected == 0);
        ResetLeaseForTesting();
        // Installed again after the reset, together with the zero delay, so the next case reaches
        // service_ without waiting between attempts whatever the reset left behind.
        SetRequestForTesting([this](std::string_view action, std::string_view input, bool admin) {
            return service_.Answer(action, input, admin);
        });
        SetClaimRetryDelayForTesting(0ms);
    }
}

// Only 75 is tried again, and only in the background. With the answers 75, 77, 0 the claim stops
// at the second one and returns 77, never reaching the grant; with 75 repeated for ever it gives
// up after kClaimAttempts requests.
TEST_F(LeaseClientTest, OnlyABackgroundClaimRetriesAndOnlyWhileTheAnswerMayChange) {
    const std::string grant = ClaimBody(kLease, machine::Encode(GoodRecord()));
    struct Case {
        const char* name;
        bool background;
        std::vector<std::pair<int, std::string>> answers;
        int expected;
        std::size_t claims;
    };
    const std::vector<Case> cases = {
        {"interactive, busy service", false, {{75, R"({"error":"previous_host_stopping"})"}, {0, grant}}, 75, 1},
        {"background, busy twice", true, {{75, "{}"}, {75, "{}"}, {0, grant}}, 0, 3},
        {"background, not permitted", true, {{75, "{}"}, {77, "{}"}, {0, grant}}, 77, 2},
        {"background, not ready", true, {{78, R"({"error":"background_not_ready"})"}}, 78, 1},
        {"background, never answered", true, {{75, R"({"error":"service_timeout"})"}}, 75,
         static_cast<std::size_t>(kClaimAttempts)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each case starts the count of claims at zero. The request function
        // refers to it, so the lease has to be reset before the end of the pass destroys it.
        Service service;
        SetRequestForTesting([&service](std::string_view action, std::string_view input, bool admin) {
            return service.Answer(action, input, admin);
        });
        service.Script("claim", c.answers);
        EXPECT_EQ(Claim(c.background, nullptr), c.expected);
        EXPECT_EQ(service.SentOf("claim").size(), c.claims);
        EXPECT_EQ(service.SentOf("claim").front().input,
                  c.background ? R"({"background":true})" : R"({"background":false})");
        ResetLeaseForTesting();
        SetClaimRetryDelayForTesting(0ms);
    }
}

TEST_F(LeaseClientTest, ABackgroundClaimStopsRetryingWhenTheApplicationEnds) {
    Hooks hooks;
    // The answer is the same 75 that is otherwise retried, so the single request below shows that
    // this hook ends the loop.
    hooks.terminating = [] { return true; };
    InstallHooks(std::move(hooks));
    service_.Script("claim", {{75, "{}"}});
    EXPECT_EQ(Claim(true, nullptr), 75);
    EXPECT_EQ(service_.SentOf("claim").size(), 1u);
}

// Follows one lease from claim to release. The salt and verifier arrive as hexadecimal text and
// are handed out as raw bytes, and the key is available through the provider only while the lease
// lasts.
TEST_F(LeaseClientTest, AClaimHandsOverTheCredentialsAndTheKeyUntilStop) {
    EXPECT_FALSE(Provider());
    ASSERT_EQ(ClaimWith(ClaimBody(kLease, machine::Encode(GoodRecord())), true), 0);
    EXPECT_TRUE(Active());
    EXPECT_TRUE(BackgroundEnabled());
    EXPECT_FALSE(ShowDashboardAtLogin());
    std::string salt;
    std::string verifier;
    ASSERT_TRUE(Verifier(salt, verifier));
    EXPECT_EQ(salt, machine::Bytes(kSaltHex));
    EXPECT_EQ(verifier, machine::Bytes(kVerifierHex));

    const KeyProvider provider = Provider();
    ASSERT_TRUE(provider);
    MachineKey key{};
    ASSERT_TRUE(provider(key));
    EXPECT_EQ(machine::Hex(std::string(key.begin(), key.end())), kKeyHex);

    Stop();
    EXPECT_FALSE(Active());
    MachineKey after{};
    // The copy was taken while the lease was active and must refuse now, so a holder of the
    // provider cannot get the key after Stop.
    EXPECT_FALSE(provider(after));
    const auto releases = service_.SentOf("release");
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].input, R"({"lease":")" + kLease + R"("})");
    EXPECT_FALSE(releases[0].admin);
}

TEST_F(LeaseClientTest, StopWithoutALeaseSendsNothing) {
    Stop();
    // Counts requests of every action, so neither a release nor a pulse may have gone out.
    EXPECT_EQ(service_.Count(), 0u);
    EXPECT_EQ(ExitStatus(), 0);
}

TEST_F(LeaseClientTest, PulsesReportCapabilitiesOnlyOnceTheEngineIsReady) {
    ASSERT_EQ(ClaimWith(ClaimBody(kLease, machine::Encode(GoodRecord())), false), 0);
    ASSERT_TRUE(service_.WaitFor("pulse", 1));
    // The first pulse reports nothing and a count of 0, although the capabilities hook already
    // offers true and 3, because StartMonitoring has not been called yet.
    EXPECT_EQ(service_.SentOf("pulse")[0].input,
              R"({"lease":")" + kLease + R"(","screen":false,"input":false,"online":false,"active":0})");

    StartMonitoring();
    service_.Script("set-password", {{0, "{}"}});
    // The last pulse is read right after this returns, without waiting, so a pulse with the real
    // capabilities must have gone out by then.
    ASSERT_EQ(ChangePassword("a good long password"), kPasswordChanged);
    EXPECT_EQ(service_.SentOf("pulse").back().input,
              R"({"lease":")" + kLease + R"(","screen":true,"input":true,"online":true,"active":3})");
}

// The error text decides more than the code: host_lease_expired ends with 75 whether it comes with
// 77 or with 75. Only host_session_changed counts as a session transition. Code 0 does not save an
// answer that lacks its background member.
TEST_F(LeaseClientTest, AFailedPulseEndsTheLeaseWithTheExitItsAnswerNames) {
    struct Case {
        const char* name;
        int code;
        std::string body;
        int exit;
        bool transition;
    };
    const std::vector<Case> cases = {
        {"session changed", 77, R"({"error":"host_session_changed"})", 0, true},
        {"lease expired (77)", 77, R"({"error":"host_lease_expired"})", 75, false},
        {"lease expired (75)", 75, R"({"error":"host_lease_expired"})", 75, false},
        {"lease unknown", 77, R"({"error":"invalid_host_lease"})", 75, false},
        {"host revoked", 77, R"({"error":"host_disabled_or_revoked"})", 0, false},
        {"background not ready", 78, R"({"error":"background_not_ready"})", 0, false},
        {"activity count refused", 65, "{}", 75, false},
        {"answer without its background member", 0, R"({"salt":"","verifier":""})", 75, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripted before the claim, because pulses start with the claim itself and the first one
        // could otherwise get the answer of the previous case.
        service_.Script("pulse", {{c.code, c.body}});
        std::atomic<bool> lost{false};
        ASSERT_EQ(ClaimWith(ClaimBody(kLease, machine::Encode(GoodRecord())), false, [&lost] { lost = true; }), 0);
        ASSERT_TRUE(PumpUntil(lost));
        EXPECT_EQ(ExitStatus(), c.exit);
        EXPECT_EQ(SessionTransition(), c.transition);
        EXPECT_TRUE(managedaccess::Blocked());
        EXPECT_TRUE(Active()) << "a later Stop still releases";
        std::string salt;
        std::string verifier;
        ASSERT_TRUE(Verifier(salt, verifier));
        EXPECT_EQ(salt, machine::Bytes(kSaltHex)) << "a pulse answer is applied whole or not at all";
        Stop();
        // Stop does not stand in for this: a block left over from this case could make the Blocked
        // check of the next one pass on its own.
        managedaccess::SetRuntimeBlocked(false);
    }
}

TEST_F(LeaseClientTest, ALostLeaseWithoutOnLostAsksTheApplicationToEnd) {
    std::atomic<bool> terminated{false};
    Hooks hooks;
    hooks.terminate = [&terminated] { terminated = true; };
    InstallHooks(std::move(hooks));
    service_.Script("pulse", {{77, R"({"error":"invalid_host_lease"})"}});
    // No onLost is given, so the loss has to reach the terminate hook installed above.
    ASSERT_EQ(ClaimWith(ClaimBody(kLease, machine::Encode(GoodRecord())), false), 0);
    EXPECT_TRUE(PumpUntil(terminated));
}

TEST_F(LeaseClientTest, APulseThatMayPassKeepsTheLeaseAndTheNextAnswerCounts) {
    // A 75 with service_timeout is survived, while a 75 with host_lease_expired ends the lease.
    // The second answer has an empty salt and verifier, which is accepted, and turns background
    // off.
    service_.Script("pulse", {{75, R"({"error":"service_timeout"})"}, {0, PulseBody("", "", false)}});
    ASSERT_EQ(ClaimWith(ClaimBody(kLease, machine::Encode(GoodRecord())), true), 0);
    // Returns once the second request is recorded, which can be before the client has used its
    // answer; the state is therefore checked only after Stop.
    ASSERT_TRUE(service_.WaitFor("pulse", 2));
    Stop();
    EXPECT_EQ(ExitStatus(), 0);
    EXPECT_FALSE(managedaccess::Blocked());
    EXPECT_FALSE(BackgroundEnabled());
    EXPECT_EQ(service_.SentOf("release").size(), 1u);
}

// Checks the mapping alone, without a lease. Code and error must fit together for an expected
// ending: background_not_ready gives 0 with 78 but 75 with 64, and host_session_changed is a
// transition with 77 but not with 75. A body that is not JSON, or an error that is not a string,
// falls back to 75.
TEST_F(LeaseClientTest, LeaseFailureExitNamesTheExpectedEndings) {
    struct Case {
        int code;
        std::string body;
        bool transition;
        int exit;
    };
    const std::vector<Case> cases = {
        {77, R"({"error":"host_session_changed"})", true, 0},
        {75, R"({"error":"host_session_changed"})", false, 75},
        {77, R"({"error":"host_disabled_or_revoked"})", false, 0},
        {78, R"({"error":"host_disabled_or_revoked"})", false, 0},
        {78, R"({"error":"background_not_ready"})", false, 0},
        {64, R"({"error":"background_not_ready"})", false, 75},
        {78, "{}", false, 75},
        {77, "not json", false, 75},
        {77, R"({"error":7})", false, 75},
        {75, R"({"error":"trusted_service_unavailable"})", false, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.body);
        const machine::Reply reply(c.code, c.body);
        EXPECT_EQ(macstartup::IsSessionTransition(reply), c.transition);
        EXPECT_EQ(macstartup::LeaseFailureExit(reply), c.exit);
    }
}

}  // namespace
}  // namespace vorlyn::machineclient
