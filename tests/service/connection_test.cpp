// The service's handling of one connection, driven over a socket pair by this (root) process.

#include "service/connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "managed/control/envelope.h"
#include "managed/control/frame.h"
#include "managed/control/reply_codes.h"
#include "managed/control/trust.h"
#include "managed/controller/controller.h"
#include "managed/machine/record.h"
#include "managed/machine/store.h"
#include "managed/machine_service.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "service/console.h"
#include "service/migration.h"
#include "service/service_state.h"
#include "tests/service/ready_record.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::service {
namespace {

namespace fs = std::filesystem;

// A bound on a wait for the handler that the 30 s time-out of a read could not meet.
constexpr auto kWellInsideTheReadTimeout = std::chrono::seconds(20);

// The members the service reports without a lease, as a bare run with no opening brace and with a
// trailing comma, so that the controller's members can follow directly. The two permissions are
// null rather than false, because no host has reported them.
constexpr std::string_view kNoLeaseMembers =
    R"("keep_awake_active":false,"signalling_registered":false,"host_running":false,"host_uid":0,)"
    R"("active_connections":0,"screen_recording":null,"accessibility":null,)";

// Builds the wire form: a four-byte length, highest byte first, then the payload. A payload of 258
// bytes gets the header 00 00 01 02. No limit is checked here, so tests can frame payloads that
// the handler must refuse.
std::string Frame(std::string_view payload) {
    const auto size = static_cast<std::uint32_t>(payload.size());
    std::string frame{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                      static_cast<char>(size)};
    frame += payload;
    return frame;
}

// Leaves the authorization empty. It is also used for requests the service must refuse, such as an
// input of 16385 bytes or an empty action, so it relies on the encoder not applying those limits
// itself.
std::string RequestText(std::string_view action, std::string_view input) {
    return machine::EncodeRequest(action, input, "").value();
}

// The machine root is a private folder; the store and the marker live under it.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp, and the test body is then not run, so the optionals below
        // may stay empty without being read.
        if (::geteuid() != 0) GTEST_SKIP() << "the handler's root caller and the root-owned store need root";
        ::chmod(root_.path().c_str(), 0755);
        // By now rootEnv_ has set the machine root, so the paths are looked up under the private
        // folder. The controller is then built on the store and the state on the controller, so
        // this order has to be kept.
        store_.emplace(machine::Directory(), 0, platform::MachineRoot());
        ASSERT_TRUE(store_->Ready());
        // The callback stands in for enrollment and hands back an empty response, so no test
        // depends on a server.
        controller_.emplace(*store_, "linux", [](bool, const std::string&, const std::string&) {
            return enrollment::Response{};
        }, false);
        state_.emplace(*controller_);
        // Counts the calls instead of starting a worker, which lets the configure tests check when
        // the user host would be started.
        state_->startUserWorker = [this] { ++workerStarts_; };
    }

    // Sends `bytes`, lets the handler serve the connection to its end, and reads its reply if any.
    std::optional<machine::Reply> Serve(std::string_view bytes) {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // Only the client end is owned here. The other end is handed to ServeConnection, and the
        // fixture does not close it.
        const platform::UniqueFd client(pair[0]);
        // The handler runs later on this same thread, so nobody is reading yet: the whole message
        // has to fit in the socket's buffer or a blocking send would never return. The largest one
        // used is a little over 16 KB.
        EXPECT_EQ(::send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        ::shutdown(client.get(), SHUT_WR);
        // Accepted just now, so the request has its whole deadline left. The reply is read only
        // after the handler returns and waits in the client's socket buffer until then.
        ServeAccepted(pair[1], machine::ConnectionMoment());
        return ReplyOn(client.get());
    }

    // Serves `fd` as a connection of this process's accepted at `connectedAt`.
    void ServeAccepted(int fd, std::chrono::nanoseconds connectedAt) {
        Caller caller{.connectedAt = connectedAt};
        // The uid and pid come from the socket itself. This process made both ends, so the caller
        // is root with this test's own pid.
        EXPECT_TRUE(machine::Peer(fd, caller.uid, caller.pid));
        // Admit has to come before ServeConnection, which gives the place back when it ends. The
        // count must therefore be back at 0 afterwards, also when the request was refused or never
        // arrived.
        EXPECT_TRUE(state_->connections.Admit(caller.uid));
        ServeConnection(fd, caller, *state_);
        EXPECT_EQ(state_->connections.Open(), 0u) << "the connection's place is given up on every way out";
    }

    // Gives nullopt when the stream ends without a whole frame, which is how the tests recognise a
    // connection closed without a reply.
    static std::optional<machine::Reply> ReplyOn(int fd) {
        std::string payload;
        if (!machine::ReadFrame(fd, payload)) return std::nullopt;
        return machine::DecodeReply(payload);
    }

    // For requests that must be answered. A missing reply is recorded as a failure and replaced by
    // code -1, so the caller's own comparisons still run instead of reading an empty optional.
    machine::Reply Ask(std::string_view action, std::string_view input = {}) {
        std::optional<machine::Reply> reply = Serve(Frame(RequestText(action, input)));
        EXPECT_TRUE(reply.has_value()) << action;
        return reply ? std::move(*reply) : machine::Reply(-1, "");
    }

    // A lease that counts as alive: this process, the console's uid, just pulsed.
    void AliveLease(bool flags, std::uint32_t active) {
        std::lock_guard lock(state_->lease.mutex);
        state_->lease.pid = ::getpid();
        // A pidfd refers to the process itself rather than to a number that can be reused. This
        // one names the running test, so the holder stays alive for as long as the test does.
        state_->lease.holder = platform::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0u)));
        state_->lease.uid = ConsoleUserUid();
        state_->lease.lastPulse = std::chrono::steady_clock::now();
        // One argument sets both permissions and the signalling state, so a case with flags false
        // clears all three.
        state_->lease.screenRecording = flags;
        state_->lease.accessibility = flags;
        state_->lease.signallingRegistered = flags;
        state_->lease.activeConnections = active;
    }

    // The tests look only at whether the marker exists, so it is left empty. Its folder is made
    // first because ofstream creates no directories.
    void PlaceMarker() {
        fs::create_directories(MigrationMarkerPath().parent_path());
        std::ofstream(MigrationMarkerPath()) << "";
    }

    // Declared first because the two environment values below are built from its path. Members are
    // destroyed in reverse order, so the state, controller and store are gone and the environment
    // is put back before the folder goes.
    test::TempDir root_;
    test::ScopedEnv rootEnv_{"VORLYN_MACHINE_ROOT", root_.path().string()};
    // Names a socket that nothing here creates, so the tests cannot reach the real system bus and
    // their results do not depend on the machine's own services.
    test::ScopedEnv noBus_{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (root_.path() / "no-bus").string()};
    // These three are optional because they can be built only in SetUp, after the environment is
    // set and the root check has passed.
    std::optional<machine::Store> store_;
    std::optional<machine::Controller> controller_;
    std::optional<ServiceState> state_;
    int workerStarts_ = 0;
};

TEST_F(ConnectionTest, MalformedRequestsAreRefusedWithTheirBodies) {
    struct Case {
        const char* what;
        std::string payload;
        std::string_view body;
    };
    // Every case is refused with 64, and the body tells the two kinds apart. The input of 16385
    // bytes is one over its limit, yet its frame stays below 32768, so it is the request check
    // that refuses it and not the frame reader.
    const Case cases[] = {
        {"a fourth member", R"({"action":"status","input":"","authorization":"","extra":""})", machine::kEmptyBody},
        {"input over 16384 bytes", RequestText("configure", std::string(16385, 'a')), machine::kEmptyBody},
        {"input that is an object", R"({"action":"status","input":{},"authorization":""})",
         machine::kInvalidRequestBody},
        {"an action of 33 bytes", RequestText(std::string(33, 'a'), ""), machine::kInvalidRequestBody},
        {"an action with a tab", RequestText("sta\ttus", ""), machine::kInvalidRequestBody},
        {"an empty action", RequestText("", ""), machine::kInvalidRequestBody},
        {"an array", R"(["status","",""])", machine::kInvalidRequestBody},
        {"not JSON", "status", machine::kInvalidRequestBody},
    };
    for (const Case& c : cases) {
        const std::optional<machine::Reply> reply = Serve(Frame(c.payload));
        ASSERT_TRUE(reply.has_value()) << c.what;
        EXPECT_EQ(reply->code, 64) << c.what;
        EXPECT_EQ(reply->body, c.body) << c.what;
    }
}

TEST_F(ConnectionTest, AnUnreadableFrameIsClosedWithoutAReply) {
    // The explicit lengths are needed because a plain literal would end at its first zero byte. 00
    // 00 80 01 is 32769, one above the limit. The cut at 10 bytes keeps the 4 header bytes and 6
    // of the payload.
    const std::string cases[] = {
        std::string("\0\0\0\0", 4),               // length 0
        std::string("\0\0\x80\x01", 4) + "{}",   // length above 32768
        Frame("{\"a\":\"\xC0\xAF\"}"),            // an overlong form
        Frame(RequestText("status", "")).substr(0, 10),  // cut off by the end of the stream
        std::string(),                           // nothing at all
    };
    for (const std::string& bytes : cases) EXPECT_FALSE(Serve(bytes).has_value());
}

TEST_F(ConnectionTest, TheRequestMustBeInByTheDeadlineAfterTheAccept) {
    struct Case {
        const char* what;
        std::string bytes;  // sent by a peer that keeps its end open
        bool answered;
    };
    const Case cases[] = {
        {"part of a header", std::string("\0\0\0", 3), false},
        {"a whole request, there in time", Frame(RequestText("status", "")), true},
    };
    for (const Case& c : cases) {
        // Serve is not used here because it shuts down the sending side. This client stays open,
        // so the end of the stream cannot end the handler's read and only the deadline can.
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const platform::UniqueFd client(pair[0]);
        ASSERT_EQ(::send(client.get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.bytes.size()));
        // Accepted a whole deadline ago: the handler waits for nothing more, far less the per-read time-out.
        auto served = std::async(std::launch::async, [&] {
            ServeAccepted(pair[1], machine::ConnectionMoment() - std::chrono::nanoseconds(kRequestDeadline));
        });
        // If this fails and leaves the test, the future's destructor still waits for the handler's
        // thread. It is destroyed before client and the other locals, so the thread never uses
        // variables that are gone.
        ASSERT_EQ(served.wait_for(kWellInsideTheReadTimeout), std::future_status::ready) << c.what;
        EXPECT_EQ(ReplyOn(client.get()).has_value(), c.answered) << c.what;
    }
}

TEST_F(ConnectionTest, StatusPutsTheServiceMembersInFrontOfTheControllersInOrder) {
    for (const bool keepAwake : {false, true}) {
        state_->keepAwakeActive.store(keepAwake);
        const machine::Reply controller = controller_->Status();
        const machine::Reply reply = Ask("status");
        std::string expected(kNoLeaseMembers);
        // Replaces the first "false" in the text, which belongs to keep_awake_active. That member
        // has to stay first in kNoLeaseMembers for this to work.
        if (keepAwake) expected.replace(expected.find("false"), 5, "true");
        EXPECT_EQ(reply.code, controller.code);
        // Splices two objects into one: a new brace, the service's members with their trailing
        // comma, then the controller's body without its own brace. The comparison is exact, so a
        // change in the order of members fails it too.
        EXPECT_EQ(reply.body, "{" + expected + controller.body.substr(1));
    }
}

TEST_F(ConnectionTest, HealthIsReadyOnlyWithALiveHostItsPermissionsAndAFullRecord) {
    struct Case {
        const char* what;
        bool alive;
        bool flags;
        std::string terms;
        std::int32_t code;
    };
    // Each case after the first takes away one condition, so a 78 can be traced to it. Where there
    // is no host, AliveLease is not called and the flags have no effect.
    const Case cases[] = {
        {"everything ready", true, true, std::string(machine::kTerms), 0},
        {"no host", false, true, std::string(machine::kTerms), 78},
        {"a permission missing", true, false, std::string(machine::kTerms), 78},
        {"terms not accepted", true, true, "", 78},
    };
    for (const Case& c : cases) {
        machine::Record record = test::ReadyRecord();
        record.terms = c.terms;
        ASSERT_TRUE(store_->Write(record)) << c.what;
        {
            // All cases share one state, so the lease left by the case before is ended here by
            // clearing its pid.
            std::lock_guard lock(state_->lease.mutex);
            state_->lease.pid = 0;
        }
        if (c.alive) AliveLease(c.flags, 0);
        // The record's terms do not decide the controller's status; the health verdict reads them.
        ASSERT_EQ(controller_->Status().code, 0) << c.what;
        const machine::Reply reply = Ask("health");
        EXPECT_EQ(reply.code, c.code) << c.what;
        // The prefix stops before the value of signalling_registered, because that value changes
        // with the case.
        EXPECT_EQ(reply.body.find(R"({"keep_awake_active":false,"signalling_registered":)"), 0u) << c.what;
        EXPECT_NE(reply.body.find(c.alive ? R"("host_running":true)" : R"("host_running":false)"),
                  std::string::npos)
            << c.what;
    }
}

// Nothing has been written to the store, so the controller's own status is already a failure.
// Health must pass that code on rather than put its own verdict in its place.
TEST_F(ConnectionTest, HealthWithoutAConfigurationAnswersTheStatusCode) {
    const machine::Reply reply = Ask("health");
    EXPECT_EQ(reply.code, controller_->Status().code);
    EXPECT_NE(reply.code, 0);
}

TEST_F(ConnectionTest, PrepareUpgradeWaitsOnlyForAHostWithConnections) {
    const machine::Reply idle = Ask("prepare-upgrade");
    EXPECT_EQ(idle.code, 0);
    EXPECT_EQ(idle.body, R"({"upgrade_requires_stopped_app":true})");

    AliveLease(true, 0);
    EXPECT_EQ(Ask("prepare-upgrade").code, 0);

    // Same host as before, now with 2 active connections: only the count changes the answer from 0
    // to 75.
    AliveLease(true, 2);
    const machine::Reply busy = Ask("prepare-upgrade");
    EXPECT_EQ(busy.code, 75);
    EXPECT_EQ(busy.body, R"({"error":"active_connections"})");

    // A host whose last pulse is 45 s old is gone, whatever it reported.
    {
        std::lock_guard lock(state_->lease.mutex);
        state_->lease.lastPulse = std::chrono::steady_clock::now() - std::chrono::seconds(45);
    }
    // The lease still says 2 connections, so it is the age of the pulse alone that turns 75 back
    // into 0.
    EXPECT_EQ(Ask("prepare-upgrade").code, 0);
}

TEST_F(ConnectionTest, ConfigureWaitsForTheMigrationUnlessTheIdentityStartsAnew) {
    PlaceMarker();
    struct Case {
        const char* input;
        std::int32_t code;
        std::string_view body;
    };
    // With the marker in place, a missing identityMode is treated like "existing" and gets 78. A
    // mode of the wrong type, or input that is not an object, gets 64 instead.
    const Case refused[] = {
        {R"({"acceptTermsVersion":"2026-10-08.1","identityMode":"existing"})", 78,
         R"({"error":"existing_user_identity_migration_required"})"},
        {R"({"acceptTermsVersion":"2026-10-08.1"})", 78, R"({"error":"existing_user_identity_migration_required"})"},
        {R"({"acceptTermsVersion":"2026-10-08.1","identityMode":1})", 64, machine::kInvalidRequestBody},
        {R"([1])", 64, machine::kInvalidRequestBody},
        {"not json", 64, machine::kInvalidRequestBody},
    };
    for (const Case& c : refused) {
        const machine::Reply reply = Ask("configure", c.input);
        EXPECT_EQ(reply.code, c.code) << c.input;
        EXPECT_EQ(reply.body, c.body) << c.input;
        // A refusal must leave no trace: the marker stays, so the migration can still be done, and
        // no credentials are made.
        EXPECT_TRUE(fs::exists(MigrationMarkerPath())) << c.input;
        EXPECT_FALSE(controller_->Credentials().has_value()) << c.input;
    }
    EXPECT_EQ(workerStarts_, 0);

    const machine::Reply fresh =
        Ask("configure", R"({"acceptTermsVersion":"2026-10-08.1","identityMode":"new","background":true})");
    // The code is 78 as in the refusals above, so it does not show success by itself. The missing
    // "error" member, the new credentials and the removed marker do.
    EXPECT_EQ(fresh.code, 78);
    EXPECT_EQ(fresh.body.find(R"("error")"), std::string::npos) << fresh.body;
    ASSERT_TRUE(controller_->Credentials().has_value());
    EXPECT_FALSE(fs::exists(MigrationMarkerPath()));
    EXPECT_EQ(workerStarts_, 1);
}

TEST_F(ConnectionTest, ConfigureStartsTheUserHostOnlyWithBackgroundAccess) {
    const machine::Reply reply = Ask("configure", R"({"acceptTermsVersion":"2026-10-08.1","identityMode":"new"})");
    EXPECT_EQ(reply.code, 78);
    EXPECT_EQ(workerStarts_, 0);
    // With no marker in place, identityMode may be left out. Both calls answer 78, so the start of
    // the worker follows the background member and not the reply's code.
    EXPECT_EQ(Ask("configure", R"({"acceptTermsVersion":"2026-10-08.1","background":true})").code, 78);
    EXPECT_EQ(workerStarts_, 1);
}

TEST_F(ConnectionTest, MigrateRemovesTheMarkerOnlyWhenItSucceeds) {
    PlaceMarker();
    // Input that cannot be read as a record gives 65 and must keep the marker, or a failed
    // migration could not be tried again.
    EXPECT_EQ(Ask("migrate", "not a record").code, 65);
    EXPECT_TRUE(fs::exists(MigrationMarkerPath()));

    machine::Record record = test::ReadyRecord();
    // The record is sent without its enrollment, which shows that migration succeeds and yields
    // credentials without one.
    record.enrollment.reset();
    const machine::Reply reply = Ask("migrate", machine::Encode(record));
    EXPECT_EQ(reply.code, 0) << reply.body;
    EXPECT_FALSE(fs::exists(MigrationMarkerPath()));
    EXPECT_TRUE(controller_->Credentials().has_value());
}

TEST_F(ConnectionTest, TheAuthorizationTextOfAnyFormLeavesTheCallerRulesToDecide) {
    // Root is served whatever it sends; anyone else without the administrator's approval (no polkit here) is
    // refused, the envelope's text being no proof either way.
    const Caller user{.uid = 65534, .pid = ::getpid(), .connectedAt = machine::ConnectionMoment()};
    // The reference answer comes straight from the controller. It must differ from the body for an
    // invalid request, or a request refused for its authorization text could pass for a served
    // one.
    const machine::Reply served = controller_->Execute("retry", "");
    ASSERT_NE(served.body, machine::kInvalidRequestBody);
    // Empty, not hexadecimal, upper case, one digit short, and 64 lower-case digits: the last has
    // the form of a proof and must still change nothing.
    const std::string authorizations[] = {"", "not hex", std::string(64, 'A'), std::string(63, '0'),
                                          std::string(64, 'a')};
    for (const std::string& authorization : authorizations) {
        SCOPED_TRACE(authorization);
        const std::string payload = machine::EncodeRequest("retry", "", authorization).value();
        const std::optional<machine::Reply> root = Serve(Frame(payload));
        ASSERT_TRUE(root.has_value());
        EXPECT_EQ(root->code, served.code);
        EXPECT_EQ(root->body, served.body);

        const auto request = machine::DecodeRequest(payload);
        ASSERT_TRUE(request.has_value()) << request.error().body;
        // Called directly because a socket made by this process can only show root as its peer.
        // This is how the test plays a caller with uid 65534.
        const machine::Reply other = Dispatch(*state_, user, *request);
        EXPECT_EQ(other.code, machine::kReplyNoPermission);
        EXPECT_EQ(other.body, R"({"error":"administrator_required"})");
    }
}

// Being root is not enough for these actions: each one answers 77 because of the program that
// asks.
TEST_F(ConnectionTest, LeaseActionsFromAnythingButTheApplicationAreRefused) {
    // This test process is root but not the installed application.
    for (const char* action : {"claim", "pulse", "release", "login-peer", "recovery-peer"}) {
        const machine::Reply reply = Ask(action, "{}");
        EXPECT_EQ(reply.code, 77) << action;
        EXPECT_EQ(reply.body, R"({"error":"wrong_binary"})") << action;
    }
}

TEST_F(ConnectionTest, OtherActionsFromRootGoToTheController) {
    // "disable" without a record: the controller's own answer, passed on unchanged.
    const machine::Reply expected = controller_->Execute("disable", "");
    const machine::Reply reply = Ask("disable");
    EXPECT_EQ(reply.code, expected.code);
    EXPECT_EQ(reply.body, expected.body);
    // An action name with a letter above 0x7F passes the request checks.
    const machine::Reply unknown = Ask("\xC3\xA9tat");
    // The name starts with the two UTF-8 bytes C3 A9. The hex escape ends at the "t", which is not
    // a hexadecimal digit. Equal codes show that the name reached the controller and was not
    // stopped by the request checks.
    const machine::Reply direct = controller_->Execute("\xC3\xA9tat", "");
    EXPECT_EQ(unknown.code, direct.code);
}

}  // namespace
}  // namespace vorlyn::service
