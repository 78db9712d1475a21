// Which link of a chat message the context menu offers to open.
#include "calls/chatviews/chat_links.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vorlyn::chat {
namespace {

TEST(ChatLinksTest, OnlyAFirstLinkThatIsAWebAddressIsOffered) {
    struct Case {
        std::string_view text;
        std::string link;
    };
    const Case cases[] = {
        {"see https://example.com/help?x=1 for details", "https://example.com/help?x=1"},
        {"(HTTP://Example.com/a).", "HTTP://Example.com/a"},  // brackets and the full stop are not part of it
        {"new line\nhttp://10.0.0.2:8080/status,", "http://10.0.0.2:8080/status"},
        {"try www.example.org!", "http://www.example.org"},
        {"mail me at mailto:a@b.c", ""},
        {"write to help@example.com or see https://example.com", ""},  // the first link is the mail address
        {"files at ftp://example.com/pub", ""},
        {"a bare http:// is no link, https://x.y is", "https://x.y"},
        {"time: 12:30, ratio 3:2, www.", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FirstWebLink(c.text), c.link) << c.text;
}

}  // namespace
}  // namespace vorlyn::chat
