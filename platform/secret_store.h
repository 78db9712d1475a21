#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::platform {

// Status codes of secret-store calls; the values follow the keychain result codes that the
// product's callers already know.
using SecretStatus = std::int32_t;
inline constexpr SecretStatus kSecretSuccess = 0;
inline constexpr SecretStatus kSecretItemNotFound = -25300;
inline constexpr SecretStatus kSecretDuplicateItem = -25299;
inline constexpr SecretStatus kSecretInvalidData = -26275;        // the stored item is not ours or damaged
inline constexpr SecretStatus kSecretInteractionNotAllowed = -25308;  // locked
// Every other failure: no home folder, an unsafe store folder, a refused item file, an
// over-long name or item, an I/O error.
inline constexpr SecretStatus kSecretFailure = -25291;

// Attributes given when an item is created. Items never leave this device.
struct SecretItemAttributes {
    std::string label;
};

// Generic-password items keyed by (service, account).
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // `context` is an opaque non-interactive authentication context, passed through untouched.
    virtual SecretStatus Read(std::string_view service, std::string_view account, std::vector<std::uint8_t>& data,
                              const void* context = nullptr) = 0;
    // kSecretDuplicateItem when the item exists.
    virtual SecretStatus Add(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                             const SecretItemAttributes& attributes) = 0;
    // Replaces the data only; kSecretItemNotFound when the item does not exist.
    virtual SecretStatus Update(std::string_view service, std::string_view account,
                                std::span<const std::uint8_t> data) = 0;
    // kSecretItemNotFound when the item does not exist.
    virtual SecretStatus Delete(std::string_view service, std::string_view account) = 0;
};

// The user's own store (a FileSecretStore), unless a ScopedDefaultSecretStore put another in place.
SecretStore& DefaultSecretStore();

// Makes `store` the default for the object's life, then restores the previous one.
class ScopedDefaultSecretStore {
public:
    explicit ScopedDefaultSecretStore(SecretStore& store);
    ~ScopedDefaultSecretStore();
    ScopedDefaultSecretStore(const ScopedDefaultSecretStore&) = delete;
    ScopedDefaultSecretStore& operator=(const ScopedDefaultSecretStore&) = delete;

private:
    SecretStore* previous_;
};

}  // namespace vorlyn::platform
