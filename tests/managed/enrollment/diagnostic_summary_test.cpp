/*
 * Pins the exact text that DiagnosticSummary makes of a server's error body: which words are
 * hidden, how many messages are kept and where a long one is cut. The tests pass raw bodies
 * through one helper with fixed facts and a registered state, then compare the result with JSON
 * written by hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "managed/enrollment/exchange.h"
#include "tests/managed/enrollment/state_fixture.h"

namespace vorlyn::enrollment {
namespace {

// The host name in these facts and the identifiers of the registered state are what the redaction
// cases expect to see hidden.
std::string Summary(const std::string& body) {
    const Facts facts{.name = "Annas-desk", .version = "1", .unattendedConfigured = false, .serviceReady = true,
                      .platform = "Linux"};
    return DiagnosticSummary(body, testing::RegisteredState(), facts);
}

std::string OneMessage(const std::string& key, const std::string& text) {
    return R"({"format":"json","messages":[{"key":")" + key + R"(","text":")" + text + R"("}]})";
}

TEST(DiagnosticSummaryTest, RedactsSecretsIdentifiersAndTokenLikeWords) {
    struct Case {
        const char* body;
        std::string expected;
    };
    // A word mixing digits and letters is hidden, and so is facade, which has only letters from a
    // to f. An angle bracket hides the whole message, not one word, and a tab comes out as a
    // space.
    const Case cases[] = {
        {R"({"message":"key 1a2b3c is wrong"})", OneMessage("message", "key [hidden] is wrong")},
        {R"({"message":"Annas-desk is not allowed"})", OneMessage("message", "[hidden] is not allowed")},
        {R"({"message":"device dev-01.a of company:7"})", OneMessage("message", "device [hidden] of [hidden]")},
        {R"({"message":"a < b"})", OneMessage("message", "[hidden]")},
        {R"({"message":"the facade was shown"})", OneMessage("message", "the [hidden] was shown")},
        {R"({"message":"line\tbreak"})", OneMessage("message", "line break")},
    };
    for (const Case& c : cases) EXPECT_EQ(Summary(c.body), c.expected) << c.body;

    // The letter z is no hex digit, so length alone decides here: 41 letters are hidden, 40 are
    // shown.
    const std::string word(41, 'z');
    EXPECT_EQ(Summary(R"({"message":"token )" + word + R"( end"})"), OneMessage("message", "token [hidden] end"));
    const std::string forty(40, 'z');
    EXPECT_EQ(Summary(R"({"message":")" + forty + R"("})"), OneMessage("message", forty));
}

TEST(DiagnosticSummaryTest, FixedAnswersForBodiesThatCannotBeRead) {
    EXPECT_EQ(Summary("<html>"), R"({"messages":[],"format":"unavailable"})");
    EXPECT_EQ(Summary(""), R"({"messages":[],"format":"unavailable"})");
    EXPECT_EQ(Summary(std::string(8193, ' ')), R"({"messages":[],"format":"too_large"})");
}

TEST(DiagnosticSummaryTest, KeepsAtMostEightMessagesFromContainersInOrder) {
    std::string errors = "[";
    // Builds nine titles, t0 to t8, one more than the summary keeps.
    for (int i = 0; i < 9; ++i) errors += std::string(i ? "," : "") + R"({"title":"t)" + std::to_string(i) + "\"}";
    errors += "]";
    const std::string summary = Summary(R"({"errors":)" + errors + R"(,"message":"top"})");
    // The text searched for is five bytes long, so a match six from the end leaves room for the
    // closing brace only: t7 is the last message.
    EXPECT_EQ(summary.find("t7\"}]"), summary.size() - 6) << summary;
    EXPECT_EQ(summary.find("\"top\""), std::string::npos) << "eight messages were already held";
    EXPECT_EQ(summary.find("t8"), std::string::npos);
}

TEST(DiagnosticSummaryTest, CutsLongMessagesAtACharacterBoundary) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "a\xC3\xA9";  // "aé", three bytes each: byte 320 is inside an "é"
    const std::string summary = Summary(R"({"message":")" + text + R"("})");
    const std::string prefix = R"({"format":"json","messages":[{"key":"message","text":")";
    // The 4 takes off the closing quote, brace, bracket and brace, leaving the message text alone.
    const std::string shown = summary.substr(prefix.size(), summary.size() - prefix.size() - 4);
    // 106 whole groups make 318 bytes and the next a makes 319; the é after it would fill bytes
    // 320 and 321, so it does not fit.
    EXPECT_EQ(shown.size(), 319u) << "the cut é is dropped whole";
    EXPECT_TRUE(shown.ends_with("\xC3\xA9" "a"));
}

}  // namespace
}  // namespace vorlyn::enrollment
