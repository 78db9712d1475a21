#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/error.h"

namespace vorlyn::identity {

inline constexpr std::size_t kDeviceKeySize = 32;
using DeviceKey = std::array<std::uint8_t, kDeviceKeySize>;

// The Keychain item that holds the raw device key.
inline constexpr std::string_view kKeychainService = "software.vorlyn.device-identity";
inline constexpr std::string_view kKeychainAccount = "device-key";
inline constexpr std::string_view kKeychainLabel = "Vorlyn Remote device identity";

// Everything this installation is known by, derived from its device key.
struct DeviceIdentity {
    std::array<std::uint8_t, 32> fingerprint{};  // SHA-256 of the device key
    DeviceKey device_key{};
    std::uint32_t device_id = 0;   // 9 digits, the last a Luhn check digit
    std::string formatted_id;      // "123 456 789"
    std::string fingerprint_text;  // first 16 fingerprint bytes, "AB:CD:..."
};

// Supplies the device key instead of the user's stores (while the service's host lease is
// held). Returns false, leaving the key untouched, when it has none.
using ProcessIdentityProvider = std::function<bool(DeviceKey&)>;

// Owns the device key: finds it (provider, Keychain, legacy device.key file), creates it on the
// first run, and derives the identity record from it. One thread initialises a manager; readers
// use it afterwards.
class DeviceIdentityManager {
public:
    using Result = std::expected<void, common::Error>;

    DeviceIdentityManager() = default;
    ~DeviceIdentityManager();
    DeviceIdentityManager(const DeviceIdentityManager&) = delete;
    DeviceIdentityManager& operator=(const DeviceIdentityManager&) = delete;

    // An empty path uses the normal stores; otherwise the one ASCII key file at that path.
    // On failure the earlier record stays as it was.
    Result Initialize(const std::wstring& key_path);
    // Every Keychain read of this call carries `context` (an opaque non-interactive
    // authentication context).
    Result InitializeWithAuthenticationContext(const void* context);
    // Like the above, but never creates a key: fails when none exists.
    Result InitializeExistingWithAuthenticationContext(const void* context, const std::wstring& key_path);

    const DeviceIdentity& GetIdentity() const { return identity_; }
    const std::string& GetFormattedId() const { return identity_.formatted_id; }
    const std::string& GetFingerprint() const { return identity_.fingerprint_text; }
    bool IsInitialized() const { return initialized_; }
    // Back to the fresh state: all zero, empty texts.
    void Reset();

    // The Luhn check digit (0 to 9) of `number`; 0 for 0.
    static std::uint32_t GenerateLuhnChecksum(std::uint32_t number);
    // True for 9-digit IDs whose last digit checks the first eight.
    static bool ValidateChecksum(std::uint32_t id);
    // Nine digits, zero-padded, in three groups: "100 000 009".
    static std::string FormatDeviceId(std::uint32_t id);
    // Ignores every non-digit; exactly nine digits with a valid check digit are accepted.
    static std::expected<std::uint32_t, common::Error> ParseDeviceId(std::string_view text);

    // Kept for callers of the other platform's data protection: both return an unchanged copy.
    static std::expected<std::vector<std::uint8_t>, common::Error> ProtectWithDpapi(
        std::span<const std::uint8_t> data);
    static std::expected<std::vector<std::uint8_t>, common::Error> UnprotectWithDpapi(
        std::span<const std::uint8_t> data);

private:
    bool Derive(const DeviceKey& key);

    DeviceIdentity identity_;
    bool initialized_ = false;
};

std::unique_ptr<DeviceIdentityManager> CreateDeviceIdentityManager();

// Replaces the process identity provider; an empty function uninstalls it. Call before the
// initialisation that should use it (there is no lock).
void SetMacProcessIdentityProvider(ProcessIdentityProvider provider);

}  // namespace vorlyn::identity
