/*
 * Checks the conversion between wide text and UTF-8 and the strings built on it, a 16-bit
 * little-endian byte count followed by the bytes. PackString cuts text that is too long, PackPath
 * refuses it, and ReadString moves a cursor over what either has written.
 */
#include "filexfer/fx_wire_strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlyn::fx {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Utf8Case {
    const char* what;
    std::string bytes;
    std::wstring text;
};

TEST(FxWireStringsTest, FromUtf8DecodesAndReplacesBrokenSequences) {
    // The decoder puts the bits together without judging the value: ED A0 80 gives D800 and F7 BF
    // BF BF gives 1FFFFF, which needs a wchar_t of 32 bits. ToUtf8 replaces such values, so
    // decoding and encoding again does not always return the same bytes. One literal is split
    // before its a, which would otherwise be read as part of the hex escape.
    const std::vector<Utf8Case> cases{
        {"ascii", "abc", L"abc"},
        {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"\u00E9\u20AC\U0001F600"},
        {"sequence cut by the end", "a\xE2\x82", L"a\uFFFD"},
        {"cut sequence ends decoding", "\xF0\x9F\x98", L"\uFFFD"},
        {"bad continuation resumes after the lead", "\xC3\x41", L"\uFFFD\u0041"},
        {"lone continuation byte", "\x80", L"\uFFFD"},
        {"F8 to FF in lead position", "\xF8\xFF" "a", L"\uFFFD\uFFFDa"},
        {"overlong form passes through", "\xC0\xAF", L"/"},
        {"surrogate passes through", "\xED\xA0\x80", std::wstring(1, static_cast<wchar_t>(0xD800))},
        {"above U+10FFFF passes through", "\xF7\xBF\xBF\xBF", std::wstring(1, static_cast<wchar_t>(0x1FFFFF))},
        {"NUL is a character", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const Utf8Case& c : cases) EXPECT_EQ(FromUtf8(std::string_view(c.bytes)), c.text) << c.what;
}

TEST(FxWireStringsTest, ToUtf8EncodesAndReplacesUnencodableUnits) {
    EXPECT_EQ(ToUtf8(L"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // The values are both ends of the surrogate range, the first above U+10FFFF, and -1, which is
    // negative where wchar_t is signed, so a check of the upper limit alone would miss it.
    for (const wchar_t bad : {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF),
                              static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1)}) {
        EXPECT_EQ(ToUtf8(std::wstring(1, bad)), "\xEF\xBF\xBD") << static_cast<long>(bad);
    }
    EXPECT_EQ(ToUtf8(std::wstring(1, static_cast<wchar_t>(0x10FFFF))), "\xF4\x8F\xBF\xBF");
}

TEST(FxWireStringsTest, PackStringWritesLengthThenUtf8AndReadStringReadsItBack) {
    Bytes out{0xAA};  // packing appends
    PackString(out, L"h\u00E9");
    EXPECT_EQ(out, (Bytes{0xAA, 3, 0, 'h', 0xC3, 0xA9}));
    std::size_t pos = 1;
    EXPECT_EQ(ReadString(out, pos), L"h\u00E9");
    EXPECT_EQ(pos, out.size());
}

TEST(FxWireStringsTest, PackStringCutsDisplayTextAt65535Bytes) {
    Bytes out;
    PackString(out, std::wstring(70000, L'x'));
    ASSERT_EQ(out.size(), 2u + 65535u);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xFF);
}

TEST(FxWireStringsTest, PackPathRefusesWhatPackStringWouldCut) {
    Bytes out{0xAA};
    // 32768 two-byte characters: within any character limit, but 65536 bytes of UTF-8.
    EXPECT_FALSE(PackPath(out, std::wstring(32768, L'\u00E9')));
    // A refusal leaves the buffer as it was, without a stray length.
    EXPECT_EQ(out, Bytes{0xAA});
    EXPECT_TRUE(PackPath(out, std::wstring(65535, L'p')));
    EXPECT_EQ(out.size(), 1u + 2u + 65535u);
}

TEST(FxWireStringsTest, ReadStringRefusesWhatIsNotThere) {
    struct Case {
        const char* what;
        Bytes data;
        std::size_t pos;
        std::size_t posAfter;
    };
    // The cursor stays put when the length cannot be read, but has already moved past it when the
    // bytes are missing, so it is of no use as a restart point after a failure. With the cursor at
    // 3 in 2 bytes, an unsigned size minus position would wrap to a huge remainder.
    const std::vector<Case> cases{
        {"empty", {}, 0, 0},
        {"one byte of the length", {1}, 0, 0},
        {"cursor past the end", {0, 0}, 3, 3},
        {"fewer bytes than the length", {3, 0, 'a', 'b'}, 0, 2},
    };
    for (const Case& c : cases) {
        std::size_t pos = c.pos;
        EXPECT_FALSE(ReadString(c.data, pos).has_value()) << c.what;
        EXPECT_EQ(pos, c.posAfter) << c.what;
    }
    std::size_t pos = 0;
    // A length of zero is a present but empty string, not a failure.
    EXPECT_EQ(ReadString(Bytes{0, 0}, pos), L"");
    EXPECT_EQ(pos, 2u);
}

}  // namespace
}  // namespace vorlyn::fx
