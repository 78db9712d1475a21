#pragma once

// The application's side of an answered incoming direct call: the call registry asks it, from the
// session authorisation's thread, to set the application up for the call, and tells it when the
// call was let go. The set-up runs on the main thread; a main thread that does not get to it within
// kPrepareTimeout leaves the call unanswered, and the registry releases it.

#include <chrono>

namespace vorlyn::app {

inline constexpr std::chrono::seconds kPrepareTimeout{10};

// Installs the bridge into the call registry. Called once at launch.
// `timeout` is the longest wait for the main thread (tests shorten it).
void InstallIncomingCallBridge(std::chrono::milliseconds timeout = kPrepareTimeout);

}  // namespace vorlyn::app
