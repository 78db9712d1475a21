#pragma once

// A path typed into a pane's path box, made ready to go to.

#include <optional>
#include <string>

namespace vorlyn::files {

// Trailing separators dropped ("/" stays "/", "C:\" stays "C:\"), a bare drive letter "C:" made its root. Empty
// means the roots list. No value when the pane cannot go there: this computer's pane takes absolute POSIX paths only,
// the remote one safe absolute Windows paths as well.
std::optional<std::wstring> TypedPathTarget(std::wstring text, bool remotePane);

}  // namespace vorlyn::files
