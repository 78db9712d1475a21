#pragma once

// What a host's notice ("NOTC") does to its viewer session.

#include <cstdint>
#include <memory>
#include <string>

#include "viewer/viewer_session.h"

namespace vorlyn {

// Code 16 carries two meanings: the value 1 offers a camera call; any other value is the host's packed display
// status and leaves the offer as it is (low byte the selection: 0 none, 1 all displays, 2 + n
// display n; bits 16-23 the display count).
inline constexpr std::uint32_t kCameraCallOffered = 1;

// The key of the session's support-chat history. A device ID's is its nine digits however they were typed, so
// that every way of writing it shares one history. An address's is the address with the name its host announced,
// so that another computer behind a reused address never shows it; empty (no history) while no name was announced.
std::string SupportChatHistoryKey(const ViewerSession& session);

// Applies one notice; codes not listed are ignored.
void ApplyHostNotice(const std::shared_ptr<ViewerSession>& session, std::uint32_t code, std::uint32_t value);

}  // namespace vorlyn
