/*
 * Pins down the path and name helpers with tables of inputs and expected results, for drive paths
 * with backslashes and for paths that begin with a slash. IsSafeAbsolutePath and IsSafeName apply
 * the stricter rules, IsPlainLeafName a looser one, and ShownName has to agree with
 * IsPlainLeafName on which characters are refused in a name and escaped on screen. PartPath is
 * measured through ToUtf8, because its limit counts UTF-8 bytes and not characters.
 */
#include "filexfer/fx_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filexfer/fx_wire_strings.h"

namespace vorlyn::fx {
namespace {

struct PathCase {
    std::wstring in;
    std::wstring out;
};

TEST(FxPathsTest, JoinPathUsesTheBaseFormsSeparator) {
    struct Case {
        std::wstring base, name, joined;
    };
    const std::vector<Case> cases{
        {L"C:\\a", L"b", L"C:\\a\\b"},       {L"C:\\", L"b", L"C:\\b"},
        {L"/Users/x/", L"b", L"/Users/x/b"}, {L"/Users/x", L"b", L"/Users/x/b"},
        {L"/", L"b", L"/b"},                 {L"", L"b", L"b"},
        {L"C:\\a", L"", L"C:\\a\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(JoinPath(c.base, c.name), c.joined) << c.base << " + " << c.name;
}

TEST(FxPathsTest, ParentPathStopsAtTheRoot) {
    const std::vector<PathCase> cases{
        {L"", L""},
        {L"C:\\foo", L"C:\\"},
        {L"C:\\", L""},
        {L"C:", L""},
        {L"C:\\foo\\bar\\", L"C:\\foo"},
        {L"C:\\foo\\bar\\\\", L"C:\\foo"},
        {L"C:\\foo\\bar", L"C:\\foo"},
        {L"nothing", L""},
        {L"/Users", L"/"},
        {L"/", L""},
        {L"//", L""},
        {L"/Users/x/", L"/Users"},
        {L"/Volumes/Data/file", L"/Volumes/Data"},
    };
    for (const PathCase& c : cases) EXPECT_EQ(ParentPath(c.in), c.out) << c.in;
}

TEST(FxPathsTest, LeafNameOfARootIsTheRoot) {
    const std::vector<PathCase> cases{
        {L"C:\\", L"C:\\"},     {L"C:\\foo", L"foo"},      {L"C:\\foo\\bar\\", L"bar"},
        {L"plain", L"plain"},   {L"/", L"/"},              {L"/Volumes/Data/", L"Data"},
        {L"/a/b.txt", L"b.txt"}, {L"", L""},
    };
    for (const PathCase& c : cases) EXPECT_EQ(LeafName(c.in), c.out) << c.in;
}

TEST(FxPathsTest, IsPosixPathLooksAtTheFirstCharacter) {
    EXPECT_TRUE(IsPosixPath(L"/"));
    EXPECT_TRUE(IsPosixPath(L"/a\\b"));
    EXPECT_FALSE(IsPosixPath(L""));
    EXPECT_FALSE(IsPosixPath(L"C:\\"));
    EXPECT_FALSE(IsPosixPath(L"a/b"));
}

TEST(FxPathsTest, SafeAbsolutePathTakesOnlyCleanDrivePaths) {
    for (const std::wstring& good : {std::wstring(L"C:\\"), std::wstring(L"c:\\a\\"), std::wstring(L"Z:\\a b\\c.d"),
                                     std::wstring(L"D:\\\u00E9t\u00E9"), L"C:\\" + std::wstring(31997, L'a')}) {
        EXPECT_TRUE(IsSafeAbsolutePath(good)) << good.substr(0, 20);
    }
    // One closing backslash passes above, two do not. The NUL case needs its explicit length of 6,
    // as the literal alone would end at the NUL and test just C:\a instead.
    for (const std::wstring& bad :
         {std::wstring(L""), std::wstring(L"C:"), std::wstring(L"C:/a"), std::wstring(L"1:\\a"),
          std::wstring(L"C:\\a\\\\b"), std::wstring(L"C:\\a\\.."), std::wstring(L"C:\\.\\a"), std::wstring(L"C:\\\\"),
          std::wstring(L"C:\\a\\\\"), std::wstring(L"C:\\a/b"), std::wstring(L"C:\\a:b"), std::wstring(L"C:\\a*"),
          std::wstring(L"C:\\a?"), std::wstring(L"C:\\\"a\""), std::wstring(L"C:\\a<b>"), std::wstring(L"C:\\a|b"),
          std::wstring(L"C:\\a\tb"), std::wstring(L"C:\\a\0b", 6), std::wstring(L"/Users/x"),
          L"C:\\" + std::wstring(31998, L'a')}) {
        EXPECT_FALSE(IsSafeAbsolutePath(bad)) << bad.substr(0, 20);
    }
}

TEST(FxPathsTest, SafeNameRefusesWhatNoFileSystemTakes) {
    for (const std::wstring& good : {std::wstring(L"a.b"), std::wstring(L".hidden"), std::wstring(L"a b"),
                                     std::wstring(255, L'n'), std::wstring(L"\u00E9")}) {
        EXPECT_TRUE(IsSafeName(good)) << good;
    }
    for (const std::wstring& bad :
         {std::wstring(L""), std::wstring(L"."), std::wstring(L".."), std::wstring(L"a."), std::wstring(L"a "),
          std::wstring(256, L'n'), std::wstring(L"a/b"), std::wstring(L"a\\b"), std::wstring(L"a:b"),
          std::wstring(L"a\nb"), std::wstring(L"\"a\""), std::wstring(L"a*"), std::wstring(L"a?"),
          std::wstring(L"a\u202Eb"), std::wstring(L"a\u0085")}) {
        EXPECT_FALSE(IsSafeName(bad)) << bad;
    }
}

TEST(FxPathsTest, PlainLeafNameKeepsAJoinInsideItsFolder) {
    // Looser than IsSafeName, which refuses a closing dot, a closing space, a colon and a question
    // mark. What counts here is that the name adds no separator and is neither empty nor a dot or
    // two dots.
    for (const std::wstring& good : {std::wstring(L"a"), std::wstring(L"..a"), std::wstring(L"a:b?"),
                                     std::wstring(L"name."), std::wstring(L" ")}) {
        EXPECT_TRUE(IsPlainLeafName(good)) << good;
    }
    for (const std::wstring& bad : {std::wstring(L""), std::wstring(L"."), std::wstring(L".."), std::wstring(L"a/b"),
                                    std::wstring(L"/etc"), std::wstring(L"..\\x"), std::wstring(L"a\0b", 3)}) {
        EXPECT_FALSE(IsPlainLeafName(bad)) << bad;
    }
}

// A name that reads otherwise than it runs, or holds a control character, is made on neither side; its shown form
// names each such character instead.
TEST(FxPathsTest, ControlAndDirectionCharactersAreRefusedInNamesAndShownEscaped) {
    // The last two rows guard the limits: Hebrew letters are text and not direction controls, and
    // U+00A0 and U+2065 sit right beside the refused U+009F and U+2066.
    const struct {
        std::wstring name;
        std::wstring shown;  // empty: a plain name, shown as it is
    } cases[] = {
        {L"invoice\u202Efdp.exe", L"invoice<U+202E>fdp.exe"},
        {L"\u2066a\u2069", L"<U+2066>a<U+2069>"},
        {L"a\u061Cb\u200E\u200F", L"a<U+061C>b<U+200E><U+200F>"},
        {L"bell\a", L"bell<U+0007>"},
        {L"a\u007Fb\u0080\u009F", L"a<U+007F>b<U+0080><U+009F>"},
        {L"\u05E9\u05DC\u05D5\u05DD.txt", L""},
        {L"\u00A0caf\u00E9\u2065\u200B\U0001F600", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPlainLeafName(c.name), c.shown.empty()) << ToUtf8(c.shown);
        EXPECT_EQ(ShownName(c.name), c.shown.empty() ? c.name : c.shown);
    }
}

TEST(FxPathsTest, PartPathAppendsTheTagInHex) {
    // The tag is padded to eight digits, so the suffix takes 21 bytes for small and large tags
    // alike, and a leaf of 234 bytes reaches exactly 255.
    EXPECT_EQ(PartPath(L"/Users/x/a.bin", 0x00ABCDEF), L"/Users/x/a.bin.00ABCDEF.vorlyn-part");
    EXPECT_EQ(PartPath(L"C:\\dir\\a", 0xFFFFFFFF), L"C:\\dir\\a.FFFFFFFF.vorlyn-part");
    const std::wstring longest(234, L'n');  // the longest leaf that keeps its plain form within 255 bytes
    EXPECT_EQ(PartPath(L"/d/" + longest, 1), L"/d/" + longest + L".00000001.vorlyn-part");
}

TEST(FxPathsTest, PartPathShortensALeafTooLongForTheNameLimit) {
    const std::wstring folder = L"/Users/x/";
    // The leaves of 255 n and of 254 n plus m differ only in their last character, which does not
    // survive the shortening, so the part name has to depend on the whole leaf to stay distinct.
    // The last leaf has 210 characters but 240 bytes; the suffix brings it to 261, over the limit
    // in bytes though not in characters.
    const std::vector<std::wstring> leaves{
        std::wstring(235, L'n'), std::wstring(255, L'n'), std::wstring(254, L'n') + L"m",
        std::wstring(120, L'\u20AC'),  // 360 bytes of three-byte characters
        std::wstring(200, L'a') + std::wstring(10, L'\U0001F600'),
    };
    std::vector<std::wstring> parts;
    for (const std::wstring& leaf : leaves) {
        const std::wstring part = PartPath(folder + leaf, 0x1234ABCD);
        // Fatal on purpose: the substr below throws if its start lies past the end of a shorter
        // result.
        ASSERT_EQ(part.substr(0, folder.size()), folder);
        const std::wstring partLeaf = part.substr(folder.size());
        EXPECT_LE(ToUtf8(partLeaf).size(), 255u) << leaf.size();
        EXPECT_TRUE(partLeaf.ends_with(L".1234ABCD.vorlyn-part"));
        EXPECT_TRUE(partLeaf.starts_with(leaf.substr(0, 60)));
        EXPECT_EQ(FromUtf8(ToUtf8(partLeaf)), partLeaf) << "a character was split";
        EXPECT_EQ(PartPath(folder + leaf, 0x1234ABCD), part) << "the name must be the same on every call";
        for (const std::wstring& other : parts) EXPECT_NE(part, other);
        parts.push_back(part);
    }
}

}  // namespace
}  // namespace vorlyn::fx
