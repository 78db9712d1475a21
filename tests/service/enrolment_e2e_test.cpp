// Enrolment of the installed service under a company against a stand-in account server: the request the
// server sees, a registration and the heartbeat after it, refusals with their details and the support
// summary, and a service stopped while the server keeps it waiting.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "managed/control/reply_codes.h"
#include "tests/service/installed_service.h"
#include "tests/service/service_process.h"
#include "tests/support/https/https_stand_in.h"

namespace vorlyn::service {
namespace {

using namespace std::chrono_literals;

constexpr char kCode[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr char kEnrolPath[] = "/api/public/remote/hosts/enrol";
constexpr char kHeartbeatPath[] = "/api/public/remote/hosts/heartbeat";
constexpr std::string_view kNewIdentity = R"({"acceptTermsVersion":"2026-10-08.1","identityMode":"new"})";

// The string member `name` of a request body.
std::string Member(const std::string& body, const char* name) {
    // std::get throws when the member is not a string, so a wrong type ends the test with an error
    // instead of passing as empty text.
    json::Reader reader{.data = body.data(), .size = body.size()};
    return std::get<std::string>(reader.Read().At(name));
}

// An acceptance naming the installation and remote id the request carried.
test::ScriptedAnswer Accept(const test::RecordedRequest& request, int status) {
    // The ids are read back from the request because the service makes them up and the test cannot
    // know them beforehand. The same body answers an enrolment with 201 and a heartbeat with 200,
    // and the deviceId given here is what a later heartbeat is expected to carry.
    return {.kind = test::ScriptedAnswer::Kind::Plain,
            .status = status,
            .headers = {},
            .body = "{\"schemaVersion\":1,\"installationId\":\"" + Member(request.body, "installationId") +
                    "\",\"remoteId\":\"" + Member(request.body, "remoteId") +
                    R"(","deviceId":"dev-1","companyId":"company:7","customerId":"Customer_9"})"};
}

std::vector<test::RecordedRequest> RequestsTo(const test::HttpsStandIn& server, std::string_view path) {
    std::vector<test::RecordedRequest> found;
    for (const test::RecordedRequest& request : server.Requests()) {
        if (request.path == path) found.push_back(request);
    }
    return found;
}

class EnrolmentE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server_.Running()) GTEST_SKIP() << "the stand-in account server could not start";
        std::string whyNot;
        service_ = test::InstalledService::Start(VORLYN_SERVICE, VORLYN_CONTROL_CLIENT, VORLYN_FAKE_SYSTEM_BUS,
                                                 {"--no-session"}, whyNot);
        if (!service_) GTEST_SKIP() << whyNot;
        const auto config = service_->install().root() / "etc/VorlYn-Remote/account-server.conf";
        std::filesystem::create_directories(config.parent_path());
        std::ofstream(config) << "origin=" << server_.Origin() << "\nca_bundle=" << server_.CaBundle().string() << "\n";
        ::chmod(config.c_str(), 0644);
        // A fatal assertion inside Configure returns only from Configure; this wrapper ends SetUp
        // too, so no test runs on an unconfigured service.
        ASSERT_NO_FATAL_FAILURE(service_->Configure(kNewIdentity));
    }

    // The first test counts requests from zero, which needs a server cleared of what other tests
    // left.
    void TearDown() override { server_.Reset(); }

    // The code goes in through standard input and so does not appear among the process's
    // arguments.
    test::Outcome Enrol() const { return service_->Machine({"enrol", "--stdin"}, std::string(kCode)); }

    void RestartService() {
        // Only asks that the process ended in time; its exit code is not checked here. Restart
        // needs this, as it does not stop a running service itself.
        ASSERT_TRUE(service_->process().Terminate(test::kServiceBound).has_value());
        service_->Restart();
    }

    static inline test::HttpsStandIn server_;
    std::unique_ptr<test::InstalledService> service_;
};

TEST_F(EnrolmentE2eTest, EnrolsWithTheCodeAsBearerAndThenSendsHeartbeatsWithTheHostToken) {
    // A function answers here, not a fixed script, because the reply has to repeat ids from the
    // request.
    server_.Respond(kEnrolPath, [](const test::RecordedRequest& request) { return Accept(request, 201); });
    server_.Respond(kHeartbeatPath, [](const test::RecordedRequest& request) { return Accept(request, 200); });

    const test::Outcome enrolled = Enrol();
    EXPECT_EQ(enrolled.code, machine::kReplyOk) << enrolled.output;
    const auto enrol = RequestsTo(server_, kEnrolPath);
    ASSERT_EQ(enrol.size(), 1u);
    EXPECT_EQ(enrol[0].method, "POST");
    EXPECT_EQ(enrol[0].Header("Authorization"), std::string("Bearer ") + kCode);
    EXPECT_EQ(Member(enrol[0].body, "platform"), "Linux");
    // Accept never sends a token back, so the one in the heartbeat below must be the service's
    // own, kept across the restart.
    const std::string hostToken = Member(enrol[0].body, "hostToken");
    EXPECT_EQ(enrol[0].body.find(kCode), std::string::npos) << "the code travels only as the bearer";
    EXPECT_NE(service_->StatusBody().find(R"("state":"registered")"), std::string::npos) << service_->StatusBody();

    // The retry thread reports at once when the service starts.
    ASSERT_NO_FATAL_FAILURE(RestartService());
    // Two in all: the enrolment above and one heartbeat from the restarted service.
    ASSERT_TRUE(server_.WaitForRequests(2, test::kServiceBound));
    const auto heartbeat = RequestsTo(server_, kHeartbeatPath);
    ASSERT_EQ(heartbeat.size(), 1u);
    EXPECT_EQ(heartbeat[0].Header("Authorization"), "Bearer " + hostToken);
    EXPECT_EQ(Member(heartbeat[0].body, "deviceId"), "dev-1");
}

TEST_F(EnrolmentE2eTest, ARefusalBlocksWithItsDetailsAndTheDiagnosisShowsTheServersWords) {
    struct Case {
        const char* body;
        const char* details;
    };
    // The details come from whatever shape the server answers in: a plain message, an `errors`
    // object keyed by field, or a `detail` list whose `loc` ends in the field name. The last two
    // show the fallbacks, with an empty reason for an unknown message and "non_json" for a body
    // that does not parse.
    const Case cases[] = {
        {R"({"message":"Platform must be Windows."})",
         R"("rejection_details":{"format":"json","reason":"platform_rejected","fields":["platform"]})"},
        {R"({"errors":{"deploymentCode":["expired"]},"message":"The given data was invalid."})",
         R"("rejection_details":{"format":"json","reason":"request_validation_failed","fields":["deploymentCode"]})"},
        {R"({"detail":[{"loc":["body","hostToken"],"msg":"bad"}]})",
         R"("rejection_details":{"format":"json","reason":"","fields":["hostToken"]})"},
        {"<html>no</html>", R"("rejection_details":{"format":"non_json","reason":"","fields":[]})"},
    };
    // The same service is refused four times. Since the four expected details differ, a status
    // still showing the previous refusal fails.
    for (const Case& c : cases) {
        server_.Script(kEnrolPath, {.kind = test::ScriptedAnswer::Kind::Plain, .status = 422, .headers = {},
                                    .body = c.body});
        const test::Outcome refused = Enrol();
        EXPECT_EQ(refused.code, machine::kReplyNoPermission) << refused.output;
        const std::string status = service_->StatusBody();
        EXPECT_NE(status.find(R"("state":"blocked")"), std::string::npos) << status;
        EXPECT_NE(status.find(R"("rejection_http_status":422)"), std::string::npos) << status;
        EXPECT_NE(status.find(c.details), std::string::npos) << c.body << "\n" << status;
    }

    // The diagnosis sends the refused enrolment once more and keeps a summary of the answer.
    server_.Script(kEnrolPath, {.kind = test::ScriptedAnswer::Kind::Plain, .status = 422, .headers = {},
                                .body = cases[0].body});
    const test::Outcome diagnosis = service_->Machine({"diagnose-enrolment"});
    // The key names the member of the server's answer that the text was taken from.
    EXPECT_NE(diagnosis.output.find(R"("server_validation":{"format":"json","messages":[{"key":"message")"),
              std::string::npos)
        << diagnosis.output;
    // "0123abcd" is not a part of kCode, so merely searching the answer for the code that was sent
    // would not hide it.
    server_.Script(kEnrolPath, {.kind = test::ScriptedAnswer::Kind::Plain, .status = 422, .headers = {},
                                .body = R"({"message":"code 0123abcd is not valid"})"});
    const test::Outcome hidden = service_->Machine({"diagnose-enrolment"});
    EXPECT_NE(hidden.output.find(R"("text":"code [hidden] is not valid")"), std::string::npos) << hidden.output;
}

TEST_F(EnrolmentE2eTest, AServiceStoppedWhileTheServerKeepsItWaitingEndsAtOnce) {
    // The first 500 leaves the enrolment pending, which gives the restarted service something to
    // send. The slow answer is set before the restart so that this first request already meets it.
    server_.Script(kEnrolPath, {.kind = test::ScriptedAnswer::Kind::Plain, .status = 500, .headers = {}, .body = ""});
    EXPECT_EQ(Enrol().code, machine::kReplyTemporaryFailure);
    server_.Script(kEnrolPath, {.kind = test::ScriptedAnswer::Kind::Slow, .status = 500, .headers = {}, .body = ""});
    // Counted after the first attempt, so one more request can only be a new one.
    const std::size_t before = server_.Requests().size();

    ASSERT_NO_FATAL_FAILURE(RestartService());  // its retry thread sends the pending enrolment at once
    // Without this wait the stop could arrive before the request went out, and the test would show
    // nothing about a call under way.
    ASSERT_TRUE(server_.WaitForRequests(before + 1, test::kServiceBound));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(service_->process().Terminate(test::kServiceBound), 0);
    // The slow answer is never released: only the cancel flag can have ended the call, long before the
    // client's own 8 s stall limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    // The fixture's service is terminated once more on destruction and must end with 0 there, so a
    // live process is put back.
    service_->Restart();
}

}  // namespace
}  // namespace vorlyn::service
