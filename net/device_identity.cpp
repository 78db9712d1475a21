#include "net/device_identity.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "foundation/byte_reader.h"
#include "foundation/logger.h"
#include "net/device_key_file.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/secret_store.h"
#include "platform/crypto/secure_memory.h"

namespace vorlyn::identity {

namespace {

namespace fs = std::filesystem;
using platform::SecretStatus;
using Result = DeviceIdentityManager::Result;

constexpr std::uint32_t kBaseRange = 90000000;
constexpr std::uint32_t kBaseOffset = 10000000;
constexpr std::uint32_t kSmallestId = 100000000;
constexpr std::uint32_t kLargestId = 999999999;
constexpr std::size_t kIdDigits = 9;
constexpr std::size_t kFingerprintTextBytes = 16;

ProcessIdentityProvider macProcessIdentityProvider;

// Set for the duration of one initialisation call on this thread only.
thread_local const void* identityAuthenticationContext = nullptr;
thread_local bool identityExistingOnly = false;

// Puts the thread's initialisation settings in place and restores the previous ones, also
// when an exception passes.
class ScopedInitializationSettings {
public:
    ScopedInitializationSettings(const void* context, bool existing_only)
        : previous_context_(identityAuthenticationContext), previous_existing_only_(identityExistingOnly) {
        identityAuthenticationContext = context;
        identityExistingOnly = existing_only;
    }
    ~ScopedInitializationSettings() {
        identityAuthenticationContext = previous_context_;
        identityExistingOnly = previous_existing_only_;
    }
    ScopedInitializationSettings(const ScopedInitializationSettings&) = delete;
    ScopedInitializationSettings& operator=(const ScopedInitializationSettings&) = delete;

private:
    const void* previous_context_;
    bool previous_existing_only_;
};

class ScopedKeyWipe {
public:
    explicit ScopedKeyWipe(DeviceKey& key) : key_(key) {}
    ~ScopedKeyWipe() { platform::SecureWipe(key_); }
    ScopedKeyWipe(const ScopedKeyWipe&) = delete;
    ScopedKeyWipe& operator=(const ScopedKeyWipe&) = delete;

private:
    DeviceKey& key_;
};

std::unexpected<common::Error> KeyUnavailable() {
    return common::Fail(common::ErrorCode::KeyDerivationFailed, "the secret store did not return the device key",
                        common::ErrorCategory::Keychain);
}

const std::shared_ptr<spdlog::logger>& IdentityLog() { return common::Logger::GetCoreLogger(); }

// The key path arrives as wide text; it must be plain ASCII, one byte per character.
std::optional<fs::path> AsciiPath(const std::wstring& wide) {
    std::string narrow;
    narrow.reserve(wide.size());
    for (const wchar_t c : wide) {
        if (c <= 0 || c > 0x7F) return std::nullopt;
        narrow += static_cast<char>(c);
    }
    return fs::path(std::move(narrow));
}

SecretStatus KeychainRead(DeviceKey& key) {
    std::vector<std::uint8_t> data;
    SecretStatus status = platform::DefaultSecretStore().Read(kKeychainService, kKeychainAccount, data,
                                                              identityAuthenticationContext);
    if (status == platform::kSecretSuccess) {
        if (data.size() == key.size()) {
            std::copy(data.begin(), data.end(), key.begin());
        } else {
            status = platform::kSecretInvalidData;
        }
    }
    platform::SecureWipe(data);
    return status;
}

SecretStatus KeychainAdd(const DeviceKey& key) {
    const platform::SecretItemAttributes attributes{std::string(kKeychainLabel)};
    return platform::DefaultSecretStore().Add(kKeychainService, kKeychainAccount, key, attributes);
}

// A fresh random key, kept in the Keychain (default store) or in `file`. A key that cannot be
// kept is still used for this run.
Result CreateKey(DeviceKey& key, const std::optional<fs::path>& file, bool use_keychain) {
    if (identityExistingOnly) return KeyUnavailable();
    if (!platform::RandomBytes(key)) {
        return common::Fail(common::ErrorCode::KeyDerivationFailed, "no secure random bytes for a new device key",
                            common::ErrorCategory::Keychain);
    }
    bool stored = false;
    if (use_keychain) {
        const SecretStatus status = KeychainAdd(key);
        stored = status == platform::kSecretSuccess;
        if (!stored) {
            IdentityLog()->warn(
                "DeviceIdentity: the secret store would not store the device key ({}); using an owner-only device.key "
                "file.",
                status);
        }
    }
    if (!stored && file) stored = detail::WriteKeyFile(*file, key);
    if (stored) {
        IdentityLog()->info("DeviceIdentity: generated a new device key and stored it.");
    } else {
        IdentityLog()->warn("DeviceIdentity: could not persist the device key.");
    }
    return {};
}

// The legacy file's key goes into the Keychain; the file is destroyed only once the Keychain
// gives the same key back.
void MoveIntoKeychain(const fs::path& file, const DeviceKey& key) {
    const SecretStatus status = KeychainAdd(key);
    bool verified = false;
    if (status == platform::kSecretSuccess) {
        DeviceKey stored{};
        const ScopedKeyWipe wipe(stored);
        verified = KeychainRead(stored) == platform::kSecretSuccess && platform::ConstantTimeEqual(stored, key);
    }
    if (verified) {
        detail::DeleteKeyFile(file);
        IdentityLog()->info("DeviceIdentity: device key moved from device.key into the secret store.");
        return;
    }
    IdentityLog()->warn(
        "DeviceIdentity: could not move the device key into the secret store ({}); still using device.key.", status);
    detail::RestrictKeyFile(file);
}

Result LoadFromDefaultStores(DeviceKey& key) {
    if (macProcessIdentityProvider) {
        return macProcessIdentityProvider(key) ? Result{} : KeyUnavailable();
    }

    const std::optional<fs::path> file = detail::GetDeviceKeyPath();
    DeviceKey file_key{};
    const ScopedKeyWipe wipe(file_key);
    const bool file_read = file && detail::ReadKeyFile(*file, file_key);

    const SecretStatus status = KeychainRead(key);
    if (status == platform::kSecretSuccess) {
        if (file_read) {
            if (!platform::ConstantTimeEqual(file_key, key)) {
                IdentityLog()->warn(
                    "DeviceIdentity: a device.key file disagreed with the secret store; the stored key is kept and the "
                    "file removed.");
            }
            detail::DeleteKeyFile(*file);
        }
        return {};
    }
    if (status == platform::kSecretItemNotFound) {
        if (!file_read) return CreateKey(key, file, true);
        key = file_key;
        MoveIntoKeychain(*file, key);
        return {};
    }
    IdentityLog()->error("DeviceIdentity: the secret store did not return the device key ({}).", status);
    if (!file_read) return KeyUnavailable();
    key = file_key;
    return {};
}

Result LoadFromFile(const fs::path& path, DeviceKey& key) {
    if (detail::ReadKeyFile(path, key)) return {};
    return CreateKey(key, path, false);
}

}  // namespace

DeviceIdentityManager::~DeviceIdentityManager() { platform::SecureWipe(identity_.device_key); }

Result DeviceIdentityManager::Initialize(const std::wstring& key_path) {
    DeviceKey key{};
    const ScopedKeyWipe wipe(key);
    Result loaded;
    if (key_path.empty()) {
        loaded = LoadFromDefaultStores(key);
    } else if (const auto path = AsciiPath(key_path)) {
        loaded = LoadFromFile(*path, key);
    } else {
        return common::Fail(common::ErrorCode::InvalidInput, "Device key path must be ASCII",
                            common::ErrorCategory::Security);
    }
    if (!loaded) return loaded;
    if (!Derive(key)) {
        return common::Fail(common::ErrorCode::KeyDerivationFailed, "the device key could not be hashed",
                            common::ErrorCategory::Keychain);
    }
    IdentityLog()->info("DeviceIdentity initialized (Device ID: {}, Fingerprint: {})", identity_.formatted_id,
                        identity_.fingerprint_text);
    return {};
}

Result DeviceIdentityManager::InitializeWithAuthenticationContext(const void* context) {
    const ScopedInitializationSettings settings(context, identityExistingOnly);
    return Initialize({});
}

Result DeviceIdentityManager::InitializeExistingWithAuthenticationContext(const void* context,
                                                                          const std::wstring& key_path) {
    const ScopedInitializationSettings settings(context, true);
    return Initialize(key_path);
}

// Everything is computed before the record changes, so a failure leaves the earlier one whole.
bool DeviceIdentityManager::Derive(const DeviceKey& key) {
    platform::Sha256Digest fingerprint{};
    if (!platform::Sha256(key, fingerprint)) return false;

    const std::uint32_t v = ByteReader(fingerprint).U32();
    const std::uint32_t base = v % kBaseRange + kBaseOffset;
    const std::uint32_t id = base * 10 + GenerateLuhnChecksum(base);

    std::string fingerprint_text;
    fingerprint_text.reserve(kFingerprintTextBytes * 3);
    for (std::size_t i = 0; i < kFingerprintTextBytes; ++i) {
        if (i != 0) fingerprint_text += ':';
        fmt::format_to(std::back_inserter(fingerprint_text), "{:02X}", fingerprint[i]);
    }
    std::string formatted_id = FormatDeviceId(id);

    identity_.fingerprint = fingerprint;
    identity_.device_key = key;
    identity_.device_id = id;
    identity_.formatted_id = std::move(formatted_id);
    identity_.fingerprint_text = std::move(fingerprint_text);
    initialized_ = true;
    return true;
}

void DeviceIdentityManager::Reset() {
    initialized_ = false;
    platform::SecureWipe(identity_.device_key);
    identity_.fingerprint.fill(0);
    identity_.device_id = 0;
    identity_.formatted_id.clear();
    identity_.fingerprint_text.clear();
}

std::uint32_t DeviceIdentityManager::GenerateLuhnChecksum(std::uint32_t number) {
    // Digits from the right: the 1st, 3rd, 5th... are doubled, a result above 9 loses 9.
    std::uint32_t sum = 0;
    bool doubled = true;
    for (; number != 0; number /= 10) {
        std::uint32_t digit = number % 10;
        if (doubled) {
            digit *= 2;
            if (digit > 9) digit -= 9;
        }
        sum += digit;
        doubled = !doubled;
    }
    return (10 - sum % 10) % 10;
}

bool DeviceIdentityManager::ValidateChecksum(std::uint32_t id) {
    return id >= kSmallestId && id <= kLargestId && id % 10 == GenerateLuhnChecksum(id / 10);
}

std::string DeviceIdentityManager::FormatDeviceId(std::uint32_t id) {
    const std::string digits = fmt::format("{:09}", id);
    return digits.substr(0, 3) + ' ' + digits.substr(3, 3) + ' ' + digits.substr(6, 3);
}

std::expected<std::uint32_t, common::Error> DeviceIdentityManager::ParseDeviceId(std::string_view text) {
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') continue;
        // Counting goes on past nine digits; the value stops growing so it cannot overflow.
        if (++digits <= kIdDigits) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (digits != kIdDigits) {
        return common::Fail(common::ErrorCode::InvalidInput, "Device ID must contain exactly 9 digits",
                            common::ErrorCategory::Security);
    }
    if (!ValidateChecksum(value)) {
        return common::Fail(common::ErrorCode::InvalidInput, "Invalid Device ID Luhn checksum",
                            common::ErrorCategory::Security);
    }
    return value;
}

std::expected<std::vector<std::uint8_t>, common::Error> DeviceIdentityManager::ProtectWithDpapi(
    std::span<const std::uint8_t> data) {
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

std::expected<std::vector<std::uint8_t>, common::Error> DeviceIdentityManager::UnprotectWithDpapi(
    std::span<const std::uint8_t> data) {
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

std::unique_ptr<DeviceIdentityManager> CreateDeviceIdentityManager() {
    return std::make_unique<DeviceIdentityManager>();
}

void SetMacProcessIdentityProvider(ProcessIdentityProvider provider) {
    macProcessIdentityProvider = std::move(provider);
}

}  // namespace vorlyn::identity
