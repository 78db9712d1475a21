#pragma once

// The binding between viewer sessions and the file panel: which session has a file-transfer
// client, under which title, and the hook that pauses the session's picture while a transfer
// needs the link. The panel itself is not built yet.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "filexfer/file_xfer_client.h"

namespace vorlyn::files {

using PauseHook = std::function<void(bool paused)>;

// Binds (or rebinds) the session's client: its results go to the main queue, and `pause` pauses or resumes the
// session's screen stream while files move.
void AttachClient(std::uint64_t session, std::shared_ptr<fx::FileXferClient> client, std::wstring title,
                  PauseHook pause);
void DetachClient(std::uint64_t session);
// Whether a client is attached for the session.
bool Available(std::uint64_t session);
// The attached client's panel title; empty when none.
std::wstring Title(std::uint64_t session);

}  // namespace vorlyn::files
