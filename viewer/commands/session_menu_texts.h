#pragma once

// Texts and counts of the session menu that depend on the session.

#include <cstdint>
#include <string>

namespace vorlyn {
class ViewerSession;
}

namespace vorlyn::viewer {

// "Connected hh:mm:ss" for the seconds since the session connected (negative counts as 0).
std::string ConnectedTimeText(std::int64_t seconds);
// Screen items: 2 without a session; the host's own count (at most 4, none below 1) when it reports its screens;
// else 4 from host build 551 on, 2 before.
int SessionMenuScreenCount(const ViewerSession* session);
// The sound item's tool tip for the host's computer-sound state.
std::string SoundToolTip(std::uint32_t remoteAudioState);

}  // namespace vorlyn::viewer
