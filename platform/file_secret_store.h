#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/secret_store.h"

namespace vorlyn::platform {

// Secret items as owner-only files (0600) in one owner-only folder (0700): the folder is used
// only when it is a real folder of ours that nobody else may enter. Each file holds the magic
// "VSEC", a version byte (1) and the item's bytes; the label is not kept. Files are read
// without following symlinks and replaced atomically.
class FileSecretStore final : public SecretStore {
public:
    static constexpr std::size_t kMaxDataBytes = 1024 * 1024;

    // The user's folder (UserFolder::Secrets), located afresh on each call; without a home
    // folder every call gives kSecretFailure.
    FileSecretStore();
    explicit FileSecretStore(std::filesystem::path folder);

    SecretStatus Read(std::string_view service, std::string_view account, std::vector<std::uint8_t>& data,
                      const void* context = nullptr) override;
    SecretStatus Add(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                     const SecretItemAttributes& attributes) override;
    SecretStatus Update(std::string_view service, std::string_view account,
                        std::span<const std::uint8_t> data) override;
    SecretStatus Delete(std::string_view service, std::string_view account) override;

    // The item's file name: lower-case hex of the service, "_", hex of the account; empty when
    // it would be longer than a file name may be.
    static std::string ItemFileName(std::string_view service, std::string_view account);

private:
    // A descriptor of the checked folder (created when missing), or -1.
    int OpenFolder() const;
    SecretStatus Write(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                       bool replace_existing);

    std::optional<std::filesystem::path> folder_;  // empty: the user's folder
    std::mutex mutex_;
};

}  // namespace vorlyn::platform
