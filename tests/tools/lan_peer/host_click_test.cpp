#include "tools/lan_peer/host_click.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vorlyn::lanpeer {
namespace {

TEST(HostClick, ReadsAPixelOfTheHostScreen) {
    const auto click = ParseHostClick("399,0@800x600");
    ASSERT_TRUE(click);
    EXPECT_EQ(click->x, 399);
    EXPECT_EQ(click->y, 0);
    EXPECT_EQ(click->width, 800);
    EXPECT_EQ(click->height, 600);
    EXPECT_TRUE(ParseHostClick("16383,16383@16384x16384"));
}

TEST(HostClick, RefusesMalformedAndOutOfScreenValues) {
    const std::string_view bad[] = {
        "",          "400,300",         "400,300@800",    "400,300@800x",     "400;300@800x600",
        "-1,0@8x8",  "8,0@8x8",         "0,8@8x8",        "0,0@0x8",          "0,0@8x8 ",
        "0,0@8x8x8", "+1,0@8x8",        "0,0@16385x8",    "0,0@99999999999x8", "a,0@8x8",
    };
    for (const std::string_view text : bad) EXPECT_FALSE(ParseHostClick(text)) << text;
}

}  // namespace
}  // namespace vorlyn::lanpeer
