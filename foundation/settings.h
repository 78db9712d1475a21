#pragma once

#include <string>
#include <string_view>

// The few per-user settings kept outside the preferences: the call-features switch, the
// display name and the organization, in "settings.dat" of the user's application folder.
// Loaded once per process on first use; every change rewrites the file atomically. Without a
// home folder the values live in memory only. All functions are safe from any thread and never
// report failure: an unreadable or damaged file gives defaults (or what was read before the
// damage), an unwritable one loses the change on disk only.
namespace vorlyn::settings {

bool CallFeaturesEnabled();
// Rewrites the file even when the value is unchanged.
void SetCallFeaturesEnabled(bool enabled);

std::string DisplayName();
std::string Organization();
// Sanitised (control bytes dropped, blanks collapsed and trimmed, at most 192 bytes cut at a
// character boundary); the file is rewritten only when the stored value changes.
void SetDisplayName(const std::string& name);
void SetOrganization(const std::string& organization);

// The identity announced to peers: the display name, else the host-name fallback (possibly
// empty), and the organization, each at most 192 bytes cut at a character boundary.
void IdentityUtf8(std::string& name, std::string& organization);
// The display name, else the host-name fallback, else "Vorlyn Remote user", joined with the
// organization by FormatIdentity.
std::string IdentityLabel();
// "name - organization" when both are set, else whichever is set, else empty.
std::string FormatIdentity(const std::string& name, const std::string& organization);

// The host-name fallback for a given host name: a name of at least 7 bytes ending in ".local"
// loses that suffix.
std::string HostNameFallback(std::string_view host_name);
// This computer's host name with HostNameFallback applied; empty when the system gives none.
std::string SystemHostName();

// Tests only: forget the loaded values so that the next call reads the file again.
void ResetForTesting();

}  // namespace vorlyn::settings
