#pragma once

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

    // The child is shown inside this one, at its frame, above the earlier children.
    void AddSubview(Widget& child);
    void RemoveFromSuperview();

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

}  // namespace vorlyn::platform::ui
