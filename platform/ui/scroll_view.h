#pragma once

#include "platform/ui/widget.h"

namespace vorlyn::platform::ui {

// Scrolls a document view, whose frame size is the scrolled extent, vertically (and sideways when wider).
class ScrollView : public Widget {
public:
    ScrollView();

    // The scroll view does not own the document view.
    void SetDocumentView(Widget& document);
    // Draws no background of its own, so the window shows through.
    void SetDrawsBackground(bool draws);
    void ScrollToTop();
    // How far the document is scrolled down, in points.
    double VerticalOffset() const;
    void SetVerticalOffset(double offset);
};

}  // namespace vorlyn::platform::ui
