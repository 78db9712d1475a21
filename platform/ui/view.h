#pragma once

#include <string_view>

#include "platform/ui/events.h"
#include "platform/ui/widget.h"

namespace vorlyn::platform::ui {

class Menu;
class ViewWidget;

// When a tracking area reports: only while the view's window is the key window, or always.
enum TrackingOption : unsigned {
    kTrackingActiveInKeyWindow = 1u << 0,
    kTrackingActiveAlways = 1u << 1,
    // The area follows the view's bounds (its rectangle is ignored).
    kTrackingInVisibleRect = 1u << 2,
};

// The pointer's shape over a view.
enum class PointerShape { Arrow, ClosedHand };

// A self-drawn view: subclasses override Draw and the input handlers they need. Coordinates are the view's
// own, origin top left, y down. Draw runs inside the view's drawing pass with the pass's DrawingContext current
// (platform/ui/draw/drawing_context.h).
class View : public Widget {
public:
    View();
    ~View() override;

    // Asks for a drawing pass of the whole view, or of a part of it, at the next turn of the event loop.
    void SetNeedsDisplay();
    void SetNeedsDisplayInRect(ViewRect rect);

    // Whether a click or MakeFirstResponder gives this view the keyboard focus (and so KeyDown events).
    void SetAcceptsFirstResponder(bool accepts);
    // As buttons do: Tab and MakeFirstResponder give the view the keyboard focus, a click leaves it where it is.
    void SetAcceptsTabFocusOnly();

    // Lets files dragged from the desktop be dropped on the view: they arrive at DropUriList.
    void SetAcceptsUriDrops(bool accepts);
    void SetPointerShape(PointerShape shape);

    // From a MouseDown: the window system moves the view's window with the pointer until the button is
    // released. Only a borderless window (style 0) moves so; false when it did not start.
    bool StartWindowDrag();

    // Mouse moves inside an area arrive at MouseMoved, crossings at MouseEntered and MouseExited; without any
    // area only drags arrive. Returns the area's id.
    int AddTrackingArea(ViewRect rect, unsigned options);
    void RemoveTrackingArea(int id);
    void RemoveAllTrackingAreas();

    virtual void Draw(ViewRect dirty) { (void)dirty; }
    virtual void DidResize(ViewSize size) { (void)size; }

    virtual void MouseDown(const MouseEvent& event) { (void)event; }
    virtual void MouseUp(const MouseEvent& event) { (void)event; }
    virtual void MouseDragged(const MouseEvent& event) { (void)event; }
    virtual void MouseMoved(const MouseEvent& event) { (void)event; }
    virtual void MouseEntered(const MouseEvent& event) { (void)event; }
    virtual void MouseExited(const MouseEvent& event) { (void)event; }
    virtual void RightMouseDown(const MouseEvent& event) { (void)event; }
    // The menu a right click opens, or null for none; the view keeps ownership.
    virtual Menu* MenuForEvent(const MouseEvent& event) {
        (void)event;
        return nullptr;
    }
    // Return false to hand the event on to the superview.
    virtual bool ScrollWheel(const ScrollEvent& event) {
        (void)event;
        return false;
    }
    // Return false to hand the key on to the superview.
    virtual bool KeyDown(const KeyEvent& event) {
        (void)event;
        return false;
    }
    // A drop of a text/uri-list at the location (the list's bytes as dropped); true when the view took it.
    virtual bool DropUriList(std::string_view uriList, ViewPoint location) {
        (void)uriList;
        (void)location;
        return false;
    }
    // Offered every key press in the view's window before the focused widget sees it; true consumes it.
    virtual bool PerformKeyEquivalent(const KeyEvent& event) {
        (void)event;
        return false;
    }

private:
    ViewWidget& widget() const;
};

}  // namespace vorlyn::platform::ui
