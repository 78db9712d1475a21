#include "platform/file_secret_store.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/private_folder.h"
#include "platform/stale_temporaries.h"
#include "platform/crypto/secure_memory.h"

namespace vorlyn::platform {

namespace {

constexpr std::array<std::uint8_t, 5> kHeader = {'V', 'S', 'E', 'C', 1};
constexpr std::size_t kMaxFileName = 255;
constexpr mode_t kItemMode = 0600;

class FolderHandle {
public:
    explicit FolderHandle(int fd) : fd_(fd) {}
    ~FolderHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void AppendHex(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
}

}  // namespace

FileSecretStore::FileSecretStore() = default;

FileSecretStore::FileSecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::string FileSecretStore::ItemFileName(std::string_view service, std::string_view account) {
    if ((service.size() + account.size()) * 2 + 1 > kMaxFileName) return {};
    std::string name;
    AppendHex(name, service);
    name += '_';
    AppendHex(name, account);
    return name;
}

int FileSecretStore::OpenFolder() const {
    if (folder_) return OpenPrivateFolder(*folder_);
    RemoveStaleUserTemporariesOnce();
    const auto folder = UserFolderPath(UserFolder::Secrets);
    return folder ? OpenPrivateFolder(*folder) : -1;
}

SecretStatus FileSecretStore::Read(std::string_view service, std::string_view account,
                                   std::vector<std::uint8_t>& data, const void* /*context*/) {
    const std::string name = ItemFileName(service, account);
    if (name.empty()) return kSecretFailure;
    std::lock_guard lock(mutex_);
    FolderHandle folder(OpenFolder());
    if (folder.get() < 0) return kSecretFailure;

    FileContents contents = ReadFileBoundedAt(folder.get(), name, kHeader.size() + kMaxDataBytes, false);
    switch (contents.status) {
        case FileReadStatus::Ok: break;
        case FileReadStatus::Missing: return kSecretItemNotFound;
        case FileReadStatus::TooLarge:
            SecureWipe(contents.bytes.data(), contents.bytes.size());
            return kSecretInvalidData;
        case FileReadStatus::Refused:
        case FileReadStatus::Failed: return kSecretFailure;
    }
    std::vector<std::uint8_t>& bytes = contents.bytes;
    if (bytes.size() < kHeader.size() || !std::equal(kHeader.begin(), kHeader.end(), bytes.begin())) {
        if (!bytes.empty()) SecureWipe(bytes.data(), bytes.size());
        return kSecretInvalidData;
    }
    // Drop the header in place so that no second copy of the secret is left behind.
    const std::size_t length = bytes.size() - kHeader.size();
    std::memmove(bytes.data(), bytes.data() + kHeader.size(), length);
    SecureWipe(bytes.data() + length, kHeader.size());
    bytes.resize(length);
    data = std::move(bytes);
    return kSecretSuccess;
}

SecretStatus FileSecretStore::Write(std::string_view service, std::string_view account,
                                    std::span<const std::uint8_t> data, bool replace_existing) {
    const std::string name = ItemFileName(service, account);
    if (name.empty() || data.size() > kMaxDataBytes) return kSecretFailure;
    std::lock_guard lock(mutex_);
    FolderHandle folder(OpenFolder());
    if (folder.get() < 0) return kSecretFailure;

    if (replace_existing) {
        struct stat info{};
        if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? kSecretItemNotFound : kSecretFailure;
        }
        if (!S_ISREG(info.st_mode)) return kSecretFailure;
    }

    std::vector<std::uint8_t> file;
    file.reserve(kHeader.size() + data.size());
    file.assign(kHeader.begin(), kHeader.end());
    file.insert(file.end(), data.begin(), data.end());
    const AtomicWriteResult result = WriteFileAtomicallyAt(folder.get(), name, file, kItemMode, replace_existing);
    SecureWipe(file.data(), file.size());
    switch (result) {
        case AtomicWriteResult::Written: return kSecretSuccess;
        case AtomicWriteResult::TargetExists: return kSecretDuplicateItem;
        case AtomicWriteResult::Failed: break;
    }
    return kSecretFailure;
}

SecretStatus FileSecretStore::Add(std::string_view service, std::string_view account,
                                  std::span<const std::uint8_t> data, const SecretItemAttributes& /*attributes*/) {
    return Write(service, account, data, false);
}

SecretStatus FileSecretStore::Update(std::string_view service, std::string_view account,
                                     std::span<const std::uint8_t> data) {
    return Write(service, account, data, true);
}

SecretStatus FileSecretStore::Delete(std::string_view service, std::string_view account) {
    const std::string name = ItemFileName(service, account);
    if (name.empty()) return kSecretFailure;
    std::lock_guard lock(mutex_);
    FolderHandle folder(OpenFolder());
    if (folder.get() < 0) return kSecretFailure;
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0) {
        return errno == ENOENT ? kSecretItemNotFound : kSecretFailure;
    }
    ::fsync(folder.get());
    return kSecretSuccess;
}

}  // namespace vorlyn::platform
