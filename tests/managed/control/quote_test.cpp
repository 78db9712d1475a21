/*
 * Checks Quote against a table of expected forms, and QuotedSize against the length of those same
 * forms.
 */
#include "managed/control/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::machine {
namespace {

TEST(QuoteTest, EscapesOnlyQuotesBackslashesAndControlBytes) {
    // A newline takes six characters, so "a\nb" comes to ten with its two letters and two quotes.
    // Escaping of control bytes stops at 0x1F: 0x7F passes unchanged.
    const struct {
        std::string value;
        std::string quoted;
    } cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {R"(C:\dir\)", R"("C:\\dir\\")"},
        {"a\nb", R"("a\u000ab")"},
        {"\t", R"("\u0009")"},
        {std::string("\0\x1F", 2), R"("\u0000\u001f")"},
        {"\x7F", "\"\x7F\""},
        {"caf\xC3\xA9 \xFF", "\"caf\xC3\xA9 \xFF\""},  // not tested for UTF-8
        {"/ stays", R"("/ stays")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(Quote(c.value), c.quoted);
        EXPECT_EQ(QuotedSize(c.value), c.quoted.size());
    }
}

}  // namespace
}  // namespace vorlyn::machine
