#pragma once

// Administrator approval through polkit on the system bus.

#include <sys/types.h>

namespace vorlyn::platform {

// The polkit action the package's policy defines for changes to the machine-wide configuration. Its
// policy is auth_admin_keep, so that the service's check without interaction finds the approval the
// client's dialog obtained a moment before.
inline constexpr const char* kAdministerAction = "com.vorlyn.remote.administer";

enum class ApprovalResult {
    Approved,
    Cancelled,  // the user dismissed the authentication dialog
    Refused,    // not authorised, or the dialog failed
    Unavailable,  // polkit not reachable or answered nonsense
};

// The calling process asks for the action, letting polkit's agent show its dialog.
ApprovalResult RequestAdministratorApproval();

// Whether the process `pid` of `uid` (checked by its start time) holds the action now; never interacts.
bool ProcessHasAdministratorApproval(pid_t pid, uid_t uid);

}  // namespace vorlyn::platform
