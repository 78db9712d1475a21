#pragma once

// Waiting in the end-to-end tests for something another process does: the condition is asked every 100 ms until it
// holds or the limit has passed, and once more at the end.

#include <chrono>
#include <thread>

namespace vorlyn::test {

template <typename Condition>
bool Eventually(Condition done, std::chrono::milliseconds limit) {
    for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
        if (done()) return true;
    }
    return done();
}

}  // namespace vorlyn::test
