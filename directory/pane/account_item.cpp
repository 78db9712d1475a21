/*
 * Keeps one signed-in account as a small JSON text in the secret store and holds the checks an
 * e-mail must pass. Saving encodes the account and updates or adds the item; loading reads the
 * bytes and decodes them, and a mismatch gives no account instead of a partial one. Trimming and
 * validating share the white-space helpers, one looking forward from an offset and one looking
 * back from the end.
 */
#include "directory/pane/account_item.h"

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include "directory/account/account_api.h"
#include "foundation/json.h"
#include "foundation/json_quote.h"
#include "foundation/utf8.h"
#include "foundation/wipe.h"

namespace vorlyn::company {

namespace {

// Unicode white space and line breaks beyond ASCII, as UTF-8.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Tab to carriage return is 0x09 to 0x0D, which takes in line feed, vertical tab and form feed.
bool AsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the white space that starts `text` at `at` (0 when none).
std::size_t SpaceAt(std::string_view text, std::size_t at) {
    // `at` must lie inside the text, since this byte is read without a check.
    if (AsciiSpace(text[at])) return 1;
    const std::string_view rest = text.substr(at);
    for (const std::string_view space : kWideSpaces) {
        if (rest.starts_with(space)) return space.size();
    }
    return 0;
}

// The length of the white space that ends `text` (0 when none).
std::size_t SpaceBefore(std::string_view text) {
    if (AsciiSpace(text.back())) return 1;
    // The wide spaces are two or three bytes long. The match has to fill the whole tail: for a tab
    // followed by "a", SpaceAt gives 1, not 2, so nothing is cut.
    for (std::size_t length : {std::size_t{2}, std::size_t{3}}) {
        if (text.size() >= length && SpaceAt(text, text.size() - length) == length) return length;
    }
    return 0;
}

bool NoControlBytes(std::string_view text) {
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
        // characters without the cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

}  // namespace

std::string_view TrimEmail(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = SpaceAt(text, 0);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        const std::size_t n = SpaceBefore(text);
        if (n == 0) break;
        text.remove_suffix(n);
    }
    return text;
}

bool ValidEmail(std::string_view email) {
    if (email.size() < 4 || email.size() > kMaxEmailBytes || email.find('@') == std::string_view::npos) return false;
    if (!IsWellFormedUtf8(email) || !NoControlBytes(email)) return false;
    // Offsets inside a character give no false hit: the listed spaces start with a lead byte,
    // which well-formed UTF-8 never has in the middle of a character.
    for (std::size_t i = 0; i < email.size(); ++i) {
        if (SpaceAt(email, i) != 0) return false;
    }
    return true;
}

std::string EncodeAccountItem(const SavedAccount& account) {
    std::string out = "{\"email\":";
    json::AppendQuoted(out, account.email);
    out += ",\"deviceToken\":";
    json::AppendQuoted(out, account.token);
    out += '}';
    return out;
}

std::optional<SavedAccount> DecodeAccountItem(std::span<const std::uint8_t> data) {
    if (data.size() > kMaxAccountItemBytes) return std::nullopt;
    try {
        json::Reader reader{reinterpret_cast<const char*>(data.data()), data.size()};
        json::Json document = reader.Read();
        // Clears the parsed token on a return or a throw; a returned account has been copied out
        // by then.
        struct Wiper {
            json::Json& value;
            ~Wiper() { json::WipeJson(value); }
        } wiper{document};
        const auto* object = std::get_if<json::Object>(&document);
        // With exactly two members, finding both names below leaves no room for a third.
        if (object == nullptr || object->size() != 2) return std::nullopt;
        const auto* email = std::get_if<std::string>(&document.At("email"));
        const auto* token = std::get_if<std::string>(&document.At("deviceToken"));
        if (email == nullptr || token == nullptr) return std::nullopt;
        // Looser than ValidEmail: "a" passes here, as neither an "@" nor four bytes are required.
        if (email->empty() || email->size() > kMaxEmailBytes || !NoControlBytes(*email)) return std::nullopt;
        if (!account::ValidToken(*token)) return std::nullopt;
        return SavedAccount{*email, *token};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool SaveAccountItem(platform::SecretStore& store, const SavedAccount& account) {
    std::string text = EncodeAccountItem(account);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    platform::SecretStatus status = store.Update(kAccountItemService, kAccountItemAccount, bytes);
    // Only a missing item leads to Add; another failure of Update goes straight to the result.
    if (status == platform::kSecretItemNotFound) {
        status = store.Add(kAccountItemService, kAccountItemAccount, bytes,
                           platform::SecretItemAttributes{.label = std::string(kAccountItemLabel)});
    }
    // `bytes` points into this text, so the wipe has to wait until both store calls are done.
    common::WipeText(text);
    return status == platform::kSecretSuccess;
}

std::optional<SavedAccount> LoadAccountItem(platform::SecretStore& store) {
    std::vector<std::uint8_t> data;
    if (store.Read(kAccountItemService, kAccountItemAccount, data) != platform::kSecretSuccess) return std::nullopt;
    std::optional<SavedAccount> account = DecodeAccountItem(data);
    std::fill(data.begin(), data.end(), std::uint8_t{0});
    return account;
}

bool RemoveAccountItem(platform::SecretStore& store) {
    const platform::SecretStatus status = store.Delete(kAccountItemService, kAccountItemAccount);
    return status == platform::kSecretSuccess || status == platform::kSecretItemNotFound;
}

}  // namespace vorlyn::company
