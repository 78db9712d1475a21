#pragma once

// The small senders that write one kind of message to a host through a session's send rule. Each
// returns at once and reports failure only through its result; a null session does nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/session/clipboard/clipboard_payload.h"
#include "viewer/viewer_session.h"

namespace vorlyn {

// Action numbers of control 1234.
inline constexpr std::uint64_t kViewerActionTaskManager = 1;
inline constexpr std::uint64_t kViewerActionQuickLinkMenu = 3;
inline constexpr std::uint64_t kViewerActionPasteClipboard = 5;
inline constexpr std::uint64_t kViewerActionTypeClipboard = 6;
inline constexpr std::uint64_t kViewerActionDiagnostics = 7;
inline constexpr std::uint64_t kViewerActionScreen1 = 10;
inline constexpr std::uint64_t kViewerActionScreen2 = 11;
inline constexpr std::uint64_t kViewerActionAllScreens = 12;
inline constexpr std::uint64_t kViewerActionScreen3 = 13;
inline constexpr std::uint64_t kViewerActionScreen4 = 14;

// Control 1234.
void SendViewerAction(ViewerSession* session, std::uint64_t action);
// Control 1244 (stream::kSessionEndUserClosed, kSessionEndApplicationQuits) to one session, or to
// every listed session.
void AnnounceViewerSessionEnding(ViewerSession* session, std::uint32_t reason);
void AnnounceAllViewerSessionsEnding(std::uint32_t reason);

// Uploads a clipboard payload as control 1229 records of at most stream::kClipboardChunkBytes each; a
// failed chunk ends the upload. Refused: no bytes, more than stream::kMaxClipboardBytes, a closed socket, and
// anything but text and images on a session opened from inside a call.
bool SendViewerClipboardPayload(ViewerSession* session, const ClipboardPayload& payload);

// Draws the session's log tag and tells the host (control 1256); nothing when the draw gave zero.
void SendLogPairTag(ViewerSession* session);
// At teardown: uploads this process's log under the session's tag on a detached thread; nothing
// without a tag.
void UploadViewerSessionLog(const std::shared_ptr<ViewerSession>& session);

}  // namespace vorlyn
