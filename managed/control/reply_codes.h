#pragma once

#include <cstdint>

namespace vorlyn::machine {

// The codes of the control socket's replies: the BSD sysexits values. A reply's body names the reason in
// its "error" member where there is one.
inline constexpr std::int32_t kReplyOk = 0;                // success
inline constexpr std::int32_t kReplyUsage = 64;            // malformed request, unknown action, bad input
inline constexpr std::int32_t kReplyDataError = 65;        // data that cannot be understood
inline constexpr std::int32_t kReplyIoError = 74;          // the machine state could not be read or written
inline constexpr std::int32_t kReplyTemporaryFailure = 75; // service unreachable, time-out, lease lost
inline constexpr std::int32_t kReplyNoPermission = 77;     // authorization missing or refused, wrong caller
inline constexpr std::int32_t kReplyConfiguration = 78;    // configuration missing or required first

// True for the seven codes above, the only ones a reply may carry.
constexpr bool KnownReplyCode(long long code) {
    return code == kReplyOk || code == kReplyUsage || code == kReplyDataError || code == kReplyIoError ||
           code == kReplyTemporaryFailure || code == kReplyNoPermission || code == kReplyConfiguration;
}

}  // namespace vorlyn::machine
