#pragma once

#include <functional>

#include "platform/ui/geometry.h"

class QWidget;

namespace vorlyn::platform::ui {

enum class MonitoredEventKind {
    LeftMouseDown,
    RightMouseDown,
    OtherMouseDown,
    KeyDown,
    ScrollWheel,
    // The window stopped being the key window, or was closed or hidden.
    WindowInactive,
};

struct MonitoredEvent {
    MonitoredEventKind kind = MonitoredEventKind::LeftMouseDown;
    // The top-level window the event is for (compare with Widget::WindowNative()).
    QWidget* window = nullptr;
    // Where a mouse or wheel event happened, in screen coordinates (Widget::ConvertFromScreen).
    ViewPoint screenLocation;
};

// While started, sees the application's input events before the widget they are for; the event always goes on to
// that widget unchanged. Main thread; the handler may stop the monitor but must not destroy it.
class EventMonitor {
public:
    explicit EventMonitor(std::function<void(const MonitoredEvent&)> handler);
    ~EventMonitor();

    void Start();
    void Stop();
    bool IsActive() const { return active_; }
    EventMonitor(const EventMonitor&) = delete;
    EventMonitor& operator=(const EventMonitor&) = delete;

private:
    class Filter;
    Filter* filter_;
    bool active_ = false;
};

}  // namespace vorlyn::platform::ui
