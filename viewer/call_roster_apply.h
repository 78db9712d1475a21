#pragma once

// A call roster from a session's host, applied to the process-wide call model, to the session's call
// decode worker and to what this machine sends into the call.

#include <atomic>
#include <cstdint>

#include "calls/video/call_decode_worker.h"
#include "calls/wire/call_roster.h"
#include "viewer/viewer_session.h"

namespace vorlyn {

// This machine's member id in the call or meeting it joined as a guest; 0 when it takes part in none.
extern std::atomic<std::uint16_t> g_localParticipantId;

// The roster's side effects on one session. `lastPresenter` is the presenter of the session's previous roster
// (kRosterNobody at first) and is updated. A non-joining session's roster changes nothing while this machine hosts
// a call or meeting or another session carries one.
void ApplyRoster(const CallRoster& roster, ViewerSession& session, call::CallDecodeWorker& decoder,
                 std::uint16_t& lastPresenter);

}  // namespace vorlyn
