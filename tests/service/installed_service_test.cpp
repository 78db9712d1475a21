// The service installed in a private machine root, as a package installs it, with the fake system bus playing
// logind and polkit: root's command line, the application's requests from another user with and without the
// administrator's approval, a binary that is not the installed one, the keep-awake inhibitor, malformed frames,
// and a kill in the middle of a stream of writes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "managed/control/envelope.h"
#include "managed/control/reply_codes.h"
#include "managed/control/request.h"
#include "managed/machine/record.h"
#include "tests/service/installed_service.h"
#include "tests/service/service_process.h"
#include "tests/support/fake_system_bus.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the installed service binary as a real process and checks it from outside, through exit
// codes, printed replies, the record file and the fake bus's log. The first fixture shares one
// service among its tests, so record, polkit answer and log carry over from test to test; each
// test therefore sets the record it depends on and picks out its log lines by pid or by a count
// taken beforehand. The second fixture builds a machine root for each test, because its tests need
// the service absent or killed. There the stored record is read straight from disk between the
// kill and the restart.
constexpr uid_t kNobodyUid = 65534;
constexpr auto kInstalledBound = test::kServiceBound;
// How soon the service takes or releases its inhibitor after the record asks for it.
constexpr auto kKeepAwakeBound = 2s;

// Leaves out background access and a password. The service stores these settings and reports them
// as configured, yet answers with kReplyConfiguration rather than kReplyOk.
constexpr std::string_view kConfigureNewIdentity = R"({"acceptTermsVersion":"2026-10-08.1","identityMode":"new"})";
// Stops before the value, so it matches a status reply whether the inhibitor is held or not.
constexpr std::string_view kStatusStart = R"({"keep_awake_active":)";

using test::MachineInstall;
using test::Outcome;
using test::RunToEnd;

test::ChildOptions Options(std::optional<uid_t> user, std::optional<std::string> input = std::nullopt) {
    return test::AsUser(user, std::move(input));
}

// Builds the whole text the test client prints: Line(5, "{}") gives "5 {}" and a newline.
// Comparing complete output also catches anything extra that was printed.
std::string Line(std::int32_t code, std::string_view body) { return std::to_string(code) + " " + std::string(body) + "\n"; }

// The fake's lines about `pid`'s polkit checks, in order.
std::vector<std::string> ChecksOf(const test::FakeSystemBus& bus, pid_t pid) {
    std::vector<std::string> checks;
    for (const std::string& line : bus.LogLines()) {
        // The space after the pid ends the number, so a search for pid 12 does not pick up the
        // lines of pid 123.
        if (line.starts_with("check pid=" + std::to_string(pid) + " ")) checks.push_back(line);
    }
    return checks;
}

// The log is shared by the suite's tests, so a count means something only against one taken before
// the step under test.
std::size_t CountLines(const test::FakeSystemBus& bus, std::string_view text) {
    const std::vector<std::string> lines = bus.LogLines();
    return static_cast<std::size_t>(
        std::ranges::count_if(lines, [&](const std::string& line) { return line.starts_with(text); }));
}

// Waits until the fake has logged more than `seen` lines starting with `text`; false after `limit`.
bool WaitForMoreLines(const test::FakeSystemBus& bus, std::string_view text, std::size_t seen,
                      std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The body runs before the deadline is looked at, so even a zero limit gets one look at the
    // log. The steady clock keeps the wait independent of changes to the system time.
    do {
        if (CountLines(bus, text) > seen) return true;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// One service for the whole suite, on the fake bus.
class InstalledServiceTest : public ::testing::Test {
protected:
    // gtest calls this once, before the suite's first test. A start that cannot happen here leaves
    // its reason in whyNot_, which SetUp turns into a skip of each test.
    static void SetUpTestSuite() {
        // Nobody at the console: the service starts no per-user host.
        installed_ = test::InstalledService::Start(VORLYN_SERVICE, VORLYN_CONTROL_CLIENT, VORLYN_FAKE_SYSTEM_BUS,
                                                   {"--no-session"}, whyNot_);
    }

    // Ends the shared service with the suite instead of leaving it to static destruction at
    // process exit. After a start that produced nothing, the reset of a null pointer does nothing.
    static void TearDownTestSuite() { installed_.reset(); }

    void SetUp() override {
        // Has to come before any use of installed_, which may be null when there is a reason to
        // skip. GTEST_SKIP returns from SetUp, and the test body is then not run.
        if (!whyNot_.empty()) GTEST_SKIP() << whyNot_;
        // A service lost during an earlier test is reported here, under a plain message, rather
        // than as odd replies further on.
        ASSERT_TRUE(installed_->Running()) << "the service is not running";
        bus_ = &installed_->bus();
        install_ = &installed_->install();
        service_ = &installed_->process();
        // The answer stays set on the shared bus. Without this reset, the "approve-interactive"
        // left by one test would decide the checks of the next.
        bus_->SetPolkitAnswer("deny");
    }

    static std::vector<std::string> Environment() { return installed_->Environment(); }

    static Outcome Machine(std::vector<std::string> arguments, std::optional<std::string> input = std::nullopt,
                           std::optional<uid_t> user = std::nullopt) {
        return installed_->Machine(std::move(arguments), std::move(input), user);
    }

    // The installed application (the test client) as nobody.
    static Outcome Application(std::vector<std::string> arguments) {
        // The path of the installed copy becomes argv[0]. The build tree's copy of the same client
        // would not do, since the service closes its connections without a reply.
        arguments.insert(arguments.begin(), installed_->install().Application().string());
        return RunToEnd(arguments, Environment(), Options(kNobodyUid));
    }

    // A fatal gtest failure only returns from the function it occurs in, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    static void Configure(std::string_view settings) { installed_->Configure(settings); }

    static std::string StatusBody() { return installed_->StatusBody(); }

    // These two are static because SetUpTestSuite runs without a fixture object, while gtest
    // builds a new object for each test.
    static inline std::string whyNot_;
    static inline std::unique_ptr<test::InstalledService> installed_;
    // The three pointers borrow from installed_ and own nothing. SetUp fills them again for each
    // test's own fixture object.
    const test::FakeSystemBus* bus_ = nullptr;
    const MachineInstall* install_ = nullptr;
    test::ChildProcess* service_ = nullptr;
};

TEST_F(InstalledServiceTest, RootConfiguresFromStandardInputIntoAPrivateRecord) {
    const Outcome outcome = Machine({"configure", "--stdin"}, std::string(kConfigureNewIdentity));
    // The code alone does not show that the settings were stored, so the body is searched for the
    // configured flag too.
    EXPECT_EQ(outcome.code, machine::kReplyConfiguration) << outcome.output;
    EXPECT_NE(outcome.output.find(R"("configured":true)"), std::string::npos) << outcome.output;

    struct stat file {};
    // lstat does not follow a symbolic link, so a link standing in for the record would fail the
    // regular-file check instead of passing on its target's mode.
    ASSERT_EQ(::lstat(install_->StateFile().c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    // The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits in the comparison: a mode
    // of 04600 fails here, though its permission bits are 0600.
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(file.st_uid, 0u);
    struct stat folder {};
    ASSERT_EQ(::lstat(install_->StateFile().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

TEST_F(InstalledServiceTest, AnotherUsersApplicationChangesTheMachineOnlyWithTheAdministratorsApproval) {
    // Background access starts out on, so that a disable that went through by mistake would be
    // visible in the status.
    ASSERT_NO_FATAL_FAILURE(Configure(R"({"acceptTermsVersion":"2026-10-08.1","identityMode":"new","background":true})"));
    // The part that the expected log lines share. ChecksOf matches on the pid, so the user id and
    // the action are verified by comparing whole lines.
    const std::string check = " uid=65534 action=com.vorlyn.remote.administer ";

    // Refused or dismissed in the client's dialog: the service is never asked, the record stays.
    const struct {
        // Serves twice: as the instruction to the fake bus and as the answer expected at the end
        // of its log line.
        const char* answer;
        std::string_view body;
    } missing[] = {
        {"deny", R"({"error":"administrator_authorization_failed","authorization_status":-60005})"},
        {"dismiss", R"({"error":"administrator_authorization_cancelled","authorization_status":-60006})"},
    };
    for (const auto& c : missing) {
        SCOPED_TRACE(c.answer);
        bus_->SetPolkitAnswer(c.answer);
        const Outcome outcome = Application({"disable", "--admin"});
        EXPECT_EQ(outcome.code, machine::kReplyNoPermission);
        EXPECT_EQ(outcome.output, Line(machine::kReplyNoPermission, c.body));
        // Exactly one line, with flags=1, which lets polkit ask the user. A request that had
        // reached the service would have added a second line with flags=0, as in the approved case
        // below.
        EXPECT_EQ(ChecksOf(*bus_, outcome.pid),
                  std::vector<std::string>{"check pid=" + std::to_string(outcome.pid) + check + "flags=1 answer=" +
                                           c.answer});
        EXPECT_NE(StatusBody().find(R"("background_enabled":true)"), std::string::npos);
    }

    // Approved in the dialog: the service finds the approval for the same process without interaction.
    bus_->SetPolkitAnswer("approve-interactive");
    const Outcome approved = Application({"disable", "--admin"});
    EXPECT_EQ(approved.code, machine::kReplyOk) << approved.output;
    const std::string pid = "check pid=" + std::to_string(approved.pid);
    // Both lines carry the client's pid: first its own interactive check, then the service's check
    // of the same process. The order matters, because the service's check cannot obtain an
    // approval itself.
    EXPECT_EQ(ChecksOf(*bus_, approved.pid),
              (std::vector<std::string>{pid + check + "flags=1 answer=approve-interactive",
                                        pid + check + "flags=0 answer=approve-interactive"}));
    EXPECT_NE(StatusBody().find(R"("background_enabled":false)"), std::string::npos);

    // Without asking first, another process has no approval the service could find.
    const Outcome unasked = Application({"disable"});
    EXPECT_EQ(unasked.output, Line(machine::kReplyNoPermission, R"({"error":"administrator_required"})"));
    // The bus is still set to approve interactively, but this is a new pid and its only check has
    // flags=0. The earlier process's approval does not carry over to it.
    EXPECT_EQ(ChecksOf(*bus_, unasked.pid),
              std::vector<std::string>{"check pid=" + std::to_string(unasked.pid) + check +
                                       "flags=0 answer=approve-interactive"});
}

TEST_F(InstalledServiceTest, OnlyTheInstalledBinariesAreAnsweredAndARefusalLeavesNoLog) {
    // The same client from the build tree: the service closes without a reply.
    const Outcome foreign = RunToEnd({VORLYN_CONTROL_CLIENT, "status"}, Environment(), Options(kNobodyUid));
    // The client reports a connection closed without a reply as a temporary failure with the
    // timeout body, so this output is what the refusal looks like from its side.
    EXPECT_EQ(foreign.output, Line(machine::kReplyTemporaryFailure, machine::kServiceTimeoutBody));

    const Outcome status = Machine({"status"}, std::nullopt, kNobodyUid);
    // Either code is right, because the record on the shared service depends on which tests ran
    // before. Only the form of the reply is fixed.
    EXPECT_TRUE(status.code == machine::kReplyConfiguration || status.code == machine::kReplyOk) << status.output;
    EXPECT_TRUE(status.output.starts_with(kStatusStart)) << status.output;

    // Looked at after one refused and one answered request, so neither may have created the folder
    // or made the service print anything.
    EXPECT_FALSE(fs::exists(install_->WorkingFolder() / "logs"));
    EXPECT_EQ(service_->Output(), "");
}

TEST_F(InstalledServiceTest, BackgroundAccessWithAPasswordKeepsTheMachineAwakeUntilDisabled) {
    // Earlier tests may have left such lines in the log. If two are there already, only a third
    // counts as this test's own.
    const std::size_t taken = CountLines(*bus_, "inhibit taken");
    const std::size_t released = CountLines(*bus_, "inhibit released");
    ASSERT_NO_FATAL_FAILURE(Configure(R"({"acceptTermsVersion":"2026-10-08.1","identityMode":"new",)"
                                      R"("background":true,"password":"a long enough secret"})"));

    bool active = false;
    const auto deadline = std::chrono::steady_clock::now() + kKeepAwakeBound;
    // The inhibitor is taken after the configure has been answered, so status is asked repeatedly
    // until it shows up or the bound passes.
    while (!active && std::chrono::steady_clock::now() < deadline) {
        active = Machine({"status"}).output.starts_with(R"({"keep_awake_active":true,)");
    }
    EXPECT_TRUE(active);
    // The status is the service's own word; the log line confirms that the request reached the
    // bus.
    EXPECT_TRUE(WaitForMoreLines(*bus_, "inhibit taken", taken, kKeepAwakeBound));

    const Outcome disabled = Machine({"disable"});
    EXPECT_EQ(disabled.code, machine::kReplyOk) << disabled.output;
    EXPECT_TRUE(WaitForMoreLines(*bus_, "inhibit released", released, kKeepAwakeBound));
}

TEST_F(InstalledServiceTest, MalformedFramesAreRefusedAndTheServiceGoesOn) {
    // The explicit length 4 keeps the NUL bytes; without it the string would end at the first one
    // and be empty. Read high byte first, the prefix 0x00008001 announces 32769 bytes, while only
    // two follow.
    const std::string frameTooLong = std::string("\0\0\x80\x01", 4) + "{}";
    // Three of the seven cases arrive as whole frames of readable text and get an error reply. The
    // other four fail earlier, through their length, a missing rest or their encoding, and are
    // closed without one. The frame cut short announces 64 bytes and delivers 10; in the malformed
    // UTF-8, 0xC3 opens a two-byte sequence that 0x28 cannot continue.
    const struct {
        const char* what;
        std::string bytes;
        std::optional<machine::Reply> reply;  // none: closed without one
    } cases[] = {
        {"a fourth member", test::Framed(R"({"action":"status","input":"","authorization":"","extra":""})"),
         machine::Reply(machine::kReplyUsage, machine::kEmptyBody)},
        {"an array", test::Framed(R"(["status","",""])"), machine::Reply(machine::kReplyUsage, machine::kInvalidRequestBody)},
        {"not JSON", test::Framed("status"), machine::Reply(machine::kReplyUsage, machine::kInvalidRequestBody)},
        {"an empty frame", std::string(4, '\0'), std::nullopt},
        {"a length above the limit", frameTooLong, std::nullopt},
        {"a frame cut short", std::string("\0\0\0\x40", 4) + R"({"action":)", std::nullopt},
        {"malformed UTF-8", test::Framed("{\"action\":\"\xC3\x28\",\"input\":\"\",\"authorization\":\"\"}"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string> reply = test::ExchangeRaw(install_->Socket(), c.bytes);
        // Must be fatal: beyond this line both optionals hold a value or neither does, which the
        // dereference of c.reply below relies on.
        ASSERT_EQ(reply.has_value(), c.reply.has_value()) << reply.value_or("");
        if (!reply) continue;
        const machine::Reply decoded = machine::DecodeReply(*reply);
        EXPECT_EQ(decoded.code, c.reply->code);
        EXPECT_EQ(decoded.body, c.reply->body);
    }
    // A proper request after the malformed ones shows that the same process still answers.
    EXPECT_TRUE(StatusBody().starts_with(kStatusStart));
}

// A machine root of the test's own, with a service it starts and kills; no bus.
class ServiceLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the service runs as root only";
    }

    // The bus address names a socket under the private root that the fixture never creates, which
    // keeps the service away from the machine's real system bus.
    std::vector<std::string> Environment() const {
        return test::ServiceEnvironment(install_.root(), "unix:path=" + (install_.root() / "no-bus").string());
    }

    Outcome Machine(std::vector<std::string> arguments, std::optional<std::string> input = std::nullopt) {
        // The service binary is its own command line: Machine({"status"}) runs it with the
        // arguments "--machine status", which passes the request to a running service.
        arguments.insert(arguments.begin(), {install_.Service().string(), "--machine"});
        return RunToEnd(arguments, Environment(), Options(std::nullopt, std::move(input)));
    }

    // The caller owns the process and decides how it ends, by a kill or by Terminate.
    std::unique_ptr<test::ChildProcess> Start() {
        return test::StartService(install_.Service(), Environment(), install_.Socket());
    }

    // Built with the fixture, before SetUp, so each test begins with a root that holds no record
    // from another.
    MachineInstall install_{VORLYN_SERVICE, VORLYN_CONTROL_CLIENT};
};

TEST_F(ServiceLifetimeTest, WithoutARunningServiceTheCommandLineSaysSo) {
    const Outcome outcome = Machine({"status"});
    EXPECT_EQ(outcome.code, machine::kReplyTemporaryFailure);
    // Unlike the test client, this command line prints the body alone; the code is seen only as
    // the exit status.
    EXPECT_EQ(outcome.output, std::string(machine::kTrustedServiceUnavailableBody) + "\n");
}

TEST_F(ServiceLifetimeTest, AKillDuringAStreamOfConfiguresLeavesOneWholeRecord) {
    auto service = Start();
    // A zero wait just polls: no exit code means that the service is still running.
    ASSERT_FALSE(service->WaitForExit(0ms));
    const Outcome first = Machine({"configure", "--stdin"}, std::string(kConfigureNewIdentity));
    // Puts a record in place before the stream starts, since the settings sent below name no
    // identity mode.
    ASSERT_EQ(first.code, machine::kReplyConfiguration) << first.output;

    // Two settings in turn, three configures in flight at a time; the kill comes once six have been answered.
    const std::string settings[] = {
        R"({"acceptTermsVersion":"2026-10-08.1","uiMode":"visible","background":false})",
        R"({"acceptTermsVersion":"2026-10-08.1","uiMode":"background","background":true})",
    };
    std::vector<std::unique_ptr<test::ChildProcess>> running;
    int started = 0;
    int answered = 0;
    while (answered < 6) {
        // Refills to three before each pass, so writes keep overlapping. The parity of started
        // alternates the settings: visible, background, visible and so on.
        while (running.size() < 3) {
            running.push_back(std::make_unique<test::ChildProcess>(
                std::vector<std::string>{install_.Service().string(), "--machine", "configure", "--stdin"},
                Environment(), Options(std::nullopt, settings[started++ % 2])));
        }
        // The iterator advances by hand, because erase already returns the next element; a plain
        // increment would skip one. The pass goes on after the sixth answer, so it can end with
        // six to eight answered and at most two still running.
        for (auto it = running.begin(); it != running.end();) {
            const std::optional<int> code = (*it)->WaitForExit(10ms);
            if (!code) {
                ++it;
                continue;
            }
            // Until the kill the service is up, so any other code from a configure is an error.
            ASSERT_EQ(code, machine::kReplyConfiguration) << (*it)->FinalOutput();
            ++answered;
            it = running.erase(it);
        }
    }
    ::kill(service->Pid(), SIGKILL);
    // 128 plus the signal number, 137 for SIGKILL, shows that the kill ended the service and not
    // an exit of its own.
    EXPECT_EQ(service->WaitForExit(kInstalledBound), 128 + SIGKILL);
    for (auto& configure : running) {
        const std::optional<int> code = configure->WaitForExit(kInstalledBound);
        // A configure in flight at the kill was either answered in time or lost its service. Which
        // of the two happened is a matter of timing, so both pass.
        EXPECT_TRUE(code == machine::kReplyConfiguration || code == machine::kReplyTemporaryFailure) << configure->FinalOutput();
    }

    // Read while no service is running, so this is what the kill left on disk, before a restart
    // could touch it.
    const std::optional<machine::Record> record = machine::Decode(test::ReadFile(install_.StateFile()));
    ASSERT_TRUE(record.has_value());
    // Each setting pairs background true with "background" and false with "visible". A record of
    // "visible" with background true would mix the two writes.
    EXPECT_EQ(record->uiMode, record->background ? "background" : "visible");

    // SIGKILL gives the service no chance to clean up, so the command line has to recognise a dead
    // service from whatever was left behind.
    const Outcome stopped = Machine({"status"});
    EXPECT_EQ(stopped.output, std::string(machine::kTrustedServiceUnavailableBody) + "\n");
    EXPECT_EQ(stopped.code, machine::kReplyTemporaryFailure);

    // Starts on the same root as it was left by the kill, without any repair in between.
    auto restarted = Start();
    const Outcome status = Machine({"status"});
    EXPECT_EQ(status.code, machine::kReplyConfiguration) << status.output;
    EXPECT_NE(status.output.find(R"("configured":true)"), std::string::npos) << status.output;
    // An exit code of 0 shows an orderly end on request, unlike the 137 above.
    EXPECT_EQ(restarted->Terminate(kInstalledBound), 0) << restarted->FinalOutput();
}

}  // namespace
}  // namespace vorlyn::service
