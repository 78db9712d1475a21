#pragma once

// The host's two sender threads: its camera pictures and microphone packets go, as camera and
// microphone records, to every member of the conversation it serves. Each thread holds a
// subscription to its broadcaster only while somebody can receive (so the camera and microphone
// are captured only then) and checks again every 200 ms while idle.

namespace vorlyn::hostcall {

// Starts both threads; a second call while they run does nothing.
void StartHostCallBroadcast();
// Stops and joins them; nothing when they do not run.
void StopHostCallBroadcast();

}  // namespace vorlyn::hostcall
