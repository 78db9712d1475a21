#include "platform/testing/memory_secret_store.h"

namespace vorlyn::platform {

SecretStatus MemorySecretStore::Read(std::string_view service, std::string_view account,
                                     std::vector<std::uint8_t>& data, const void* context) {
    std::lock_guard lock(mutex_);
    ++calls_.reads;
    last_read_context_ = context;
    if (locked_) return kSecretInteractionNotAllowed;
    const auto found = items_.find(MakeKey(service, account));
    if (found == items_.end()) return kSecretItemNotFound;
    data = found->second.data;
    return kSecretSuccess;
}

SecretStatus MemorySecretStore::Add(std::string_view service, std::string_view account,
                                    std::span<const std::uint8_t> data, const SecretItemAttributes& attributes) {
    std::lock_guard lock(mutex_);
    ++calls_.adds;
    if (locked_) return kSecretInteractionNotAllowed;
    if (refuse_add_ != kSecretSuccess) return refuse_add_;
    const auto [it, inserted] = items_.try_emplace(MakeKey(service, account));
    if (!inserted) return kSecretDuplicateItem;
    it->second = Item{{data.begin(), data.end()}, attributes.label};
    return kSecretSuccess;
}

SecretStatus MemorySecretStore::Update(std::string_view service, std::string_view account,
                                       std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    ++calls_.updates;
    if (locked_) return kSecretInteractionNotAllowed;
    const auto found = items_.find(MakeKey(service, account));
    if (found == items_.end()) return kSecretItemNotFound;
    found->second.data.assign(data.begin(), data.end());
    return kSecretSuccess;
}

SecretStatus MemorySecretStore::Delete(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    ++calls_.deletes;
    if (locked_) return kSecretInteractionNotAllowed;
    return items_.erase(MakeKey(service, account)) == 1 ? kSecretSuccess : kSecretItemNotFound;
}

void MemorySecretStore::SetLocked(bool locked) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
}

void MemorySecretStore::RefuseAdd(SecretStatus status) {
    std::lock_guard lock(mutex_);
    refuse_add_ = status;
}

bool MemorySecretStore::Contains(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    return items_.contains(MakeKey(service, account));
}

std::size_t MemorySecretStore::Count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::optional<std::vector<std::uint8_t>> MemorySecretStore::Data(std::string_view service,
                                                                 std::string_view account) const {
    std::lock_guard lock(mutex_);
    const auto found = items_.find(MakeKey(service, account));
    if (found == items_.end()) return std::nullopt;
    return found->second.data;
}

std::optional<std::string> MemorySecretStore::Label(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    const auto found = items_.find(MakeKey(service, account));
    if (found == items_.end()) return std::nullopt;
    return found->second.label;
}

MemorySecretStore::Calls MemorySecretStore::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

const void* MemorySecretStore::last_read_context() const {
    std::lock_guard lock(mutex_);
    return last_read_context_;
}

}  // namespace vorlyn::platform
