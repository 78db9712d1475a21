/*
 * Checks how Win32CodeFor turns errno values into Win32 codes: related errors share a code, as
 * EPERM, EACCES and EROFS do with 5, while EIO, ELOOP, EXDEV and even 0 give 1.
 */
#include "platform/files/error_codes.h"

#include <cerrno>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vorlyn::platform::files {
namespace {

TEST(ErrorCodesTest, ErrnoToTheCodesFileTransferReports) {
    const std::vector<std::pair<int, std::uint32_t>> cases = {
        {EPERM, 5},      {EACCES, 5},        {EROFS, 5},   {ENOENT, 2},      {ENOTDIR, 3},   {EEXIST, 183},
        {ENOTEMPTY, 183}, {EINVAL, 161},     {ENAMETOOLONG, 161}, {ENOSPC, 112}, {EDQUOT, 112}, {EIO, 1},
        {ELOOP, 1},      {EXDEV, 1},         {0, 1},
    };
    for (const auto& [error, code] : cases) EXPECT_EQ(Win32CodeFor(error), code) << error;
}

}  // namespace
}  // namespace vorlyn::platform::files
