#include "platform/ui/draw/characters.h"

#include <gtest/gtest.h>

namespace vorlyn::platform::ui {
namespace {

TEST(FirstCharacterUpperCasedTest, TakesTheWholeFirstCharacterUpperCased) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"ann", "A"},
        {"\xC3\xA9mile", "\xC3\x89"},              // é precomposed
        {"e\xCC\x81mile", "E\xCC\x81"},            // e with a combining acute: the mark stays with it
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA!", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"},  // a flag: two code points
        {"\xC3\x9F", "SS"},                       // ß has no single upper-case letter
        {"7up", "7"},
        {"", ""},
        {"\xFF" "abc", ""},                       // not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(FirstCharacterUpperCased(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace vorlyn::platform::ui
