/*
 * Connects a View to the Qt widget that shows it. Qt events arrive at ViewWidget, which translates
 * them into the platform's own event structs and calls the matching View method; calls on View go
 * the other way and change the widget while it is alive. The link back is owner_, cleared when the
 * View is destroyed, so handlers that use it test it first. Two things last between events: the
 * click sequence, updated on each press, and the tracking areas, whose inside flags turn pointer
 * moves into entered and exited calls.
 */
#include "platform/ui/view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <vector>

#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/key_equivalent_target.h"
#include "platform/ui/key_mapping.h"
#include "platform/ui/menu.h"

namespace vorlyn::platform::ui {

namespace {

constexpr const char* kUriListType = "text/uri-list";

ViewPoint ToViewPoint(const QPointF& point) { return {point.x(), point.y()}; }

ViewRect ToViewRect(const QRect& rect) {
    return {static_cast<double>(rect.x()), static_cast<double>(rect.y()), static_cast<double>(rect.width()),
            static_cast<double>(rect.height())};
}

// The inside flag holds the result of the last Track run; comparing against it reports a crossing
// once rather than on each move.
struct TrackingArea {
    int id;
    ViewRect rect;
    unsigned options;
    bool inside = false;
};

}  // namespace

class ViewWidget final : public QWidget, public KeyEquivalentTarget {
public:
    explicit ViewWidget(View* owner) : owner_(owner) { setFocusPolicy(Qt::NoFocus); }

    // Called by the View's destructor. Events that still reach the widget afterwards find no owner
    // and are not forwarded.
    void Detach() { owner_ = nullptr; }

    int AddArea(ViewRect rect, unsigned options) {
        areas_.push_back({nextAreaId_, rect, options});
        // Without mouse tracking Qt sends move events only while a button is held.
        setMouseTracking(true);
        // Ids start at 1 and are not reused, which leaves 0 free for AddTrackingArea to return
        // when there is no widget.
        return nextAreaId_++;
    }

    void RemoveArea(int id) {
        std::erase_if(areas_, [id](const TrackingArea& area) { return area.id == id; });
        setMouseTracking(!areas_.empty());
    }

    void RemoveAllAreas() {
        areas_.clear();
        setMouseTracking(false);
    }

    bool HandleKeyEquivalent(const KeyEvent& event) override {
        return owner_ != nullptr && owner_->PerformKeyEquivalent(event);
    }

protected:
    bool event(QEvent* event) override {
        // Tab moves the focus on unless the view takes the key itself.
        if (event->type() == QEvent::KeyPress && owner_ != nullptr) {
            auto* key = static_cast<QKeyEvent*>(event);
            // QWidget::event uses Tab to move the focus, so the view has to be asked before the
            // base class sees the key.
            if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && owner_->KeyDown(KeyEventFromQt(*key))) {
                return true;
            }
        }
        return QWidget::event(event);
    }

    void paintEvent(QPaintEvent* event) override {
        if (owner_ == nullptr) return;
        QPainter painter(this);
        // Locals are destroyed in reverse order, so the context goes before the painter it was
        // built on.
        DrawingContext context(painter);
        ScopedDrawingContext current(context);
        owner_->Draw(ToViewRect(event->rect()));
    }

    void resizeEvent(QResizeEvent* event) override {
        if (owner_ != nullptr) owner_->DidResize({double(event->size().width()), double(event->size().height())});
    }

    void mousePressEvent(QMouseEvent* event) override { Press(event); }
    // Qt delivers the second press of a double click as its own event; the count is kept here either way.
    void mouseDoubleClickEvent(QMouseEvent* event) override { Press(event); }

    void mouseReleaseEvent(QMouseEvent* event) override {
        if (owner_ == nullptr || event->button() != Qt::LeftButton) return;
        // The count comes from the last press, so the release that ends a double click carries 2
        // as well.
        owner_->MouseUp(Mouse(event, clickCount_));
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        if (owner_ == nullptr) return;
        // While the left button is held, moves are drags and the tracking areas are not updated;
        // the first move after the release catches up.
        if (event->buttons().testFlag(Qt::LeftButton)) {
            owner_->MouseDragged(Mouse(event, 0));
            return;
        }
        Track(event->position(), ModifiersFromQt(event->modifiers()));
    }

    // With no position every area counts as left, so the ones the pointer was in report an exit.
    void leaveEvent(QEvent*) override { Track(std::nullopt, 0); }

    void wheelEvent(QWheelEvent* event) override {
        if (owner_ == nullptr) return event->ignore();
        ScrollEvent scroll;
        scroll.location = ToViewPoint(event->position());
        // Devices such as touchpads can give distances in pixels, which are used as they are; a
        // plain wheel gives only angles.
        if (!event->pixelDelta().isNull()) {
            scroll.precise = true;
            scroll.deltaX = event->pixelDelta().x();
            scroll.deltaY = event->pixelDelta().y();
        } else {
            // angleDelta is in eighths of a degree; a notch is 15 degrees.
            scroll.deltaX = event->angleDelta().x() / 120.0 * kPointsPerWheelStep;
            // One notch is 15 * 8 = 120 units, so 120 scrolls by one kPointsPerWheelStep and a
            // finer wheel's 30 by a quarter of it.
            scroll.deltaY = event->angleDelta().y() / 120.0 * kPointsPerWheelStep;
        }
        // Qt offers a wheel event that was not accepted to the parent widget, so an enclosing view
        // can scroll instead.
        event->setAccepted(owner_->ScrollWheel(scroll));
    }

    void keyPressEvent(QKeyEvent* event) override {
        // Tab was offered in event() already.
        const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
        // Modifier keys pressed alone are not offered to the view. They and any key it refuses go
        // to the base class, which lets the parent have them.
        if (owner_ != nullptr && !tab && !IsModifierKey(event->key()) && owner_->KeyDown(KeyEventFromQt(*event))) {
            return event->accept();
        }
        QWidget::keyPressEvent(event);
    }

    void dragEnterEvent(QDragEnterEvent* event) override {
        // Qt sends moves and the drop only after the enter event was accepted, so this check
        // decides for the whole drag.
        if (owner_ == nullptr || !event->mimeData()->hasFormat(kUriListType)) return event->ignore();
        // Always a copy, so the source is not told to remove its data.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }

    void dragMoveEvent(QDragMoveEvent* event) override {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }

    void dropEvent(QDropEvent* event) override {
        if (owner_ == nullptr || !event->mimeData()->hasFormat(kUriListType)) return event->ignore();
        const QByteArray list = event->mimeData()->data(kUriListType);
        const bool taken = owner_->DropUriList(std::string_view(list.constData(), static_cast<std::size_t>(list.size())),
                                               ToViewPoint(event->position()));
        event->setDropAction(Qt::CopyAction);
        event->setAccepted(taken);
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        if (owner_ == nullptr) return event->ignore();
        // The menu key can cause this event too; it is then reported as a single right click as
        // well.
        MouseEvent mouse{ToViewPoint(event->pos()), 1, ModifiersFromQt(event->modifiers()), MouseButton::Right};
        Menu* menu = owner_->MenuForEvent(mouse);
        if (menu == nullptr || menu->native() == nullptr) return event->ignore();
        // popup returns at once, so the menu has to live on after this handler.
        menu->native()->popup(event->globalPos());
    }

private:
    void Press(QMouseEvent* event) {
        if (owner_ == nullptr) return;
        // Has to run before Mouse is called, so that this press carries its own place in the
        // sequence.
        CountClick(*event);
        const MouseEvent mouse = Mouse(event, clickCount_);
        if (event->button() == Qt::LeftButton) {
            owner_->MouseDown(mouse);
        } else if (event->button() == Qt::RightButton) {
            owner_->RightMouseDown(mouse);
        }
    }

    // A press soon after the previous one, near it and with the same button, continues its click sequence.
    void CountClick(const QMouseEvent& event) {
        const QStyleHints* hints = QGuiApplication::styleHints();
        const QPointF moved = event.position() - lastPress_;
        // Time and distance are measured from the previous press, not the first. With an interval
        // of 400 ms, presses on one spot at 1000, 1300 and 1800 ms count 1, 2 and 1. The test for
        // a count above 0 rules out the first press, when the last position and time are still
        // defaults.
        const bool continues = clickCount_ > 0 && event.button() == lastButton_ &&
                               event.timestamp() - lastPressTime_ <= quint64(hints->mouseDoubleClickInterval()) &&
                               moved.manhattanLength() <= hints->mouseDoubleClickDistance();
        clickCount_ = continues ? clickCount_ + 1 : 1;
        lastPress_ = event.position();
        lastPressTime_ = event.timestamp();
        lastButton_ = event.button();
    }

    MouseEvent Mouse(const QMouseEvent* event, int clickCount) const {
        MouseEvent mouse{ToViewPoint(event->position()), clickCount, ModifiersFromQt(event->modifiers()),
                         MouseButton::Other};
        // A move event has no button of its own, so a drag is recognised by the buttons held down.
        if (event->button() == Qt::LeftButton || event->buttons().testFlag(Qt::LeftButton)) {
            mouse.button = MouseButton::Left;
        } else if (event->button() == Qt::RightButton) {
            mouse.button = MouseButton::Right;
        }
        return mouse;
    }

    // Reports crossings of the tracking areas and moves inside them; nullopt: the pointer left the view.
    void Track(std::optional<QPointF> position, unsigned modifiers) {
        // Areas without kTrackingActiveAlways count as left while the window is inactive, so the
        // next move there reports their exit.
        const bool keyWindow = isActiveWindow();
        bool movedInside = false;
        // Handlers may change the areas; work on a copy of the states and store them back by id.
        std::vector<TrackingArea> areas = areas_;
        for (TrackingArea& area : areas) {
            if (owner_ == nullptr) return;
            const bool active = (area.options & kTrackingActiveAlways) != 0 || keyWindow;
            // Such an area ignores its stored rectangle and takes the widget's current size, so it
            // follows every resize.
            const ViewRect rect =
                (area.options & kTrackingInVisibleRect) != 0 ? ViewRect{0, 0, double(width()), double(height())}
                                                             : area.rect;
            const bool inside = active && position && rect.Contains(ToViewPoint(*position));
            // When the pointer has left the widget there is no position, and the exit is reported
            // at (0, 0).
            const MouseEvent mouse{position ? ToViewPoint(*position) : ViewPoint{}, 0, modifiers, MouseButton::Left};
            if (inside && !area.inside) owner_->MouseEntered(mouse);
            if (!inside && area.inside) owner_->MouseExited(mouse);
            area.inside = inside;
            movedInside = movedInside || inside;
        }
        // An area removed by a handler finds no match here and stays removed; one added by a
        // handler keeps its initial state until the next run.
        for (const TrackingArea& updated : areas) {
            for (TrackingArea& area : areas_) {
                if (area.id == updated.id) area.inside = updated.inside;
            }
        }
        // An area can be inside only when there is a position, so reading it here is valid.
        // Overlapping areas still give a single move call.
        if (movedInside && owner_ != nullptr) {
            owner_->MouseMoved({ToViewPoint(*position), 0, modifiers, MouseButton::Left});
        }
    }

    View* owner_;
    std::vector<TrackingArea> areas_;
    int nextAreaId_ = 1;
    int clickCount_ = 0;
    QPointF lastPress_;
    quint64 lastPressTime_ = 0;
    Qt::MouseButton lastButton_ = Qt::NoButton;
};

View::View() : Widget(new ViewWidget(this)) {}

View::~View() {
    if (IsAlive()) widget().Detach();
}

// Only valid while IsAlive, since it dereferences native(); the cast holds because the constructor
// always creates a ViewWidget.
ViewWidget& View::widget() const { return static_cast<ViewWidget&>(*native()); }

void View::SetNeedsDisplay() {
    if (IsAlive()) widget().update();
}

void View::SetNeedsDisplayInRect(ViewRect rect) {
    // Rounds outwards to whole pixels: x 0.5 with width 10 covers 0 to 11, so partly touched
    // pixels are repainted too.
    if (IsAlive()) widget().update(QRectF(rect.x, rect.y, rect.width, rect.height).toAlignedRect());
}

void View::SetAcceptsFirstResponder(bool accepts) {
    // StrongFocus takes the focus by click as well as by Tab.
    if (IsAlive()) widget().setFocusPolicy(accepts ? Qt::StrongFocus : Qt::NoFocus);
}

void View::SetAcceptsTabFocusOnly() {
    if (IsAlive()) widget().setFocusPolicy(Qt::TabFocus);
}

void View::SetAcceptsUriDrops(bool accepts) {
    if (IsAlive()) widget().setAcceptDrops(accepts);
}

void View::SetPointerShape(PointerShape shape) {
    if (!IsAlive()) return;
    if (shape == PointerShape::ClosedHand) {
        widget().setCursor(Qt::ClosedHandCursor);
    } else {
        // Goes back to the cursor inherited from the parent widget.
        widget().unsetCursor();
    }
}

int View::AddTrackingArea(ViewRect rect, unsigned options) { return IsAlive() ? widget().AddArea(rect, options) : 0; }

bool View::StartWindowDrag() {
    if (!IsAlive()) return false;
    QWidget* top = native()->window();
    // The window handle is null until the native window has been created.
    if (!top->windowFlags().testFlag(Qt::FramelessWindowHint) || top->windowHandle() == nullptr) return false;
    // Must be called during a mouse press, as the window system takes over the pointer; false when
    // the platform does not support it.
    return top->windowHandle()->startSystemMove();
}

void View::RemoveTrackingArea(int id) {
    if (IsAlive()) widget().RemoveArea(id);
}

void View::RemoveAllTrackingAreas() {
    if (IsAlive()) widget().RemoveAllAreas();
}

}  // namespace vorlyn::platform::ui
