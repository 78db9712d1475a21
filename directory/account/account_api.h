#pragma once

// The one way the system talks to the account server: a blocking HTTPS call that sends at most one small
// JSON body to one of a fixed list of API paths and hands back the HTTP status and the body text. Never
// called on the main thread; the service's calls use the cancellable form so that they stop with it.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlyn::account {

struct Response {
    // The answer's HTTP status (any, 3xx included); 0 when the call was refused before it was sent,
    // cancelled, timed out, failed in transport or its answer exceeded kMaxResponseBytes.
    std::int32_t status = 0;
    std::string body;  // the answer's body as received; empty whenever status is 0
};

inline constexpr std::size_t kMaxRequestBodyBytes = 8192;
inline constexpr std::size_t kMaxResponseBytes = 2097152;

// The only paths a call may name (exact, case-sensitive).
inline constexpr std::array<std::string_view, 6> kAllowedPaths = {
    "/api/public/remote/workspace",
    "/api/public/remote/device/request-code",
    "/api/public/remote/device/activate",
    "/api/public/remote/hosts/enrol",
    "/api/public/remote/hosts/heartbeat",
    "/api/auth/forgot-password",
};

// One call: a POST of `body` when it is not empty, otherwise a GET; "Authorization: Bearer <token>" when the
// token is not empty. Refused with status 0 and nothing sent on the main thread, for a body above
// kMaxRequestBodyBytes, a token that is not empty and fails ValidToken, and a path not on the list. Blocks for
// at most 22 s.
Response Request(std::string_view path, std::string_view body, std::string_view token);
// The same call, abandoned (status 0) as soon as `cancel` reads true; the flag is only read.
Response RequestCancellable(std::string_view path, std::string_view body, std::string_view token,
                            const std::atomic<bool>& cancel);

// Exactly 64 characters, each a hexadecimal digit of either case.
bool ValidToken(std::string_view token);

// The device token of a successful sign-in answer (status 200-299, a body of at most kMaxRequestBodyBytes
// holding a JSON object whose "deviceToken" is a string passing ValidToken), its case kept; otherwise empty.
std::string DecodeActivation(const Response& response);

}  // namespace vorlyn::account
