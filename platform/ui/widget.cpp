/*
 * Maps frames, visibility, focus and coordinates onto a QWidget that the object owns but can lose
 * early, when a parent QWidget is deleted first. The destroyed signal clears native_, and the
 * methods test it, directly or through one another, before touching the widget. Parent links live
 * only in Qt, while the wish to be hidden is kept in hidden_, because Qt hides a widget whenever
 * its parent changes. WidgetRef builds on the same lifetime: it watches the native widget, not the
 * Widget object.
 */
#include "platform/ui/widget.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <cmath>

#include "platform/ui/text.h"

namespace vorlyn::platform::ui {

Widget::Widget(QWidget* native) : native_(native) {
    QObject::connect(native_, &QObject::destroyed, [this] { native_ = nullptr; });
}

// Cuts the handler first, so that deleting the widget does not call back into this object. The
// disconnect names no receiver and so drops every connection to the widget's destroyed signal.
// Child widgets still inside are deleted too, and their own objects hear of it through their
// handlers.
Widget::~Widget() {
    if (native_ == nullptr) return;
    QObject::disconnect(native_, &QObject::destroyed, nullptr, nullptr);
    delete native_;
}

// Each field is rounded on its own, halves away from zero: x 0.5 and width 10.5 become 1 and 11,
// so the right edge lands on 12, not 11.
void Widget::SetFrame(ViewRect frame) {
    if (native_ == nullptr) return;
    native_->setGeometry(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
                         static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height)));
}

ViewRect Widget::Frame() const {
    if (native_ == nullptr) return {};
    const QRect g = native_->geometry();
    return {static_cast<double>(g.x()), static_cast<double>(g.y()), static_cast<double>(g.width()),
            static_cast<double>(g.height())};
}

ViewRect Widget::Bounds() const {
    const ViewRect frame = Frame();
    return {0, 0, frame.width, frame.height};
}

// The wish is recorded even without a parent; AddSubview applies it later.
void Widget::SetHidden(bool hidden) {
    hidden_ = hidden;
    // A widget without a parent would become a window of its own when shown.
    if (native_ != nullptr && native_->parentWidget() != nullptr) native_->setVisible(!hidden);
}

void Widget::SetEnabled(bool enabled) {
    if (native_ != nullptr) native_->setEnabled(enabled);
}

bool Widget::IsEnabled() const { return native_ != nullptr && native_->isEnabled(); }

void Widget::SetToolTip(std::string_view text) {
    if (native_ != nullptr) native_->setToolTip(ToQString(text));
}

void Widget::SetAccessibilityLabel(std::string_view text) {
    if (native_ != nullptr) native_->setAccessibleName(ToQString(text));
}

std::string Widget::AccessibilityLabel() const {
    return native_ != nullptr ? native_->accessibleName().toStdString() : std::string();
}

void Widget::AddSubview(Widget& child) {
    if (native_ == nullptr || child.native_ == nullptr) return;
    // Reparenting moves a widget to 0, 0 and hides it, so the frame is saved here and put back,
    // and visibility is set again from hidden_.
    const QRect geometry = child.native_->geometry();
    child.native_->setParent(native_);
    child.native_->setGeometry(geometry);
    child.native_->raise();
    child.native_->setVisible(!child.hidden_);
}

bool Widget::IsSubviewOf(const Widget& view) const {
    return native_ != nullptr && view.native_ != nullptr && native_->parentWidget() == view.native_;
}

// Qt hides the detached widget, but hidden_ stays as it was, so a later AddSubview shows it again
// unless SetHidden(true) was called.
void Widget::RemoveFromSuperview() {
    if (native_ != nullptr && native_->parentWidget() != nullptr) native_->setParent(nullptr);
}

bool Widget::IsShownInWindow() const {
    if (native_ == nullptr || native_->parentWidget() == nullptr) return false;
    for (const QWidget* widget = native_; widget != nullptr; widget = widget->parentWidget()) {
        // Tested before isHidden, so a window that is itself hidden still gives true;
        // IsWindowOnScreen covers that part.
        if (widget->isWindow()) return true;
        if (widget->isHidden()) return false;
    }
    return false;
}

// Only the origin is converted; the size is copied. From a widget at 100, 50 on the screen to one
// at 80, 40, the origin 5, 5 becomes 25, 15.
ViewRect Widget::ConvertRect(ViewRect rect, const Widget& other) const {
    if (native_ == nullptr || other.native_ == nullptr) return rect;
    const QPointF origin = other.native_->mapFromGlobal(native_->mapToGlobal(QPointF(rect.x, rect.y)));
    return {origin.x(), origin.y(), rect.width, rect.height};
}

ViewPoint Widget::ConvertFromScreen(ViewPoint screenPoint) const {
    if (native_ == nullptr) return screenPoint;
    const QPointF local = native_->mapFromGlobal(QPointF(screenPoint.x, screenPoint.y));
    return {local.x(), local.y()};
}

ViewPoint Widget::ConvertToScreen(ViewPoint point) const {
    if (native_ == nullptr) return point;
    const QPointF global = native_->mapToGlobal(QPointF(point.x, point.y));
    return {global.x(), global.y()};
}

bool Widget::IsWindowOnScreen() const {
    const QWidget* window = WindowNative();
    return window != nullptr && window->isVisible() && !window->isMinimized();
}

std::optional<ViewRect> Widget::WindowScreenVisibleFrame() const {
    const QWidget* window = WindowNative();
    QScreen* screen = window != nullptr && window->screen() != nullptr ? window->screen()
                                                                          : QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    const QRect visible = screen->availableGeometry();
    return ViewRect{double(visible.x()), double(visible.y()), double(visible.width()), double(visible.height())};
}

QWidget* Widget::WindowNative() const { return native_ != nullptr ? native_->window() : nullptr; }

void Widget::SetTransparentForMouse(bool transparent) {
    if (native_ != nullptr) native_->setAttribute(Qt::WA_TransparentForMouseEvents, transparent);
}

void Widget::BringToFront() {
    if (native_ != nullptr) native_->raise();
}

void Widget::MakeFirstResponder() {
    if (native_ != nullptr) native_->setFocus(Qt::OtherFocusReason);
}

bool Widget::IsFirstResponder() const { return native_ != nullptr && native_->hasFocus(); }

struct WidgetRef::Guard {
    QPointer<QWidget> native;
};

// Every WidgetRef gets a guard here, as the other constructor delegates to this one, so Reset and
// Get use guard_ without a test.
WidgetRef::WidgetRef() : guard_(std::make_unique<Guard>()) {}

WidgetRef::WidgetRef(Widget* widget) : WidgetRef() { Reset(widget); }

WidgetRef::~WidgetRef() = default;

void WidgetRef::Reset(Widget* widget) {
    widget_ = widget != nullptr && widget->native() != nullptr ? widget : nullptr;
    guard_->native = widget_ != nullptr ? widget_->native() : nullptr;
}

// widget_ is a plain pointer that may dangle; it is handed out only while the QPointer is set,
// which works because ~Widget deletes the native widget.
Widget* WidgetRef::Get() const { return guard_->native.isNull() ? nullptr : widget_; }

}  // namespace vorlyn::platform::ui
