#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vorlyn::common {

enum class ErrorCode : std::uint16_t {
    InvalidInput = 100,
    AllocationFailed = 101,
    NotFound = 103,
    NotReady = 106,
    CodecOpenFailed = 400,
    EncodeFailed = 401,
    DecodeFailed = 402,
    NoPicture = 403,
    KeyDerivationFailed = 600,
    EncryptFailed = 602,
    DecryptFailed = 603,
};

enum class ErrorCategory : std::uint8_t {
    None = 0,
    Security = 1,
    AudioCodec = 1,  // the Opus engine
    Codec = 4,
    Keychain = 6,
    AudioQueue = 9,
};

// A failure carried on the error side of std::expected. Plain value; never thrown.
struct Error {
    ErrorCode code{};
    ErrorCategory category{};
    std::string message;
    std::uint32_t osError = 0;

    // "[Error code: 100] msg" or "[Error code: 401, OS error: 0x00000005] msg".
    std::string ToString() const;
};

template <typename T = void>
std::unexpected<Error> Fail(ErrorCode code, std::string_view message,
                            ErrorCategory category = ErrorCategory::None,
                            std::uint32_t osError = 0) {
    return std::unexpected<Error>(Error{code, category, std::string(message), osError});
}

}  // namespace vorlyn::common
