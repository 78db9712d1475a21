// libFuzzer target: what the single-instance rule reads from others: the lock record another copy wrote, a
// process's /proc/PID/cmdline, a "build-number" file and a line received on the instance socket. The same
// bytes go to all four; what parses must format back to the same bytes where the form is unique.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "setup/copy_identity.h"
#include "setup/instance_message.h"

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlyn::lifecycle;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto record = ParseLockRecord(text)) {
        Require(size <= kMaxLockRecordBytes && record->pid > 0 && record->family == kFamilyCurrent);
        Require(ParseLockRecord(FormatLockRecord(*record)) == record);
    }
    const int role = ProcessRoleFromArguments(text);
    Require(role >= kRoleUnreadable && role <= kRoleSetup);
    if (role != kRoleUnreadable) Require(text.back() == '\0');
    if (ParseBuildNumber(text) != 0) Require(size <= kMaxBuildNumberFileBytes);
    if (const auto message = ParseInstanceMessage(text)) Require(FormatInstanceMessage(*message) == text);
    return 0;
}
