#pragma once

#include <memory>

class QEventLoop;

namespace vorlyn::platform::ui {

// A nested turn of the event loop on the main thread that runs until Stop: what an alert, a sheet or a prompt
// waits in. The main queue, timers and every window keep running inside it.
class ModalLoop {
public:
    ModalLoop();
    ~ModalLoop();
    ModalLoop(const ModalLoop&) = delete;
    ModalLoop& operator=(const ModalLoop&) = delete;

    // Returns Stop's code. A Stop that came before makes it return at once.
    int Run();
    void Stop(int code);
    bool IsRunning() const;

private:
    std::unique_ptr<QEventLoop> loop_;
    bool stopped_ = false;
    int code_ = 0;
};

}  // namespace vorlyn::platform::ui
