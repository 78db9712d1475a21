/*
 * Builds and reads the JSON texts of both directions: EncodeRequest's text is what DecodeRequest
 * reads, and EncodeReply's is what DecodeReply reads. A refusal is itself a Reply, so a caller can
 * treat one made locally like one from the service. Texts are reserved at full size before they
 * are filled, because a growing string would leave its old buffer behind unwiped, and parsed trees
 * are wiped on every way out.
 */
#include "managed/control/envelope.h"

#include <exception>
#include <string>

#include "foundation/json.h"
#include "managed/control/frame.h"
#include "managed/control/quote.h"
#include "managed/control/reply_codes.h"
#include "foundation/utf8.h"
#include "managed/control/wipe.h"

namespace vorlyn::machine {
namespace {

constexpr std::string_view kActionKey = R"({"action":)";
constexpr std::string_view kInputKey = R"(,"input":)";
constexpr std::string_view kAuthorizationKey = R"(,"authorization":)";
constexpr std::string_view kCodeKey = R"({"code":)";
constexpr std::string_view kBodyKey = R"(,"body":)";

// Wipes a parsed text's strings when the reading ends, whichever way it ends.
struct WipedOnExit {
    json::Json value;
    ~WipedOnExit() { WipeJson(value); }
};

std::unexpected<Reply> Refuse(std::string_view body) {
    return std::unexpected(Reply(kReplyUsage, body));
}

}  // namespace

RequestEnvelope::~RequestEnvelope() {
    WipeText(action);
    WipeText(input);
    WipeText(authorization);
}

Reply::~Reply() {
    WipeText(body);
}

std::expected<std::string, Reply> EncodeRequest(std::string_view action, std::string_view input,
                                                        std::string_view authorization) {
    if (!IsWellFormedUtf8(action) || !IsWellFormedUtf8(input) || !IsWellFormedUtf8(authorization)) {
        return Refuse(kInvalidRequestBody);
    }
    // Sized in full first: an oversized request is never built, and the text never moves to a new buffer.
    const std::size_t size = kActionKey.size() + QuotedSize(action) + kInputKey.size() + QuotedSize(input) +
                             kAuthorizationKey.size() + QuotedSize(authorization) + 1;
    // The last 1 in the sum is the closing brace. For the action "status" and two empty texts it
    // comes to 10 + 8 + 9 + 2 + 17 + 2 + 1 = 49 bytes.
    if (size > kMaxFramePayload) return Refuse(kInvalidRequestBody);
    std::string text;
    text.reserve(size);
    text += kActionKey;
    AppendQuoted(text, action);
    text += kInputKey;
    AppendQuoted(text, input);
    text += kAuthorizationKey;
    AppendQuoted(text, authorization);
    text += '}';
    return text;
}

std::expected<RequestEnvelope, Reply> DecodeRequest(std::string_view payload) {
    // Declared outside the try so that the parsed tree lives until the function returns and is
    // wiped on each return below.
    WipedOnExit parsed;
    try {
        json::Reader reader{.data = payload.data(), .size = payload.size()};
        parsed.value = reader.Read();
    } catch (const std::exception&) {
        return Refuse(kInvalidRequestBody);
    }
    const auto* members = std::get_if<json::Object>(&parsed.value);
    if (members == nullptr) return Refuse(kInvalidRequestBody);
    // Together with the lookups below this shuts out foreign members: when there are exactly three
    // and all three names are found, nothing else can be left over.
    if (members->size() != 3) return Refuse(kEmptyBody);

    RequestEnvelope request;
    for (const auto& [name, field] : {std::pair{"action", &request.action}, std::pair{"input", &request.input},
                                      std::pair{"authorization", &request.authorization}}) {
        const auto member = members->find(name);
        if (member == members->end()) return Refuse(kInvalidRequestBody);
        const auto* text = std::get_if<std::string>(&member->second);
        if (text == nullptr) return Refuse(kInvalidRequestBody);
        // The text is copied because the tree is only read here; the tree's own copy is wiped when
        // `parsed` goes.
        field->reserve(text->size());
        field->assign(*text);
    }
    if (request.action.empty() || request.action.size() > kMaxActionBytes) return Refuse(kInvalidRequestBody);
    for (const char c : request.action) {
        // Plain char may be signed, and then a UTF-8 byte such as 0xC3 would be negative and pass
        // for a control byte; as unsigned it is 195 and is accepted.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return Refuse(kInvalidRequestBody);
    }
    // Tested after the action, so a request with both a bad action and an oversized input is
    // answered with kInvalidRequestBody.
    if (request.input.size() > kMaxInputBytes) return Refuse(kEmptyBody);
    return request;
}

std::string EncodeReply(std::int32_t code, std::string_view body) {
    const std::string number = std::to_string(code);
    std::string text;
    // The body is JSON carried as a string, so its own quotes are escaped and QuotedSize can
    // exceed its length. Code 0 with the body {} takes 8 + 1 + 8 + 4 + 1 = 22 bytes. The frame
    // limit is not applied here but in WriteFrame.
    text.reserve(kCodeKey.size() + number.size() + kBodyKey.size() + QuotedSize(body) + 1);
    text += kCodeKey;
    text += number;
    text += kBodyKey;
    AppendQuoted(text, body);
    text += '}';
    return text;
}

Reply DecodeReply(std::string_view payload) {
    WipedOnExit parsed;
    try {
        json::Reader reader{.data = payload.data(), .size = payload.size()};
        parsed.value = reader.Read();
    } catch (const std::exception&) {
        return Reply(kReplyDataError, kInvalidServiceReplyBody);
    }
    const auto* members = std::get_if<json::Object>(&parsed.value);
    if (members == nullptr) return Reply(kReplyDataError, kInvalidServiceReplyBody);
    const auto code = members->find("code");
    const auto body = members->find("body");
    if (code == members->end() || body == members->end()) {
        return Reply(kReplyDataError, kInvalidServiceReplyBody);
    }
    const auto* number = std::get_if<long long>(&code->second);
    const auto* text = std::get_if<std::string>(&body->second);
    // The code is checked at its full width before it is narrowed below; narrowed first,
    // 4294967296 would turn into 0.
    if (number == nullptr || !KnownReplyCode(*number) || text == nullptr) {
        return Reply(kReplyDataError, kInvalidServiceReplyBody);
    }
    return Reply(static_cast<std::int32_t>(*number), *text);
}

}  // namespace vorlyn::machine
