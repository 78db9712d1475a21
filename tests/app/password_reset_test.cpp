// "Reset Account Password...": the reset page always opens, the request carries the trimmed address in its body,
// and no address reaches the log, whatever the server answers.
#include "app/password_reset.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "directory/account/account_server.h"
#include "tests/support/https/https_stand_in.h"
#include "tests/support/log_capture.h"

namespace vorlyn::app {
namespace {

// What the hooks received during one call. The status and the alert hold only the last text, while
// bodies and opened pages are kept in order.
struct Recorded {
    std::vector<std::string> bodies;
    std::vector<std::string> opened;
    std::string status;
    std::string alert;
};

// The hooks keep a reference to r, so it must outlive them. Passing a send function replaces the
// recording one, and bodies then stays empty.
PasswordResetHooks Hooks(Recorded& r, std::function<void(std::string)> send = {}) {
    return {
        .origin = [] { return std::string("https://account.test:8443"); },
        .send = send ? send : [&r](std::string body) { r.bodies.push_back(std::move(body)); },
        .openWebAddress =
            [&r](std::string_view url) {
                r.opened.emplace_back(url);
                return true;
            },
        .setStatusLine = [&r](std::string_view text) { r.status = text; },
        .alert = [&r](std::string_view, std::string_view text) { r.alert = text; },
    };
}

TEST(PasswordResetTest, WithoutAnAddressOnlyThePlainPageOpens) {
    // No address and one made only of white space must behave alike: after trimming both are
    // empty, so no request is sent and the page address carries no query.
    for (const std::string_view address : {std::string_view(), std::string_view(" \t\n ")}) {
        Recorded r;
        ResetAccountPassword(Hooks(r), address);
        EXPECT_TRUE(r.bodies.empty());
        EXPECT_EQ(r.opened, std::vector<std::string>{"https://account.test:8443/auth/forgot-password"});
        EXPECT_EQ(r.status, "Password reset page opened in browser (account.test:8443).");
        EXPECT_NE(r.alert.find("Enter your account email there"), std::string::npos);
    }
}

// The body is JSON and takes the address as it is, while the page address needs it
// percent-encoded: + becomes %2B, as a bare plus in a query can be read as a space, and @ becomes
// %40.
TEST(PasswordResetTest, AnAddressIsSentPlainInTheBodyAndEncodedInThePage) {
    Recorded r;
    ResetAccountPassword(Hooks(r), "  ann+it@example.com \n");
    EXPECT_EQ(r.bodies, std::vector<std::string>{R"({"email":"ann+it@example.com"})"});
    EXPECT_EQ(r.opened,
              std::vector<std::string>{"https://account.test:8443/auth/forgot-password?email=ann%2Bit%40example.com"});
    // The alert says the instructions are being asked for, not that anything has happened at the server yet.
    EXPECT_NE(r.alert.find("being requested for:\nann+it@example.com\n"), std::string::npos);
}

TEST(PasswordResetTest, RequestReachesTheServerAndTheLogNamesNoAddress) {
    test::HttpsStandIn server;
    if (!server.Running()) GTEST_SKIP() << "the HTTPS stand-in could not listen on loopback";
    account::OverrideAccountServer(account::AccountServer{server.Origin(), server.CaBundle().string()});
    for (const int status : {200, 500}) {
        // Forgets the requests of the previous round, so that exactly one is expected for status
        // 200 and again for 500.
        server.Reset();
        server.Script(std::string(kForgotPasswordApiPath), {.status = status, .body = "{}"});
        test::LogCapture log;
        Recorded r;
        // The request runs on a thread of its own, joined at once, so that the server's record and
        // the log are complete before they are checked.
        ResetAccountPassword(Hooks(r, [](std::string body) { std::thread(SendPasswordResetRequest, body).join(); }),
                             "secret.person@example.com");
        const std::vector<test::RecordedRequest> requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u) << status;
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].body, R"({"email":"secret.person@example.com"})");
        const std::string text = log.Text();
        EXPECT_NE(text.find("[Auth] Password reset request answered with HTTP status " + std::to_string(status)),
                  std::string::npos);
        // The body just checked does contain the address, so this shows that the logging leaves it
        // out, whether the server accepts or fails.
        EXPECT_EQ(text.find("secret.person"), std::string::npos) << text;
    }
    // No answer at all is logged as an error, still without the address.
    account::OverrideAccountServer(account::AccountServer{"https://127.0.0.1:1", server.CaBundle().string()});
    test::LogCapture log;
    std::thread(SendPasswordResetRequest, std::string(R"({"email":"secret.person@example.com"})")).join();
    const std::string text = log.Text();
    EXPECT_NE(text.find("[Auth] Password reset request error"), std::string::npos);
    EXPECT_EQ(text.find("secret.person"), std::string::npos);
    // The override outlasts this test, so it is taken back for whatever runs next in the same
    // process.
    account::OverrideAccountServer(std::nullopt);
}

}  // namespace
}  // namespace vorlyn::app
