/*
 * Checks the JSON texts that carry a request to the service and a reply back. Requests are
 * encoded, then read by the service's decoder, with separate tables for what each side refuses. A
 * request failure comes back as an error with a code and a body. The reply decoder has no error
 * result: it turns whatever it cannot use into a data-error reply, so its callers get a code and a
 * body either way.
 */
#include "managed/control/envelope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "managed/control/frame.h"
#include "managed/control/reply_codes.h"

namespace vorlyn::machine {
namespace {

const std::string kHex64(64, 'a');

TEST(RequestEnvelopeTest, IsWrittenInItsFixedOrderWithoutBlanks) {
    const auto text = EncodeRequest("status", "", "");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, R"({"action":"status","input":"","authorization":""})");
}

TEST(RequestEnvelopeTest, TextsComeBackUnchangedThroughTheServiceReader) {
    // The cases cover quotes, backslashes, control characters, two-byte UTF-8, and action and
    // input both at full length. The last input gives its length, 10, so that the NUL inside it
    // does not end the text.
    const struct {
        std::string action;
        std::string input;
        std::string authorization;
    } cases[] = {
        {"status", "", ""},
        {"configure", R"({"background":true,"uiMode":"visible"})", kHex64},
        {"set-password", "pa\"ss\\word\nwith\ttabs \xC3\xA9\x7F", ""},
        {std::string(kMaxActionBytes, 'x'), std::string(kMaxInputBytes, 'i'), "0123456789abcdef" + std::string(48, '0')},
        {"enrol", std::string("nul\0inside", 10), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const auto text = EncodeRequest(c.action, c.input, c.authorization);
        ASSERT_TRUE(text.has_value());
        const auto request = DecodeRequest(*text);
        ASSERT_TRUE(request.has_value()) << request.error().body;
        EXPECT_EQ(request->action, c.action);
        EXPECT_EQ(request->input, c.input);
        EXPECT_EQ(request->authorization, c.authorization);
    }
}

TEST(RequestEnvelopeTest, ClientRefusesWhatCouldNotTravel) {
    // Each quote doubles: this input writes to one byte past a frame.
    const std::string overhead = *EncodeRequest("a", "", "");
    // The fixed part, {"action":"a","input":"","authorization":""}, takes 44 bytes, so room is the
    // frame limit less 44. It holds for a one-byte action and an empty authorization, as in the
    // size cases below.
    const std::size_t room = kMaxFramePayload - overhead.size();
    const struct {
        const char* name;
        std::string action;
        std::string input;
        bool sent;
    } cases[] = {
        {"fills the frame exactly", "a", std::string(room, 'i'), true},
        {"one byte too many", "a", std::string(room + 1, 'i'), false},
        {"escapes push it over", "a", std::string(room / 6 + 1, '\n'), false},
        {"overlong form in the input", "a", "\xC0\xAF", false},
        {"surrogate in the action", "\xED\xB0\x80", "", false},
        {"cut sequence at the end", "a", "ok\xF0\x9F\x98", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = EncodeRequest(c.action, c.input, "");
        EXPECT_EQ(text.has_value(), c.sent);
        if (text) {
            EXPECT_LE(text->size(), kMaxFramePayload);
        } else {
            // The client refuses with the same code and body that the service gives for a
            // malformed request.
            EXPECT_EQ(text.error().code, kReplyUsage);
            EXPECT_EQ(text.error().body, kInvalidRequestBody);
        }
    }
}

TEST(RequestEnvelopeTest, ServiceRefusesMalformedRequests) {
    const std::string longInput(kMaxInputBytes + 1, 'x');
    // A wrong number of members and an overlong input get the empty body; the other faults get the
    // invalid-request body. The duplicate case has three members, so it passes the count and fails
    // on its names. The action "a\nb" is a JSON escape in a raw literal, so the line feed appears
    // only after parsing, whereas the DEL case needs an ordinary literal to put the byte itself in
    // the text.
    const struct {
        const char* name;
        std::string payload;
        std::string_view body;
    } cases[] = {
        {"not JSON", "status", kInvalidRequestBody},
        {"trailing garbage", R"({"action":"a","input":"","authorization":""}x)", kInvalidRequestBody},
        {"an array", R"(["a","",""])", kInvalidRequestBody},
        {"a string", R"("status")", kInvalidRequestBody},
        {"fourth member, even empty", R"({"action":"a","input":"","authorization":"","":""})", kEmptyBody},
        {"two members", R"({"action":"a","input":""})", kEmptyBody},
        {"duplicate member", R"({"action":"a","action":"b","input":""})", kInvalidRequestBody},
        {"other name in place", R"({"action":"a","input":"","auth":""})", kInvalidRequestBody},
        {"action a number", R"({"action":1,"input":"","authorization":""})", kInvalidRequestBody},
        {"input an object", R"({"action":"a","input":{},"authorization":""})", kInvalidRequestBody},
        {"authorization null", R"({"action":"a","input":"","authorization":null})", kInvalidRequestBody},
        {"empty action", R"({"action":"","input":"","authorization":""})", kInvalidRequestBody},
        {"action of 33 bytes", R"({"action":")" + std::string(33, 'a') + R"(","input":"","authorization":""})",
         kInvalidRequestBody},
        {"line feed in the action", R"({"action":"a\nb","input":"","authorization":""})", kInvalidRequestBody},
        {"DEL in the action", "{\"action\":\"a\x7F\",\"input\":\"\",\"authorization\":\"\"}", kInvalidRequestBody},
        {"input one byte too long", R"({"action":"a","input":")" + longInput + R"(","authorization":""})",
         kEmptyBody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = DecodeRequest(c.payload);
        ASSERT_FALSE(request.has_value());
        EXPECT_EQ(request.error().code, kReplyUsage);
        EXPECT_EQ(request.error().body, c.body);
    }
}

TEST(RequestEnvelopeTest, ServiceTakesTheAuthorizationAsSentWhateverItsForm) {
    // Wrong length, upper case and non-hex characters all pass through unchanged, so decoding says
    // nothing about whether an authorization is well formed; whoever uses it has to check.
    const std::string cases[] = {
        "not hex",
        std::string(64, 'A'),
        std::string(63, '0'),
        std::string(64, 'g'),
        std::string(65, 'a'),
        "line\nfeed \"quoted\" \xC3\xA9",
    };
    for (const std::string& authorization : cases) {
        SCOPED_TRACE(authorization);
        // The encoded text is used without a check, so a new case here must be one the encoder
        // accepts.
        const auto request = DecodeRequest(*EncodeRequest("retry", "", authorization));
        ASSERT_TRUE(request.has_value()) << request.error().body;
        EXPECT_EQ(request->action, "retry");
        EXPECT_EQ(request->authorization, authorization);
    }
}

TEST(RequestEnvelopeTest, ServiceAcceptsMembersInAnyOrderAndEscapedForms) {
    const auto request = DecodeRequest(R"({"input":"\u0041\"","authorization":"","action":"st\u0061tus"})");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->action, "status");
    EXPECT_EQ(request->input, "A\"");
}

TEST(ReplyTest, IsWrittenAsCodeThenQuotedBody) {
    // The body travels as a JSON string and not as a nested object, so its own quotes are escaped.
    EXPECT_EQ(EncodeReply(kReplyOk, R"({"ok":true})"), R"({"code":0,"body":"{\"ok\":true}"})");
    EXPECT_EQ(EncodeReply(kReplyNoPermission, "{}"), R"({"code":77,"body":"{}"})");
}

TEST(ReplyTest, EveryCodeComesBackThroughTheClientReader) {
    for (const auto code : {kReplyOk, kReplyUsage, kReplyDataError, kReplyIoError, kReplyTemporaryFailure,
                            kReplyNoPermission, kReplyConfiguration}) {
        // In this raw literal \n is a backslash and an "n", so the encoder has to escape the
        // backslashes again for the body to come back the same.
        const std::string body = R"({"error":"x","note":"line\nquote\" back\\"})";
        const auto reply = DecodeReply(EncodeReply(code, body));
        EXPECT_EQ(reply.code, code);
        EXPECT_EQ(reply.body, body);
    }
}

TEST(ReplyTest, ClientPassesOverMembersBeyondCodeAndBody) {
    // Order does not matter and unknown members are skipped whole: the 64 inside "note" must not
    // be taken for the code, which is the outer 77. A name that merely starts with "body" is not
    // the body.
    const struct {
        std::string payload;
        std::int32_t code;
        std::string body;
    } cases[] = {
        {R"({"body":"{}","code":78,"x":[]})", kReplyConfiguration, "{}"},
        {R"({"code":0,"body":"{\"ok\":true}","extra":1})", kReplyOk, R"({"ok":true})"},
        {R"({"note":{"code":64},"code":77,"body":"{}","more":null})", kReplyNoPermission, "{}"},
        {R"({"code":75,"body":"{}","body2":7})", kReplyTemporaryFailure, "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const auto reply = DecodeReply(c.payload);
        EXPECT_EQ(reply.code, c.code);
        EXPECT_EQ(reply.body, c.body);
    }
}

TEST(ReplyTest, ClientTurnsAnythingElseIntoInvalidServiceReply) {
    // Besides broken JSON and missing or wrongly typed members, numbers that are no known reply
    // code, such as 1 and -64, are refused too.
    const std::string cases[] = {
        "",
        "not json",
        R"({"code":0,"body":{}})",
        R"({"code":"0","body":"{}"})",
        R"({"code":0})",
        R"({"body":"{}"})",
        R"({"code":1,"body":"{}"})",
        R"({"code":-64,"body":"{}"})",
        R"({"code":4294967360,"body":"{}"})",  // 64 plus 2^32: must not wrap to 64
        R"({"code":true,"body":"{}"})",
        R"([0,"{}"])",
        R"({"code":0,"body":"{}"} {})",
        R"({"code":0,"extra":"{}"})",
        R"({"code":0,"body":1,"x":"{}"})",
    };
    for (const auto& payload : cases) {
        SCOPED_TRACE(payload);
        const auto reply = DecodeReply(payload);
        // A service may send this code itself, so the body is what marks a reply that could not be
        // read.
        EXPECT_EQ(reply.code, kReplyDataError);
        EXPECT_EQ(reply.body, kInvalidServiceReplyBody);
    }
}

}  // namespace
}  // namespace vorlyn::machine
