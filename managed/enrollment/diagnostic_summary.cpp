/*
 * Turns a refusal body into a small JSON summary for support. DiagnosticSummary parses the body,
 * lets a Collector walk the tree and then writes out the pairs it gathered. The Collector descends
 * only through listed container keys and through lists, and passes each text under a message key
 * to Redacted before keeping it. State and facts are only read, to know which values to hide.
 */
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json.h"
#include "managed/enrollment/exchange.h"

namespace vorlyn::enrollment {

namespace {

constexpr std::size_t kMaxBodyBytes = 8192;
constexpr std::size_t kMaxMessages = 8;
constexpr int kMaxDepth = 4;
constexpr std::size_t kMaxMessageBytes = 1024;
constexpr std::size_t kMaxShownBytes = 320;
constexpr std::size_t kMinHexRun = 4;
constexpr std::size_t kMinWordRun = 41;
constexpr std::string_view kHidden = "[hidden]";

// Keys are compared exactly, which is why both error_code and errorCode are listed.
constexpr std::array<std::string_view, 12> kMessageKeys = {
    "code",          "error",        "message",       "detail",           "title",       "reason",
    "error_code",    "errorCode",    "error_message", "errorMessage",     "error_description", "description"};
constexpr std::array<std::string_view, 9> kContainerKeys = {"error",   "errors",     "data",       "details",
                                                            "detail",  "issues",     "violations", "validation",
                                                            "response"};

template <std::size_t N>
bool OneOf(const std::array<std::string_view, N>& set, std::string_view text) {
    for (const std::string_view entry : set) {
        if (entry == text) return true;
    }
    return false;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsWordByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

template <typename Predicate>
std::size_t RunLength(std::string_view text, std::size_t from, Predicate inRun) {
    std::size_t end = from;
    while (end < text.size() && inRun(text[end])) ++end;
    return end - from;
}

// An empty value has to return early: it would match at every position and the loop would never
// end. The search resumes after the inserted mark, so a value that occurs within the mark itself
// cannot loop either.
void HideEvery(std::string& text, std::string_view value) {
    if (value.empty()) return;
    for (std::size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + kHidden.size())) {
        text.replace(at, value.size(), kHidden);
    }
}

// Cuts at most `limit` bytes without splitting a character.
void CutAtCharacter(std::string& text, std::size_t limit) {
    if (text.size() <= limit) return;
    // text[end] is the first byte to be dropped. If it is a UTF-8 continuation byte, the cut moves
    // back to the character's lead byte: with a limit of 320 and a three-byte character at 319 to
    // 321, the text ends up 319 bytes long.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

std::string Redacted(std::string_view raw, const State& state, const Facts& facts) {
    // Overlong text, or text that may embed JSON or markup, is hidden whole rather than searched
    // piece by piece.
    if (raw.size() > kMaxMessageBytes || raw.find_first_of("{<") != std::string_view::npos) {
        return std::string(kHidden);
    }
    std::string text(raw);
    // Known values go first, while the text is still whole. The run pass below could replace part
    // of an identifier, and the rest would then no longer match.
    for (const std::string* value :
         {&state.deploymentCode, &state.hostToken, &state.installationId, &state.identityFingerprint,
          &state.deploymentCodeHash, &state.remoteId, &state.deviceId, &state.companyId, &state.customerId,
          &facts.name}) {
        HideEvery(text, *value);
    }
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        // Runs are measured from the current byte, hexadecimal ones first. In 12345678-90ab both
        // parts have at least four digits, so it becomes [hidden]-[hidden]; an ordinary word such
        // as "face" is hidden too. A word of 41 or more bytes that does not start with such a run
        // goes as one piece.
        if (const std::size_t hex = RunLength(text, at, IsHex); hex >= kMinHexRun) {
            out += kHidden;
            at += hex;
        } else if (const std::size_t word = RunLength(text, at, IsWordByte); word >= kMinWordRun) {
            out += kHidden;
            at += word;
        } else {
            const auto byte = static_cast<unsigned char>(text[at]);
            // Control bytes become spaces, while bytes from 0x80 up pass unchanged so that UTF-8
            // characters stay intact.
            out += byte <= 0x20 || byte == 0x7F ? ' ' : text[at];
            ++at;
        }
    }
    // The cut comes last: cutting earlier could leave the front half of a secret, which would no
    // longer match its full value.
    CutAtCharacter(out, kMaxShownBytes);
    return out;
}

struct Collector {
    // These references borrow the caller's objects, so a Collector must not outlive the call that
    // made it.
    const State& state;
    const Facts& facts;
    std::vector<std::pair<std::string, std::string>> messages;

    void Visit(const json::Json& value, int depth) {
        // The document is depth 0 and each container or list element adds one, so depths 0 to 4
        // are read. In {"errors":[{"message":"x"}]} the message's object is at depth 2. Text
        // standing directly in a list has no key and adds nothing.
        if (depth > kMaxDepth || messages.size() >= kMaxMessages) return;
        if (const auto* object = std::get_if<json::Object>(&value)) {
            for (const auto& [key, member] : *object) {
                const auto* text = std::get_if<std::string>(&member);
                // The cap is tested again here because one object can pass eight messages within
                // this loop, by its own members or by nested visits.
                if (text != nullptr && OneOf(kMessageKeys, key) && messages.size() < kMaxMessages) {
                    messages.emplace_back(key, Redacted(*text, state, facts));
                }
                // Keys such as "error" are in both sets: as text they give a message, as an object
                // or list they are walked.
                if (OneOf(kContainerKeys, key)) Visit(member, depth + 1);
            }
        } else if (const auto* list = std::get_if<json::Array>(&value)) {
            for (const json::Json& element : *list) Visit(element, depth + 1);
        }
    }
};

}  // namespace

// The one place where the server's own text survives, and only redacted.
std::string DiagnosticSummary(std::string_view body, const State& state, const Facts& facts) {
    if (body.size() > kMaxBodyBytes) return R"({"messages":[],"format":"too_large"})";
    Collector collector{.state = state, .facts = facts, .messages = {}};
    try {
        json::Reader reader{.data = body.data(), .size = body.size()};
        collector.Visit(reader.Read(), 0);
    } catch (...) {
        // Any exception discards the messages gathered so far, so a partial summary is never
        // returned.
        return R"({"messages":[],"format":"unavailable"})";
    }
    std::string out = R"({"format":"json","messages":[)";
    for (std::size_t i = 0; i < collector.messages.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"key\":";
        AppendQuoted(out, collector.messages[i].first);
        out += ",\"text\":";
        AppendQuoted(out, collector.messages[i].second);
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace vorlyn::enrollment
