#pragma once

// What the chat history fuzzer and its seed writer share: the fixed key and the input's first byte, which
// says how the rest is read.

#include <array>
#include <cstdint>

#include "calls/supportchat/chat_history_file.h"

namespace vorlyn::fuzz::chathistory {

// A whole history file, opened under kKey.
inline constexpr std::uint8_t kWholeFile = 0;
// A plaintext, sealed under kKey and opened again: reaches the record reader past the MAC.
inline constexpr std::uint8_t kPlaintext = 1;

inline constexpr std::array<std::uint8_t, supportchat::history::kHistoryKeySize> kKey = [] {
    std::array<std::uint8_t, supportchat::history::kHistoryKeySize> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return key;
}();

}  // namespace vorlyn::fuzz::chathistory
