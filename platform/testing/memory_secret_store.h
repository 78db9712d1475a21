#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_store.h"

namespace vorlyn::platform {

// A secret store in memory for tests, with failures on demand and a record of what was asked.
class MemorySecretStore final : public SecretStore {
public:
    struct Calls {
        int reads = 0;
        int adds = 0;
        int updates = 0;
        int deletes = 0;
        int Total() const { return reads + adds + updates + deletes; }
    };

    SecretStatus Read(std::string_view service, std::string_view account, std::vector<std::uint8_t>& data,
                      const void* context = nullptr) override;
    SecretStatus Add(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                     const SecretItemAttributes& attributes) override;
    SecretStatus Update(std::string_view service, std::string_view account,
                        std::span<const std::uint8_t> data) override;
    SecretStatus Delete(std::string_view service, std::string_view account) override;

    // While locked every call answers kSecretInteractionNotAllowed.
    void SetLocked(bool locked);
    // Add answers `status` instead of storing; kSecretSuccess stores again.
    void RefuseAdd(SecretStatus status);

    bool Contains(std::string_view service, std::string_view account) const;
    std::size_t Count() const;
    std::optional<std::vector<std::uint8_t>> Data(std::string_view service, std::string_view account) const;
    std::optional<std::string> Label(std::string_view service, std::string_view account) const;
    Calls calls() const;
    // The context that the latest Read was given.
    const void* last_read_context() const;

private:
    struct Item {
        std::vector<std::uint8_t> data;
        std::string label;
    };
    using Key = std::pair<std::string, std::string>;
    static Key MakeKey(std::string_view service, std::string_view account) {
        return {std::string(service), std::string(account)};
    }

    mutable std::mutex mutex_;
    std::map<Key, Item> items_;
    bool locked_ = false;
    SecretStatus refuse_add_ = kSecretSuccess;
    Calls calls_;
    const void* last_read_context_ = nullptr;
};

}  // namespace vorlyn::platform
