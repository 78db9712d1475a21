#include "managed/managed_host_storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "foundation/wipe.h"
#include "platform/paths.h"
#include "platform/secret_store.h"

namespace vorlyn::managedhost {
namespace {

constexpr mode_t kPrivateBits = S_IRWXG | S_IRWXO;

// Owned by the real user and closed to everybody else.
bool Private(const struct stat& info) { return info.st_uid == ::getuid() && (info.st_mode & kPrivateBits) == 0; }

// The marker's presence, or any failure to look for it other than its absence, blocks access.
bool MarkerBlocks() {
    const auto folder = Directory();
    if (!folder) return true;
    struct stat info {};
    if (::lstat((*folder / "access-blocked").c_str(), &info) == 0) return true;
    return errno != ENOENT;
}

}  // namespace

std::optional<std::filesystem::path> Directory() {
    if (::getuid() == 0) return std::nullopt;
    const auto appSupport = platform::UserFolderPath(platform::UserFolder::AppSupport);
    if (!appSupport) return std::nullopt;
    return *appSupport / "ManagedHost";
}

ReadResult ReadItem(std::string_view account) {
    std::vector<std::uint8_t> data;
    const platform::SecretStatus status = platform::DefaultSecretStore().Read(kSecretService, account, data);
    ReadResult result;
    if (status == platform::kSecretItemNotFound) return result;
    if (status != platform::kSecretSuccess || data.size() > kMaxItemBytes) {
        result.found = true;
        result.failed = true;
    } else {
        result.found = true;
        result.text.assign(data.begin(), data.end());
    }
    std::fill(data.begin(), data.end(), std::uint8_t{0});
    return result;
}

Loaded Load() {
    ReadResult state = ReadItem(kStateAccount);
    const ReadResult policy = ReadItem(kPolicyAccount);
    Loaded loaded = Decide(state, policy, MarkerBlocks());
    common::WipeText(state.text);
    return loaded;
}

Lock::Lock() {
    const auto folder = Directory();
    if (!folder || !platform::EnsureFolder(*folder, 0700)) return;
    struct stat info {};
    if (::lstat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !Private(info)) return;
    const int fd = ::open((*folder / "lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !Private(info) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

Lock::~Lock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace vorlyn::managedhost
