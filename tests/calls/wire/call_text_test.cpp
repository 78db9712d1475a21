// The lenient reading of names and chat from call records: every broken byte becomes one U+FFFD and reading goes on.
#include "calls/wire/call_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::hostcall {
namespace {

// Passes the length along with the pointer, so a 0 byte inside the text would not end it early.
std::wstring Read(std::string_view bytes) {
    return FromUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// A bad sequence costs only its first byte. In E2 41 82 the byte after E2 is no continuation, so
// E2 becomes U+FFFD, the 41 is read afresh as "A", and the 82 left alone becomes another U+FFFD.
// Well-formed bit patterns are decoded without a range check: F7 BF BF BF gives 0x1FFFFF, stored
// as a single wchar_t, which keeps just 0xFFFF where that type has 16 bits.
TEST(CallTextTest, DecodesWholeSequencesAndReplacesEachBrokenByte) {
    struct Case {
        const char* what;
        std::string bytes;
        std::wstring text;
    };
    const Case cases[] = {
        {"ascii", "Ann", L"Ann"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"\u00E9\u20AC\U0001F600"},
        {"lone continuation byte", "a\x80z", L"a\uFFFDz"},
        {"byte that starts nothing", "\xF8\xFF", L"\uFFFD\uFFFD"},
        {"three-byte sequence cut by the end", "x\xE2\x82", L"x\uFFFD\uFFFD"},
        {"four-byte sequence cut by the end", "\xF0\x9F\x98", L"\uFFFD\uFFFD\uFFFD"},
        {"bad continuation resumes at the next byte", "\xE2" "A\x82", L"\uFFFDA\uFFFD"},
        {"overlong form passes", "\xC0\x80", std::wstring(1, L'\0')},
        {"surrogate passes", "\xED\xA0\x80", std::wstring(1, static_cast<wchar_t>(0xD800))},
        {"value above U+10FFFF passes", "\xF7\xBF\xBF\xBF", std::wstring(1, static_cast<wchar_t>(0x1FFFFF))},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.bytes), c.text) << c.what;
    // A null pointer gives empty text even when the length claims five bytes.
    EXPECT_EQ(FromUtf8(nullptr, 5), L"");
    EXPECT_EQ(Read(""), L"");
}

}  // namespace
}  // namespace vorlyn::hostcall
