#pragma once

#include <cstdint>
#include <functional>

namespace vorlyn::supportchat {

// A typing notice goes out at most this often; the peer counts as typing this long after its notice.
inline constexpr std::int64_t kTypingIntervalMs = 2000;
inline constexpr std::int64_t kTypingShownMs = 4000;

// The clocks a conversation reads, in ms: the wall clock since 1970 for message ids, the steady clock for typing
// notices. Empty functions read the system's clocks; tests set their own.
struct ChatClocks {
    std::function<std::uint64_t()> wallMs;
    std::function<std::int64_t()> steadyMs;

    std::uint64_t Wall() const;
    std::int64_t Steady() const;
};

// The id of a new own message: the wall clock, or one above the previous id when the clock did not move on.
std::uint64_t NextOwnId(std::uint64_t wallMs, std::uint64_t& lastOwnId);

}  // namespace vorlyn::supportchat
