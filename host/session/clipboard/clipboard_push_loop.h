#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace vorlyn {

class ClipboardSync;

struct ClipboardPushOptions {
    ClipboardSync* sync = nullptr;        // null: the process-wide synchroniser
    std::function<bool()> hostInstalled;  // whether this host is installed; empty: not known, nothing is said
};

// The host's clipboard channel to one viewer connection, run as a thread until `running` (or the process) stops:
// the build notice; for a connection that may control, after the first keyframe (or 4 s), the file-browser
// notice, then every change of the local clipboard as "CLIP" records in 16 KiB chunks (files not to a
// remote-control connection inside a call), pausing while viewers give input, and the requests for files that
// this viewer announced and a paste here waits for. Every record is written whole under `sendMutex`. When the
// connection ends, the files it announced are forgotten.
void ClipboardPushLoop(int socket, const std::string& label, const std::atomic<bool>& running,
                       std::mutex& sendMutex, bool viewOnly, bool callRemote,
                       const ClipboardPushOptions& options = {});

}  // namespace vorlyn
