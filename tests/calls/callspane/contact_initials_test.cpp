#include "calls/callspane/contact_initials.h"

#include <gtest/gtest.h>

namespace vorlyn::callspane {
namespace {

TEST(ContactInitialsTest, FirstAndLastPiecesOfTheAlias) {
    const struct {
        const char* alias;
        const char* want;
    } cases[] = {
        {"Ann Baker", "AB"},
        {"ann marie baker", "AB"},
        {"Cleo", "C"},
        {"Ann\tBaker", "AB"},
        {" ann", "A"},   // the first piece is empty
        {"ann ", "A"},   // the last piece is empty
        {"\xC3\xA9mile zola", "\xC3\x89Z"},
        {"", "?"},
        {" \t ", "?"},
    };
    for (const auto& c : cases) EXPECT_EQ(ContactInitials(c.alias), c.want) << c.alias;
}

}  // namespace
}  // namespace vorlyn::callspane
