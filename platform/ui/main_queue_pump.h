#pragma once

#include <QSocketNotifier>
#include <QTimer>

#include "platform/main_queue.h"

namespace vorlyn::platform::ui {

// Runs the main queue's blocks from Qt's event loop on the main thread: when the queue's wake descriptor
// becomes readable, and when the earliest delayed block comes due.
class MainQueuePump {
public:
    explicit MainQueuePump(MainQueue& queue);

private:
    void Pump();

    MainQueue& queue_;
    QSocketNotifier notifier_;
    QTimer due_;
};

}  // namespace vorlyn::platform::ui
