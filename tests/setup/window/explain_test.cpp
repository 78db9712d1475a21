// The status line's sentence for every kind of reply to a save.

#include "setup/window/explain.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::setupwindow {
namespace {

// `details` is inserted as it stands and must be a JSON value itself, while `endpoint` is put in
// quotes. Rejection(409, R"({"format":"json"})") gives
// {"enrollment":{"rejection_http_status":409,"rejection_endpoint":"enrol","rejection_details":{"format":"json"}}}.
std::string Rejection(int status, const std::string& details, const std::string& endpoint = "enrol") {
    return R"({"enrollment":{"rejection_http_status":)" + std::to_string(status) + R"(,"rejection_endpoint":")" +
           endpoint + R"(","rejection_details":)" + details + "}}";
}

TEST(SetupExplain, RepliesGiveOneSentenceEach) {
    const std::string generic =
        "Setup could not complete safely. Check the installation and protected storage, then refresh. No readiness "
        "test has been marked complete.";
    const std::string notAuthorized =
        "The operation was not authorized. Check the administrator approval or contact your administrator if company "
        "access is restricted.";
    const std::string fields =
        "The server rejected company registration (HTTP 422). Fields reported by the server: name, platform. Give "
        "this message to your administrator; keep your deployment code private.";
    // Used when `platform` is the only field reported. Together with `name` it is merely listed,
    // as in the sentence above.
    const std::string platform =
        "The server rejected the Linux platform field (HTTP 422). Ask your administrator to check Linux support on the "
        "company server.";
    // The fallback for a rejection without a usable field: an empty list, no list at all, or only
    // a name the window does not know. The unknown name is not repeated to the user.
    const std::string rejected =
        "The server rejected company registration (HTTP 409). Ask your administrator to check the deployment code and "
        "Linux support.";
    struct Case {
        int code;
        std::string body;
        std::string text;
    };
    // A known error name decides the sentence whatever the code, so identity_conflict is reported
    // even with code 0. An unknown name turns code 78 from a success into the generic failure. An
    // error that is not a string, or a body that is not JSON, leaves the choice to the code. A
    // rejection by the server is explained only for the `enrol` endpoint and a status such as 409
    // or 422; with 302 or `heartbeat` the sentence for code 77 remains.
    const Case cases[] = {
        {0, "{}", "Saved. Review the individual readiness checks below before testing remote access."},
        {78, "{}", "Configuration saved. Permissions, registration and a real remote test are separate checks."},
        {78, R"({"error":"something_new"})", generic},
        {74, "{}", generic},
        {77, "{}", notAuthorized},
        {75, "not json", "The service or network is temporarily unavailable. Pending registration is retained for a "
                         "safe retry."},
        {0, R"({"error":"identity_conflict"})",
         "This installation already has a different machine identity. It has been preserved; ask your administrator "
         "to review the migration."},
        {77, R"({"error":"administrator_authorization_cancelled"})",
         "Administrator authorization was cancelled. You can resume setup later."},
        {77, R"({"error":"administrator_required"})",
         "Administrator approval could not be verified. Try again and approve the system dialog. Your setup has "
         "not been saved."},
        {64, R"({"error":5})",
         "Check the terms acceptance and supplied values. Use a separate password of 12–256 bytes; leave it blank "
         "only to preserve an existing password."},
        {77, Rejection(422, R"({"format":"json","reason":"","fields":["name","platform"]})"), fields},
        {77, Rejection(422, R"({"format":"json","reason":"","fields":["platform"]})"), platform},
        {77, Rejection(409, R"({"format":"json","reason":"","fields":[]})"), rejected},
        {77, Rejection(409, R"({"format":"json","reason":"","fields":["no_such_field"]})"), rejected},
        {77, Rejection(409, R"({"format":"json"})"), rejected},
        {77, Rejection(302, R"({"format":"json","reason":"","fields":["name"]})"), notAuthorized},
        {77, Rejection(422, R"({"format":"json","reason":"","fields":["name"]})", "heartbeat"), notAuthorized},
    };
    // The cases have no names, so code and body are printed to tell which one failed.
    for (const Case& c : cases) EXPECT_EQ(Explain({c.code, c.body}), c.text) << c.code << " " << c.body;
}

// Codes 0 and 78 can both mean success, but an error in the body overrules them. The body must
// also be a JSON object: `[]` parses and still fails with code 0. Code 65 fails even with a clean
// body.
TEST(SetupExplain, SuccessNeedsAGoodCodeAndNoError) {
    EXPECT_TRUE(Succeeded({0, "{}"}));
    EXPECT_TRUE(Succeeded({78, R"({"configured":true})"}));
    EXPECT_FALSE(Succeeded({78, R"({"error":"x"})"}));
    EXPECT_FALSE(Succeeded({0, "[]"}));
    EXPECT_FALSE(Succeeded({65, "{}"}));
}

}  // namespace
}  // namespace vorlyn::setupwindow
