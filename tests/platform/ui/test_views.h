/*
 * Provides a view that paints a known picture and logs its input, so tests can compare pixels and
 * events with what they sent. Drawing reads the public colours at paint time, and the handlers
 * append to public lists or raise counters. Nothing is reset between events, so a test that reuses
 * a view clears the lists itself.
 */
#pragma once

#include <QPainter>
#include <vector>

#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/view.h"

namespace vorlyn::platform::ui::test {

// Fills its bounds with one colour and a 30 x 20 block at (10, 10) with another; records what reaches it.
class ProbeView : public View {
public:
    QColor fill{0x20, 0x40, 0x60};
    QColor block{0xE0, 0x10, 0x10};
    int draws = 0;
    bool hadContext = false;
    std::vector<MouseEvent> downs;
    std::vector<MouseEvent> ups;
    std::vector<MouseEvent> moves;
    std::vector<MouseEvent> drags;
    int entered = 0;
    int exited = 0;
    std::vector<MouseEvent> rightDowns;
    std::vector<ScrollEvent> scrolls;
    std::vector<KeyEvent> keys;
    std::vector<KeyEvent> equivalents;
    // The answer PerformKeyEquivalent gives. The event is recorded whichever way this is set.
    bool takeEquivalents = false;

    void Draw(ViewRect) override {
        // Counted before the context is looked up, so a call without a context still shows in
        // draws, with hadContext false.
        ++draws;
        DrawingContext* context = CurrentDrawingContext();
        hadContext = context != nullptr;
        if (context == nullptr) return;
        QPainter& painter = context->Painter();
        const ViewRect bounds = Bounds();
        painter.fillRect(QRectF(0, 0, bounds.width, bounds.height), fill);
        // Painted after the fill so that it stays visible. It covers x 10 to 40 and y 10 to 30.
        painter.fillRect(QRectF(10, 10, 30, 20), block);
    }
    void MouseDown(const MouseEvent& event) override { downs.push_back(event); }
    void MouseUp(const MouseEvent& event) override { ups.push_back(event); }
    void MouseMoved(const MouseEvent& event) override { moves.push_back(event); }
    void MouseDragged(const MouseEvent& event) override { drags.push_back(event); }
    void MouseEntered(const MouseEvent&) override { ++entered; }
    void MouseExited(const MouseEvent&) override { ++exited; }
    void RightMouseDown(const MouseEvent& event) override { rightDowns.push_back(event); }
    bool ScrollWheel(const ScrollEvent& event) override {
        scrolls.push_back(event);
        // Reports the event as handled.
        return true;
    }
    bool KeyDown(const KeyEvent& event) override {
        keys.push_back(event);
        return true;
    }
    bool PerformKeyEquivalent(const KeyEvent& event) override {
        equivalents.push_back(event);
        return takeEquivalents;
    }
};

}  // namespace vorlyn::platform::ui::test
