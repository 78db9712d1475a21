#pragma once

// Whether the camera call's peer voice may be playing on this machine: the host's session-sound sender counts it
// as a sign that remote voice may be heard. Any thread.

namespace vorlyn::remotecamera {

// The peer's voice packet was handed to the player now.
void NoteVoicePlayed();
// The peer's voice was played during the last 2000 ms.
bool VoiceMayPlay();

}  // namespace vorlyn::remotecamera
