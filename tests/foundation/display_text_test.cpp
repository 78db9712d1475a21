#include "foundation/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn {
namespace {

TEST(DisplayText, RemovesWhatCouldDisguiseOrBreakTheLine) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Ann - Acme", "Ann - Acme"},
        {"Ann\nEvil", "Ann Evil"},
        {"\t Ann \r\n", "Ann"},
        {"Ann\xE2\x80\xAE" "gpj.exe", "Anngpj.exe"},                  // right-to-left override
        {"\xE2\x81\xA6" "Ann\xE2\x81\xA9\xE2\x80\x8F", "Ann"},          // isolate, its end, right-to-left mark
        {std::string("A\0B\x1B[31mC\x7F", 10), "AB[31mC"},              // NUL, escape, DEL
        {"A\xC2\x85" "B\xC2\x9B" "C", "A BC"},                          // C1: next line, control sequence introducer
        {"Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC", "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC"},
        {"A\xFF" "B\xC3", "A\xEF\xBF\xBD" "B\xEF\xBF\xBD"},             // invalid and cut-off sequences
        {"\xED\xA0\x80", "\xEF\xBF\xBD"},  // an encoded surrogate is no character
        {"\xE2\x80\xAE\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayText(c.text), c.shown) << c.text;
}

TEST(DisplayText, CutsLongTextsByCharactersWithAnEllipsis) {
    EXPECT_EQ(DisplayText(std::string(96, 'x')), std::string(96, 'x'));
    EXPECT_EQ(DisplayText(std::string(97, 'x')), std::string(95, 'x') + "\xE2\x80\xA6");
    // Counted in characters, so a cut never splits a multi-byte one.
    std::string wide;
    for (int i = 0; i < 10; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(DisplayText(wide, 4), "\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x80\xA6");
}

}  // namespace
}  // namespace vorlyn
