#pragma once

#include <string>

#include "viewer/viewer_session.h"

namespace vorlyn {

// Chat lines travel as a 20-byte chat header and at most this many UTF-8 bytes.
inline constexpr std::size_t kMaxChatTextBytes = 2048;

// A line from this viewer into the call or meeting the session's host holds; echoed into the call
// state only once sent. Only on a session that joins a conversation whose host takes chat.
void SendMeetingChat(ViewerSession* session, const std::wstring& text);

// A line from this machine while it hosts the meeting itself: to every member, echoed as the host's.
void SendHostMeetingChat(const std::wstring& text);

}  // namespace vorlyn
