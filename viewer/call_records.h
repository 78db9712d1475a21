#pragma once

// What a viewer session's receive loop does with the call and meeting records of its host: rosters go to the
// process-wide call model, camera and shared-screen frames to the session's call decode worker, meeting chat lines
// to the call model's chat.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "calls/video/call_decode_worker.h"
#include "calls/wire/call_roster.h"
#include "viewer/viewer_session.h"

namespace vorlyn {

// The session's call decode worker: it decodes into the process-wide call model and asks the host for a stream's
// keyframe with control 1257. Null (logged) when no thread could be had.
std::unique_ptr<call::CallDecodeWorker> StartSessionCallDecoder(const std::weak_ptr<ViewerSession>& session);

class SessionCallRecords {
public:
    SessionCallRecords(ViewerSession& session, call::CallDecodeWorker& decoder) : session_(session), decoder_(decoder) {}

    // A roster record, its header and its entries; false when it cannot be read.
    bool Roster(std::span<const std::uint8_t> header, std::span<const std::uint8_t> entries);
    // A camera or shared-screen frame whose length is within its tag's bounds; false when its header is refused.
    bool Picture(std::span<const std::uint8_t> header, std::vector<std::uint8_t> payload);
    // A meeting chat line of a joining session: its 20-byte header and 1 to 2048 bytes of UTF-8.
    void MeetingChat(std::span<const std::uint8_t> header, std::span<const std::uint8_t> text);

private:
    ViewerSession& session_;
    call::CallDecodeWorker& decoder_;
    std::uint16_t lastPresenter_ = kRosterNobody;
};

}  // namespace vorlyn
