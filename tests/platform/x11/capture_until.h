#pragma once

// Steps a capture until a frame passes a check, for the X11 capture tests.

#include <poll.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/x11/x11_stream_capture.h"

namespace vorlyn::test {

// Frames until one passes `check`, which returns what the frame misses (empty when it passes); the last such
// description when none passes within 30 s, or the capture's failure.
template <typename Check>
::testing::AssertionResult CaptureUntil(platform::X11StreamCapture& capture, Check check) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string last = "no frame";
    while (std::chrono::steady_clock::now() < deadline) {
        platform::X11StreamCapture::Outcome outcome = capture.Step();
        if (outcome.failure) return ::testing::AssertionFailure() << *outcome.failure;
        if (outcome.sample) {
            last = check(*outcome.sample->buffer);
            if (last.empty()) return ::testing::AssertionSuccess();
        }
        pollfd fd{.fd = capture.fd(), .events = POLLIN, .revents = 0};
        const int timeout = capture.TimeoutMs();
        ::poll(&fd, 1, timeout < 0 || timeout > 50 ? 50 : timeout);
    }
    return ::testing::AssertionFailure() << last;
}

}  // namespace vorlyn::test
