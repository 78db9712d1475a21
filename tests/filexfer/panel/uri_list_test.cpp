/*
 * Checks how a dropped URI list becomes local paths: escapes are decoded, and entries that name no
 * usable local file are left out without an error. The second test checks the limits on the number
 * of paths and on the length of one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filexfer/panel/panel_model.h"

namespace vorlyn::files {
namespace {

TEST(UriListTest, TakesLocalFileUrisDecodedAndLeavesOutTheRest) {
    struct Case {
        std::string list;
        std::vector<std::wstring> paths;
    };
    const Case cases[] = {
        {"file:///home/ann/a.txt\r\nfile:///home/ann/b%20c\r\n", {L"/home/ann/a.txt", L"/home/ann/b c"}},
        {"file://localhost/tmp/x\nFILE://LocalHost/tmp/y", {L"/tmp/x", L"/tmp/y"}},  // no final line end
        {"# a comment\r\n\r\nfile:///tmp/%C3%A9t%C3%A9", {L"/tmp/\u00E9t\u00E9"}},
        {"http://example.org/a\nfile://server/share/a\nsmb:///a", {}},  // other schemes and hosts
        {"file:///a%2\nfile:///a%zz\nfile:///a%00b\nfile:///a%FF", {}},  // broken escapes, NUL, not UTF-8
        {"file:///a?query\nfile:///a#part\nfile://\nfile:relative", {}},
        {"file:///tmp/100%25", {L"/tmp/100%"}},
    };
    for (const Case& c : cases) EXPECT_EQ(PathsFromUriList(c.list), c.paths) << c.list;
}

TEST(UriListTest, IsBoundedInCountAndLength) {
    std::string many;
    for (int i = 0; i < 5000; ++i) many += "file:///f" + std::to_string(i) + "\r\n";
    // The last path being /f4095 shows that the first 4096 entries are kept and the later ones
    // dropped.
    const auto paths = PathsFromUriList(many);
    ASSERT_EQ(paths.size(), 4096u);
    EXPECT_EQ(paths.back(), L"/f4095");

    // The slash and 65534 letters make 65535 characters, the longest path taken. One more letter
    // is refused, and so are 65535 slashes followed by an escaped letter.
    const std::string longest = "/" + std::string(65534, 'a');
    EXPECT_EQ(PathsFromUriList("file://" + longest).size(), 1u);
    EXPECT_TRUE(PathsFromUriList("file://" + longest + "a").empty());
    EXPECT_TRUE(PathsFromUriList("file://" + std::string(65535, '/') + "%41").empty());
}

}  // namespace
}  // namespace vorlyn::files
