// The redaction filter: every kind of secret planted in a log line is gone, ordinary text around it and text
// that only looks like a secret stays byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "setup/log_redaction.h"

namespace vorlyn::logredact {
namespace {

// Feeds tables of log lines to RedactSecrets and compares the whole result, so a surviving secret,
// a lost quote and a replaced harmless word all fail. One table pairs each input with its redacted
// form; the next holds inputs that must come back unchanged. The last test calls
// detail::SecretValueStart directly with a key's position, to pin where a value begins and when
// there is none. The tests share no state, so a new case needs only a new row.
struct Case {
    const char* what;
    std::string in;
    // Not read for the rows of ordinary text, which are compared with their own input.
    std::string out;
};

TEST(LogRedactionTest, ReplacesEverySecretKind) {
    // The key, its separator, the quotes and the word Bearer stay; only the value goes. Hex runs
    // need no key: 64 digits are replaced even between other letters, so id=x, 64 times a and y
    // becomes id=x[REDACTED]y.
    const Case cases[] = {
        {"key=value", "login password=hunter2 ok", "login password=[REDACTED] ok"},
        {"json member keeps quotes", R"({"token": "abc.def", "n":1})", R"({"token": "[REDACTED]", "n":1})"},
        {"quoted key, spaces", R"('secret' = 's3'; next)", R"('secret' = '[REDACTED]'; next)"},
        {"upper-case key", "PIN:1234,", "PIN:[REDACTED],"},
        {"authorization keeps Bearer", "Authorization: Bearer abc123 tail", "Authorization: Bearer [REDACTED] tail"},
        {"log token header", "X-VorlYN-Log-Token: abc-def-0011", "X-VorlYN-Log-Token: [REDACTED]"},
        {"json deviceToken", R"({"deviceToken":"dt-42"})", R"({"deviceToken":"[REDACTED]"})"},
        {"hostToken key=value", "hostToken=ht_9 rest", "hostToken=[REDACTED] rest"},
        {"snake and upper token", "SESSION_TOKEN: s1 refresh-token=r2", "SESSION_TOKEN: [REDACTED] refresh-token=[REDACTED]"},
        {"deployment code", R"({"deploymentCode":"ABCD-EFGH"})", R"({"deploymentCode":"[REDACTED]"})"},
        {"lease", "lease=Zm9vYmFy end", "lease=[REDACTED] end"},
        {"verifier", R"("verifier": "q83v")", R"("verifier": "[REDACTED]")"},
        {"bearer alone", "got bearer xyz.123 from", "got bearer [REDACTED] from"},
        {"web token", "jwt eyJhbGciOi.eyJzdWIiOjF9.c2lnbmF0dXJl here", "jwt [REDACTED] here"},
        {"restart credential, case kept", "VyRestart:0123456789abcdef0123456789abcdef done",
         "VyRestart:[REDACTED] done"},
        {"short restart digits", "vyrestart:0f!", "vyrestart:[REDACTED]!"},
        {"32 hex", "fp 0123456789abcdef0123456789ABCDEF.", "fp [REDACTED]."},
        {"64 hex inside a word", "key=k id=x" + std::string(64, 'a') + "y", "key=k id=x[REDACTED]y"},
        {"e-mail", "user Jane.Doe+vy@mail.example.org. signed in", "user [REDACTED]. signed in"},
        {"e-mail in json", R"({"email":"a_b@c-d.io"})", R"({"email":"[REDACTED]"})"},
        {"e-mail key suffix", "x.password=p @ y", "x.password=[REDACTED] @ y"},
    };
    for (const Case& c : cases) EXPECT_EQ(RedactSecrets(c.in), c.out) << c.what;
}

TEST(LogRedactionTest, LeavesOrdinaryTextAlone) {
    // Many rows sit just outside a rule: 31 hex digits where 32 are replaced, a web token with one
    // dot instead of two, vyrestart with a letter before it.
    const Case cases[] = {
        {"empty", "", ""},
        {"plain line", "[HOST] session 7f3a started (viewer 123 456 789)", ""},
        {"key inside a word", "mypassword=x passwords=y tokens: z", ""},
        {"key followed by a word character", "password1=x", ""},
        {"key with nothing after", "password=", ""},
        {"key, value is a closing quote", R"({"token":""})", ""},
        {"no separator", "token expired", ""},
        {"identifier not ending in token", "tokenizer=on", ""},
        {"bearer at the end", "Bearer", ""},
        {"bearer then quote", "Bearer \"x\"", ""},
        {"web token with one dot", "eyJhbGciOiJIUzI1NiJ9.abcdefghij", ""},
        {"web token too short", "eyJa.b.c", ""},
        {"restart without digits", "vyrestart:xyz", ""},
        {"restart inside a word", "avyrestart:00", ""},
        {"31 hex", std::string(31, 'f'), ""},
        {"device ids and versions", "device 123456789 build 558 v1.2.3 16 hex 0123456789abcdef", ""},
        {"not an e-mail", "user@localhost a@b.c @example.com x@1.2", ""},
        {"marker text", "[REDACTED]", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(RedactSecrets(c.in), c.in) << c.what;
}

TEST(LogRedactionTest, SecretValueStartFindsTheValue) {
    // The value starts past the separator, spaces, an opening quote and a leading bearer. In the
    // authorization row the key fills bytes 0 to 12, the colon is 13 and bearer is 15 to 20, so
    // the value starts at 22.
    const struct {
        std::string text;
        std::size_t position;
        std::size_t start;  // text.size() for none
    } cases[] = {
        {"password=x", 0, 9},
        {R"("token" :  "v")", 1, 12},
        {"authorization: bearer abc", 0, 22},
        {"a pwd=1", 2, 6},
        {"apwd=1", 1, 6},     // a word character before the key
        {"pwd", 0, 3},        // the key alone
        {"pwd  ", 0, 5},      // spaces to the end
        {"pwd='", 0, 5},      // an opening quote as the last byte
        {"x", 5, 1},          // beyond the text
    };
    for (const auto& c : cases) {
        const std::size_t start = detail::SecretValueStart(c.text, c.position);
        // Having no value is reported as an offset at or past the end, and which one is left open.
        if (c.start >= c.text.size()) {
            EXPECT_GE(start, c.text.size()) << c.text;
        } else {
            EXPECT_EQ(start, c.start) << c.text;
        }
    }
}

}  // namespace
}  // namespace vorlyn::logredact
