#pragma once

// A paste of files a peer only announced waits until they have been fetched; the file transfer re-issues it.

#include <functional>

#include "host/session/clipboard/clip_transfer.h"

namespace vorlyn {

// Starts fetching the announced files for a held paste; true when a fetch began.
using BeginFetchOnPaste = std::function<bool(const cliptransfer::PendingManifest& manifest)>;
// Replaces the clipboard file transfer's own start of a fetch (tests); nullptr restores it.
void SetBeginFetchOnPaste(BeginFetchOnPaste begin);

// True, after logging it, when files are announced and a fetch began: the paste is not applied now.
bool DeferPasteForFiles();

}  // namespace vorlyn
