#include "net/known_host_keys.h"

#include <mutex>
#include <utility>

#include "foundation/logger.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/private_folder.h"
#include "platform/unique_fd.h"

namespace vorlyn {

namespace {

constexpr mode_t kFileMode = 0600;

std::mutex& InstalledMutex() {
    static auto& mutex = *new std::mutex;
    return mutex;
}

std::shared_ptr<KnownHostKeys>& InstalledSlot() {
    static auto& slot = *new std::shared_ptr<KnownHostKeys>;
    return slot;
}

}  // namespace

KnownHostKeys::KnownHostKeys(std::filesystem::path folder)
    : openFolder_([folder = std::move(folder)] { return platform::OpenPrivateFolder(folder); }) {}

KnownHostKeys::KnownHostKeys(std::function<int()> openFolder) : openFolder_(std::move(openFolder)) {}

std::shared_ptr<KnownHostKeys> KnownHostKeys::OfThisUser() {
    if (!platform::UserFolderPath(platform::UserFolder::AppSupport)) return nullptr;
    return std::make_shared<KnownHostKeys>(std::function<int()>(platform::OpenAppSupportFolder));
}

std::map<std::uint32_t, std::string> KnownHostKeys::ReadLocked() const {
    const platform::UniqueFd folder(openFolder_());
    if (folder.get() < 0) return {};
    const platform::FileContents contents =
        platform::ReadFileBoundedAt(folder.get(), kKnownHostKeysFileName, kKnownHostKeysMaxFileBytes, false);
    std::string_view text(reinterpret_cast<const char*>(contents.bytes.data()), contents.bytes.size());
    if (contents.status == platform::FileReadStatus::TooLarge) {
        text = text.substr(0, text.rfind('\n') + 1);  // whole lines only
    } else if (contents.status != platform::FileReadStatus::Ok) {
        return {};
    }
    return ParseKnownHostKeys(text);
}

HostKeyVerdict KnownHostKeys::Check(std::uint32_t id, std::string_view key) const {
    MutexLock lock(mutex_);
    const auto keys = ReadLocked();
    const auto found = keys.find(id);
    if (found == keys.end()) return HostKeyVerdict::kFirstSeen;
    return found->second == key ? HostKeyVerdict::kTrusted : HostKeyVerdict::kChanged;
}

std::expected<void, common::Error> KnownHostKeys::Trust(std::uint32_t id, std::string_view key) {
    if (!IsHostKeyText(key) || id >= 1000000000u) {
        return common::Fail(common::ErrorCode::InvalidInput, "not a host ID and key");
    }
    MutexLock lock(mutex_);
    auto keys = ReadLocked();
    if (!keys.contains(id) && keys.size() >= kKnownHostKeysMaxEntries) keys.erase(keys.begin());
    keys.insert_or_assign(id, std::string(key));
    const std::string text = FormatKnownHostKeys(keys);
    const platform::UniqueFd folder(openFolder_());
    const bool written =
        folder.get() >= 0 &&
        platform::WriteFileAtomicallyAt(folder.get(), kKnownHostKeysFileName,
                                        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, kFileMode,
                                        true) == platform::AtomicWriteResult::Written;
    if (!written) return common::Fail(common::ErrorCode::NotReady, "the trusted host keys could not be written");
    return {};
}

void InstallKnownHostKeys(std::shared_ptr<KnownHostKeys> keys) {
    std::lock_guard lock(InstalledMutex());
    InstalledSlot() = std::move(keys);
}

std::shared_ptr<KnownHostKeys> InstalledKnownHostKeys() {
    std::lock_guard lock(InstalledMutex());
    return InstalledSlot();
}

}  // namespace vorlyn
