// The whole opening of a session between two installations on this machine: the product's viewer
// path (route verification, then the receive loop) against the product's host connection, over
// loopback TCP.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/prompt/consent_prompt.h"
#include "app/prompt/screen_permission.h"
#include "app/prompt/password_prompt.h"
#include "app/prompt/testing/scripted_consent_presenter.h"
#include "app/prompt/testing/scripted_password_presenter.h"
#include "foundation/byte_reader.h"
#include "foundation/saved_passwords.h"
#include "net/opening_records.h"
#include "calls/registry/call_registry.h"
#include "calls/registry/meeting_bridge.h"
#include "foundation/process/local_device_id.h"
#include "host/session/host_connection.h"
#include "managed/managed_access.h"
#include "net/auth/password_attempt_limiter.h"
#include "net/connect/dial_intent.h"
#include "net/connect/ui_hooks.h"
#include "net/mac_socket.h"
#include "net/unattended_password_store.h"
#include "net/viewer_handshake.h"
#include "platform/main_queue.h"
#include "tests/net/password_home_suite.h"
#include "tests/net/loopback_sockets.h"
#include "tests/net/loopback_stream.h"
#include "tests/net/quiet_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "viewer/session_start.h"
#include "viewer/receive_loop.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using macprompt::ScriptedConsentPresenter;

constexpr const char* kWrongPassword = "wrong horse";
// One id plays both ends: SetUp makes it this process's own id, and the viewer verifies the host
// against the same number. Reset also uses it as the key when it removes a saved password.
constexpr unsigned kThisMac = 123456782;
// Each wait counts this afresh, so a test with several waits can run longer than one bound in
// total.
constexpr auto kConnectBound = 15s;  // no side may take longer than this to finish

// Waits for a thread's end within the bound; when it does not come, `unblock` makes it end (so the
// test fails instead of hanging) before the join.
template <typename Unblock>
void JoinWithin(std::thread& thread, std::future<void>& done, const char* what, Unblock unblock) {
    // wait_for only looks at the future and does not consume it, so callers may still ask the same
    // future afterwards whether the thread has ended.
    if (done.wait_for(kConnectBound) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not end in time";
        unblock();
    }
    // This join has no bound of its own. After a timeout it relies on `unblock` having released
    // whatever the thread was blocked on.
    thread.join();
}

// The host's side as the listener runs it: one accepted connection served on a thread of its own,
// which closes the descriptor once RunHostViewerConnection has returned.
class LoopbackHost {
public:
    // The socket is already listening and its port known before the thread starts, so a viewer may
    // connect as soon as the constructor returns. The backlog keeps that connection until Serve
    // accepts it.
    LoopbackHost() : listener_(test::BoundLoopbackSocket(SOCK_STREAM)) {
        EXPECT_TRUE(listener_.Valid() && ::listen(listener_.Get(), 1) == 0);
        port_ = test::PortOf(listener_.Get());
        // The lambda holds `this`, so the object has to stay in place until Join. The promise
        // moves into the thread and is fulfilled after Serve on each of its return paths, so an
        // early return also counts as finished.
        thread_ = std::thread([this, done = std::move(donePromise_)]() mutable {
            Serve();
            done.set_value();
        });
    }
    ~LoopbackHost() { Join(); }

    std::uint16_t port() const { return port_; }

    // May be called repeatedly: once joined, the thread is no longer joinable and the call does
    // nothing. The timeout path shuts the socket down rather than closing it, which wakes a
    // blocked read or write but leaves the descriptor for Serve to close.
    void Join() {
        if (!thread_.joinable()) return;
        JoinWithin(thread_, done_, "the host connection", [this] {
            if (const int fd = fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
        });
    }
    // Asks without waiting, so a test can check in passing that the host still holds its session.
    bool Returned() const { return done_.valid() && done_.wait_for(0s) == std::future_status::ready; }
    bool Returned(std::chrono::milliseconds within) const {
        return done_.wait_for(within) == std::future_status::ready;
    }
    // Whether the connection left its socket shut down for writing, and still open for the caller.
    bool LeftSocketShutDown() const { return leftShutDown_; }
    bool LeftSocketOpen() const { return leftOpen_; }

private:
    // Runs on the host thread and serves a single connection. If it returns before the connection
    // is served, both `left` flags stay false and the tests that expect them true fail.
    void Serve() {
        pollfd waiting{listener_.Get(), POLLIN, 0};
        // The wait for a viewer is 10 seconds, less than kConnectBound. If none connects, the
        // thread ends by itself before Join gives up on it, which matters because fd_ is still -1
        // then and Join would have nothing to shut down.
        if (::poll(&waiting, 1, 10000) != 1) return;
        const int fd = ::accept(listener_.Get(), nullptr, nullptr);
        if (fd < 0) return;
        test::SetSocketTimeouts(fd, test::kSocketTimeoutSeconds);
        // Published before the connection is served, because Join can only interrupt a blocked
        // connection through this value.
        fd_.store(fd);
        // Blocks this thread until the connection is over, so fulfilling the promise afterwards
        // means that the host side has returned.
        RunHostViewerConnection(fd, "DirectLanHost", false, "");
        // F_GETFD changes nothing and fails on a closed descriptor. Both probes have to come
        // before the close below, and the send passes MSG_NOSIGNAL so that the expected EPIPE
        // arrives as an error code and not as a signal that would end the test process.
        leftOpen_ = ::fcntl(fd, F_GETFD) != -1;
        // After its own shutdown a socket refuses to send at once; a peer's close alone would not.
        leftShutDown_ = ::send(fd, "x", 1, MSG_NOSIGNAL) == -1 && errno == EPIPE;
        // Cleared before the close, because the system may give the same number to a new
        // descriptor straight afterwards, and a later load in Join would then shut down the wrong
        // one.
        fd_.store(-1);
        ::close(fd);
    }

    MacSocket listener_;
    std::uint16_t port_ = 0;
    // Atomic because the host thread writes it while the test thread may read it in Join; -1 means
    // there is no connection to interrupt.
    std::atomic<int> fd_{-1};
    // This flag and the next are plain bools written by the host thread. Read them only after
    // Join, since joining the thread is what makes the writes visible to the test.
    bool leftShutDown_ = false;
    bool leftOpen_ = false;
    // Must stay declared before done_, whose initializer takes the future from it. The constructor
    // body then moves the promise away, leaving this member empty.
    std::promise<void> donePromise_;
    std::future<void> done_ = donePromise_.get_future();
    std::thread thread_;
};

// The viewer's side as a verified route starts it: route verification on the caller's thread, then
// the receive loop on a thread of its own.
class LoopbackViewer {
public:
    // Connecting and verifying happen on the caller's thread and need a peer that answers
    // meanwhile, so the LoopbackHost must already exist. Only the receive loop gets a thread of
    // its own.
    LoopbackViewer(std::uint16_t port, const std::string& password, bool typed) {
        const int fd = ConnectMacTcp(test::kLoopback, port, 2000);
        EXPECT_GE(fd, 0);
        test::SetSocketTimeouts(fd, test::kSocketTimeoutSeconds);
        MacViewerHandshake handshake = PrepareMacViewerHandshake(fd, kThisMac, 5000);
        EXPECT_EQ(handshake.status, MacViewerHandshakeStatus::kVerified);
        EXPECT_TRUE(handshake.hostCheckPassed);

        session_ = std::make_shared<ViewerSession>();
        // Drawn from the process-wide counter, so sessions of successive tests have different ids
        // and the log lines that carry an id can be matched to one session.
        session_->id = g_nextViewerSessionId.fetch_add(1);
        session_->label = test::kLoopback;
        // From here the descriptor is the session's: this class never closes it, and the tests
        // expect the receive loop to have closed it by the time it ends.
        session_->AdoptSocket(fd);
        session_->dialTarget = std::to_string(kThisMac);
        session_->password = password;
        // Whether the user typed the password for this connection. The same wrong password gives a
        // different message when this is false, as two of the connect cases show.
        session_->passwordTyped = typed;
        // The thread shares ownership of the session and takes over the handshake and the promise.
        // The lambda is mutable because it moves them on when it runs.
        thread_ = std::thread(
            [session = session_, handshake = std::move(handshake), done = std::move(donePromise_)]() mutable {
                RunMacViewerReceiveLoop(std::move(session), test::kLoopback, std::move(handshake));
                done.set_value();
            });
    }
    ~LoopbackViewer() { Join(); }

    const std::shared_ptr<ViewerSession>& session() const { return session_; }

    // Closing the session is the way to release a stuck loop here. As in LoopbackHost, a second
    // call finds nothing to join, so the destructor is harmless after an explicit Join.
    void Join() {
        if (!thread_.joinable()) return;
        JoinWithin(thread_, done_, "the viewer receive loop", [this] { session_->Close(); });
    }
    bool Ended(std::chrono::milliseconds within) const { return done_.wait_for(within) == std::future_status::ready; }

private:
    std::shared_ptr<ViewerSession> session_;
    std::promise<void> donePromise_;
    std::future<void> done_ = donePromise_.get_future();
    std::thread thread_;
};

// Compares shared pointers, so it finds this very session object and not one that merely has the
// same id or label. It works on a snapshot, so the answer can be out of date once the receive loop
// moves on.
bool Registered(const std::shared_ptr<ViewerSession>& session) {
    const auto sessions = ViewerSessionsSnapshot();
    return std::ranges::find(sessions, session) != sessions.end();
}

// Waits until the session is in the registry (or the bound passes).
bool WaitUntilRegistered(const std::shared_ptr<ViewerSession>& session) {
    // The steady clock keeps the bound right even if the system time is changed during the test.
    const auto deadline = std::chrono::steady_clock::now() + kConnectBound;
    while (!Registered(session)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The callback's enum value is kept as an int. The tests expect 5 for an accepted opening and 6
// for one that was refused or cancelled.
struct Phase {
    int phase;
    std::string text;
};

// The limiter, the call registry, the presenters and the access block are process-wide, so the
// fixture resets them both before and after each test. It also records the connect card's phases,
// which tests read through Phases().
class SessionConnectTest : public test::PasswordHomeSuite {
protected:
    void SetUp() override {
        g_my_device_id_str = std::to_string(kThisMac);
        Reset();
        SetConnectPhaseCallback([this](ConnectPhase phase, const std::string& text) {
            phases_.push_back({static_cast<int>(phase), text});
        });
    }
    // The callback captures the fixture, so it is removed first. The queue is then run while the
    // fixture still exists, so that work left in it does not carry over into the next test.
    void TearDown() override {
        SetConnectPhaseCallback(nullptr);
        platform::MainQueue::Instance().RunPending();
        Reset();
    }

    // Connects to the host on `port`, verifies it and hands the socket to `session`.
    static void ConnectVerified(std::uint16_t port, ViewerSession& session, MacViewerHandshake& handshake) {
        // A failed ASSERT leaves only this helper, which is why it returns void and hands the
        // handshake back by reference. Callers wrap it in ASSERT_NO_FATAL_FAILURE so that they
        // stop too.
        const int fd = ConnectMacTcp(test::kLoopback, port, 2000);
        ASSERT_GE(fd, 0);
        test::SetSocketTimeouts(fd, test::kSocketTimeoutSeconds);
        handshake = PrepareMacViewerHandshake(fd, kThisMac, 5000);
        ASSERT_EQ(handshake.status, MacViewerHandshakeStatus::kVerified);
        session.AdoptSocket(fd);
    }

    static void Reset() {
        // Wrong-password cases would otherwise leave their failed attempts counted against the
        // cases that follow.
        auth::PasswordAttemptLimiter::Instance().ResetForTests();
        hostcall::CallRegistry::Instance().ResetForTesting();
        macprompt::SetConsentPresenter(nullptr);
        macprompt::SetPasswordPresenter(nullptr);
        savedpw::Remove(std::to_string(kThisMac));  // an accepted typed password is remembered
        // Fixed to available so that the result does not depend on the screen permission of the
        // machine that runs the tests.
        macpermissions::SetScreenCaptureAvailableForTesting(true);
        // Two tests switch the block on and leave it on; this lifts it again before the next one
        // starts.
        managedaccess::SetRuntimeBlocked(false);
    }

    // The connect card's phases posted so far, as the main thread shows them.
    const std::vector<Phase>& Phases() {
        // Runs the queued work first, because phases posted by the session threads reach phases_
        // only then. Call it after the threads are joined when the last phase matters.
        platform::MainQueue::Instance().RunPending();
        return phases_;
    }

    std::vector<Phase> phases_;
};

// One opening against the real host connection. The viewer either presents `password` or, when it
// is empty, leaves the decision to the person scripted in `answers`.
struct ConnectCase {
    const char* name;
    std::string password;
    bool typed;
    std::vector<ScriptedConsentPresenter::Step> answers;  // the person at the host
    bool accepted;
    bool viewOnly;
    // How many times the host must have asked its user: 0 in the cases with a password, 1 in those
    // without.
    std::size_t prompts;
    // Both sides run in this process and write to the same captured log, so this text and hostLine
    // are both searched for there.
    const char* viewerLine;  // in the log, either side's
    const char* hostLine;
    const char* card;  // the connect card's last text
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

using Scripted = ScriptedConsentPresenter;

// The two wrong-password rows differ only in `typed`, which shows that this flag alone selects the
// viewer's wording. The three rows without a password differ in the host's reply, giving full
// access, view only and refusal.
const ConnectCase kConnectCases[] = {
    {"right password",
     test::kSuitePassword,
     true,
     {},
     true,
     false,
     0,
     "[APP-LOG] [+] Connection accepted! Opening the session tab...",
     "[APP-LOG] [+] Connection allowed - remote session starting.",
     ""},
    {"wrong password",
     kWrongPassword,
     true,
     {},
     false,
     false,
     0,
     "[APP-LOG] [!] Wrong password for that PC.",
     "[APP-LOG] [!] A connection request was refused.",
     "Wrong password for that PC."},
    {"wrong password left from the last session",
     kWrongPassword,
     false,
     {},
     false,
     false,
     0,
     "[APP-LOG] [!] The password from the last session is no longer accepted. Connect again to enter it.",
     "(reason 2)",
     "The previous password is no longer accepted - connect again to enter it."},
    {"no password, allowed at the host",
     "",
     false,
     {Scripted::Reply(macprompt::kAllowed)},
     true,
     false,
     1,
     "[APP-LOG] [+] Connection accepted! Opening the session tab...",
     "[APP-LOG] [+] Connection allowed - remote session starting.",
     ""},
    {"no password, view only at the host",
     "",
     false,
     {Scripted::Reply(macprompt::kViewOnly)},
     true,
     true,
     1,
     "[APP-LOG] [+] Connection accepted (VIEW ONLY) - you can watch this screen, but not control it.",
     "[APP-LOG] [+] Connection allowed (VIEW ONLY) - remote session starting.",
     ""},
    {"no password, declined at the host",
     "",
     false,
     {Scripted::Reply(macprompt::kDeclined)},
     false,
     false,
     1,
     "[APP-LOG] [!] The person at the remote PC declined the connection.",
     "[APP-LOG] [!] A connection request was refused.",
     "The person at the remote PC declined the connection."},
};

class SessionConnectCases : public SessionConnectTest, public testing::WithParamInterface<ConnectCase> {};

// An accepted session stays open until the test closes it, while a refused one has to end without
// help. Everything about the end state is checked after both joins, when neither thread can change
// it any more.
TEST_P(SessionConnectCases, BothSidesAgreeOnTheVerdict) {
    const ConnectCase& c = GetParam();
    test::LogCapture log;
    // The presenter is in place before the host starts, because the host thread may need to ask as
    // soon as the viewer has presented itself.
    const auto presenter = std::make_shared<ScriptedConsentPresenter>(c.answers);
    macprompt::SetConsentPresenter(presenter);

    // The host is declared first because the viewer needs its port. If an ASSERT leaves the test
    // early, the viewer is therefore destroyed and joined first, and its end lets the host
    // connection finish.
    LoopbackHost host;
    LoopbackViewer viewer(host.port(), c.password, c.typed);
    const auto& session = viewer.session();

    if (c.accepted) {
        ASSERT_TRUE(WaitUntilRegistered(session));
        EXPECT_TRUE(session->ready.load());
        EXPECT_TRUE(session->running.load());
        EXPECT_EQ(session->viewOnly, c.viewOnly);
        EXPECT_FALSE(host.Returned()) << "the host holds an accepted session";
        // Only the viewer's side is closed. The host has to notice the end of the connection by
        // itself for its Join to succeed in time.
        session->Close();  // the user closes the session
    }
    viewer.Join();
    host.Join();

    EXPECT_FALSE(Registered(session));
    EXPECT_FALSE(session->running.load());
    EXPECT_EQ(session->socket, -1) << "the receive loop closes its socket";
    EXPECT_TRUE(host.LeftSocketShutDown());
    EXPECT_TRUE(host.LeftSocketOpen()) << "the host connection never closes the socket";
    EXPECT_EQ(presenter->Shown().size(), c.prompts);

    const std::string text = log.Text();
    EXPECT_NE(text.find(c.viewerLine), std::string::npos) << c.viewerLine;
    EXPECT_NE(text.find(c.hostLine), std::string::npos) << c.hostLine;
    // Compares two truths: the refusal line is missing exactly when the case is accepted, so one
    // check covers both kinds of case.
    EXPECT_EQ(text.find("[CLIENT] Authorisation refused") == std::string::npos, c.accepted);
    // The viewer registers its session a moment before it logs the acceptance, so both lines are read at the end.
    if (c.accepted) {
        EXPECT_NE(text.find("[HOST] DirectLanHost: 127.0.0.1 admitted"), std::string::npos);
        const std::string accepted = "[VIEWER] Session " + std::to_string(session->id) + " with 127.0.0.1 accepted";
        EXPECT_NE(text.find(accepted), std::string::npos) << accepted;
    }

    const std::vector<Phase>& phases = Phases();
    ASSERT_FALSE(phases.empty());
    // The last phase is what the user is left looking at; earlier phases are not compared.
    EXPECT_EQ(phases.back().phase, c.accepted ? 5 : 6);
    EXPECT_EQ(phases.back().text, c.card);
}

INSTANTIATE_TEST_SUITE_P(Verdicts, SessionConnectCases, testing::ValuesIn(kConnectCases),
                         [](const testing::TestParamInfo<ConnectCase>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and they must be unique in the suite. "no password, allowed
                             // at the host" becomes "no_password__allowed_at_the_host", the comma
                             // and the space each giving an underscore. The cast is needed because
                             // isalnum is undefined for negative char values.
                             std::string name = info.param.name;
                             std::ranges::replace_if(
                                 name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

TEST_F(SessionConnectTest, IdleSessionStaysOpenOnKeepAlivesBothWays) {
    test::LogCapture log;
    LoopbackHost host;
    LoopbackViewer viewer(host.port(), test::kSuitePassword, true);
    const auto& session = viewer.session();
    ASSERT_TRUE(WaitUntilRegistered(session));

    // Nothing flows but the host's keep-alives and, after 5 s, the viewer's first "picture wanted".
    std::this_thread::sleep_for(6s);
    EXPECT_TRUE(Registered(session));
    EXPECT_FALSE(host.Returned());
    EXPECT_FALSE(viewer.Ended(0ms));
    session->Close();
    viewer.Join();
    host.Join();
    // Read after both joins, so that a complaint logged while the session was closing is caught as
    // well.
    EXPECT_FALSE(log.Contains("unknown upstream magic"));
    EXPECT_FALSE(log.Contains("out of step"));
}

TEST_F(SessionConnectTest, AccessBlockEndsAnAcceptedSessionOnBothSides) {
    test::LogCapture log;
    LoopbackHost host;
    LoopbackViewer viewer(host.port(), test::kSuitePassword, true);
    const auto& session = viewer.session();
    ASSERT_TRUE(WaitUntilRegistered(session));
    // The viewer registers on the verdict; a block before the host has finished admitting ends the connection
    // without a session, so block once the session is set up.
    const auto deadline = std::chrono::steady_clock::now() + kConnectBound;
    // Reaching the deadline does not fail the test here; it goes on and the checks below decide.
    while (!log.Contains("DirectLanHost: peer path classified as") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }

    // Nothing calls Close on the session, so the block alone has to bring both sides to an end
    // within the bound.
    managedaccess::SetRuntimeBlocked(true);
    EXPECT_TRUE(viewer.Ended(kConnectBound));
    EXPECT_TRUE(host.Returned(kConnectBound));
    viewer.Join();
    host.Join();
    EXPECT_FALSE(Registered(session));
    EXPECT_TRUE(host.LeftSocketShutDown());
    EXPECT_TRUE(log.Contains("DirectLanHost: session teardown complete - host still listening."));
}

TEST_F(SessionConnectTest, SessionClosedBeforeItsLoopStartsSendsNothing) {
    test::LogCapture log;
    LoopbackHost host;
    auto session = std::make_shared<ViewerSession>();
    {
        MacViewerHandshake handshake;
        ASSERT_NO_FATAL_FAILURE(ConnectVerified(host.port(), *session, handshake));
        session->password = test::kSuitePassword;
        // Closed after the route was verified but before the loop runs. The loop is then called on
        // the test's own thread, so it has to return by itself; no JoinWithin guards it.
        session->Close();
        RunMacViewerReceiveLoop(session, test::kLoopback, std::move(handshake));
    }
    EXPECT_EQ(session->socket, -1);
    host.Join();
    EXPECT_FALSE(Registered(session));
    // An opening that the user has already abandoned must not move the connect card at all.
    EXPECT_TRUE(Phases().empty());
    // The host heard no password: it saw the viewer leave and sent no verdict.
    EXPECT_TRUE(log.Contains("[HOST] DirectLanHost: 127.0.0.1 was not admitted (reason 0)."));
    EXPECT_FALSE(log.Contains("accepted by unattended password"));
}

TEST_F(SessionConnectTest, AnEndedCallSessionLeavesThePendingCallsAndTellsTheApplication) {
    LoopbackHost host;
    auto session = std::make_shared<ViewerSession>();
    session->id = g_nextViewerSessionId.fetch_add(1);
    session->isCall = true;
    session->joinsConversation = true;
    std::vector<std::uint64_t> finished;
    // The callback refers to the local `finished`, so the bridge has to be emptied again before
    // this test returns.
    meetingbridge::Install({.prepareIncomingDirectCall = {},
                            .cancelIncomingDirectCall = {},
                            .finishOutgoingCall = [&finished](std::uint64_t id) { finished.push_back(id); }});
    {
        const auto expired = std::make_shared<ViewerSession>();
        // The inner block releases the mutex before the loop runs on this same thread, so the loop
        // is free to take it. Only the second entry belongs to the session being ended, yet the
        // list must be empty afterwards.
        std::lock_guard lock(g_pendingCallsMutex);
        g_pendingCalls = {expired, session};
    }
    {
        MacViewerHandshake handshake;
        ASSERT_NO_FATAL_FAILURE(ConnectVerified(host.port(), *session, handshake));
        // The loop ends at its first check.
        managedaccess::SetRuntimeBlocked(true);
        RunMacViewerReceiveLoop(session, test::kLoopback, std::move(handshake));
    }
    host.Join();
    meetingbridge::Install({});
    // Comparing whole vectors also checks the count: the application is told once, and with this
    // session's id.
    EXPECT_EQ(finished, std::vector<std::uint64_t>{session->id});
    std::lock_guard lock(g_pendingCallsMutex);
    EXPECT_TRUE(g_pendingCalls.empty());
}

// ---- The opening against a scripted host: each authorisation path, what the host receives and what the user is
// told. ----

using ScriptedPassword = macprompt::ScriptedPasswordPresenter;
constexpr const char* kTarget = "123456789";

// The host's end of a secure socketpair: it sends nothing but verdicts and records what the viewer sent.
class ScriptedOpeningHost {
public:
    // The two halves of the handshake wait for each other, so one thread cannot run them in turn;
    // the host's half gets a helper thread. It is joined before the constructor returns, as it
    // works on members through references.
    ScriptedOpeningHost() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        hostFd_ = fds[0];
        viewerFd_ = fds[1];
        for (const int fd : fds) test::SetSocketTimeouts(fd, test::kSocketTimeoutSeconds);
        viewerChannel_ = std::make_unique<SecureChannel>();
        std::thread responder([&] { EXPECT_TRUE(host_.Handshake(hostFd_, false, "TEST-HOST")); });
        EXPECT_TRUE(viewerChannel_->Handshake(viewerFd_, true, "TEST-VIEWER"));
        responder.join();
    }
    // Closes only the host's end. The viewer's descriptor belongs to the session that adopts it.
    ~ScriptedOpeningHost() { ::close(hostFd_); }

    int viewerFd() const { return viewerFd_; }
    // Can be taken once; a further call returns null.
    std::unique_ptr<SecureChannel> TakeViewerChannel() { return std::move(viewerChannel_); }

    // Reads one viewer record: "IDNT" (skipped) or "AUTH" (its password returned). Nothing when the viewer
    // closed or sent something else.
    std::optional<std::string> ReadPasswordRecord() {
        // Loops because identity records may come before the password. An empty password is a
        // valid result, different from nullopt, and the approval cases rely on that difference.
        for (;;) {
            std::array<std::uint8_t, 4> tag{};
            if (!host_.RecvAll(tag.data(), tag.size())) return std::nullopt;
            const std::uint32_t magic = ByteReader(std::span<const std::uint8_t>(tag)).U32();
            if (magic == kTagIdentity) {
                std::array<std::uint8_t, 8> rest{};
                if (!host_.RecvAll(rest.data(), rest.size())) return std::nullopt;
                ByteReader lengths{std::span<const std::uint8_t>(rest)};
                // The texts have to be read to the last byte, or the next tag would be read from
                // the middle of them. With lengths 3 and 5, eight bytes are dropped. The order in
                // which the two U16 calls run is unspecified, but the sum is the same either way.
                std::vector<std::uint8_t> texts(lengths.U16() + lengths.U16());
                if (!texts.empty() && !host_.RecvAll(texts.data(), texts.size())) return std::nullopt;
                continue;
            }
            if (magic != kTagAuth) return std::nullopt;
            std::array<std::uint8_t, 4> length{};
            if (!host_.RecvAll(length.data(), length.size())) return std::nullopt;
            std::string password(ByteReader(std::span<const std::uint8_t>(length)).U32(), '\0');
            if (!password.empty() && !host_.RecvAll(password.data(), password.size())) return std::nullopt;
            return password;
        }
    }
    bool SendVerdict(const AuthVerdict& verdict) {
        const AuthVerdict::Bytes bytes = verdict.Encode();
        return host_.SendAll(bytes.data(), bytes.size());
    }
    // A shutdown wakes a viewer that is blocked on the connection, while the descriptor stays
    // valid until the destructor closes it.
    void Close() { ::shutdown(hostFd_, SHUT_RDWR); }

private:
    int hostFd_ = -1;
    int viewerFd_ = -1;
    SecureChannel host_;
    std::unique_ptr<SecureChannel> viewerChannel_;
};

constexpr const char* kSaved = "saved secret";

// One way through the authorisation, described by what the host offers, what the viewer starts
// with and what the user does. The target always has kSaved stored beforehand, so `received` also
// shows when that password must be held back.
struct OpeningCase {
    const char* name;
    AuthHello hello;
    bool hostConfirmed;
    std::string sessionPassword;
    bool typed;
    bool joining;
    std::vector<ScriptedPassword::Step> prompts;  // the user at this Mac
    // The host's answer to each password record it receives, in order; none: it lets the viewer wait.
    std::vector<std::optional<AuthVerdict>> verdicts;
    std::vector<std::string> received;  // the passwords the host receives, in order
    bool accepted;
    // Compared only for openings that fail; for accepted ones the test just looks for phase 5.
    const char* card;  // the connect card's last text
    // Text to find in the log; null skips the check.
    const char* activity = nullptr;
    // The default means the stored password is untouched. An accepted typed password replaces it,
    // and a rejected saved one leaves this empty.
    std::string savedAfter = kSaved;  // the target's saved password afterwards
};

void PrintTo(const OpeningCase& c, std::ostream* os) { *os << c.name; }

// The three greetings differ only in authRequired and approvalAvailable: this one offers a
// password or a person's approval, the next only a password, the last only approval.
constexpr AuthHello kHelloApproval{.authRequired = 1, .capabilities = 0xFF, .platform = kPlatformMac,
                                   .approvalAvailable = 1, .build = kHostBuild};
constexpr AuthHello kHelloPasswordOnly{.authRequired = 1, .capabilities = 0xFF, .platform = kPlatformMac,
                                       .approvalAvailable = 0, .build = kHostBuild};
constexpr AuthHello kHelloAcceptOnly{.authRequired = 0, .capabilities = 0xFF, .platform = kPlatformMac,
                                     .approvalAvailable = 1, .build = kHostBuild};
constexpr AuthVerdict kAccept{.accepted = 1};
constexpr AuthVerdict kWrong{.accepted = 0, .reason = kReasonWrongPassword};
// Unlike kWrong, this does not end the opening: the flag keeps the request open, so the viewer can
// send another password on the same connection.
constexpr AuthVerdict kWrongWaiting{.accepted = 0, .reason = kReasonWrongPassword, .flags = kVerdictStillWaiting};
constexpr AuthVerdict kDeclinedVerdict{.accepted = 0, .reason = kReasonDeclined};
constexpr AuthVerdict kNoAnswer{.accepted = 0, .reason = kReasonNoAnswer};

// In the row with two typed passwords the host first receives "", the bare request for approval,
// and stays silent. It answers "first try" with kWrongWaiting and "second try" with kAccept, so
// three records arrive and "second try" is what remains saved. In the cancelled prompt row the
// same silence keeps the viewer waiting until the user cancels.
const OpeningCase kOpenings[] = {
    {"A wrong typed password", kHelloApproval, true, "typed secret", true, false, {}, {kWrong}, {"typed secret"}, false,
     "Wrong password for that PC.", "[!] Wrong password for that PC."},
    {"A saved password to a confirmed host", kHelloApproval, true, "", false, false, {}, {kAccept}, {kSaved}, true,
     ""},
    {"A saved password that no longer works is forgotten", kHelloApproval, true, "", false, false, {}, {kWrong},
     {kSaved}, false, "The saved password no longer works - connect again to type the new one.",
     "[!] The saved password for that PC no longer works and was forgotten.", ""},
    {"B joining is let in only by the host", kHelloApproval, true, "", false, true, {}, {kDeclinedVerdict}, {""},
     false, "The meeting host did not let you in.", "[!] The meeting host did not let you in."},
    {"C unconfirmed host: approval without the saved password", kHelloApproval, false, "", false, false,
     {ScriptedPassword::Hold()}, {kAccept}, {""}, true, ""},
    {"C a wrong then a right typed password", kHelloApproval, false, "", false, false,
     {ScriptedPassword::Type("first try"), ScriptedPassword::Type("second try")}, {std::nullopt, kWrongWaiting, kAccept},
     {"", "first try", "second try"}, true, "", "[!] Wrong password - still waiting for the person at the remote PC.",
     "second try"},
    {"C cancelled prompt", kHelloApproval, false, "", false, false, {ScriptedPassword::Cancel(50ms)}, {std::nullopt}, {""}, false,
     "Cancelled.", "[!] Cancelled while waiting for the remote PC."},
    {"D unconfirmed host: the typed password, never the saved one", kHelloPasswordOnly, false, "", false, false,
     {ScriptedPassword::Type("typed secret")}, {kAccept}, {"typed secret"}, true, "", nullptr, "typed secret"},
    {"D cancelled", kHelloPasswordOnly, false, "", false, false, {ScriptedPassword::Cancel()}, {}, {}, false,
     "No password entered.", "[!] Cancelled - no password entered."},
    {"E someone has to accept", kHelloAcceptOnly, true, "", false, false, {}, {kNoAnswer}, {""}, false,
     "Nobody at that PC answered the request.", "[!] Nobody at that PC answered the request."},
};

class ScriptedOpeningTest : public SessionConnectTest, public testing::WithParamInterface<OpeningCase> {};

// The receive loop runs on its own thread while the test's thread plays the host, answering each
// password record from the case's script. The handshake result is filled in by hand, so a case can
// choose the host's greeting and whether its identity was confirmed.
TEST_P(ScriptedOpeningTest, HostReceivesWhatThePathAllows) {
    const OpeningCase& c = GetParam();
    test::LogCapture log;
    savedpw::SetRememberEnabled(true);
    // Stored for every case, including those that must not use it, so that a wrongly presented
    // saved password would show up in `received`.
    savedpw::Save(kTarget, kSaved);
    const auto prompts = std::make_shared<ScriptedPassword>(c.prompts);
    macprompt::SetPasswordPresenter(prompts);

    ScriptedOpeningHost host;
    auto session = std::make_shared<ViewerSession>();
    session->id = g_nextViewerSessionId.fetch_add(1);
    session->label = kTarget;
    session->dialTarget = kTarget;
    session->password = c.sessionPassword;
    session->passwordTyped = c.typed;
    session->joinsConversation = c.joining;
    session->AdoptSocket(host.viewerFd());
    MacViewerHandshake handshake;
    handshake.status = MacViewerHandshakeStatus::kVerified;
    handshake.channel = host.TakeViewerChannel();
    handshake.hello = c.hello.Encode();
    handshake.hostCheckPassed = c.hostConfirmed;

    std::promise<void> donePromise;
    std::future<void> done = donePromise.get_future();
    std::thread viewer([&, p = std::move(donePromise)]() mutable {
        RunMacViewerReceiveLoop(session, kTarget, std::move(handshake));
        p.set_value();
    });

    std::vector<std::string> received;
    // Reads as many records as the case expects. If the viewer leaves early the read fails and the
    // loop stops, so the shorter list fails the comparison below instead of hanging.
    while (received.size() < c.received.size()) {
        const std::optional<std::string> password = host.ReadPasswordRecord();
        if (!password) break;
        const std::size_t index = received.size();
        received.push_back(*password);
        // A missing or empty entry means silence, which leaves the viewer waiting for the person
        // at the host.
        if (index < c.verdicts.size() && c.verdicts[index]) host.SendVerdict(*c.verdicts[index]);
    }
    if (c.accepted) {
        EXPECT_TRUE(WaitUntilRegistered(session));
        EXPECT_TRUE(session->ready.load());
    } else {
        // Checked before the host closes its end, because that close would end the loop anyway and
        // hide an opening that had not ended by itself.
        EXPECT_EQ(done.wait_for(kConnectBound), std::future_status::ready)
            << "a refused or cancelled opening ends by itself";
    }
    host.Close();
    JoinWithin(viewer, done, "the receive loop", [&] { session->Close(); });

    EXPECT_EQ(received, c.received);
    for (const macprompt::PasswordSpec& spec : prompts->Shown()) {
        EXPECT_TRUE(spec.initial.empty()) << "the saved password is never pre-filled here";
    }
    EXPECT_EQ(savedpw::Get(kTarget), c.savedAfter) << "an accepted typed password is remembered";
    EXPECT_TRUE(session->password.empty()) << "the password is wiped once presented";
    const std::vector<Phase>& phases = Phases();
    ASSERT_FALSE(phases.empty());
    if (c.accepted) {
        // The host's close has already ended the accepted session by now, so phase 5 is accepted
        // at any position and not only as the last.
        EXPECT_TRUE(std::ranges::any_of(phases, [](const Phase& p) { return p.phase == 5; }));
    } else {
        EXPECT_EQ(phases.back().phase, 6);
        EXPECT_EQ(phases.back().text, c.card);
    }
    if (c.activity != nullptr) {
        EXPECT_TRUE(log.Contains(c.activity)) << c.activity;
    }
    // Reset removes only the entry for kThisMac, so this target's password has to be removed here.
    savedpw::Remove(kTarget);
}

INSTANTIATE_TEST_SUITE_P(Paths, ScriptedOpeningTest, testing::ValuesIn(kOpenings),
                         [](const testing::TestParamInfo<OpeningCase>& info) {
                             std::string name = info.param.name;
                             // Same rule as for the connect cases: "D cancelled" becomes
                             // "D_cancelled", and a colon followed by a space gives two
                             // underscores.
                             std::ranges::replace_if(
                                 name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

}  // namespace
}  // namespace vorlyn
