#pragma once

// The disk layer of the file transfer: this computer's files as the transfer sees them. Paths are wide POSIX
// paths and go to the system as their UTF-8; failures carry the same Win32-numbered codes and sentences as the
// host's replies, so that local and remote errors read alike.

#include <string>
#include <string_view>

#include "filexfer/fx_errors.h"

namespace vorlyn::fx::disk {

using Failure = FxError;

// prefix + " " + the path's leaf name + ": " + the system's message for `error`, with the code for `error`.
// Prefixes used: "Cannot open", "Cannot read", "Cannot write", "Cannot create folder", "Cannot move".
Failure FromErrno(std::wstring_view prefix, std::wstring_view path, int error);

// The bytes handed to the system for a path.
std::string Native(std::wstring_view path);

// True for well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF): a name that decodes and
// encodes back to the same bytes.
bool IsValidUtf8(std::string_view bytes);

}  // namespace vorlyn::fx::disk
