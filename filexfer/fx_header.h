#pragma once

// The 32-byte header of every file-transfer record, behind the byte tag "FXFR":
//
//   0  tag
//   4  u16 op      the request or reply (FxOp)
//   6  u16 flags
//   8  u32 id      chosen by the client; a reply carries the id of its request
//  12  u32 length  payload bytes that follow
//  16  u64 a       first argument
//  24  u64 b       second argument

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vorlyn::fx {

inline constexpr std::size_t kFxHeaderBytes = 32;

enum class FxOp : std::uint16_t {
    kOk = 100,
    kError = 101,
};

// Error codes of an Error reply, numbered as the peers' file systems number them.
inline constexpr std::uint32_t kErrorInvalidFunction = 1;
inline constexpr std::uint32_t kErrorAccessDenied = 5;

struct FxHeader {
    std::uint16_t op = 0;
    std::uint16_t flags = 0;
    std::uint32_t id = 0;
    std::uint32_t length = 0;
    std::uint64_t a = 0;
    std::uint64_t b = 0;

    bool operator==(const FxHeader&) const = default;
};

// None unless at least 32 bytes starting with "FXFR" are given.
std::optional<FxHeader> ParseFxHeader(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, kFxHeaderBytes> EncodeFxHeader(const FxHeader& header);

// A whole Error reply to the request `id`: the code, then the message as UTF-8 filling the payload.
std::vector<std::uint8_t> ErrorReply(std::uint32_t id, std::uint32_t code, std::string_view message);

}  // namespace vorlyn::fx
