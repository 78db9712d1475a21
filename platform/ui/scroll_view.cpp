/*
 * Wraps a QScrollArea that shows another Widget's native view without owning it. QScrollArea
 * deletes the widget it holds, so replacing the document and destroying the area both take it out
 * first and clear its parent.
 */
#include "platform/ui/scroll_view.h"

#include <QScrollArea>
#include <QScrollBar>
#include <cmath>

namespace vorlyn::platform::ui {

namespace {

class ScrollAreaWidget final : public QScrollArea {
public:
    ScrollAreaWidget() {
        setFrameShape(QFrame::NoFrame);
        // Qt must not fit the document to the viewport, because the document's own size decides
        // how far it scrolls.
        setWidgetResizable(false);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }

    ~ScrollAreaWidget() override {
        // The document belongs to its own object.
        if (QWidget* document = takeWidget()) document->setParent(nullptr);
    }
};

QScrollArea& Area(QWidget* native) { return static_cast<QScrollArea&>(*native); }

}  // namespace

ScrollView::ScrollView() : Widget(new ScrollAreaWidget()) {}

void ScrollView::SetDocumentView(Widget& document) {
    if (!IsAlive() || document.native() == nullptr) return;
    if (QWidget* previous = Area(native()).takeWidget()) previous->setParent(nullptr);
    Area(native()).setWidget(document.native());
    // Moving a widget to a new parent can change whether Qt shows it, so the document's own hidden
    // state is applied again.
    document.native()->setVisible(!document.IsHidden());
}

// The choice is not stored for a later document, so it has to be made after SetDocumentView.
void ScrollView::SetDrawsBackground(bool draws) {
    if (!IsAlive()) return;
    Area(native()).viewport()->setAutoFillBackground(draws);
    Area(native()).setAutoFillBackground(draws);
    // Qt's scroll area makes its document fill its background when it takes it.
    if (QWidget* document = Area(native()).widget()) document->setAutoFillBackground(draws);
}

void ScrollView::ScrollToTop() { SetVerticalOffset(0); }

double ScrollView::VerticalOffset() const { return IsAlive() ? Area(native()).verticalScrollBar()->value() : 0; }

void ScrollView::SetVerticalOffset(double offset) {
    // Rounds to the nearest whole value, so 10.6 becomes 11. Qt then keeps it within the scroll
    // bar's range, and a negative offset ends at the top.
    if (IsAlive()) Area(native()).verticalScrollBar()->setValue(static_cast<int>(std::lround(offset)));
}

}  // namespace vorlyn::platform::ui
