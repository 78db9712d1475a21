/*
 * Folds errno values into the few Win32 codes that transfer failures carry; several errnos share
 * one code, so the mapping cannot be undone, and a value without a case gives 1.
 */
#include "platform/files/error_codes.h"

#include <cerrno>

namespace vorlyn::platform::files {

std::uint32_t Win32CodeFor(int error_number) {
    switch (error_number) {
        case EPERM:
        case EACCES:
        case EROFS:
            return 5;
        case ENOENT:
            return 2;
        case ENOTDIR:
            return 3;
        case EEXIST:
        case ENOTEMPTY:
            return 183;
        case EINVAL:
        case ENAMETOOLONG:
            return 161;
        case ENOSPC:
        case EDQUOT:
            return 112;
        default:
            return 1;
    }
}

}  // namespace vorlyn::platform::files
