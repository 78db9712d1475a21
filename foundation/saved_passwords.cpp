#include "foundation/saved_passwords.h"

#include <string.h>

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "foundation/logger.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "platform/crypto/secure_memory.h"

namespace vorlyn::savedpw {

namespace {

constexpr std::string_view kService = "Vorlyn Remote Saved Passwords";
constexpr std::string_view kRememberKey = "RememberConnectionPasswords";

// Serialises every store access of this process, so one Save's update-then-add is never
// interleaved with another Save or Remove.
std::mutex g_mutex;

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string NormalizeTarget(std::string_view target) {
    std::string key;
    key.reserve(target.size());
    for (char c : target) {
        if (c == ' ' || c == '-') continue;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        key += c;
    }
    return key;
}

std::string Get(const std::string& target) {
    const std::string key = NormalizeTarget(target);
    if (key.empty()) return {};
    std::vector<std::uint8_t> data;
    std::string password;
    {
        std::lock_guard lock(g_mutex);
        if (platform::DefaultSecretStore().Read(kService, key, data) == platform::kSecretSuccess) {
            password.assign(data.begin(), data.end());
        }
    }
    if (!data.empty()) platform::SecureWipe(data.data(), data.size());
    return password;
}

void Save(const std::string& target, const std::string& password) {
    if (password.empty()) {
        Remove(target);
        return;
    }
    const std::string key = NormalizeTarget(target);
    if (key.empty()) return;
    auto& logger = common::Logger::GetCoreLogger();
    std::lock_guard lock(g_mutex);
    platform::SecretStore& store = platform::DefaultSecretStore();
    if (store.Update(kService, key, Bytes(password)) == platform::kSecretSuccess) {
        logger->info("[SAVED-PW] Password for {} updated.", key);
        return;
    }
    const platform::SecretItemAttributes attributes{"Vorlyn Remote - " + key};
    const platform::SecretStatus status = store.Add(kService, key, Bytes(password), attributes);
    if (status != platform::kSecretSuccess) {
        logger->warn("[SAVED-PW] Could not save the password for {} in the secret store ({}).", key, status);
        return;
    }
    logger->info("[SAVED-PW] Password for {} saved - it will be used next time.", key);
}

void Remove(const std::string& target) {
    const std::string key = NormalizeTarget(target);
    if (key.empty()) return;
    std::lock_guard lock(g_mutex);
    if (platform::DefaultSecretStore().Delete(kService, key) == platform::kSecretSuccess) {
        common::Logger::GetCoreLogger()->info("[SAVED-PW] Saved password for {} forgotten.", key);
    }
}

bool RememberEnabled() { return platform::Preferences::Standard().GetBool(kRememberKey).value_or(true); }

void SetRememberEnabled(bool enabled) {
    auto& logger = common::Logger::GetCoreLogger();
    if (!platform::Preferences::Standard().SetBool(kRememberKey, enabled)) {
        logger->warn("[SAVED-PW] Could not store the remember-password setting.");
    }
    logger->info("[SAVED-PW] Remember password {}.", enabled ? "on" : "off");
}

}  // namespace vorlyn::savedpw
