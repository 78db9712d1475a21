#pragma once

// The texts the control socket carries in its frames: the client's request
// {"action":...,"input":...,"authorization":...} and the service's reply {"code":N,"body":...}, both
// written without white space in this member order, strings through Quote.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vorlyn::machine {

inline constexpr std::size_t kMaxActionBytes = 32;
inline constexpr std::size_t kMaxInputBytes = 16384;

inline constexpr std::string_view kEmptyBody = "{}";
inline constexpr std::string_view kInvalidRequestBody = R"({"error":"invalid_request"})";
inline constexpr std::string_view kInvalidServiceReplyBody = R"({"error":"invalid_service_reply"})";

// A request as the service read it. Its texts may be secrets: they are wiped when it is destroyed.
struct RequestEnvelope {
    std::string action;
    std::string input;
    std::string authorization;  // as sent, in any form: not what proves a caller's right

    RequestEnvelope() = default;
    RequestEnvelope(RequestEnvelope&&) = default;
    RequestEnvelope& operator=(RequestEnvelope&&) = default;
    ~RequestEnvelope();
};

// A reply's code (one of reply_codes.h) and body (a JSON text). The body is wiped when it is destroyed.
struct Reply {
    std::int32_t code = 0;
    std::string body;

    Reply() = default;
    Reply(std::int32_t replyCode, std::string_view replyBody) : code(replyCode), body(replyBody) {}
    Reply(Reply&&) = default;
    Reply& operator=(Reply&&) = default;
    ~Reply();
};

// The client's request text, checked before anything is sent: texts that are not well-formed UTF-8 or a
// text that would not fit one frame give the reply 64 {"error":"invalid_request"} instead. The caller
// wipes the text once it is sent.
std::expected<std::string, Reply> EncodeRequest(std::string_view action, std::string_view input,
                                                std::string_view authorization);

// The service's reading of a request frame's payload. An object of other than three members, or an input
// above kMaxInputBytes: 64 {}. Not a JSON object, a member missing or not a string, or an action that is
// empty, longer than kMaxActionBytes or holds a control byte: 64 {"error":"invalid_request"}. The
// authorization's form is not checked here; whether a caller may act is the dispatcher's question.
std::expected<RequestEnvelope, Reply> DecodeRequest(std::string_view payload);

// The service's reply text. The caller wipes it once it is sent.
std::string EncodeReply(std::int32_t code, std::string_view body);

// The client's reading of a reply frame's payload: a JSON object with "code", one of the reply codes, and
// "body", a string; members beyond these two are passed over. Anything else gives 65
// {"error":"invalid_service_reply"}.
Reply DecodeReply(std::string_view payload);

}  // namespace vorlyn::machine
