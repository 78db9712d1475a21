#pragma once

// Gives the setup window what it reads from above its layer: the per-user installation it migrates into the
// machine record, the start-at-login choice, the desktop's permission checks and the guided installation's
// stored step. Called once at start-up, before any setup mode or window.

#include <optional>

#include "managed/machine/record.h"

namespace vorlyn::app {

void InstallSetupHooks();

// Whether this user has an identity of an earlier per-user installation: setupwindow::kUserIdentity when its
// device key is in the secret store or in device.key; kUserIdentityUnreadable when there are traces of one (the
// machine's migration marker, the per-user password, settings, devices or history file) or a check failed;
// otherwise kNoUserIdentity. Reads no secret it does not need and changes nothing.
int UserIdentityPresence();

// The per-user installation as a machine record for "migrate": its device key, unattended-password verifier,
// accepted terms, start-at-login choice and managed enrollment. None while the service's host lease is held, when
// there is no existing device key, or when anything read is unreadable or untrustworthy.
std::optional<machine::Record> UserMigrationRecord();

}  // namespace vorlyn::app
