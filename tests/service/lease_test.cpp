// The host lease's actions called directly, as the connection handler calls them once its gate passed, with
// a stepped clock and child processes as earlier holders. This (root) process is the claiming host.

#include "service/lease.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "managed/control/reply_codes.h"
#include "managed/control/trust.h"
#include "managed/controller/controller.h"
#include "managed/machine/record.h"
#include "managed/machine/store.h"
#include "managed/machine_service.h"
#include "platform/paths.h"
#include "service/console.h"
#include "service/service_state.h"
#include "service/status_reply.h"
#include "tests/service/ready_record.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exercises the lease rules without a socket or a running service: Ask hands an action, a caller's
// uid and pid, and a JSON input to AnswerLeaseAction on a real store and controller in a temporary
// root. A claim returns a token, and the later actions are accepted only with that token from the
// same caller. Time moves only when a test adds to now_, so expiry needs no waiting, while Holder
// supplies real processes whose life and death the lease can observe. Ask locks the lease's mutex
// itself, so tests take it separately, and only between calls, to look at the lease's fields.
constexpr std::string_view kInvalidHostLease = R"({"error":"invalid_host_lease"})";

// A program running until it is killed, started from `program` once its exec has happened. The owner
// kills and reaps it.
class Holder {
public:
    explicit Holder(const fs::path& program) {
        int ready[2];
        // Close-on-exec makes the exec itself the signal that the parent waits for. If no pipe can
        // be made, pid_ stays -1, which the tests catch by asserting a positive pid.
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        // The argument and environment strings are built before the fork, so the child has nothing
        // left to do but execve and _exit. They are named variables because execve takes pointers
        // to mutable characters.
        std::string path = program.string();
        std::string seconds = "600";
        std::string environmentPath = "PATH=/usr/bin:/bin";
        char* argv[] = {path.data(), seconds.data(), nullptr};
        char* envp[] = {environmentPath.data(), nullptr};
        // A failed fork leaves -1 here. The parent then closes its write end and the read below
        // finds the end of the pipe at once, so nothing hangs.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execve(argv[0], argv, envp);
            ::_exit(127);
        }
        ::close(ready[1]);
        // The pipe's end closes on exec (or exit): from then on the process runs `program`.
        char byte = 0;
        // Returns 0 once no write end is open, which is why the parent closed its own first;
        // otherwise this would block for good. Only an interruption by a signal repeats it. A
        // failed exec ends the wait as well, through the child's exit.
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
    }
    ~Holder() { Stop(); }
    // A copy would kill and reap the same pid a second time, when it may already belong to another
    // process.
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    pid_t pid() const { return pid_; }

    // Kills and reaps it; the signal that ended it (SIGKILL unless another fatal one came first).
    int Stop() {
        // Makes a second Stop, such as the destructor's, return the stored result. It also keeps
        // -1 away from kill, where it would mean every process that root may signal.
        if (pid_ <= 0) return ended_;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Once reaped, the number can be given to a new process, so it is forgotten at once.
        pid_ = -1;
        // An ordinary exit carries no signal and is reported as 0.
        ended_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return ended_;
    }

private:
    pid_t pid_ = -1;
    int ended_ = 0;
};

// The values of active and flags go in without quotes, so a test can pass any JSON text, such as
// -1. PulseInput("ab", "2") gives
// {"lease":"ab","active":2,"screen":true,"input":true,"online":true}; the one flags value fills
// all three members.
std::string PulseInput(std::string_view token, std::string_view active, std::string_view flags = "true") {
    return std::string(R"({"lease":")") + std::string(token) + R"(","active":)" + std::string(active) +
           R"(,"screen":)" + std::string(flags) + R"(,"input":)" + std::string(flags) + R"(,"online":)" +
           std::string(flags) + "}";
}

std::string LeaseInput(std::string_view token) { return std::string(R"({"lease":")") + std::string(token) + "\"}"; }

// Nothing is escaped, which is enough for the hexadecimal tokens and runs of a single letter
// passed here.
std::string PeerInput(std::string_view token, std::string_view peer) {
    return std::string(R"({"lease":")") + std::string(token) + R"(","peer":")" + std::string(peer) + "\"}";
}

json::Json Parse(std::string_view text) { return json::Reader{.data = text.data(), .size = text.size()}.Read(); }

class LeaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the root-owned store and the installed application need root";
        // Resolves links in the temporary path once, so that the environment variable and the
        // folder comparison in InstallApplication use the same spelling.
        root_ = fs::canonical(dir_.path());
        ::chmod(root_.c_str(), 0755);
        // Must be set before the next line, which derives the store's folder and root from the
        // environment.
        rootEnv_.emplace("VORLYN_MACHINE_ROOT", root_.string());
        store_.emplace(machine::Directory(), 0, platform::MachineRoot());
        ASSERT_TRUE(store_->Ready());
        // The callback stands in for enrollment and returns an empty response, so no test reaches
        // an enrollment service.
        controller_.emplace(*store_, "linux", [](bool, const std::string&, const std::string&) {
            return enrollment::Response{};
        }, false);
        state_.emplace(*controller_);
        // Reads now_ at each call instead of copying it, so a later step of the clock takes effect
        // immediately.
        state_->lease.seams.now = [this] { return now_; };
        // Tests start from a record that allows a background claim; those about an unready record
        // replace it.
        ASSERT_TRUE(store_->Write(test::ReadyRecord()));
    }

    Lease& lease() { return state_->lease; }

    machine::Reply Ask(std::string_view action, uid_t uid, pid_t pid, std::string_view input) {
        // AnswerLeaseAction runs with the mutex already held. A test must release its own lock
        // before calling Ask, or one thread would lock the same mutex twice; hence the small
        // scopes around the direct checks.
        std::lock_guard lock(lease().mutex);
        return AnswerLeaseAction(lease(), *controller_, action, uid, pid, input);
    }

    // A background claim by `pid` as the console user's host; the token, or empty when refused.
    std::string Claim(pid_t pid, uid_t uid = ConsoleUserUid()) {
        const machine::Reply reply = Ask("claim", uid, pid, R"({"background":true})");
        EXPECT_EQ(reply.code, 0) << reply.body;
        // The failed expectation does not end the test. The empty token lets a caller assert on it
        // before going further.
        if (reply.code != 0) return {};
        return std::get<std::string>(Parse(reply.body).At("lease"));
    }

    // The application's executable installed under the machine root: a copy of sleep.
    fs::path InstallApplication() {
        const fs::path installed = machine::ApplicationExecutable();
        fs::create_directories(installed.parent_path());
        // Overwriting lets the copy succeed even when the file is already there.
        fs::copy_file("/usr/bin/sleep", installed, fs::copy_options::overwrite_existing);
        ::chmod(installed.c_str(), 0755);
        // The folders just created got their modes through the umask, so each is set explicitly on
        // the way up. The walk stops at root_, whose mode SetUp has set, and relies on the same
        // spelling of that path to find its end.
        for (fs::path folder = installed.parent_path(); folder != root_; folder = folder.parent_path()) {
            ::chmod(folder.c_str(), 0755);
        }
        return installed;
    }

    // A fixed start one hour after the clock's epoch makes the times independent of how long the
    // machine has been up.
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1h;
    test::TempDir dir_;
    fs::path root_;
    // These are optional because they can only be built in SetUp, once the root is known. The
    // order matters as well: state_ refers to controller_ and that to store_, and members are
    // destroyed in reverse, so each goes before what it refers to.
    std::optional<test::ScopedEnv> rootEnv_;
    std::optional<machine::Store> store_;
    std::optional<machine::Controller> controller_;
    std::optional<ServiceState> state_;
};

TEST_F(LeaseTest, ClaimPulseAndReleaseRoundTrip) {
    const machine::Reply claim = Ask("claim", ConsoleUserUid(), ::getpid(), R"({"background":true})");
    ASSERT_EQ(claim.code, 0) << claim.body;
    const json::Json body = Parse(claim.body);
    // Exactly two members, so anything added to the claim reply fails here.
    ASSERT_EQ(std::get<json::Object>(body).size(), 2u);
    const std::string token = std::get<std::string>(body.At("lease"));
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    // The credentials member is a string that itself holds an encoded record, so it is decoded a
    // second time.
    const std::optional<machine::Record> credentials = machine::Decode(std::get<std::string>(body.At("credentials")));
    ASSERT_TRUE(credentials.has_value());
    const std::optional<machine::Record> stored = controller_->Credentials();
    EXPECT_FALSE(credentials->enrollment.has_value()) << "the enrollment stays with the service";
    EXPECT_EQ(credentials->key, stored->key);
    EXPECT_EQ(credentials->verifier, stored->verifier);
    EXPECT_TRUE(credentials->background);
    {
        std::lock_guard lock(lease().mutex);
        EXPECT_TRUE(Alive(lease()));
    }

    now_ += 2s;
    const machine::Reply pulse = Ask("pulse", ConsoleUserUid(), ::getpid(), PulseInput(token, "2"));
    ASSERT_EQ(pulse.code, 0) << pulse.body;
    // Compared as whole text, so the order of the members counts too.
    EXPECT_EQ(pulse.body, std::string(R"({"salt":")") + stored->salt + R"(","verifier":")" + stored->verifier +
                              R"(","background":true})");

    // Only the holder, with its own token, releases.
    const machine::Reply wrong = Ask("release", ConsoleUserUid(), ::getpid(), LeaseInput(std::string(64, '0')));
    EXPECT_EQ(wrong.code, 77);
    EXPECT_EQ(wrong.body, kInvalidHostLease);
    // The right token is not enough: a request from another pid is refused with it. That pid need
    // not exist, since it is only compared.
    EXPECT_EQ(Ask("release", ConsoleUserUid(), ::getpid() + 1, LeaseInput(token)).code, 77);
    // Pulsing again is the proof that neither refused release ended the lease.
    EXPECT_EQ(Ask("pulse", ConsoleUserUid(), ::getpid(), PulseInput(token, "0")).code, 0) << "the lease stayed";

    const machine::Reply release = Ask("release", ConsoleUserUid(), ::getpid(), LeaseInput(token));
    EXPECT_EQ(release.code, 0);
    EXPECT_EQ(release.body, "{}");
    {
        std::lock_guard lock(lease().mutex);
        EXPECT_FALSE(Alive(lease()));
    }
    // A token that has been released is answered like one that never existed, not like an expired
    // one, which gets code 75.
    const machine::Reply after = Ask("pulse", ConsoleUserUid(), ::getpid(), PulseInput(token, "0"));
    EXPECT_EQ(after.code, 77);
    EXPECT_EQ(after.body, kInvalidHostLease);
}

TEST_F(LeaseTest, ALiveHostKeepsTheLeaseUntilItsProcessIsGone) {
    Holder first("/usr/bin/sleep");
    ASSERT_GT(first.pid(), 0);
    ASSERT_FALSE(Claim(first.pid()).empty());

    // The clock has not moved since the first claim, so the holder is both alive and recent. The
    // refusal names another host and asks nobody to quit.
    const machine::Reply refused = Ask("claim", ConsoleUserUid(), ::getpid(), R"({"background":true})");
    EXPECT_EQ(refused.code, 75);
    EXPECT_EQ(refused.body, R"({"error":"another_host_owns_session"})");

    // Gone without a release (a zombie counts as gone, and so does its reaped pid): the next claim wins at once.
    first.Stop();
    // The time is still that of the first claim, so only the death of the holder can have freed
    // the lease.
    EXPECT_FALSE(Claim(::getpid()).empty());
}

TEST_F(LeaseTest, AStaleHoldersApplicationIsAskedToQuitThroughItsPidfd) {
    const fs::path application = InstallApplication();
    struct Case {
        const char* what;
        fs::path program;
        int endedBy;
    };
    // The two cases differ only in the holder's executable. SIGTERM is expected for the installed
    // application; any other program is left alone and lives until the test's own SIGKILL.
    const Case cases[] = {
        {"the installed application", application, SIGTERM},
        {"another program", "/usr/bin/sleep", SIGKILL},
    };
    for (const Case& c : cases) {
        Holder previous(c.program);
        ASSERT_GT(previous.pid(), 0) << c.what;
        ASSERT_FALSE(Claim(previous.pid()).empty()) << c.what;
        now_ += kLeaseLifetime;  // stale, but its process still runs
        const machine::Reply reply = Ask("claim", ConsoleUserUid(), ::getpid(), R"({"background":true})");
        // Refused in both cases: a stale lease is not handed over while its holder's process
        // exists, whether or not that was asked to quit.
        EXPECT_EQ(reply.code, 75) << c.what;
        EXPECT_EQ(reply.body, R"({"error":"previous_host_stopping"})") << c.what;
        // A SIGTERM already sent decides how it ends; otherwise the test's SIGKILL does.
        EXPECT_EQ(previous.Stop(), c.endedBy) << c.what;
        EXPECT_FALSE(Claim(::getpid()).empty()) << c.what;
        std::lock_guard lock(lease().mutex);
        // Gives up the lease by hand. Otherwise this live test process would hold it, and the next
        // round's holder would be refused its first claim.
        lease().pid = 0;
    }
}

TEST_F(LeaseTest, TheLoginWindowHostMustClaimInTheBackground) {
    // The stored record is ready, so it is the combination of uid 0 with background false that is
    // refused. An ordinary user may claim that way, as the table in the next test shows.
    const machine::Reply reply = Ask("claim", 0, ::getpid(), R"({"background":false})");
    EXPECT_EQ(reply.code, 77);
    EXPECT_EQ(reply.body, "{}");
    std::lock_guard lock(lease().mutex);
    // A pid of 0 stands for no holder, so the refused claim left nothing behind.
    EXPECT_EQ(lease().pid, 0);
}

TEST_F(LeaseTest, AClaimNeedsARecordReadyForWhatItAsks) {
    const auto backgroundOff = [](machine::Record& r) { r.background = false; };
    // Turns background access off along with the password, so the interactive case shows that
    // neither is needed there.
    const auto noPassword = [](machine::Record& r) {
        r.salt.clear();
        r.verifier.clear();
        r.background = false;
    };
    struct Case {
        const char* what;
        bool stored;
        bool blocked;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*change)(machine::Record&);
        bool background;
        std::int32_t code;
    };
    // The last two cases repeat the records of the two before them and change only what is asked
    // for: what fails a background claim with 78 is enough for an interactive one.
    const Case cases[] = {
        {"no record", false, false, [](machine::Record&) {}, false, 78},
        {"blocked", true, true, [](machine::Record&) {}, false, 78},
        {"older terms", true, false, [](machine::Record& r) { r.terms.clear(); }, false, 78},
        {"background off", true, false, backgroundOff, true, 78},
        {"no password", true, false, noPassword, true, 78},
        {"background off, interactive claim", true, false, backgroundOff, false, 0},
        {"no password, interactive claim", true, false, noPassword, false, 0},
    };
    for (const Case& c : cases) {
        // Clears the record of the previous case. Removing a file that does not exist is no error.
        fs::remove(machine::Directory() / "state.json");
        // Set in both directions, because the "blocked" case would otherwise carry over to those
        // after it.
        ASSERT_TRUE(store_->SetBlocked(c.blocked)) << c.what;
        if (c.stored) {
            machine::Record record = test::ReadyRecord();
            c.change(record);
            ASSERT_TRUE(store_->Write(record)) << c.what;
        }
        // The last two cases are both granted to the same uid and pid without a release in
        // between, so a holder may claim again.
        const machine::Reply reply =
            Ask("claim", kFirstUserUid, ::getpid(), c.background ? R"({"background":true})" : R"({"background":false})");
        EXPECT_EQ(reply.code, c.code) << c.what << " " << reply.body;
        if (c.code != 0) {
            EXPECT_EQ(reply.body, R"({"error":"background_not_ready"})") << c.what;
        }
    }
}

TEST_F(LeaseTest, APulseMustComeWithinFortyFiveSeconds) {
    const std::string token = Claim(::getpid());
    // Just inside the limit. The accepted pulse starts the period afresh, so the next step is
    // measured from here and not from the claim.
    now_ += 44900ms;
    EXPECT_EQ(Ask("pulse", ConsoleUserUid(), ::getpid(), PulseInput(token, "0")).code, 0);
    // Exactly one lifetime after the last pulse already counts as too late.
    now_ += kLeaseLifetime;
    const machine::Reply late = Ask("pulse", ConsoleUserUid(), ::getpid(), PulseInput(token, "0"));
    EXPECT_EQ(late.code, 75);
    EXPECT_EQ(late.body, R"({"error":"host_lease_expired"})");
    std::lock_guard lock(lease().mutex);
    EXPECT_FALSE(Alive(lease()));
}

TEST_F(LeaseTest, APulseCountsAtMostTenThousandConnections) {
    const std::string token = Claim(::getpid());
    struct Case {
        std::string_view active;
        std::int32_t code;
        std::uint32_t stored;
    };
    // The rows build on one another: 10000 is stored, 10001 and -1 are refused and leave it
    // standing, and 0 then replaces it. The third number is the count expected after the row.
    const Case cases[] = {{"10000", 0, 10000}, {"10001", 65, 10000}, {"-1", 65, 10000}, {"0", 0, 0}};
    for (const Case& c : cases) {
        now_ += 1s;
        const machine::Reply reply = Ask("pulse", ConsoleUserUid(), ::getpid(), PulseInput(token, c.active, "true"));
        // A well-formed number outside the range gets 65, while a pulse of the wrong shape gets
        // 64, as the next test shows.
        EXPECT_EQ(reply.code, c.code) << c.active;
        if (c.code != 0) {
            EXPECT_EQ(reply.body, "{}") << c.active;
        }
        std::lock_guard lock(lease().mutex);
        EXPECT_EQ(lease().activeConnections, c.stored) << c.active;
    }
}

TEST_F(LeaseTest, AMalformedPulseChangesNothing) {
    const std::string token = Claim(::getpid());
    // Sets a count of 3 and three true flags, so a malformed pulse that wrote even one of its
    // zeros or falses would be noticed.
    ASSERT_EQ(Ask("pulse", ConsoleUserUid(), ::getpid(), PulseInput(token, "3", "true")).code, 0);
    const auto accepted = now_;
    // Moves the clock off the accepted pulse; otherwise a refused one that still renewed the lease
    // would leave the same time.
    now_ += 1s;
    const std::string t(token);
    // Each input breaks one rule: a flag given as text, a missing member, a count given as text,
    // an additional member, a token that is a number, and text that is not JSON.
    const std::string cases[] = {
        R"({"lease":")" + t + R"(","active":0,"screen":false,"input":false,"online":"no"})",
        R"({"lease":")" + t + R"(","active":0,"screen":false,"input":false})",
        R"({"lease":")" + t + R"(","active":"0","screen":false,"input":false,"online":false})",
        R"({"lease":")" + t + R"(","active":0,"screen":false,"input":false,"online":false,"extra":1})",
        R"({"lease":1,"active":0,"screen":false,"input":false,"online":false})",
        "not json",
    };
    for (const std::string& input : cases) {
        const machine::Reply reply = Ask("pulse", ConsoleUserUid(), ::getpid(), input);
        EXPECT_EQ(reply.code, 64) << input;
        EXPECT_EQ(reply.body, machine::kInvalidRequestBody) << input;
        std::lock_guard lock(lease().mutex);
        EXPECT_EQ(lease().activeConnections, 3u) << input;
        EXPECT_TRUE(lease().screenRecording && lease().accessibility && lease().signallingRegistered) << input;
        EXPECT_EQ(lease().lastPulse, accepted) << input;
    }
}

TEST_F(LeaseTest, WithoutRandomBytesNothingIsGranted) {
    // Replaces the source of the token's bytes with one that yields nothing.
    lease().seams.random = [] { return std::string(); };
    const machine::Reply reply = Ask("claim", ConsoleUserUid(), ::getpid(), R"({"background":true})");
    EXPECT_EQ(reply.code, 74);
    EXPECT_EQ(reply.body, "{}");
    std::lock_guard lock(lease().mutex);
    // Neither the holder nor the token may be set when the claim fails, or a host could appear to
    // own a lease it was never told about.
    EXPECT_EQ(lease().pid, 0);
    EXPECT_TRUE(lease().token.empty());
    EXPECT_FALSE(Alive(lease()));
}

TEST_F(LeaseTest, ARevokedRecordEndsTheHostsPulses) {
    const std::string token = Claim(::getpid());
    machine::Record record = test::ReadyRecord();
    record.background = false;
    // Changes the stored record behind the holder's back. The refusal that follows shows that a
    // pulse goes by the record as it is now, not as it was at the claim.
    ASSERT_TRUE(store_->Write(record));
    const machine::Reply reply = Ask("pulse", ConsoleUserUid(), ::getpid(), PulseInput(token, "0"));
    EXPECT_EQ(reply.code, 77);
    EXPECT_EQ(reply.body, R"({"error":"host_disabled_or_revoked"})");
}

TEST_F(LeaseTest, TheUsersHostLearnsWhichViewersTheLoginWindowAdmitted) {
    const std::string remembered(kLoginPeerChars, 'b');
    // Uid 0 makes this the login window's host. Claim asks for background, which that host is
    // required to do.
    const std::string login = Claim(::getpid(), 0);
    EXPECT_EQ(Ask("login-peer", 0, ::getpid(), PeerInput(login, remembered)).code, 0);
    // The length is right and only the case differs, so the letters themselves are checked. It is
    // refused with 77, whereas the overlong peer below gets 64.
    const machine::Reply upper = Ask("login-peer", 0, ::getpid(), PeerInput(login, std::string(kLoginPeerChars, 'B')));
    EXPECT_EQ(upper.code, 77);
    EXPECT_EQ(upper.body, R"({"error":"invalid_login_peer"})");
    EXPECT_EQ(Ask("login-peer", 0, ::getpid(), PeerInput(login, std::string(129, 'b'))).code, 64);
    // The same process claims next as a different user, so the login window's lease is given up
    // first.
    ASSERT_EQ(Ask("release", 0, ::getpid(), LeaseInput(login)).code, 0);

    now_ += 5s;
    const std::string user = Claim(::getpid(), kFirstUserUid);
    // The peer was noted under a lease that has since been released, so it must outlast both the
    // release and the new claim.
    const machine::Reply known = Ask("recovery-peer", kFirstUserUid, ::getpid(), PeerInput(user, remembered));
    EXPECT_EQ(known.code, 0);
    EXPECT_EQ(known.body, R"({"password_required":true})");
    // Not knowing a peer is an ordinary answer with code 0, not an error.
    const machine::Reply unknown =
        Ask("recovery-peer", kFirstUserUid, ::getpid(), PeerInput(user, std::string(kLoginPeerChars, 'c')));
    EXPECT_EQ(unknown.code, 0);
    EXPECT_EQ(unknown.body, R"({"password_required":false})");
    EXPECT_EQ(Ask("recovery-peer", kFirstUserUid, ::getpid(), PeerInput(login, remembered)).code, 77)
        << "the login window's token is gone";
}

TEST_F(LeaseTest, StatusReportsTheLivePulse) {
    const std::string token = Claim(::getpid());
    // The flags are mixed on purpose: with all three alike, swapped members in the status would go
    // unnoticed.
    ASSERT_EQ(Ask("pulse", ConsoleUserUid(), ::getpid(),
                  R"({"lease":")" + token + R"(","active":3,"screen":true,"input":false,"online":true})")
                  .code,
              0);
    const machine::Reply status = StatusReply(*state_, false);
    // Finding the text at position 0 makes this a comparison of the beginning only; what follows
    // these members is left open.
    EXPECT_EQ(status.body.find(std::string(R"({"keep_awake_active":false,"signalling_registered":true,)") +
                               R"("host_running":true,"host_uid":)" + std::to_string(ConsoleUserUid()) +
                               R"(,"active_connections":3,"screen_recording":true,"accessibility":false,)"),
              0u)
        << status.body;
}

}  // namespace
}  // namespace vorlyn::service
