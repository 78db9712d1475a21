#pragma once

// What tells running copies of the application apart: their family, their role, their build and their
// start, the rank among them and the record the primary copy leaves in the instance lock. Pure rules.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlyn::lifecycle {

// Every process on Linux carries this identifier: there is no bundle to name another.
inline constexpr std::string_view kAppIdentifier = "com.vorlyn.remote";

inline constexpr int kFamilyNone = 0;
inline constexpr int kFamilyLegacy = 1;
inline constexpr int kFamilyCurrent = 2;

inline constexpr int kRoleUnreadable = 0;
inline constexpr int kRoleOrdinary = 1;
inline constexpr int kRoleSetup = 2;

inline constexpr std::size_t kMaxArguments = 4096;
inline constexpr std::size_t kMaxLockRecordBytes = 1024;
inline constexpr std::size_t kMaxBuildNumberFileBytes = 64;

// One running application; all zeros when there is nothing to consider.
struct Instance {
    pid_t pid = 0;
    int family = kFamilyNone;
    std::uint32_t build = 0;  // 0 when unknown
    std::uint64_t start = 0;  // microseconds since the epoch

    bool operator==(const Instance&) const = default;
};

// kFamilyCurrent, kFamilyLegacy or kFamilyNone for an identifier and an executable's file name (exact).
int AppFamily(std::string_view identifier, std::string_view executable);

// The role of a process from its /proc/PID/cmdline: kRoleUnreadable when empty, unterminated or holding more
// than kMaxArguments arguments; kRoleSetup for the standalone setup window's arguments; else kRoleOrdinary.
int ProcessRoleFromArguments(std::string_view cmdline);

// The "build-number" file beside an executable: decimal digits (leading zeros allowed) and an optional final
// newline; anything else, an empty file or an overflow gives 0.
std::uint32_t ParseBuildNumber(std::string_view text);

// The lock record "PID START BUILD\n" the primary writes; nullopt for anything else or above
// kMaxLockRecordBytes. The parsed record's family is kFamilyCurrent.
std::optional<Instance> ParseLockRecord(std::string_view text);
std::string FormatLockRecord(const Instance& primary);

// Whether copy `a` ranks before copy `b`: the current family before the legacy one, then the higher build,
// then the earlier start, then the lower pid.
bool RanksBefore(const Instance& a, const Instance& b);

}  // namespace vorlyn::lifecycle
