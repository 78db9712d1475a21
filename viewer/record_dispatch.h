#pragma once

// The accepted session's message loop: reads the host's records one at a time, checks every
// announced length against its record's limits before a payload byte is read, and hands each
// payload to its owner. Anything that cannot be trusted (an unknown tag, an impossible length, a
// failed read, a decode queue that refuses) ends the loop.

#include <atomic>
#include <cstdint>
#include <memory>

#include "calls/video/call_decode_worker.h"
#include "host/session/stream/record_reader.h"
#include "viewer/call_records.h"
#include "viewer/clipboard_reassembly.h"
#include "viewer/desktop_decode_queue.h"
#include "viewer/video_task.h"
#include "viewer/viewer_session.h"

namespace vorlyn {

class RecordDispatch {
public:
    // fd: the session's socket, read only here. Pictures go to `queue`, decoded with the session's
    // decoder; video records with `video`, which outlives the queue's tasks. Call pictures go to `callDecoder`.
    RecordDispatch(std::shared_ptr<ViewerSession> session, int fd, DesktopDecodeQueue& queue, SessionVideoState& video,
                   call::CallDecodeWorker& callDecoder)
        : session_(std::move(session)), fd_(fd), queue_(queue), video_(video), calls_(*session_, callDecoder) {}

    // Reads until the application or the session stops running, or a record ends the session. The time spent
    // waiting for records and reading video payloads goes to the video statistics.
    void Run();

private:
    enum class Outcome { Continue, End };

    Outcome Dispatch(std::uint32_t tag);
    Outcome Chat(const stream::RecordHead& head);

    std::shared_ptr<ViewerSession> session_;
    const int fd_;
    DesktopDecodeQueue& queue_;
    SessionVideoState& video_;
    ClipboardReassembly clipboard_;
    SessionCallRecords calls_;
};

}  // namespace vorlyn
