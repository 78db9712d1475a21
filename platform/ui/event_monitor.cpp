/*
 * Watches the whole application's input through one event filter on the QApplication object and
 * hands a short description of each relevant event to a handler. Start installs the filter and
 * Stop removes it, while the filter object itself lives as long as the monitor. The filter drops
 * the repeats that arise when Qt offers an unhandled event to parent widgets. It returns false on
 * every path, so delivery goes on as usual.
 */
#include "platform/ui/event_monitor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <optional>

#include "platform/ui/key_mapping.h"

namespace vorlyn::platform::ui {

class EventMonitor::Filter final : public QObject {
public:
    explicit Filter(std::function<void(const MonitoredEvent&)> handler) : handler_(std::move(handler)) {}

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        // Qt also passes window-level objects through the filter that are not widgets; the cast
        // below is valid only after this test.
        if (!receiver->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(receiver);
        MonitoredEvent seen;
        seen.window = widget->window();
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            // Qt sends the second press of a double click as this type in place of a press, so
            // both count as a mouse down.
            case QEvent::MouseButtonDblClick: {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                if (!FirstSight(*mouse)) return false;
                seen.kind = mouse->button() == Qt::LeftButton    ? MonitoredEventKind::LeftMouseDown
                            : mouse->button() == Qt::RightButton ? MonitoredEventKind::RightMouseDown
                                                                 : MonitoredEventKind::OtherMouseDown;
                seen.screenLocation = {mouse->globalPosition().x(), mouse->globalPosition().y()};
                break;
            }
            case QEvent::KeyPress: {
                const auto* key = static_cast<QKeyEvent*>(event);
                if (IsModifierKey(key->key())) return false;
                // Offered to the focused widget first and then to its parents; report it once.
                const QWidget* first = QApplication::focusWidget() != nullptr ? QApplication::focusWidget()
                                                                              : widget->window();
                // With the focus in a text field, the field's own delivery passes and the same key
                // offered to its parent stops here.
                if (widget != first) return false;
                seen.kind = MonitoredEventKind::KeyDown;
                break;
            }
            case QEvent::Wheel: {
                const auto* wheel = static_cast<QWheelEvent*>(event);
                if (!FirstSight(*wheel)) return false;
                seen.kind = MonitoredEventKind::ScrollWheel;
                seen.screenLocation = {wheel->globalPosition().x(), wheel->globalPosition().y()};
                break;
            }
            case QEvent::WindowDeactivate:
            case QEvent::Hide:
            case QEvent::Close:
                // Child widgets receive these events as well; only the top-level window's own
                // counts.
                if (!widget->isWindow()) return false;
                seen.kind = MonitoredEventKind::WindowInactive;
                break;
            default:
                return false;
        }
        // Stop called from the handler only unregisters the filter, so this object is still there
        // to return to.
        handler_(seen);
        return false;
    }

private:
    // An event its widget leaves unhandled travels on to the parents; it is reported only once.
    bool FirstSight(const QSinglePointEvent& event) {
        // Global position is compared because the local one changes with each receiver. A later
        // click on the same spot differs in its timestamp. Only the latest event is kept, which is
        // enough because the parents are offered it straight after the child.
        const Seen now{event.type(), event.timestamp(), event.globalPosition(), event.button()};
        if (last_ && *last_ == now) return false;
        last_ = now;
        return true;
    }

    struct Seen {
        QEvent::Type type;
        quint64 timestamp;
        QPointF where;
        Qt::MouseButton button;
        bool operator==(const Seen&) const = default;
    };

    std::function<void(const MonitoredEvent&)> handler_;
    std::optional<Seen> last_;
};

EventMonitor::EventMonitor(std::function<void(const MonitoredEvent&)> handler)
    : filter_(new Filter(std::move(handler))) {}

EventMonitor::~EventMonitor() {
    // The filter is unregistered before it is deleted.
    Stop();
    delete filter_;
}

void EventMonitor::Start() {
    // Without an application object the monitor stays inactive, so Start can be called again
    // later.
    if (active_ || qApp == nullptr) return;
    qApp->installEventFilter(filter_);
    active_ = true;
}

void EventMonitor::Stop() {
    if (!active_) return;
    if (qApp != nullptr) qApp->removeEventFilter(filter_);
    active_ = false;
}

}  // namespace vorlyn::platform::ui
