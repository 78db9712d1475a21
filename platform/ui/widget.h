#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/geometry.h"

class QWidget;

namespace vorlyn::platform::ui {

// What every view and control has: a frame in its superview, visibility, a tooltip, focus and subviews.
// The object owns its native widget. A window destroyed before the object takes the native widget with it;
// from then on every call is a no-op and IsAlive() is false.
class Widget {
public:
    virtual ~Widget();
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    // In the superview's coordinates (or the window's content, for a content view).
    void SetFrame(ViewRect frame);
    ViewRect Frame() const;
    // The own coordinate space: origin 0, 0 and the frame's size.
    ViewRect Bounds() const;

    // Visible by default; shown on screen once it is in a visible window.
    void SetHidden(bool hidden);
    bool IsHidden() const { return hidden_; }
    void SetEnabled(bool enabled);
    bool IsEnabled() const;
    // Empty text removes the tooltip.
    void SetToolTip(std::string_view text);
    // The name assistive technologies read for the widget.
    void SetAccessibilityLabel(std::string_view text);
    std::string AccessibilityLabel() const;

    // In a window, and neither this widget nor any widget containing it is hidden.
    bool IsShownInWindow() const;
    // A rectangle of this widget's coordinates in `other`'s coordinates (through the screen, so any two widgets
    // of one window work).
    ViewRect ConvertRect(ViewRect rect, const Widget& other) const;
    // A point on the screen (as events report it) in this widget's coordinates, and back.
    ViewPoint ConvertFromScreen(ViewPoint screenPoint) const;
    ViewPoint ConvertToScreen(ViewPoint point) const;
    // The top-level window this widget is in is shown (mapped) and not minimised.
    bool IsWindowOnScreen() const;
    // The visible frame (without panels and docks) of the screen of this widget's window, else of the main screen;
    // nullopt without either. Screen coordinates.
    std::optional<ViewRect> WindowScreenVisibleFrame() const;
    // The top-level native widget this widget is in (itself when it has no superview), or null once destroyed.
    QWidget* WindowNative() const;
    // Lets every mouse event pass through to the widgets below.
    void SetTransparentForMouse(bool transparent);
    // Moves the widget above its siblings.
    void BringToFront();

    // The child is shown inside this one, at its frame, above the earlier children.
    void AddSubview(Widget& child);
    void RemoveFromSuperview();
    // `view` is this widget's superview (directly, not further up).
    bool IsSubviewOf(const Widget& view) const;

    // Gives the keyboard focus to this widget (in its window).
    void MakeFirstResponder();
    bool IsFirstResponder() const;

    bool IsAlive() const { return native_ != nullptr; }
    // For the layer's own code and tests.
    QWidget* native() const { return native_; }

protected:
    // Takes ownership of the native widget.
    explicit Widget(QWidget* native);

private:
    QWidget* native_;
    bool hidden_ = false;
};

// Refers to a widget without keeping it: Get() is null once the widget or its native widget is gone.
class WidgetRef {
public:
    WidgetRef();
    explicit WidgetRef(Widget* widget);
    ~WidgetRef();
    WidgetRef(const WidgetRef&) = delete;
    WidgetRef& operator=(const WidgetRef&) = delete;

    void Reset(Widget* widget);
    Widget* Get() const;

private:
    struct Guard;
    Widget* widget_ = nullptr;
    std::unique_ptr<Guard> guard_;
};

}  // namespace vorlyn::platform::ui
