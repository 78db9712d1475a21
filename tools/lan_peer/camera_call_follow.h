#pragma once

// For tests only: the dialling viewer's camera call inside its remote-control session ("--camera-call"). Once the
// accepted session's host offers camera calls, the peer invites as the session's "Camera" command does and reports
// "camera-call invited N" (N from 1); each SIGUSR1 ends the current call, or invites again while there is none. It
// runs the call as the card's tick does, turns its microphone on once the call is active, and reports what it sees:
// "camera-call offered", "camera-call active", "camera-call microphone on", "camera-call peer frame W H" once per
// call when the host's camera picture first decodes, and "camera-call ended" when the call is gone. Its own camera
// is the default camera (the test-pattern camera when VORLYN_TEST_CAMERA=1) and its microphone the sound server's
// default input. While its invitation waits, the tool ticks the call only from kOwnTimeoutGrace on, so that the
// host's answer, its own time-out included, comes first; the tool still gives up by itself after that.
//
// "--click X,Y@WxH" (with --camera-call or alone) sends, on each SIGUSR2, a left press and release at pixel (X, Y)
// of the host's W x H screen through the session's input path, as the canvas does, and reports "click sent N".

#include <chrono>
#include <memory>
#include <optional>

#include "tools/lan_peer/host_click.h"

namespace vorlyn::lanpeer {

inline constexpr std::chrono::milliseconds kOwnTimeoutGrace{32000};

struct CameraCallOptions {
    bool invite = false;             // --camera-call
    std::optional<HostClick> click;  // --click
};

class CameraCallFollow {
public:
    explicit CameraCallFollow(const CameraCallOptions& options);
    ~CameraCallFollow();
    CameraCallFollow(const CameraCallFollow&) = delete;
    CameraCallFollow& operator=(const CameraCallFollow&) = delete;

    // Does what is due and reports what changed; the owner calls it on the main thread while the session runs,
    // at least every 100 ms.
    void Poll();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vorlyn::lanpeer
