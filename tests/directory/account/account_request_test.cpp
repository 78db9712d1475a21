// The account client against the HTTPS stand-in: refusals before any traffic, the request it sends, the
// answers it passes through or drops, its bounds and its cancel flag.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "directory/account/account_api.h"
#include "directory/account/account_server.h"
#include "platform/main_thread.h"
#include "tests/support/https/https_stand_in_suite.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::account {
namespace {

using test::HttpsStandIn;
using test::ScriptedAnswer;

// Each test scripts an answer on a local HTTPS server, makes a call and compares both the response
// and the requests that the server recorded. The fixture points the client at that server's origin
// and CA bundle and removes the override afterwards, because the override lives outside the
// fixture and would carry over into later tests. A call that is refused, cut off or cancelled
// reports status 0 and an empty body, so the recorded requests are what tells a refusal before
// sending from a failure later on.
constexpr std::string_view kWorkspace = "/api/public/remote/workspace";
constexpr std::string_view kRequestCode = "/api/public/remote/device/request-code";
// 64 hex digits in both cases: 16 + 6 + 16 + 6 + 16 + 4. The length cases below cut or add one
// character.
const std::string kToken = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123";

ScriptedAnswer Answer(int status, std::string body, ScriptedAnswer::Kind kind = ScriptedAnswer::Kind::Plain,
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
    ScriptedAnswer answer;
    answer.kind = kind;
    answer.status = status;
    answer.headers = std::move(headers);
    answer.body = std::move(body);
    return answer;
}

// Every call runs off the main thread, as its callers do.
Response Call(std::string_view path, std::string_view body, std::string_view token) {
    // The explicit launch policy matters: a deferred task would run inside get() on the calling
    // thread, which may be the main thread that Request refuses. The lambda copies only the views,
    // not their text, which is enough because get() waits for the call to end.
    return std::async(std::launch::async, [=] { return Request(path, body, token); }).get();
}

class AccountRequestTest : public test::HttpsStandInSuite {
protected:
    void SetUp() override {
        HttpsStandInSuite::SetUp();
        // A skip in the base SetUp returns from that function only, so it has to be checked again
        // before standIn_ is used.
        if (IsSkipped()) return;
        OverrideAccountServer(AccountServer{standIn_->Origin(), standIn_->CaBundle().string()});
    }
    void TearDown() override {
        OverrideAccountServer(std::nullopt);
        // An answer of the Slow kind stays held until it is released, so this lets go of one that
        // a test left behind. The pointer is tested because TearDown also runs after a skipped
        // SetUp.
        if (standIn_ != nullptr) standIn_->ReleaseSlowAnswers();
    }

    static ScriptedAnswer Ok(std::string body = R"({"ok":true})") { return Answer(200, std::move(body)); }
};

TEST_F(AccountRequestTest, MainThreadIsRefusedWithoutTraffic) {
    if (!platform::IsMainThread()) GTEST_SKIP() << "the test does not run on the process's initial thread";
    standIn_->Script(std::string(kWorkspace), Ok());
    // Called directly and not through Call, to stay on this thread. The path is a permitted one
    // and a 200 is scripted for it, so the thread is the only reason left for a refusal.
    const Response response = Request(kWorkspace, "", "");
    EXPECT_EQ(response.status, 0);
    EXPECT_TRUE(response.body.empty());
    EXPECT_TRUE(standIn_->Requests().empty());
}

TEST_F(AccountRequestTest, RefusalsSendNothingAndLimitsAreInclusive) {
    struct Case {
        const char* what;
        std::string path;
        std::string body;
        std::string token;
        bool sent;
    };
    // The refused cases stay close to accepted ones, so that one property decides:
    // kToken.substr(1) has 63 characters, while "g" + kToken.substr(1) has 64 again and fails only
    // for its first character. The accepted body of 8192 times 'x' is not JSON, so the size counts
    // here and not the content.
    const Case cases[] = {
        {"body of 8192 bytes", std::string(kRequestCode), std::string(8192, 'x'), "", true},
        {"body of 8193 bytes", std::string(kRequestCode), std::string(8193, 'x'), "", false},
        {"64 hex token", std::string(kWorkspace), "", kToken, true},
        {"63 hex token", std::string(kWorkspace), "", kToken.substr(1), false},
        {"65 hex token", std::string(kWorkspace), "", kToken + "a", false},
        {"token with a g", std::string(kWorkspace), "", "g" + kToken.substr(1), false},
        {"trailing slash", std::string(kWorkspace) + "/", "", "", false},
        {"first segment in capitals", "/API/public/remote/workspace", "", "", false},
        {"path not on the list", "/api/public/remote/other", "", "", false},
        {"empty path", "", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The request count below is for this case alone; without the reset, the second accepted
        // case would find two requests.
        standIn_->Reset();
        // Scripted for refused paths too, so that a request slipping out would be recorded and not
        // merely fail.
        standIn_->Script(c.path, Ok());
        const Response response = Call(c.path, c.body, c.token);
        EXPECT_EQ(response.status, c.sent ? 200 : 0);
        EXPECT_EQ(response.body, c.sent ? R"({"ok":true})" : "");
        const auto requests = standIn_->Requests();
        // An ASSERT, because requests[0] is read next and must exist.
        ASSERT_EQ(requests.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(requests[0].body, c.body);
        }
    }
}

TEST_F(AccountRequestTest, EmptyBodyIsAGetWithBearerTokenAndNoContentType) {
    standIn_->Script(std::string(kWorkspace), Ok(R"({"members":[]})"));
    const Response response = Call(kWorkspace, "", kToken);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"members":[]})");
    const auto requests = standIn_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, kWorkspace);
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer " + kToken);
    EXPECT_EQ(requests[0].Header("Accept"), "application/json");
    EXPECT_EQ(requests[0].Header("Cache-Control"), "no-store");
    // Comparing with nullopt demands that the header is absent; one sent with an empty value would
    // fail.
    EXPECT_EQ(requests[0].Header("Content-Type"), std::nullopt);
    EXPECT_EQ(requests[0].Header("Cookie"), std::nullopt);
}

TEST_F(AccountRequestTest, BodyIsAJsonPostWithoutAuthorizationWhenNoToken) {
    const std::string body = R"({"email":"tech@example.com"})";
    standIn_->Script(std::string(kRequestCode), Answer(202, "{}"));
    // This flag is never set: the cancellable form has to complete like a plain call, and pass on
    // the 202 as it is.
    const std::atomic<bool> cancel{false};
    const Response response =
        std::async(std::launch::async, [&] { return RequestCancellable(kRequestCode, body, "", cancel); }).get();
    EXPECT_EQ(response.status, 202);
    EXPECT_EQ(response.body, "{}");
    const auto requests = standIn_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(requests[0].Header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[0].Header("Accept"), "application/json");
}

TEST_F(AccountRequestTest, AnyStatusPassesThroughWithItsOwnBodyAndRedirectsAreNotFollowed) {
    // If a redirect were followed it would end in a 200 with this body, so the comparison in the
    // loop would catch it. Both an absolute and a relative Location are tried.
    standIn_->Script("/elsewhere", Ok("followed"));
    const ScriptedAnswer answers[] = {
        Answer(302, "moved", ScriptedAnswer::Kind::Plain, {{"Location", standIn_->Origin() + "/elsewhere"}}),
        Answer(301, "", ScriptedAnswer::Kind::Plain, {{"Location", "/elsewhere"}}),
        Answer(401, R"({"error":"unauthorized"})"),
        Answer(503, "busy"),
    };
    for (const ScriptedAnswer& answer : answers) {
        SCOPED_TRACE(answer.status);
        standIn_->Script(std::string(kWorkspace), answer);
        const Response response = Call(kWorkspace, "", "");
        EXPECT_EQ(response.status, answer.status);
        EXPECT_EQ(response.body, answer.body);
    }
    for (const auto& request : standIn_->Requests()) EXPECT_EQ(request.path, kWorkspace);
}

TEST_F(AccountRequestTest, AnswersAreBoundedAtTwoMebibytes) {
    struct Case {
        const char* what;
        ScriptedAnswer::Kind kind;
        std::size_t size;
        int status;
    };
    // An announced length can be judged from the header, whereas a chunked body shows its size
    // only as it arrives, so both ways are tried. An answer over the bound is dropped whole, not
    // cut to size: the status becomes 0 although the server sent 200.
    const Case cases[] = {
        {"exactly 2 MiB announced", ScriptedAnswer::Kind::Plain, kMaxResponseBytes, 200},
        {"exactly 2 MiB chunked", ScriptedAnswer::Kind::Chunked, kMaxResponseBytes, 200},
        {"3 MiB announced", ScriptedAnswer::Kind::Plain, 3 * 1024 * 1024, 0},
        {"one byte over 2 MiB chunked", ScriptedAnswer::Kind::Chunked, kMaxResponseBytes + 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standIn_->Script(std::string(kWorkspace), Answer(200, std::string(c.size, 'a'), c.kind));
        const Response response = Call(kWorkspace, "", "");
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body.size(), c.status == 0 ? 0 : c.size);
    }
}

TEST_F(AccountRequestTest, DroppedConnectionGivesZero) {
    standIn_->Script(std::string(kWorkspace),
                     Answer(200, std::string(1000, 'a'), ScriptedAnswer::Kind::Dropped));
    const Response response = Call(kWorkspace, "", "");
    EXPECT_EQ(response.status, 0);
    EXPECT_TRUE(response.body.empty());
    // One request shows that the call did reach the server and was not repeated after the
    // connection broke.
    EXPECT_EQ(standIn_->Requests().size(), 1u);
}

TEST_F(AccountRequestTest, CancelFlagEndsASlowCall) {
    standIn_->Script(std::string(kWorkspace), Answer(200, "late", ScriptedAnswer::Kind::Slow));
    // Declared before the future, so it is destroyed after it: on an early return the future's
    // destructor waits for the worker, which may still read this flag.
    std::atomic<bool> cancel{false};
    auto call = std::async(std::launch::async, [&] { return RequestCancellable(kWorkspace, "", "", cancel); });
    // The answer is held back until released, so only the flag (or the 8 s stall limit) can end the call.
    while (!standIn_->WaitForRequests(1, std::chrono::milliseconds(100))) {
        // A wait of zero seconds only polls. Without this check, a call that ended before sending
        // would leave the loop waiting for ever for a request.
        ASSERT_NE(call.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "ended before sending";
    }
    // Taken before the flag is set, so that the measured time covers the whole reaction.
    const auto setAt = std::chrono::steady_clock::now();
    cancel = true;
    const Response response = call.get();
    const auto took = std::chrono::steady_clock::now() - setAt;
    EXPECT_EQ(response.status, 0);
    EXPECT_TRUE(response.body.empty());
    // Half of the 8 s stall limit: slow machines get some room, yet a call ended by that limit
    // does not pass for a cancelled one.
    EXPECT_LT(took, std::chrono::seconds(4)) << "the call ran into its time-out instead of seeing the flag";
}

TEST_F(AccountRequestTest, UntrustedCertificateGivesZero) {
    standIn_->Script(std::string(kWorkspace), Ok());
    OverrideAccountServer(AccountServer{standIn_->Origin(), ""});  // the system's authorities only
    const Response response = Call(kWorkspace, "", "");
    EXPECT_EQ(response.status, 0);
    EXPECT_TRUE(response.body.empty());
    // The certificate is judged during the TLS handshake, before any HTTP request is written, so
    // the server has nothing to record.
    EXPECT_TRUE(standIn_->Requests().empty());
}

TEST_F(AccountRequestTest, NoConfiguredServerRefusesEveryCall) {
    standIn_->Script(std::string(kWorkspace), Ok());
    const test::TempDir root;
    // With the override gone, the client falls back on the configuration file below this root. An
    // empty folder keeps a file installed on the test machine from deciding the result. The folder
    // is declared first, so it outlives the variable that names it.
    const test::ScopedEnv machineRoot("VORLYN_MACHINE_ROOT", root.path().string());
    OverrideAccountServer(std::nullopt);
    EXPECT_EQ(Call(kWorkspace, "", "").status, 0);
    EXPECT_TRUE(standIn_->Requests().empty());
}

}  // namespace
}  // namespace vorlyn::account
