// The log upload against the HTTPS stand-in: what a session run and a diagnostic run send (fields, tails,
// budgets, redaction), when nothing is sent, and how failures end quietly.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "platform/preferences.h"
#include "setup/log_upload_run.h"
#include "tests/support/https/https_stand_in_suite.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::logupload {
namespace {

using test::HttpsStandIn;
using test::ScriptedAnswer;

constexpr const char* kPath = "/client-log";
constexpr std::uint32_t kBuild = 558;

// `count` lines of 64 bytes, numbered, so that any cut shows where it fell.
std::string Lines(std::size_t count, const std::string& prefix = "line") {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        std::string line = prefix + " " + std::to_string(i) + " ";
        // 63 characters and the newline make 64 bytes, so 16 lines are one KiB and an offset
        // modulo 64 tells how far into a line a cut falls.
        line.resize(63, '.');
        text += line + "\n";
    }
    return text;
}

void Write(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // an upload reads it; an existing file is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

class LogUploadTest : public test::HttpsStandInSuite {
protected:
    void SetUp() override {
        HttpsStandInSuite::SetUp();
        // A skip in the base SetUp returns from that function only, so without this check the next
        // line would still use standIn_.
        if (IsSkipped()) return;
        standIn_->Script(kPath, ScriptedAnswer{});
    }
    void TearDown() override {
        // TearDown runs after a skipped test too, hence the null check.
        if (standIn_ != nullptr) standIn_->ReleaseSlowAnswers();
    }

    ServerLookup StandIn() const {
        return [] {
            return updates::UpdateServer{standIn_->Origin(), standIn_->CaBundle().string(), "deployment-token"};
        };
    }

    // Runs off the main thread, as the callers do.
    void Session(const SessionLog& session, ServerLookup server = {}) {
        if (!server) server = StandIn();
        // get() waits for the run to end, so the captured references stay valid and the requests
        // are complete when the helper returns.
        std::async(std::launch::async, [&] { RunSessionUpload(server, budget_, session); }).get();
    }
    void Diagnostic(const std::string& deviceId = "123456789", ServerLookup server = {}) {
        if (!server) server = StandIn();
        std::async(std::launch::async, [&] {
            RunDiagnosticUpload(server, budget_, logs_.path().string(), deviceId, kBuild);
        }).get();
    }
    SessionLog HostSession() const {
        return {logs_.path().string(), "123 456 789", kBuild, "vorlyn_session_host.log", "5e551041", "host",
                "987654321"};
    }
    // On failure ASSERT_TRUE leaves this helper only; the test body goes on with the failure
    // recorded.
    void SessionLogsOn(bool on) { ASSERT_TRUE(platform::Preferences::Standard().SetBool(kUploadSessionLogsKey, on)); }

    test::ScopedHome home_;
    test::TempDir logs_;
    // New for each test, so the runs of one do not count against the hourly limit of the next.
    UploadBudget budget_;
};


TEST_F(LogUploadTest, SessionUploadSendsTheRedactedTailWithItsFields) {
    SessionLogsOn(true);
    // The text comes from vorlyn.log although the session names vorlyn_session_host.log: that name
    // only labels the upload in the query.
    Write(logs_.path() / "vorlyn.log",
          "[AUTH] password=hunter2 accepted\n[PAIR] deviceToken=dt-secret-1 from jane@example.com\nsession ended\n");
    Session(HostSession());

    const auto requests = standIn_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target,
              "/client-log?device=123456789&build=558&file=vorlyn_session_host.log&session=5e551041&role=host"
              "&peer=987654321");
    EXPECT_EQ(request.Header("Content-Type"), "text/plain");
    const auto token = request.Header("X-VorlYN-Log-Token");
    EXPECT_EQ(token, "deployment-token") << "the deployment's token, not the built-in default";
    EXPECT_EQ(request.body,
              "[AUTH] password=[REDACTED] accepted\n[PAIR] deviceToken=[REDACTED] from [REDACTED]\nsession ended\n");
}

TEST_F(LogUploadTest, SessionQueryKeepsOnlySafeBytes) {
    SessionLogsOn(true);
    Write(logs_.path() / "vorlyn.log", "x\n");
    // The file name loses slashes and spaces, stops at 48 bytes and becomes vorlyn.log when
    // nothing is left. The session id loses dashes too and stops at 32. The role stops at 8, so
    // administrator becomes administ, and a null role is sent blank. The peer keeps its digits;
    // --- has none, so the field is left out.
    const struct {
        std::string fileName, sessionId;
        const char* role;
        std::string peerId, query;
    } cases[] = {
        {"../my logs/a b.log", "s-1 /2", "viewer", "987 654 321",
         "file=..mylogsab.log&session=s12&role=viewer&peer=987654321"},
        {"///", "abc", nullptr, "", "file=vorlyn.log&session=abc&role="},
        {std::string(60, 'f'), std::string(40, '7'), "administrator", "---",
         "file=" + std::string(48, 'f') + "&session=" + std::string(32, '7') + "&role=administ"},
    };
    for (const auto& c : cases) {
        standIn_->Reset();
        standIn_->Script(kPath, ScriptedAnswer{});
        SessionLog session = HostSession();
        session.fileName = c.fileName;
        session.sessionId = c.sessionId;
        session.role = c.role;
        session.peerId = c.peerId;
        Session(session);
        const auto requests = standIn_->Requests();
        ASSERT_EQ(requests.size(), 1u) << c.fileName;
        EXPECT_EQ(requests[0].target, "/client-log?device=123456789&build=558&" + c.query);
    }
}

TEST_F(LogUploadTest, NothingIsSentWithoutTheSettingOrTheIds) {
    Write(logs_.path() / "vorlyn.log", "line\n");
    bool asked = false;
    const ServerLookup counting = [&] {
        // Set when a run asks for the server: a refused run must stop before the lookup, not just
        // before sending.
        asked = true;
        return updates::UpdateServer{standIn_->Origin(), standIn_->CaBundle().string()};
    };
    Session(HostSession(), counting);  // never set: off
    SessionLogsOn(false);
    Session(HostSession(), counting);

    SessionLogsOn(true);
    SessionLog noSession = HostSession();
    noSession.sessionId.clear();
    Session(noSession, counting);
    SessionLog noDevice = HostSession();
    // Only digits count in a device id, so this one and the --- below amount to no id.
    noDevice.deviceId = " - ";
    Session(noDevice, counting);
    // A diagnostic run does not depend on the setting; the tests below send without turning it on.
    Diagnostic("---", counting);

    EXPECT_TRUE(standIn_->Requests().empty());
    EXPECT_FALSE(asked);
}

TEST_F(LogUploadTest, DiagnosticUploadSendsEachFileOnceWithinTheBudget) {
    // 600 KiB, then a link to it (as the application's own "logs" links), then two files over 1 MiB: the first
    // of those sends its last 1 MiB, the second what is left of the 2 MiB, cut to a line boundary.
    const std::string first = Lines(600 * 16, "first") + "end\n";
    const std::string service = Lines(20000, "service");
    const std::string host = Lines(20000, "host");
    Write(logs_.path() / "vorlyn.log", first);
    std::filesystem::create_symlink(logs_.path() / "vorlyn.log", logs_.path() / "vorlyn_app.log");
    Write(logs_.path() / "vorlyn_service.log", service);
    Write(logs_.path() / "vorlyn_session_host.log", host);
    Diagnostic("123456789");

    const auto requests = standIn_->Requests();
    // Three, not four: vorlyn_app.log leads to a file that has already been sent.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/client-log?device=123456789&build=558&file=vorlyn.log");
    EXPECT_TRUE(requests[0].body == first) << requests[0].body.size();
    EXPECT_EQ(requests[1].target, "/client-log?device=123456789&build=558&file=vorlyn_service.log");
    // 1 MiB is a whole number of 64-byte lines, so this tail starts on a line and loses nothing.
    // Comparing with == keeps a megabyte of text out of the failure message.
    EXPECT_TRUE(requests[1].body == service.substr(service.size() - kTailBytes)) << requests[1].body.size();
    EXPECT_EQ(requests[2].target, "/client-log?device=123456789&build=558&file=vorlyn_session_host.log");
    // 2097152 - 614404 - 1048576 = 434172 bytes, which is 6783 whole lines and 60 bytes; the 60
    // are dropped and 434112 are sent.
    const std::size_t left = kDiagnosticBudget - first.size() - kTailBytes;
    // The cut falls 4 bytes into a line: the rest of that line goes, whole lines stay.
    ASSERT_EQ(left % 64, 60u);
    const std::string& cut = requests[2].body;
    EXPECT_TRUE(cut == host.substr(host.size() - (left - 60))) << cut.size() << " bytes of " << left;

    // Four files over 1 MiB: the first two use up the budget.
    standIn_->Reset();
    standIn_->Script(kPath, ScriptedAnswer{});
    // The link has to go first: writing through it would overwrite vorlyn.log instead of making a
    // second file.
    std::filesystem::remove(logs_.path() / "vorlyn_app.log");
    Write(logs_.path() / "vorlyn.log", service);
    Write(logs_.path() / "vorlyn_app.log", host);
    Diagnostic("123456789");
    const auto again = standIn_->Requests();
    // Both runs share budget_, yet this one again has its full 2 MiB, so the bytes are counted per
    // run and only the number of runs per hour carries over.
    ASSERT_EQ(again.size(), 2u);
    EXPECT_TRUE(again[1].target.ends_with("file=vorlyn_app.log"));
    EXPECT_EQ(again[1].body.size(), kTailBytes);
}

TEST_F(LogUploadTest, FilesMissingHereAreTakenFromTheUserLogFolder) {
    const std::filesystem::path userLogs = home_.path() / ".local/state/VorlYN";
    std::filesystem::create_directories(userLogs);
    Write(userLogs / "vorlyn_service.log", "from the user folder\n");
    Diagnostic();
    const auto requests = standIn_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "from the user folder\n");
}

TEST_F(LogUploadTest, FailuresEndInOneLogLine) {
    Write(logs_.path() / "vorlyn.log", "line\n");
    const ServerLookup unreachable = [] {
        return updates::UpdateServer{"https://127.0.0.1:1", standIn_->CaBundle().string()};
    };
    const ServerLookup none = [] { return std::unexpected<std::string>("no update-server.conf"); };
    const struct {
        const char* what;
        ServerLookup server;
        ScriptedAnswer::Kind kind;
        int status;
        // Looked for as a part of the log, so the dropped answer's row can stop at the bracket and
        // leave the reason open.
        std::string line;
    } cases[] = {
        {"error status", {}, ScriptedAnswer::Kind::Plain, 500, "[LOG-UPLOAD] vorlyn.log not accepted (500) - dropped."},
        {"dropped answer", {}, ScriptedAnswer::Kind::Dropped, 200, "[LOG-UPLOAD] vorlyn.log not accepted ("},
        {"unreachable", unreachable, ScriptedAnswer::Kind::Plain, 200,
         "[LOG-UPLOAD] vorlyn.log not accepted (connection failed) - dropped."},
        {"no server", none, ScriptedAnswer::Kind::Plain, 200,
         "[LOG-UPLOAD] diagnostic upload skipped - no log server (no update-server.conf)."},
        // Never answers: the run ends on its own at its time limit.
        {"silent server", {}, ScriptedAnswer::Kind::Slow, 200, "[LOG-UPLOAD] vorlyn.log timed out - dropped."},
    };
    for (const auto& c : cases) {
        standIn_->Reset();
        ScriptedAnswer answer;
        answer.kind = c.kind;
        answer.status = c.status;
        answer.body = "accepted";
        standIn_->Script(kPath, answer);
        test::LogCapture log;
        Diagnostic("123456789", c.server);
        const std::string text = log.Text();
        EXPECT_NE(text.find(c.line), std::string::npos) << c.what << ":\n" << text;
        EXPECT_EQ(text.find("sent ("), std::string::npos) << c.what;
    }
}

TEST_F(LogUploadTest, MainThreadIsRefused) {
    Write(logs_.path() / "vorlyn.log", "line\n");
    test::LogCapture log;
    // Called directly, since Diagnostic would move the run to another thread.
    RunDiagnosticUpload(StandIn(), budget_, logs_.path().string(), "123456789", kBuild);
    EXPECT_TRUE(standIn_->Requests().empty());
    EXPECT_TRUE(log.Contains("[LOG-UPLOAD] diagnostic upload refused on the main thread."));
}

TEST_F(LogUploadTest, ARunWhileAnotherIsUnderWaySkips) {
    Write(logs_.path() / "vorlyn.log", "line\n");
    ScriptedAnswer slow;
    slow.kind = ScriptedAnswer::Kind::Slow;
    standIn_->Script(kPath, slow);
    test::LogCapture log;
    // If the assertion below fails, the future's destructor still waits for this run, which uses
    // the fixture's members by reference.
    auto first = std::async(std::launch::async, [&] {
        RunDiagnosticUpload(StandIn(), budget_, logs_.path().string(), "123456789", kBuild);
    });
    // Once its request has arrived the first run is certainly under way; without this wait the
    // second could get ahead of it.
    ASSERT_TRUE(standIn_->WaitForRequests(1, std::chrono::seconds(30)));
    Diagnostic();
    // Comes before get(), which would otherwise sit out the first run's time limit.
    standIn_->ReleaseSlowAnswers();
    first.get();
    EXPECT_EQ(standIn_->Requests().size(), 1u);
    EXPECT_TRUE(log.Contains("[LOG-UPLOAD] diagnostic upload skipped - another upload is still running."));
}

TEST(UploadBudgetTest, TwentyRunsAnHour) {
    UploadBudget budget;
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(10);
    // Starts at minutes 0 to 19 fill all 20 places, so the one at minute 30 is refused.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(budget.Take(start + std::chrono::minutes(i))) << i;
    EXPECT_FALSE(budget.Take(start + std::chrono::minutes(30)));
    // Exactly an hour after the first is still within the hour; a moment later the first has aged out.
    EXPECT_FALSE(budget.Take(start + std::chrono::hours(1)));
    EXPECT_TRUE(budget.Take(start + std::chrono::hours(1) + std::chrono::seconds(1)));
    // The refused runs were not recorded: the second start ages out next.
    EXPECT_FALSE(budget.Take(start + std::chrono::hours(1) + std::chrono::seconds(2)));
    // The start at minute 1 is now an hour and a second old and frees its place. Had the refusals
    // at minutes 30 and 60 been kept, they would still be holding places.
    EXPECT_TRUE(budget.Take(start + std::chrono::hours(1) + std::chrono::minutes(1) + std::chrono::seconds(1)));
}

}  // namespace
}  // namespace vorlyn::logupload
