/*
 * Judges device tokens and takes one out of a sign-in answer, with an empty string for each
 * failure.
 */
#include <exception>

#include "directory/account/account_api.h"
#include "foundation/json.h"

namespace vorlyn::account {

bool ValidToken(std::string_view token) {
    constexpr std::string_view kHex = "0123456789abcdefABCDEF";
    // An empty token fails on its size, which is why RequestImpl tests for emptiness separately.
    return token.size() == 64 && token.find_first_not_of(kHex) == std::string_view::npos;
}

std::string DecodeActivation(const Response& response) {
    // Status and size are settled before any JSON is parsed.
    if (response.status < 200 || response.status > 299 || response.body.size() > kMaxRequestBodyBytes) return {};
    try {
        json::Reader reader{response.body.data(), response.body.size()};
        const json::Json document = reader.Read();
        const json::Json& member = document.At("deviceToken");
        // Null when the member holds something other than a string.
        const auto* token = std::get_if<std::string>(&member);
        if (token == nullptr || !ValidToken(*token)) return {};
        return *token;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace vorlyn::account
