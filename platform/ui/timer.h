#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace vorlyn::platform::ui {

// A timer on the main thread's event loop; it also fires inside modal loops. Stopped when destroyed.
class Timer {
public:
    Timer(std::chrono::milliseconds interval, bool repeats, std::function<void()> action);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void Start();
    void Stop();
    bool IsActive() const;

private:
    std::unique_ptr<QTimer> timer_;
};

}  // namespace vorlyn::platform::ui
