#pragma once

#include <cstdint>
#include <string>

namespace vorlyn::platform::files {

// Opens for transfers. Both open with O_CLOEXEC and O_NOFOLLOW (a symbolic link as the last component
// fails with ELOOP) and without blocking, then insist on a regular file: a folder fails with EISDIR,
// a FIFO, device or socket with EACCES, and is never waited on. The descriptor returned is blocking.
// -1 with errno set on failure.

// Read-only.
int OpenForRead(const std::string& path);

enum class Owner {
    Anyone,
    Me,  // the file must belong to this user (EACCES otherwise): part files of transfers
};

// Read-write, created with permissions 0644 (less the umask) when missing, never truncated.
int OpenForReadWrite(const std::string& path, Owner owner);

// The open file's size; 0 when it cannot be read.
std::uint64_t FileSize(int fd);

}  // namespace vorlyn::platform::files
