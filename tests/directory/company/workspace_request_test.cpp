// The workspace request against the HTTPS stand-in: what it sends, and how each answer is decoded.

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <utility>

#include "directory/account/account_api.h"
#include "directory/account/account_server.h"
#include "directory/company/directory_client.h"
#include "tests/support/https/https_stand_in_suite.h"

namespace vorlyn::company {
namespace {

using test::HttpsStandIn;
using test::ScriptedAnswer;

const std::string kPath = "/api/public/remote/workspace";
// Sixty-four hex digits in both letter cases. The malformed tokens further down are made by
// dropping or replacing its first character, so a change of length or alphabet here changes what
// they test.
const std::string kToken = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123";
constexpr const char* kEmail = "tech@example.com";

// The viewer's email equals kEmail, without which the decoder refuses the workspace. Keep "tech@"
// in the text: the wrong-account case searches for it and overwrites its four letters.
const std::string kWorkspace =
    R"({"schemaVersion":1,"company":{"id":"acme","name":"Acme"},)"
    R"("viewer":{"id":"u-1","email":"tech@example.com","role":"technician"},)"
    R"("permissions":{"viewTechnicians":false,"manageCompany":false},"customers":[],"technicians":[],"devices":[]})";

ScriptedAnswer Answer(int status, std::string body, ScriptedAnswer::Kind kind = ScriptedAnswer::Kind::Plain) {
    ScriptedAnswer answer;
    answer.kind = kind;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

// Off the main thread, as the client's fetch thread calls it.
HttpResponse Fetch(const std::string& token) {
    // get() blocks until the call is done, so the reference to token stays valid for the thread,
    // and an exception thrown there is rethrown here.
    return std::async(std::launch::async, [&] { return FetchDirectory(token); }).get();
}

class WorkspaceRequestTest : public test::HttpsStandInSuite {
protected:
    void SetUp() override {
        HttpsStandInSuite::SetUp();
        // A skip in the base SetUp merely returns from that function, so without this check the
        // next line would still run and use standIn_.
        if (IsSkipped()) return;
        account::OverrideAccountServer(account::AccountServer{standIn_->Origin(), standIn_->CaBundle().string()});
    }
    void TearDown() override { account::OverrideAccountServer(std::nullopt); }
};

TEST_F(WorkspaceRequestTest, SendsAGetWithTheBearerToken) {
    standIn_->Script(kPath, Answer(200, kWorkspace));
    const HttpResponse response = Fetch(kToken);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, kWorkspace);
    EXPECT_EQ(DecodeResponse(response, kEmail).status, kDecoded);

    const auto requests = standIn_->Requests();
    // Stops the test on a wrong count, since the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, kPath);
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer " + kToken);
    EXPECT_TRUE(requests[0].body.empty());
}

TEST_F(WorkspaceRequestTest, MalformedTokenAnswers401WithoutSending) {
    // A good answer is waiting, so a token that did get sent would show up as 200 instead of 401.
    standIn_->Script(kPath, Answer(200, kWorkspace));
    // An empty token, one of 63 digits, and one of the right length that starts with a character
    // outside the hex digits.
    for (const std::string& token : {std::string(), kToken.substr(1), "g" + kToken.substr(1)}) {
        SCOPED_TRACE(token);
        const HttpResponse response = Fetch(token);
        EXPECT_EQ(response.status, 401);
        EXPECT_TRUE(response.body.empty());
        EXPECT_EQ(DecodeResponse(response, kEmail).status, kSignInRejected);
    }
    EXPECT_TRUE(standIn_->Requests().empty());
}

TEST_F(WorkspaceRequestTest, EachAnswerIsDecodedToItsStatus) {
    const struct {
        const char* what;
        ScriptedAnswer answer;
        int fetched;
        int decoded;
    } cases[] = {
        {"no company", Answer(204, ""), 204, kNoCompany},
        {"sign-in not accepted", Answer(401, R"({"error":"unauthorized"})"), 401, kSignInRejected},
        {"technician refused", Answer(403, "{}"), 403, kTechnicianRefused},
        {"not found", Answer(404, ""), 404, kDirectoryUnavailable},
        {"not implemented", Answer(501, ""), 501, kDirectoryUnavailable},
        {"unavailable", Answer(503, "busy"), 503, kDirectoryUnavailable},
        {"server error", Answer(500, ""), 500, kFetchFailed},
        {"over 2 MiB announced", Answer(200, std::string(account::kMaxResponseBytes + 1, ' ')), 0, kFetchFailed},
        {"over 2 MiB chunked",
         Answer(200, std::string(account::kMaxResponseBytes + 1, ' '), ScriptedAnswer::Kind::Chunked), 0,
         kFetchFailed},
        {"not JSON", Answer(200, "<html>busy</html>"), 200, kInvalidWorkspace},
        {"another account's workspace", Answer(200, std::string(kWorkspace).replace(kWorkspace.find("tech@"), 4, "boss")),
         200, kInvalidWorkspace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        standIn_->Script(kPath, c.answer);
        const HttpResponse response = Fetch(kToken);
        // Checked apart from the decoded status, because one HTTP status can have several
        // meanings: 200 may still be an invalid workspace.
        EXPECT_EQ(response.status, c.fetched);
        EXPECT_EQ(DecodeResponse(response, kEmail).status, c.decoded);
    }
}

}  // namespace
}  // namespace vorlyn::company
