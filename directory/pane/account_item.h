#pragma once

// The signed-in technician kept across launches: one secret-store item holding {"email","deviceToken"}, and the
// rules an account e-mail follows at sign-in and when the item is read back.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace vorlyn::company {

inline constexpr std::string_view kAccountItemService = "com.vorlyn.remote.technician-account";
inline constexpr std::string_view kAccountItemAccount = "current";
inline constexpr std::string_view kAccountItemLabel = "VorlYn-Remote technician account";
inline constexpr std::size_t kMaxAccountItemBytes = 8192;
inline constexpr std::size_t kMaxEmailBytes = 254;

struct SavedAccount {
    std::string email;
    std::string token;
};

// The text with white space and line breaks (ASCII and Unicode) removed at both ends.
std::string_view TrimEmail(std::string_view text);
// What the sign-in accepts: 4 to 254 bytes of UTF-8, an "@", no white space, line break or control character.
bool ValidEmail(std::string_view email);

// The item's bytes: {"email":...,"deviceToken":...}.
std::string EncodeAccountItem(const SavedAccount& account);
// The item read strictly: at most 8192 bytes, exactly the two string members, an e-mail of 1 to 254 bytes
// without control characters and a token that passes account::ValidToken; nullopt otherwise.
std::optional<SavedAccount> DecodeAccountItem(std::span<const std::uint8_t> data);

// Updates the item, or adds it when there is none. False on any other failure.
bool SaveAccountItem(platform::SecretStore& store, const SavedAccount& account);
// The saved sign-in; nullopt when there is none, it cannot be read or it is damaged (it is left in place).
std::optional<SavedAccount> LoadAccountItem(platform::SecretStore& store);
// True when the item is gone afterwards (removed now, or there was none).
bool RemoveAccountItem(platform::SecretStore& store);

}  // namespace vorlyn::company
