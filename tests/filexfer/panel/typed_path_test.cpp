// Paths typed into a pane's path box: trailing separators, bare drive letters and what each pane refuses.
#include "filexfer/panel/typed_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlyn::files {
namespace {

TEST(TypedPathTest, NormalisesAndRefusesByPane) {
    struct Case {
        std::wstring typed;
        bool remote;
        std::optional<std::wstring> want;
    };
    const std::vector<Case> cases = {
        {L"C:", true, L"C:\\"},
        {L"D:\\Users\\\\", true, L"D:\\Users"},
        {L"C:\\\\", true, L"C:\\"},
        {L"/srv/share/", true, L"/srv/share"},
        {L"C:\\a?b", true, std::nullopt},
        {L"Users", true, std::nullopt},
        {L"", true, L""},
        {L"/home/ann/", false, L"/home/ann"},
        {L"///", false, L"/"},
        {L"/", false, L"/"},
        {L"", false, L""},
        {L"home/ann", false, std::nullopt},
        {L"C:", false, std::nullopt},
    };
    for (const Case& c : cases) {
        // The wide text is narrowed character by character, which suits these ASCII cases and only
        // feeds the failure message.
        EXPECT_EQ(TypedPathTarget(c.typed, c.remote), c.want) << std::string(c.typed.begin(), c.typed.end()) << c.remote;
    }
}

}  // namespace
}  // namespace vorlyn::files
