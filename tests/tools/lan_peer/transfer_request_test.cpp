#include "tools/lan_peer/transfer_request.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/temp_dir.h"

namespace vorlyn::lanpeer {
namespace {

TEST(TransferRequest, TakesAHostItemIntoALocalFolderAndALocalItemIntoAHostFolder) {
    const test::TempDir local;
    const auto get = MakeTransferRequest(true, "C:\\Users\\me\\r\xC3\xA9sum\xC3\xA9.pdf", local.path().string());
    ASSERT_TRUE(get) << get.error();
    EXPECT_TRUE(get->download);
    EXPECT_EQ(get->source, L"C:\\Users\\me\\r\u00E9sum\u00E9.pdf");
    EXPECT_EQ(get->destination, std::wstring(local.path().wstring()));

    const auto put = MakeTransferRequest(false, "/home/me/tree", "D:\\");
    ASSERT_TRUE(put) << put.error();
    EXPECT_FALSE(put->download);
    EXPECT_EQ(put->source, L"/home/me/tree");
    EXPECT_EQ(put->destination, L"D:\\");
}

TEST(TransferRequest, RefusesEachBadValueSayingWhich) {
    const test::TempDir local;
    const std::string folder = local.path().string();
    const std::string file = folder + "/plain.txt";
    std::FILE* made = std::fopen(file.c_str(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    struct Case {
        bool download;
        std::string source;
        std::string destination;
        std::string error;
    };
    const Case cases[] = {
        {true, "relative\\file", folder, "--get value is not an absolute host path such as C:\\Users\\me\\file"},
        {true, "/home/me/file", folder, "--get value is not an absolute host path such as C:\\Users\\me\\file"},
        {true, "C:\\a\\..\\b", folder, "--get value is not an absolute host path such as C:\\Users\\me\\file"},
        {true, "C:\\", folder, "--get value is a drive root"},
        {true, "C:\\bad\xff", folder, "--get value is not valid UTF-8"},
        {true, std::string("C:\\a\0b", 6), folder, "--get value is not valid UTF-8"},
        {true, "C:\\" + std::string(kMaxTransferPathBytes, 'a'), folder, "--get value is longer than 4096 bytes"},
        {true, "C:\\file", "relative", "--into value is not an absolute path"},
        {true, "C:\\file", folder + "/missing", "--into value is not an existing folder"},
        {true, "C:\\file", file, "--into value is not an existing folder"},
        {true, "C:\\file", folder + "/../x", "--into value has a \".\" or \"..\" component"},
        {false, "relative/tree", "C:\\in", "--put value is not an absolute path"},
        {false, "/", "C:\\in", "--put value is the root folder"},
        {false, "/home/./me", "C:\\in", "--put value has a \".\" or \"..\" component"},
        {false, "/home/me/..", "C:\\in", "--put value has a \".\" or \"..\" component"},
        {false, "/home/me/tree", "/home/you", "--into value is not an absolute host path such as C:\\Users\\me\\file"},
        {false, "/home/me/tree", "C:\\in\\*", "--into value is not an absolute host path such as C:\\Users\\me\\file"},
    };
    for (const Case& c : cases) {
        const auto request = MakeTransferRequest(c.download, c.source, c.destination);
        ASSERT_FALSE(request) << c.source << " into " << c.destination;
        EXPECT_EQ(request.error(), c.error) << c.source << " into " << c.destination;
    }
}

}  // namespace
}  // namespace vorlyn::lanpeer
